// Cost of the network voice protocol's audio work: one 20 ms Opus frame encoded and decoded,
// and one received voice datagram (five frames) opened, unpacked, decoded and handed on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "FakeVoiceServer.h"
#include "OpusVoice.h"
#include "XELTAudioProtocol.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The 440 Hz and 1230 Hz sines peak at 6000 and 2000, so their sum stays within 8000 and fits
// int16_t. The offset, in samples, carries the phase on, so frames made at k * kFrameSamples join
// without a jump.
std::vector<int16_t> tone(int samples, int offset)
{
    std::vector<int16_t> pcm(samples);
    for (int k = 0; k < samples; ++k)
        pcm[k] = static_cast<int16_t>(6000.0 * std::sin(2.0 * M_PI * 440.0 * (k + offset) / 8000.0) +
                                      2000.0 * std::sin(2.0 * M_PI * 1230.0 * (k + offset) / 8000.0));
    return pcm;
}

// One encoder makes the whole run, so its state carries from frame to frame and the packets belong
// together in this order.
std::vector<Bytes> encodedFrames(int count)
{
    OpusVoiceEncoder encoder;
    std::vector<Bytes> frames;
    for (int k = 0; k < count; ++k)
    {
        auto pcm = tone(OpusVoice::kFrameSamples, k * OpusVoice::kFrameSamples);
        Bytes packet(OpusVoice::kMaxEncodedBytes);
        int n = encoder.encode(pcm.data(), packet.data(), static_cast<int>(packet.size()));
        // The buffer is cut to the encoded length. A zero or negative result leaves an empty
        // packet in the list, so the list still has count entries.
        packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
        frames.push_back(packet);
    }
    return frames;
}

void BM_OpusEncodeFrame(benchmark::State &state)
{
    OpusVoiceEncoder encoder;
    std::vector<std::vector<int16_t>> frames;
    // The input is made before the timed loop, so the cost of the sines is not measured.
    for (int k = 0; k < 50; ++k)
        frames.push_back(tone(OpusVoice::kFrameSamples, k * OpusVoice::kFrameSamples));
    uint8_t packet[OpusVoice::kMaxEncodedBytes];
    size_t k = 0;
    for (auto _ : state)
    {
        // The index wraps after 50 frames. At 20 ms each that is one second, in which both tones
        // finish whole cycles, so going from frame 49 back to frame 0 is no break in the signal.
        int n = encoder.encode(frames[k++ % frames.size()].data(), packet, sizeof packet);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_OpusEncodeFrame);

void BM_OpusDecodeFrame(benchmark::State &state)
{
    OpusVoiceDecoder decoder;
    auto frames = encodedFrames(50);
    int16_t pcm[OpusVoice::kFrameSamples];
    size_t k = 0;
    for (auto _ : state)
    {
        const Bytes &packet = frames[k++ % frames.size()];
        int n = decoder.decode(packet.data(), packet.size(), pcm);
        benchmark::DoNotOptimize(n);
        // Using a decoded sample as well as the count keeps the compiler from treating the output
        // as unneeded.
        benchmark::DoNotOptimize(pcm[0]);
    }
}
BENCHMARK(BM_OpusDecodeFrame);

// The engine's part: hands played buffers nowhere.
class BenchOwner : public AudioProtocolOwner
{
public:
    std::shared_mutex mutex;
    std::string vidText = "1234567", passwordText = "bench", callsignText = "BENCH1";
    // Compared with the iteration count at the end of the benchmark, which shows whether each
    // datagram got as far as enqueueRX.
    size_t played = 0;

    std::shared_mutex &protocolMutex() override { return mutex; }
    uint8_t voiceWanted() const override { return 2; }
    const std::string &vid() const override { return vidText; }
    const std::string &password() const override { return passwordText; }
    const std::string &callsign() const override { return callsignText; }
    bool localTest() const override { return false; }
    void enqueueRX(uint16_t, GstBuffer *, const std::string &, uint64_t, double, double, bool) override { ++played; }
};

// Feeds datagrams straight into the receive path, as the socket's handler would.
class BenchProtocol : public XELTAudioProtocol
{
public:
    using XELTAudioProtocol::XELTAudioProtocol;
    // The datagram must fit in m_recvBuffer. The benchmark calls this with the owner's mutex held
    // exclusively.
    void feed(const Bytes &datagram)
    {
        std::memcpy(m_recvBuffer.data(), datagram.data(), datagram.size());
        recv(datagram.size());
    }
};

void BM_ReceiveVoiceDatagram(benchmark::State &state)
{
    gst_init(nullptr, nullptr);
    BenchOwner owner;
    asio::io_context io;
    auto keys = FakeVoice::SigningKeys::generate();
    FakeVoice::FakeVoiceServer server(keys);
    BenchProtocol protocol(owner, io, keys.publicHex());
    protocol.listen();
    {
        // The lock covers the set-up calls and is released before the polling loop starts.
        std::unique_lock<std::shared_mutex> lock(owner.mutex);
        protocol.setServer("127.0.0.1:" + std::to_string(server.port()));
        protocol.tick();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Client and server share this thread, so each gets its turn to poll until the handshake is
    // done or five seconds have passed.
    while (protocol.state() != AudioProtocol::Connected && std::chrono::steady_clock::now() < deadline)
    {
        server.poll();
        io.poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (protocol.state() != AudioProtocol::Connected)
    {
        state.SkipWithError("handshake with the fake server failed");
        return;
    }

    // Each datagram needs a nonce of its own (repeats are refused): a batch is sealed ahead.
    auto frames = encodedFrames(5);
    FakeVoice::Packer payload;
    // The outer array has four elements: the five frames, a boolean, an array of two four-element
    // entries, and the callsign string.
    payload.array(4).array(5);
    for (const auto &frame : frames)
        payload.array(1).bin(frame);
    payload.boolean(false).array(2);
    payload.array(4).uint(0).f64(-60.0).f64(1.5).f64(10.0);
    payload.array(4).uint(1).f64(-50.0).f64(2.0).f64(30.0);
    payload.str("DLH456");
    const Bytes plain = payload.bytes();

    // The counter runs on across refills: the first batch uses 1000 to 5095, the second starts at
    // 5096.
    uint64_t nonce = 1000;
    std::vector<Bytes> batch;
    size_t next = 0;
    auto refill = [&] {
        batch.clear();
        for (int k = 0; k < 4096; ++k)
            batch.push_back(server.sealedDatagram(XELTAudioProtocol::RadioRX, plain, nonce++));
        next = 0;
    };
    refill();
    size_t bytes = 0;
    for (auto _ : state)
    {
        if (next == batch.size())
        {
            // Sealing a new batch is the fake server's work, so it is kept out of the measured
            // time.
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
        const Bytes &datagram = batch[next++];
        // Taking the lock is part of the measured time.
        std::unique_lock<std::shared_mutex> lock(owner.mutex);
        protocol.feed(datagram);
        bytes += datagram.size();
    }
    // A refused datagram would be cheaper to handle and would flatter the result, so a mismatch
    // turns the run into an error.
    if (owner.played != static_cast<size_t>(state.iterations()))
        state.SkipWithError("not every datagram was played");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["datagram_bytes"] = static_cast<double>(batch.empty() ? 0 : batch[0].size());
}
BENCHMARK(BM_ReceiveVoiceDatagram);
} // namespace
