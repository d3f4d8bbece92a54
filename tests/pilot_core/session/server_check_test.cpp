// The server check's hash against golden vectors worked out by server_check_vectors.py (in this
// folder), independently of the C++ code; the session's and the fake server's code both must
// match them.

#include "FakeFsdServer.h"
#include "FsdText.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
struct Vector
{
    const char *text;
    uint64_t seed;
    std::array<int, 4> moduli;
    int mask;
    uint32_t hash;
};

// Printed by: python3 server_check_vectors.py
const Vector kVectors[] = {
    {"", 12345ull, {23, 19, 29, 17}, 31, 0x00000000u},
    {"A", 0ull, {23, 19, 29, 17}, 31, 0x00000041u},
    {"AB", 1ull, {23, 19, 29, 17}, 31, 0xFFFFFF5Eu},
    {"bOY00iBB9XkUYi73TQm5", 0ull, {23, 19, 29, 17}, 31, 0x0000002Bu},
    {"bOY00iBB9XkUYi73TQm5", 1ull, {23, 19, 29, 17}, 31, 0x073B5BA9u},
    {"bOY00iBB9XkUYi73TQm5", 987654321ull, {23, 19, 29, 17}, 31, 0xFFFFF836u},
    {"bOY00iBB9XkUYi73TQm5", 4294967295ull, {23, 19, 29, 17}, 31, 0xFFFFFFF5u},
    {"1234567", 1000012345ull, {27, 13, 31, 11}, 31, 0x9326F975u},
    {"1234567", 18446744073709551615ull, {27, 13, 31, 11}, 31, 0x00F66FA2u},
    {"\x80", 7ull, {27, 13, 31, 11}, 31, 0xFFFFFF80u},
    {"\xFF\xFE\x80\x7F", 123456789ull, {27, 13, 31, 11}, 31, 0x9001F84Bu},
    {"Gr\xC3\xBC\xC3\x9F" "e", 42ull, {23, 19, 29, 17}, 31, 0x79B1296Bu},
    {"abcdef", 1000ull, {7, 5, 3, 2}, 3, 0xE3FFFFA0u},
    {"abcdef", 1000ull, {1, 1, 1, 1}, 31, 0xFFFFFFF8u},
};
} // namespace

TEST(ServerCheck, HashMatchesTheGoldenVectors)
{
    for (const Vector &v : kVectors)
    {
        EXPECT_EQ(FsdText::ServerCheckHash(v.text, v.seed, v.moduli, v.mask), v.hash) << v.text << " " << v.seed;
        EXPECT_EQ(FakeFsdServer::checkHash(v.text, v.seed, v.moduli, v.mask), v.hash) << v.text << " " << v.seed;
    }
}

TEST(ServerCheck, LoginExampleWorkedOutBeforehand)
{
    // challenge 305419896 -> client answer 1555135667; token 987654321 and network id 1234567 ->
    // server answer 616859463 (server_check_vectors.py).
    const uint32_t answer =
        FsdText::ServerCheckHash("bOY00iBB9XkUYi73TQm5", 305419896u, {23, 19, 29, 17}, 31) & 0x7FFFFFFFu;
    EXPECT_EQ(answer, 1555135667u);
    EXPECT_EQ(FsdText::ServerCheckHash("1234567", 987654321ull + answer, {27, 13, 31, 11}, 31) & 0x7FFFFFFFu,
              616859463u);
}

TEST(ServerCheck, ShiftsStayBelow32ForAnySettings)
{
    // Moduli up to 65535 with a full mask, and moduli below 1 (never allowed by the settings):
    // every shift stays defined (run under the undefined-behaviour sanitizer).
    for (uint64_t seed : {0ull, 31ull, 32ull, 65534ull, 18446744073709551615ull})
    {
        FsdText::ServerCheckHash("xyz\x80\xFF", seed, {65535, 65535, 65535, 65535}, 31);
        FsdText::ServerCheckHash("xyz\x80\xFF", seed, {0, -5, 1, 33}, 255);
    }
    SUCCEED();
}
