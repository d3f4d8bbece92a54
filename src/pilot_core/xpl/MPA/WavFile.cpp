// The WAV reader: RIFF header, chunks up to the format chunk, the format, then every data chunk
// appended to the 16-bit samples. Sizes are checked against the bytes left before they are used.

#include "WavFile.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace MPA {

namespace {

constexpr uint16_t WAV_FORMAT_PCM = 1;
constexpr uint16_t WAV_FORMAT_IEEE_FLOAT = 3;

uint16_t Le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// round(x * 32767) kept inside the 16-bit range; NaN is silence.
int16_t FloatTo16(double x)
{
    if (std::isnan(x))
        return 0;
    const double r = std::round(x * 32767.0);
    if (r >= 32767.0)
        return 32767;
    if (r <= -32768.0)
        return -32768;
    return static_cast<int16_t>(r);
}

// The bytes between pos and end, read front to back.
struct Cursor
{
    const uint8_t *data;
    size_t pos;
    size_t end;

    size_t Left() const { return end - pos; }

    // Skips a chunk body of n bytes and its pad byte (when the file has it); false when the body
    // is not all there.
    bool SkipChunk(uint32_t n)
    {
        if (n > Left())
            return false;
        pos += n;
        if ((n & 1u) != 0 && Left() > 0)
            ++pos;
        return true;
    }
};

// The text for a data chunk shorter than it says.
const char *ShortDataText(uint16_t format, uint16_t bits)
{
    if (format == WAV_FORMAT_PCM)
        return bits == 8 ? "Less PCM8 samples than expected" : "Less PCM16 samples than expected";
    return bits == 32 ? "Less IEEE32 samples than expected" : "Less IEEE64 samples than expected";
}

// Appends the samples of one data chunk (count whole samples of the format).
void AppendSamples(std::vector<int16_t> &pcm, const uint8_t *p, size_t count, uint16_t format, uint16_t bits)
{
    const size_t first = pcm.size();
    try {
        pcm.resize(first + count);
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("Could not allocate memory for PCM16 data");
    }
    int16_t *out = pcm.data() + first;
    if (format == WAV_FORMAT_PCM && bits == 16) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(Le16(p + 2 * i));
    } else if (format == WAV_FORMAT_PCM) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>((p[i] << 8) ^ 0x8000);
    } else if (bits == 32) {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t u = Le32(p + 4 * i);
            float f = 0.0f;
            std::memcpy(&f, &u, sizeof f);
            out[i] = FloatTo16(f);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint64_t u = static_cast<uint64_t>(Le32(p + 8 * i)) | (static_cast<uint64_t>(Le32(p + 8 * i + 4)) << 32);
            double d = 0.0;
            std::memcpy(&d, &u, sizeof d);
            out[i] = FloatTo16(d);
        }
    }
}

}  // namespace

WavFormatError::WavFormatError(unsigned format, unsigned bits)
    : std::runtime_error("Unknown WAV sample format"), audioFormat(format), bitsPerSample(bits)
{
}

WavData WavReadBuffer(const uint8_t *data, size_t size)
{
    if (data == nullptr || size < 12)
        throw std::runtime_error("Couldn't read WAV header");
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        throw std::runtime_error("File does not appear to have WAV format");
    // The RIFF size bounds the chunks when the file holds that much (bytes after it are not
    // the file's); a RIFF size beyond the file is not trusted.
    const uint32_t riffSize = Le32(data + 4);
    Cursor c{data, 12, size};
    if (riffSize >= 4 && riffSize <= size - 8)
        c.end = static_cast<size_t>(riffSize) + 8;

    // Chunks up to the format chunk.
    uint32_t fmtSize = 0;
    for (;;) {
        if (c.Left() < 8)
            throw std::runtime_error("Couldn't find 'fmt' chunk");
        const uint8_t *head = data + c.pos;
        const uint32_t chunkSize = Le32(head + 4);
        c.pos += 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            fmtSize = chunkSize;
            break;
        }
        if (!c.SkipChunk(chunkSize))
            throw std::runtime_error("Couldn't skip over non-fmt chunk, fseek failed");
    }
    if (fmtSize < 16 || c.Left() < 16)
        throw std::runtime_error("Couldn't read 'fmt' chunk");
    const uint8_t *fmt = data + c.pos;
    const uint16_t audioFormat = Le16(fmt);
    const uint16_t numChannels = Le16(fmt + 2);
    const uint32_t freqHz = Le32(fmt + 4);
    const uint16_t bits = Le16(fmt + 14);
    if (!c.SkipChunk(fmtSize))
        throw std::runtime_error("Couldn't skip over additional 'fmt' data, fseek failed");

    // The format must be known before any size is divided by the sample size.
    const bool known = (audioFormat == WAV_FORMAT_PCM && (bits == 8 || bits == 16)) ||
                       (audioFormat == WAV_FORMAT_IEEE_FLOAT && (bits == 32 || bits == 64));
    if (!known)
        throw WavFormatError(audioFormat, bits);
    if (numChannels == 0 || freqHz == 0 || freqHz > static_cast<uint32_t>(INT_MAX))
        throw std::runtime_error("Unsupported WAV channel count or sample rate");
    const size_t bytesPerSample = bits / 8u;

    // Every data chunk up to the end; other chunks are skipped.
    WavData wav;
    wav.freqHz = freqHz;
    wav.numChannels = numChannels;
    bool haveData = false;
    while (c.Left() >= 8) {
        const uint8_t *head = data + c.pos;
        const uint32_t chunkSize = Le32(head + 4);
        c.pos += 8;
        if (std::memcmp(head, "data", 4) != 0) {
            if (!c.SkipChunk(chunkSize))
                throw std::runtime_error("Couldn't skip over non-data chunk, fseek failed");
            continue;
        }
        if (chunkSize > c.Left())
            throw std::runtime_error(ShortDataText(audioFormat, bits));
        AppendSamples(wav.pcm, data + c.pos, chunkSize / bytesPerSample, audioFormat, bits);
        c.SkipChunk(chunkSize);
        haveData = true;
    }
    // The end of the file (or a partial chunk header there) ends the reading once data was read.
    if (!haveData)
        throw std::runtime_error("Unknown error occured before reading WAV data");
    // Channels come in whole frames.
    wav.pcm.resize(wav.pcm.size() - wav.pcm.size() % numChannels);
    if (wav.pcm.empty())
        throw std::runtime_error("WAV file holds no samples");
    return wav;
}

}  // namespace MPA
