// Runs the fake TeamSpeak 2-compatible server until interrupted.
//   ts2_server [--port N] [--address A] [--channel NAME]... [--echo SENDER] [--refuse]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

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
        else if (arg == "--refuse")
            options.refuseLogin = true;
        else
        {
            std::fprintf(stderr, "usage: %s [--port N] [--address A] [--channel NAME]... [--echo SENDER] [--refuse]\n",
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
        while (!g_stop)
            usleep(100000);
    }
    catch (const std::exception &exception)
    {
        std::fprintf(stderr, "ts2_server: %s\n", exception.what());
        return 1;
    }
    return 0;
}
