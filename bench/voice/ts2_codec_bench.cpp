// Speex cost of the TeamSpeak 2 client per 20 ms frame, through the client's own paths:
// transmit (map the captured buffer, encode, build and send a packet every fifth frame) and
// receive (decode a five-frame packet into a buffer and hand it to the radio). The
// "realtime_factor" counter is the time per frame divided by the frame's 20 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <shared_mutex>
#include <vector>

#include <speex/speex.h>

#include "TS2AudioProtocol.h"

namespace
{

class SinkOwner : public AudioProtocolOwner
{
public:
    std::shared_mutex mutex;
    std::string text = "X";
    size_t buffers = 0;
    // A sender's packets come a period apart: the client's clock moves on with each.
    std::chrono::steady_clock::time_point clock{};
    std::chrono::steady_clock::time_point now() const override { return clock; }
    std::shared_mutex &protocolMutex() override { return mutex; }
    uint8_t voiceWanted() const override { return 2; }
    const std::string &vid() const override { return text; }
    const std::string &password() const override { return text; }
    const std::string &callsign() const override { return text; }
    bool localTest() const override { return false; }
    void enqueueRX(uint16_t, GstBuffer *buffer, const std::string &, uint64_t, double, double, bool) override
    {
        benchmark::DoNotOptimize(buffer);
        ++buffers;
    }
};

// Opens the client's paths without a server: connected, sending to a loopback port nobody reads.
class BenchClient : public TS2AudioProtocol
{
public:
    BenchClient(AudioProtocolOwner &owner, asio::io_context &context, uint16_t sinkPort) : TS2AudioProtocol(owner, context)
    {
        m_state = Connected;
        m_server = asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), sinkPort);
    }
    void load(const std::vector<uint8_t> &datagram) { std::copy(datagram.begin(), datagram.end(), m_recvBuffer.begin()); }
    // The packet's voice counter (a packet with the same counter and data is a repeat, not played).
    void setCounter(uint16_t counter)
    {
        m_recvBuffer[12] = uint8_t(counter);
        m_recvBuffer[13] = uint8_t(counter >> 8);
    }
};

std::vector<int16_t> speech(size_t samples)
{
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
    {
        double t = static_cast<double>(i) / 8000.0;
        pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1250 * t) +
                                      1500 * std::sin(2 * M_PI * 2600 * t));
    }
    return pcm;
}

// Wall time spent / (frames × 20 ms).
void setRealtimeFactor(benchmark::State &state, std::chrono::steady_clock::duration spent, int64_t frames)
{
    if (frames > 0)
        state.counters["realtime_factor"] =
            std::chrono::duration<double>(spent).count() / (static_cast<double>(frames) * 0.020);
}

void BM_TS2TransmitFrame(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    asio::io_context context;
    asio::ip::udp::socket sink(context, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    SinkOwner owner;
    BenchClient client(owner, context, sink.local_endpoint().port());
    std::vector<int16_t> pcm = speech(160 * 50);
    std::vector<GstBuffer *> buffers;
    for (size_t frame = 0; frame < 50; ++frame)
    {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 320, nullptr);
        gst_buffer_fill(buffer, 0, pcm.data() + frame * 160, 320);
        buffers.push_back(buffer);
    }
    size_t next = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        client.enqueueTXVoiceData(buffers[next], false);
        next = (next + 1) % buffers.size();
    }
    auto spent = std::chrono::steady_clock::now() - start;
    for (GstBuffer *buffer : buffers)
        gst_buffer_unref(buffer);
    setRealtimeFactor(state, spent, state.iterations());
}
BENCHMARK(BM_TS2TransmitFrame);

void BM_TS2ReceivePacket(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    // One voice packet as a server sends it: five frames at quality 10 from offset 23.
    std::vector<uint8_t> datagram{0xF3, 0xBE, 0x00, 0x0C};
    datagram.resize(23, 0);
    datagram[16] = 7;
    void *encoder = speex_encoder_init(&speex_nb_mode);
    int quality = 10;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> pcm = speech(800);
    for (int frame = 0; frame < 5; ++frame)
        speex_encode_int(encoder, pcm.data() + frame * 160, &bits);
    std::vector<char> bytes(static_cast<size_t>(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, bytes.data(), static_cast<int>(bytes.size()));
    datagram.insert(datagram.end(), bytes.begin(), bytes.end());
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);

    asio::io_context context;
    SinkOwner owner;
    BenchClient client(owner, context, 9);
    client.load(datagram);
    uint16_t counter = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // The next packet of one long transmission.
        client.setCounter(++counter);
        owner.clock += std::chrono::milliseconds(100);
        client.recv(datagram.size());
    }
    auto spent = std::chrono::steady_clock::now() - start;
    if (owner.buffers != static_cast<size_t>(state.iterations()))
        state.SkipWithError("voice packets were not all played");
    setRealtimeFactor(state, spent, state.iterations() * 5);
    state.counters["frames_per_packet"] = 5;
}
BENCHMARK(BM_TS2ReceivePacket);

} // namespace
