// Runs the fake TeamSpeak 2-compatible server until interrupted.
//   ts2_server [--port N] [--address A] [--channel NAME]... [--echo SENDER] [--speaker SENDER] [--refuse]
// --speaker: a pilot who never stops talking: a packet of voice (a 440 Hz tone) from that sender
// to the client every 100 ms, once a client has logged in.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeTS2Server.h"

namespace
{
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

unsigned long number(const char *text, unsigned long maximum)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (!end || *end != '\0' || value > maximum)
    {
        std::fprintf(stderr, "bad number: %s\n", text);
        std::exit(2);
    }
    return value;
}
} // namespace

int main(int argc, char **argv)
{
    FakeTS2Server::Options options;
    options.port = 8767;
    bool channelsGiven = false;
    uint32_t speaker = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue)
            options.port = static_cast<uint16_t>(number(argv[++i], 65535));
        else if (arg == "--address" && hasValue)
            options.address = argv[++i];
        else if (arg == "--channel" && hasValue)
        {
            if (!channelsGiven)
                options.channels.clear();
            channelsGiven = true;
            options.channels.push_back({static_cast<uint32_t>(options.channels.size() + 1), argv[++i], "", ""});
        }
        else if (arg == "--echo" && hasValue)
            options.echoSender = static_cast<uint32_t>(number(argv[++i], 0xFFFFFFFFul));
        else if (arg == "--speaker" && hasValue)
            speaker = static_cast<uint32_t>(number(argv[++i], 0xFFFFFFFFul));
        else if (arg == "--refuse")
            options.refuseLogin = true;
        else
        {
            std::fprintf(stderr, "usage: %s [--port N] [--address A] [--channel NAME]... [--echo SENDER] [--speaker SENDER] "
                         "[--refuse]\n",
                         argv[0]);
            return 2;
        }
    }
    options.onEvent = [](const std::string &line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try
    {
        FakeTS2Server server(options);
        std::printf("TeamSpeak 2 fake server on %s:%u\n", options.address.c_str(), server.port());
        std::fflush(stdout);
        auto next = std::chrono::steady_clock::now();
        size_t spoken = 0;
        std::vector<int16_t> pcm(800);
        while (!g_stop)
        {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            if (speaker == 0 || server.logins().empty())
                continue;
            for (size_t i = 0; i < pcm.size(); ++i, ++spoken)
                pcm[i] = static_cast<int16_t>(4000.0 * std::sin(2.0 * M_PI * 440.0 * double(spoken) / 8000.0));
            server.sendVoice(speaker, pcm);
        }
    }
    catch (const std::exception &exception)
    {
        std::fprintf(stderr, "ts2_server: %s\n", exception.what());
        return 1;
    }
    return 0;
}
