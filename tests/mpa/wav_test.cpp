// The WAV reader on bytes the tests put together: the four sample formats converted to 16 bits,
// chunk layouts, and damaged or unsupported files refused with their reason, never read past
// their end.

#include "WavBytes.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <random>

using namespace MPA;
using namespace wavbytes;

namespace {

// The length goes along with the pointer because the files hold zero bytes; a C string would end
// at the first of them. What the reader throws passes through to the caller.
WavData Read(const std::string &bytes)
{
    return WavReadBuffer(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// The reason a file is refused, or "" when it is read.
std::string Refusal(const std::string &bytes)
{
    // A std::exception becomes its text, so a table row can hold the expected reason as a plain
    // string. The empty string stands for success, which is how the last check of the refusal test
    // shows that its base file is readable.
    try {
        Read(bytes);
        return "";
    } catch (const std::exception &e) {
        return e.what();
    }
}

// Each row builds one whole file in memory. The arguments of Fmt are the format code (1 for
// integer PCM, 3 for IEEE float), channels, sample rate and bits per sample, as the rows and their
// expected values show.
TEST(WavReaderTest, EachSampleFormatBecomes16Bits)
{
    struct Case
    {
        const char *what;
        std::string file;
        std::vector<int16_t> samples;
        uint32_t rate;
        uint16_t channels;
    };
    // Traced by hand: byte 0xff gives 0xff00 xor 0x8000 = 0x7f00 = 32512, and 0x7f gives 0xff00 =
    // -256. For floats 0.5 * 32767 = 16383.5 rounds away from zero to 16384, while -2.0 would be
    // -65534 and stops at -32768. The 8-bit string names its length, 5, since its first byte is
    // zero.
    const Case cases[] = {
        {"16-bit mono", File(Fmt(1, 1, 22050, 16) + Chunk("data", Samples16({0, 1, -1, 32767, -32768}))),
         {0, 1, -1, 32767, -32768}, 22050, 1},
        // Unsigned bytes around 128: (b << 8) xor 0x8000.
        {"8-bit mono", File(Fmt(1, 1, 11025, 8) + Chunk("data", std::string("\x00\x80\xff\x01\x7f", 5))),
         {-32768, 0, 32512, -32512, -256}, 11025, 1},
        // round(x * 32767), kept inside 16 bits; NaN is silence.
        {"32-bit float stereo",
         File(Fmt(3, 2, 48000, 32) + Chunk("data", Floats32({0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, NAN, 0.25f}))),
         {16384, -16384, 32767, -32767, 32767, -32768, 0, 8192}, 48000, 2},
        {"64-bit float", File(Fmt(3, 1, 44100, 64) + Chunk("data", Floats64({0.1, -0.999, 1e300}))),
         {3277, -32734, 32767}, 44100, 1},
    };
    for (const Case &c : cases) {
        const WavData wav = Read(c.file);
        // Stereo samples stay interleaved as in the file, so one flat vector is enough for both
        // channel counts.
        EXPECT_EQ(wav.pcm, c.samples) << c.what;
        EXPECT_EQ(wav.freqHz, c.rate) << c.what;
        EXPECT_EQ(wav.numChannels, c.channels) << c.what;
    }
}

TEST(WavReaderTest, OtherChunksAreSkippedAndEveryDataChunkIsAppended)
{
    // The body is 8 + 4 + 5 = 17 bytes. A reader that skipped 17 instead of 18 would look for the
    // next chunk header one byte early and lose its way, so this chunk tests the padding wherever
    // a row inserts it.
    const std::string info = Chunk("LIST", "INFOISFT" + Le32(5) + std::string("sox\0\0", 5));  // odd: padded
    struct Case
    {
        const char *what;
        std::string file;
        std::vector<int16_t> samples;
    };
    // What ends the walk through the chunks matters here. The RIFF size hides the garbage after
    // it, whose huge chunk size would otherwise be refused; a RIFF size beyond the buffer gives
    // way to the real end. Three samples in two channels make one frame, {1, 2}, and the third is
    // dropped. In 8 bits, 0x81 and 0x82 become 256 and 512.
    const Case cases[] = {
        {"chunks before and after the format, and after the data",
         File(info + Fmt(1, 1, 8000, 16) + Chunk("fact", Le32(2)) + Chunk("data", Samples16({5, 6})) + info),
         {5, 6}},
        {"an 18-byte format chunk", File(Fmt(1, 1, 8000, 16, Le16(0)) + Chunk("data", Samples16({7}))), {7}},
        {"two data chunks", File(Fmt(1, 1, 8000, 16) + Chunk("data", Samples16({1, 2})) + Chunk("cue ", "x") +
                                 Chunk("data", Samples16({3}))),
         {1, 2, 3}},
        {"an odd 8-bit data chunk with its pad byte, then another chunk",
         File(Fmt(1, 1, 8000, 8) + Chunk("data", std::string("\x80\x81\x82", 3)) + info), {0, 256, 512}},
        {"an odd chunk without its pad byte at the end",
         File(Fmt(1, 1, 8000, 16) + Chunk("data", Samples16({9})) + "junk" + Le32(1) + "j"), {9}},
        {"bytes after the RIFF size are not the file's",
         File(Fmt(1, 1, 8000, 16) + Chunk("data", Samples16({4}))) + "garbage!" + Le32(0xFFFFFFF0), {4}},
        {"a RIFF size beyond the file is not trusted",
         File(Fmt(1, 1, 8000, 16) + Chunk("data", Samples16({8})), 0xFFFFFFFF), {8}},
        {"a partial chunk header at the end", File(Fmt(1, 1, 8000, 16) + Chunk("data", Samples16({3})) + "LIS"),
         {3}},
        {"a trailing byte of a sample is dropped", File(Fmt(1, 1, 8000, 16) + Chunk("data", Samples16({2}) + "z")),
         {2}},
        {"a partial frame is dropped", File(Fmt(1, 2, 8000, 16) + Chunk("data", Samples16({1, 2, 3}))), {1, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Read(c.file).pcm, c.samples) << c.what;
}

TEST(WavReaderTest, DamagedAndUnsupportedFilesAreRefusedWithTheirReason)
{
    // A valid format chunk and data chunk from which the rows depart, mostly in one place, so that
    // the reason reported belongs to that one change.
    const std::string fmt16 = Fmt(1, 1, 8000, 16);
    const std::string data = Chunk("data", Samples16({1, 2, 3, 4}));
    const std::string good = File(fmt16 + data);
    struct Case
    {
        const char *what;
        std::string file;
        const char *reason;
    };
    // The third argument of Chunk overrides the size written in its header without changing the
    // bytes that follow. Cuts count from the file start: 12 bytes of RIFF header, 8 of chunk
    // header, then 16 of format, so a cut at 30 leaves 10 format bytes. The rate 0x80000000 is
    // 2147483648, one more than a 32-bit int holds. Data shorter than its declared size is
    // refused, whereas an incomplete frame inside the declared size is only dropped; if nothing
    // else remains, the file holds no samples.
    const Case cases[] = {
        {"empty", "", "Couldn't read WAV header"},
        {"11 bytes", good.substr(0, 11), "Couldn't read WAV header"},
        {"not RIFF", "RIFX" + good.substr(4), "File does not appear to have WAV format"},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), "File does not appear to have WAV format"},
        {"only the header", good.substr(0, 12), "Couldn't find 'fmt' chunk"},
        {"a chunk before the format larger than the file", File(Chunk("LIST", "abcd", 0x7FFFFFF0) + fmt16 + data),
         "Couldn't skip over non-fmt chunk, fseek failed"},
        {"a format chunk of 14 bytes", File(Chunk("fmt ", fmt16.substr(8, 14)) + data), "Couldn't read 'fmt' chunk"},
        {"a format chunk cut short", good.substr(0, 30), "Couldn't read 'fmt' chunk"},
        {"a format chunk larger than the file", File(Chunk("fmt ", fmt16.substr(8), 0xFFFFFFFF) + data),
         "Couldn't skip over additional 'fmt' data, fseek failed"},
        {"zero channels", File(Fmt(1, 0, 8000, 16) + data), "Unsupported WAV channel count or sample rate"},
        {"zero sample rate", File(Fmt(1, 1, 0, 16) + data), "Unsupported WAV channel count or sample rate"},
        {"a sample rate beyond an int", File(Fmt(1, 1, 0x80000000u, 16) + data),
         "Unsupported WAV channel count or sample rate"},
        {"24-bit", File(Fmt(1, 1, 8000, 24) + Chunk("data", "abcdef")), "Unknown WAV sample format"},
        {"0 bits", File(Fmt(1, 1, 8000, 0) + data), "Unknown WAV sample format"},
        {"4 bits", File(Fmt(1, 1, 8000, 4) + data), "Unknown WAV sample format"},
        {"16-bit float", File(Fmt(3, 1, 8000, 16) + data), "Unknown WAV sample format"},
        {"extensible format", File(Fmt(0xFFFE, 1, 8000, 16) + data), "Unknown WAV sample format"},
        {"A-law", File(Fmt(6, 1, 8000, 8) + data), "Unknown WAV sample format"},
        {"16-bit data cut short", File(fmt16 + Chunk("data", Samples16({1, 2}), 1000)), "Less PCM16 samples than expected"},
        {"a huge data size", File(fmt16 + Chunk("data", Samples16({1}), 0xFFFFFFFF)), "Less PCM16 samples than expected"},
        {"8-bit data cut short", File(Fmt(1, 1, 8000, 8) + Chunk("data", "ab", 3000)), "Less PCM8 samples than expected"},
        {"float data cut short", File(Fmt(3, 1, 8000, 32) + Chunk("data", "abcd", 8)),
         "Less IEEE32 samples than expected"},
        {"double data cut short", File(Fmt(3, 1, 8000, 64) + Chunk("data", "abcdefgh", 0x80000000u)),
         "Less IEEE64 samples than expected"},
        {"a huge chunk after the data", File(fmt16 + data + Chunk("LIST", "abcd", 0xFFFFFFF0)),
         "Couldn't skip over non-data chunk, fseek failed"},
        {"no data chunk", File(fmt16 + Chunk("LIST", "abcd")), "Unknown error occured before reading WAV data"},
        {"an empty data chunk", File(fmt16 + Chunk("data", "")), "WAV file holds no samples"},
        {"less than a frame", File(Fmt(1, 2, 8000, 16) + Chunk("data", Samples16({1}))), "WAV file holds no samples"},
    };
    // The whole text is compared, so rewording a message in the reader means changing it here too.
    for (const Case &c : cases)
        EXPECT_EQ(Refusal(c.file), c.reason) << c.what;

    // The unknown format carries what it was.
    try {
        // Catching the specific type proves that callers can tell an unknown format from other
        // refusals and read its numbers. Without the failure line a successful read would pass
        // unnoticed.
        Read(File(Fmt(1, 1, 8000, 24) + data));
        ADD_FAILURE() << "24-bit read";
    } catch (const WavFormatError &e) {
        EXPECT_EQ(e.audioFormat, 1u);
        EXPECT_EQ(e.bitsPerSample, 24u);
    }
    EXPECT_EQ(Refusal(good), "");
}

// Every cut of a file, and random damage to it, is read or refused: nothing is read beyond the
// buffer (the sanitizer builds check each access) and nothing but the reader's own errors comes out.
TEST(WavReaderTest, CutAndDamagedFilesAreReadOrRefusedNeverReadBeyondTheirEnd)
{
    // Two odd chunks (7 and 5 bytes) and two data chunks put padding, skipping and appending in
    // the path of the cuts. The data is 4 + 2 floats in stereo, hence at most 6 samples, in whole
    // frames.
    const std::string file = File(Chunk("LIST", "INFOabc") + Fmt(3, 2, 8000, 32) +
                                  Chunk("data", Floats32({0.1f, 0.2f, 0.3f, 0.4f})) + Chunk("cue ", "12345") +
                                  Chunk("data", Floats32({0.5f, 0.6f})));
    // The loop includes both ends: the empty buffer and the whole file.
    for (size_t n = 0; n <= file.size(); ++n) {
        // A copy of exactly n bytes on the heap, so that a read beyond it is a sanitizer report.
        const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        // Only runtime_error is accepted. An exception of another type, such as a failed
        // allocation after a huge declared size, leaves the test body and fails it.
        try {
            const WavData wav = WavReadBuffer(cut.data(), cut.size());
            EXPECT_EQ(wav.pcm.size() % 2, 0u);
            EXPECT_LE(wav.pcm.size(), 6u);
        } catch (const std::runtime_error &) {
        }
    }
    // The fixed seed gives the same sequence of damage in every run, so a failure can be repeated.
    std::mt19937 rng(21);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(file.begin(), file.end());
        // One to four bytes are overwritten at random places; a place may be hit twice, or get the
        // value it had.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // Up to 7 bytes are cut off as well, so that damaged sizes meet a shortened end.
        bytes.resize(bytes.size() - rng() % 8);
        try {
            const WavData wav = WavReadBuffer(bytes.data(), bytes.size());
            // A file without samples is refused, so a successful read must have some. Damage can
            // turn the format into 8 bits, where each byte yields one sample; the number of bytes
            // is therefore the upper bound, and not a quarter of it as for 32-bit floats.
            EXPECT_FALSE(wav.pcm.empty());
            EXPECT_LE(wav.pcm.size(), bytes.size());
        } catch (const std::runtime_error &) {
        }
    }
}

}  // namespace
