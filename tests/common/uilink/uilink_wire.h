/*
 * Lets a test compare the raw bytes the codec sends. One fixture pins the wall clock; the other
 * adds a loopback TCP pair with a Recorder on one end and a plain socket on the other. A test
 * sends through m_codec and can compare ReadFrame with Frame of the expected payload. The reading
 * socket has its own io_context, which runs only inside ReadBytes.
 */
#pragma once

// Fixtures for tests that look at the bytes the codec puts on a real (loopback) TCP connection.

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <chrono>
#include <memory>

#include "ASIOCore.h"
#include "TCPClient.h"
#include "Utility.h"
#include "uilink_recorder.h"

namespace uilinktest
{
// 2023-11-14 22:13:20.123 UTC
constexpr int64_t kClockMilliseconds = 1700000000123;

// A payload of 300 bytes gets the header 2C 01 00 00: low byte first, and the length does not
// count the header.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t> &payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    return std::vector<uint8_t>{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)} + payload;
}

inline std::string FirstWord(const std::string &line) { return line.substr(0, line.find(' ')); }

class FixedClock : public ::testing::Test
{
protected:
    void SetUp() override { SystemUtility::SetWallClockForTesting([] { return kClockMilliseconds; }); }
    // Both settings are static and would otherwise carry over into the next test.
    void TearDown() override
    {
        SystemUtility::SetWallClockForTesting({});
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_UNKNOWN);
    }
};

// A codec whose connection is one end of a real loopback TCP connection; the test reads the
// other end.
class WireTest : public FixedClock
{
protected:
    void SetUp() override
    {
        FixedClock::SetUp();
        ASIOCore_Initialize();
        asio::ip::tcp::acceptor acceptor(sASIOCoreIOService,
                                         asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // Connecting before the accept works on one thread because the listening socket queues the
        // connection.
        m_reader.connect(acceptor.local_endpoint());
        asio::ip::tcp::socket accepted(sASIOCoreIOService);
        acceptor.accept(accepted);
        m_client = std::make_shared<TCPClient>(std::move(accepted));
        m_codec = std::make_shared<Recorder>();
        m_codec->m_client = m_client;
    }

    void TearDown() override
    {
        // The client must be gone before the shutdown, as its socket was made on the core's
        // io_context.
        m_codec->m_client.reset();
        m_client->Disconnect();
        m_client.reset();
        ASIOCore_Shutdown();
        FixedClock::TearDown();
    }

    // Reads n bytes from the far end, giving up after a few seconds.
    std::vector<uint8_t> ReadBytes(size_t n)
    {
        std::vector<uint8_t> bytes(n);
        std::error_code result = asio::error::timed_out;
        asio::async_read(m_reader, asio::buffer(bytes), [&](const std::error_code &error, size_t) { result = error; });
        // A context that ran out of work stays stopped, so without the restart a second read would
        // do nothing.
        m_io.restart();
        m_io.run_for(std::chrono::seconds(5));
        if (result)
        {
            ADD_FAILURE() << "reading " << n << " bytes: " << result.message();
            // The pending handler refers to bytes and result, so it has to finish before they go
            // out of scope.
            m_reader.cancel();
            m_io.restart();
            m_io.run();
            return {};
        }
        return bytes;
    }

    std::vector<uint8_t> ReadFrame()
    {
        const std::vector<uint8_t> header = ReadBytes(4);
        if (header.size() != 4)
            return {};
        const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        if (n > 16u << 20)
        {
            ADD_FAILURE() << "implausible frame length " << n;
            return header;
        }
        return header + ReadBytes(n);
    }

    asio::io_context m_io;
    asio::ip::tcp::socket m_reader{m_io};
    std::shared_ptr<TCPClient> m_client;
    std::shared_ptr<Recorder> m_codec;
};
} // namespace uilinktest
