#pragma once

// The WAV reader of the aircraft sounds: RIFF/WAVE files with integer PCM of 8 or 16 bits or
// IEEE float of 32 or 64 bits, any number of channels, turned into 16-bit samples.
//
// The reader works on bytes in memory and calls nothing of the simulator, so it can be run on any
// buffer. Every size a file states is checked against the bytes that are there, and the sample
// format against what can be converted, before anything is copied or divided; a damaged or
// unsupported file gives an exception, never a read past the buffer.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace MPA {

// Longest WAV file the reader takes in (the simulator's engine loops are a few megabytes).
constexpr size_t WAV_MAX_FILE_SIZE = 64u * 1024u * 1024u;

// Samples of a WAV file: 16-bit, channels interleaved, a whole number of frames.
struct WavData
{
    std::vector<int16_t> pcm;
    uint32_t freqHz = 0;
    uint16_t numChannels = 0;
};

// A sample format the reader does not convert; what() is "Unknown WAV sample format".
class WavFormatError : public std::runtime_error
{
public:
    WavFormatError(unsigned audioFormat, unsigned bitsPerSample);
    unsigned audioFormat;
    unsigned bitsPerSample;
};

// Reads a WAV file held in memory. Throws std::runtime_error (WavFormatError for an unknown
// sample format) with the reason when the bytes are no WAV file the reader can use. (WavRead in
// Sound.h reads a file from disk with it.)
WavData WavReadBuffer(const uint8_t *data, size_t size);

}  // namespace MPA
