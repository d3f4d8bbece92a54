// Demo voice server: answers the handshake of the network's voice protocol on a UDP port and
// echoes every transmission back to its sender as received voice ("ECHO").
//
//   xelt_voice_server [--address A] [--port N] [--seed-file FILE] [--no-echo]
//
// The signing key pair comes from a 32-byte seed (64 hexadecimal characters) read from the seed
// file, or is made anew at each start. The public key is printed so that the plugin's voice
// signing key setting can be set to it; the seed is never printed.
#include "FakeVoiceServer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <sodium.h>

namespace
{
std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

bool readSeed(const std::string &path, std::array<uint8_t, 32> &seed)
{
    std::ifstream file(path);
    std::string hex;
    if (!file || !(file >> hex) || hex.size() != 64)
        return false;
    size_t length = 0;
    return sodium_hex2bin(seed.data(), seed.size(), hex.data(), hex.size(), nullptr, &length, nullptr) == 0 &&
           length == seed.size();
}
} // namespace

int main(int argc, char **argv)
{
    std::string address = "127.0.0.1";
    unsigned long port = 6900;
    std::string seedFile;
    bool echo = true;
    for (int k = 1; k < argc; ++k)
    {
        std::string arg = argv[k];
        if (arg == "--address" && k + 1 < argc)
            address = argv[++k];
        else if (arg == "--port" && k + 1 < argc)
        {
            try
            {
                port = std::stoul(argv[++k]);
            }
            catch (const std::exception &)
            {
                port = 65536;
            }
            if (port > 65535)
            {
                std::cerr << "invalid port\n";
                return 2;
            }
        }
        else if (arg == "--seed-file" && k + 1 < argc)
            seedFile = argv[++k];
        else if (arg == "--no-echo")
            echo = false;
        else
        {
            std::cerr << "usage: xelt_voice_server [--address A] [--port N] [--seed-file FILE] [--no-echo]\n";
            return 2;
        }
    }

    try
    {
        FakeVoice::SigningKeys keys;
        if (!seedFile.empty())
        {
            std::array<uint8_t, 32> seed{};
            if (sodium_init() < 0 || !readSeed(seedFile, seed))
            {
                std::cerr << "seed file must hold 64 hexadecimal characters\n";
                return 2;
            }
            keys = FakeVoice::SigningKeys::fromSeed(seed);
            sodium_memzero(seed.data(), seed.size());
        }
        else
            keys = FakeVoice::SigningKeys::generate();

        FakeVoice::FakeVoiceServer server(keys, static_cast<uint16_t>(port), address);
        server.setEcho(echo);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::cout << "voice server on " << address << ":" << server.port() << "\n"
                  << "signing public key " << keys.publicHex() << std::endl;
        bool loggedIn = false;
        while (!g_stop)
        {
            server.runFor(std::chrono::milliseconds(200));
            if (!loggedIn && server.login() && server.login()->tokenMatches)
            {
                loggedIn = true;
                std::cout << "client logged in as " << server.login()->callsign << std::endl;
            }
            server.clearReceived();
        }
    }
    catch (const std::exception &e)
    {
        std::cerr << "voice server failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
