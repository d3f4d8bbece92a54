#pragma once

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fake plugin on the UI link, on loopback. It accepts connections (the last one accepted is the
// current one), records every frame the program sends, answers the authentication as its options
// say, answers each ping with a pong and sends scripted frames and raw bytes on request. Frames
// are written with the little encoder below, independent of the link's codec.
class FakePluginPeer
{
public:
    using Bytes = std::vector<uint8_t>;

    enum class Answer
    {
        Accept,       // accepted, with the version and simulator type of the options, then the snapshot
        Refuse,       // refused (wrong key), with the options' version, then the snapshot if any
        Never,        // no answer at all
        Garbage,      // the options' garbage bytes instead of an answer
    };

    struct Options
    {
        std::string address = "127.0.0.1";
        uint16_t port = 0; // 0: a free port chosen by the system
        Answer answer = Answer::Accept;
        std::string version = "1.13.0.32";
        uint8_t simulatorType = 6;
        // Payloads sent right after the answer, in the same write.
        std::vector<Bytes> snapshot;
        Bytes garbage;
        bool answerPings = true;
        uint64_t pongTime = 1700000000; // seconds since 1970 carried by the pongs
    };

    // A frame the program sent: its payload, and the connection (1 for the first accepted).
    struct Frame
    {
        int connection;
        Bytes payload;
    };

    explicit FakePluginPeer(Options options);
    FakePluginPeer() : FakePluginPeer(Options()) {}
    ~FakePluginPeer();
    FakePluginPeer(const FakePluginPeer &) = delete;
    FakePluginPeer &operator=(const FakePluginPeer &) = delete;

    uint16_t port() const { return m_port; }

    // Observations, from any thread.
    std::vector<Frame> frames();
    // Payloads of the frames that begin with that opcode.
    std::vector<Bytes> framesWithOpcode(uint16_t opcode);
    // The keys of the authentications received, in order.
    std::vector<std::string> keys();
    int connectionsAccepted() const { return m_accepted.load(); }
    // Connections the program has closed (the peer saw the end of the stream).
    int connectionsClosedByProgram() const { return m_closedByProgram.load(); }
    bool currentConnectionOpen();

    // Behaviour, from any thread; used for the next authentication.
    void setAnswer(Answer answer);
    void setSnapshot(std::vector<Bytes> snapshot);

    // Scripted output on the current connection (on the peer's thread, in call order).
    void send(const Bytes &payload);
    void sendAll(const std::vector<Bytes> &payloads); // in one write
    void sendRaw(const Bytes &bytes);
    // Each byte in a write of its own.
    void sendByteByByte(const Bytes &bytes);
    void closeConnection();
    // Waits until the peer's thread has done everything asked of it before.
    void flush();

    // ---- The little encoder: payloads as the plugin writes them -----------------------------
    struct Writer
    {
        Bytes bytes;
        Writer &u8(uint8_t value);
        Writer &u16(uint16_t value);
        Writer &u32(uint32_t value);
        Writer &u64(uint64_t value);
        Writer &f64(double value);
        Writer &str(const std::string &value);
    };
    static Bytes frame(const Bytes &payload); // the 4-byte length, then the payload
    static Bytes authResponse(bool accepted, const std::string &version, uint8_t simulatorType);
    static Bytes datum(uint16_t id, const std::string &value);
    // SV_ACTIVE_FREQ_TEXT_MESSAGE, SV_PRIVATE_MESSAGE, ...: text, then sender.
    static Bytes textAndSender(uint16_t opcode, const std::string &text, const std::string &sender);
    static Bytes oneText(uint16_t opcode, const std::string &text);
    static Bytes selcal(const std::string &code, const std::string &sender, uint32_t frequency);
    struct Station
    {
        std::string callsign;
        uint32_t frequency;
        uint8_t facility;
        std::string name;
        uint8_t rating;
        uint32_t userId;
        uint32_t distance;
    };
    static Bytes atcList(const std::vector<Station> &stations);
    struct Device
    {
        std::string id;
        std::string name;
        uint8_t flags; // bit 0 input, bit 1 output
        uint8_t selected;
    };
    static Bytes audioDevices(const std::vector<Device> &devices);
    static Bytes audioLocalTest(bool running);
    static Bytes pong(uint64_t time);

private:
    struct Connection;

    void accept();
    void read(const std::shared_ptr<Connection> &connection);
    void handle(const std::shared_ptr<Connection> &connection, Bytes payload);
    void write(const std::shared_ptr<Connection> &connection, const Bytes &bytes);
    std::shared_ptr<Connection> current();

    Options m_options;
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::thread m_thread;

    std::atomic<int> m_accepted{0};
    std::atomic<int> m_closedByProgram{0};

    std::mutex m_mutex; // guards everything below
    std::vector<Frame> m_frames;
    std::vector<std::string> m_keys;
    Answer m_answer;
    std::vector<Bytes> m_snapshot;
    std::shared_ptr<Connection> m_current;
    std::vector<std::shared_ptr<Connection>> m_connections;
};
