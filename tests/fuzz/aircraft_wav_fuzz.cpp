// The multiplayer-aircraft library's WAV reader (the aircraft sounds): the RIFF chunks, the
// format, and the samples of every data chunk turned into 16 bits, on a buffer of exactly the
// input's bytes.

#include "WavFile.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MPA::WavData wav;
    try {
        wav = MPA::WavReadBuffer(data, size);
    } catch (const std::runtime_error &) {
        // Refused with its reason; any other exception ends the run.
        return 0;
    }
    // What is read is whole frames of a format that can be played, and never more samples than
    // the file has bytes.
    if (wav.numChannels == 0 || wav.freqHz == 0 || wav.pcm.empty() || wav.pcm.size() % wav.numChannels != 0 ||
        wav.pcm.size() > size)
        __builtin_trap();
    return 0;
}
