/*
 * Checks the bytes that ts2::Packet writes into a caller's buffer: counted text, little-endian
 * numbers, the CRC field, the capacity limit and the masked hex dump. Buffers are mostly prefilled
 * with 0xEE, so a byte that was never written can be told from a written zero. The CRC is compared
 * with one that zlib computes over the same packet.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "TS2Packet.h"

using ts2::Packet;

namespace
{

TEST(TS2Packet, CountedTextIsLengthTextAndZeroPadding)
{
    struct Case
    {
        std::string text;
        size_t size;
        uint8_t lengthByte;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789", 29, 29}, // 35 characters: cut to 29
        {"", 29, 0},
        {"DLH123", 29, 6},
        {"", 95, 0},
    };
    for (const Case &c : cases)
    {
        std::vector<uint8_t> buffer(200, 0xEE);
        Packet packet(buffer.data(), buffer.size());
        packet << Packet::STR{c.text, c.size};
        // A field takes its fixed size plus the length byte, whatever the text: DLH123 in 29 gives
        // 30 bytes, being 06, six characters and 23 zeros.
        ASSERT_EQ(packet.length, c.size + 1) << c.text;
        EXPECT_EQ(buffer[0], c.lengthByte);
        std::string expected = c.text.substr(0, c.lengthByte);
        EXPECT_EQ(std::string(buffer.begin() + 1, buffer.begin() + 1 + c.lengthByte), expected);
        for (size_t i = 1 + c.lengthByte; i < c.size + 1; ++i)
            EXPECT_EQ(buffer[i], 0) << "byte " << i;
        EXPECT_EQ(buffer[c.size + 1], 0xEE) << "wrote past the field";
    }
}

TEST(TS2Packet, LittleEndianValuesAndCrcOfWholePacketWithFieldZero)
{
    std::vector<uint8_t> buffer(64, 0xEE);
    Packet packet(buffer.data(), buffer.size());
    const std::string text = "hello";
    // The CRC field lands at offset 7 (1 + 2 + 4) and the text field after it at 11, which makes
    // 21 bytes in all.
    packet << uint8_t(0xF4) << uint16_t(0x0102) << uint32_t(0xA1B2C3D4) << Packet::CRC << Packet::STR{text, 9}
           << Packet::END;
    ASSERT_EQ(packet.length, 1u + 2 + 4 + 4 + 10);
    const std::vector<uint8_t> head{0xF4, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 7), head);

    std::vector<uint8_t> zeroed(buffer.begin(), buffer.begin() + packet.length);
    // The checksum counts its own four bytes as zero, so they are cleared in the copy before zlib
    // runs over it.
    std::fill(zeroed.begin() + 7, zeroed.begin() + 11, 0);
    uLong expected = crc32(0L, zeroed.data(), static_cast<uInt>(zeroed.size()));
    uint32_t written = buffer[7] | buffer[8] << 8 | buffer[9] << 16 | static_cast<uint32_t>(buffer[10]) << 24;
    EXPECT_EQ(written, static_cast<uint32_t>(expected));
    // The standard CRC-32 check value for these nine digits, independent of the packet layout.
    EXPECT_EQ(Packet::compute_crc(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xCBF43926u);
}

TEST(TS2Packet, WritesPastCapacityAreDroppedAndMarked)
{
    std::vector<uint8_t> buffer(8, 0xEE);
    // Capacity is 6 in an 8-byte buffer, so an overrun would show in byte 6 without leaving the
    // vector. The second value needs bytes 4 to 7 and is dropped whole: byte 4 stays untouched
    // although it would have fitted.
    Packet packet(buffer.data(), 6);
    packet << uint32_t(1) << uint32_t(2);
    EXPECT_TRUE(packet.overflowed());
    EXPECT_EQ(packet.length, 4u);
    EXPECT_EQ(buffer[4], 0xEE);
    EXPECT_EQ(buffer[6], 0xEE);
}

TEST(TS2Packet, HexWriterMasksSecretFieldsAndShowsTheRest)
{
    std::vector<uint8_t> buffer(64);
    Packet packet(buffer.data(), buffer.size());
    const std::string password = "pw";
    const std::string vid = "AB";
    // The third STR argument marks the field as secret. Its length byte is masked along with the
    // text, hence three ** for a two-character password.
    packet << uint8_t(0xF4) << Packet::STR{vid, 2} << Packet::STR{password, 2, true};
    std::ostringstream text;
    text << packet;
    EXPECT_EQ(text.str(), "f4 02 41 42 ** ** **\n");
}

} // namespace
