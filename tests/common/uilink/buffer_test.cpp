/*
 * Checks the byte-level contract of Buffer: the encoding its writers produce, what its readers
 * return on complete and short input, and how size, read position and write position move apart
 * from one another. Tests fill a buffer through the typed writers or Append, shift a position
 * where needed, and compare the raw bytes or the values read back. Buffers are local to their
 * test, so no state carries over. Several cases put a position or length near 0xFFFFFFFF, where
 * adding the two in 32 bits would wrap to a small offset and look valid.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Buffer.h"

namespace
{
// Copies from offset 0 up to the size and ignores both positions, so a comparison also covers
// bytes behind the read position and beyond the write position.
std::vector<uint8_t> Bytes(const Buffer &buffer)
{
    return std::vector<uint8_t>(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetSize());
}
} // namespace

TEST(Buffer, NewBufferIsEmpty)
{
    Buffer buffer;
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetReadPosition(), 0u);
    EXPECT_EQ(buffer.GetWritePosition(), 0u);
    EXPECT_EQ(buffer.GetRemaining(), 0u);
}

TEST(Buffer, WritersStoreLittleEndianBytes)
{
    struct Case
    {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*write)(Buffer &);
        std::vector<uint8_t> bytes;
    };
    // 16909060 is 0x01020304, so its low byte 04 comes first. A string is a four-byte length
    // followed by its characters without a terminator, which makes the empty string four zero
    // bytes. Negative integers are stored in two's complement.
    const std::vector<Case> cases = {
        {"UInt32 16909060", [](Buffer &b) { b.WriteUInt32(16909060); }, {0x04, 0x03, 0x02, 0x01}},
        {"String abc", [](Buffer &b) { b.WriteString("abc"); }, {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
        {"String empty", [](Buffer &b) { b.WriteString(""); }, {0x00, 0x00, 0x00, 0x00}},
        {"Bool true", [](Buffer &b) { b.WriteBool(true); }, {0x01}},
        {"Bool false", [](Buffer &b) { b.WriteBool(false); }, {0x00}},
        {"Int8 -2", [](Buffer &b) { b.WriteInt8(-2); }, {0xFE}},
        {"Int16 -2", [](Buffer &b) { b.WriteInt16(-2); }, {0xFE, 0xFF}},
        {"UInt16 0x1234", [](Buffer &b) { b.WriteUInt16(0x1234); }, {0x34, 0x12}},
        {"Int32 -1", [](Buffer &b) { b.WriteInt32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"UInt64", [](Buffer &b) { b.WriteUInt64(0x0102030405060708ull); },
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"Int64 -2", [](Buffer &b) { b.WriteInt64(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // 1.0f = 0x3F800000, 1.0 = 0x3FF0000000000000, -2.5 = 0xC004000000000000
        {"Float 1.0", [](Buffer &b) { b.WriteFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
        {"Double 1.0", [](Buffer &b) { b.WriteDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"Double -2.5", [](Buffer &b) { b.WriteDouble(-2.5); }, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
    };
    for (const auto &c : cases)
    {
        Buffer buffer;
        c.write(buffer);
        EXPECT_EQ(Bytes(buffer), c.bytes) << c.name;
        EXPECT_EQ(buffer.GetWritePosition(), c.bytes.size()) << c.name;
    }
}

TEST(Buffer, ReadersGiveBackWhatWasWritten)
{
    // The encoding carries no type marks, so the reads below must repeat the order and widths of
    // these writes exactly.
    Buffer buffer;
    buffer.WriteBool(true);
    buffer.WriteInt8(-100);
    buffer.WriteUInt8(200);
    buffer.WriteInt16(-30000);
    buffer.WriteUInt16(60000);
    buffer.WriteInt32(-2000000000);
    buffer.WriteUInt32(4000000000u);
    buffer.WriteInt64(std::numeric_limits<int64_t>::min());
    buffer.WriteUInt64(std::numeric_limits<uint64_t>::max());
    buffer.WriteFloat(-1.5f);
    buffer.WriteDouble(51.123456789);
    // The explicit length 4 keeps the embedded zero byte; building the string from the literal
    // alone would stop after "a".
    buffer.WriteString(std::string("a\0|\xff", 4));

    EXPECT_TRUE(buffer.ReadBool());
    EXPECT_EQ(buffer.ReadInt8(), -100);
    EXPECT_EQ(buffer.ReadUInt8(), 200);
    EXPECT_EQ(buffer.ReadInt16(), -30000);
    EXPECT_EQ(buffer.ReadUInt16(), 60000);
    EXPECT_EQ(buffer.ReadInt32(), -2000000000);
    EXPECT_EQ(buffer.ReadUInt32(), 4000000000u);
    EXPECT_EQ(buffer.ReadInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(buffer.ReadUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(buffer.ReadFloat(), -1.5f);
    EXPECT_EQ(buffer.ReadDouble(), 51.123456789);
    EXPECT_EQ(buffer.ReadString(), std::string("a\0|\xff", 4));
    EXPECT_EQ(buffer.GetRemaining(), 0u);
}

TEST(Buffer, ReadBoolIsTrueForAnyNonZeroByte)
{
    const uint8_t bytes[] = {0x02, 0x00};
    Buffer buffer;
    buffer.Append(bytes, 2);
    EXPECT_TRUE(buffer.ReadBool());
    EXPECT_FALSE(buffer.ReadBool());
}

TEST(Buffer, ShortReadYieldsZeroAndStillAdvances)
{
    Buffer buffer;
    buffer.WriteUInt8(0xAB);
    // One byte is present and two are wanted: the result is 0, not 0xAB, and the position still
    // moves by the full two bytes.
    EXPECT_EQ(buffer.ReadUInt16(), 0);
    EXPECT_EQ(buffer.GetReadPosition(), 2u);
    // The read position 2 now lies beyond the size 1, so the remainder has to stop at 0 instead of
    // wrapping as an unsigned 1 - 2.
    EXPECT_EQ(buffer.GetRemaining(), 0u);
    EXPECT_EQ(buffer.ReadUInt8(), 0);
    EXPECT_EQ(buffer.ReadUInt32(), 0u);
    EXPECT_EQ(buffer.ReadDouble(), 0.0);
    EXPECT_FALSE(buffer.ReadBool());
    EXPECT_EQ(buffer.ReadString(), "");
    // Each failed read adds its full width. The string adds only 4, because its missing length
    // reads as 0 and no characters follow.
    EXPECT_EQ(buffer.GetReadPosition(), 2u + 1 + 4 + 8 + 1 + 4);
}

TEST(Buffer, ClearEmptiesAndWritingStartsAgain)
{
    Buffer buffer;
    buffer.WriteUInt64(1);
    // Moves the read position to 4, so that Clear has a non-zero value to reset.
    buffer.ReadUInt32();
    buffer.Clear();
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetReadPosition(), 0u);
    EXPECT_EQ(buffer.GetWritePosition(), 0u);
    buffer.WriteUInt8(9);
    EXPECT_EQ(buffer.GetSize(), 1u);
    EXPECT_EQ(buffer.ReadUInt8(), 9);
}

TEST(Buffer, WriteBelowSizeOverwritesInPlace)
{
    Buffer buffer;
    for (uint8_t i = 0; i < 10; ++i)
        buffer.WriteUInt8(static_cast<uint8_t>(0xA0 + i));
    buffer.SetWritePosition(0);
    // 7 is stored as 07 00 over A0 A1; the eight bytes behind them and the size stay as they were.
    buffer.WriteUInt16(7);
    EXPECT_EQ(buffer.GetSize(), 10u);
    EXPECT_EQ(buffer.GetWritePosition(), 2u);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{0x07, 0x00, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}));
    // Reads are bounded by the size, not by the write position.
    buffer.SetReadPosition(9);
    EXPECT_EQ(buffer.ReadUInt8(), 0xA9);
}

TEST(Buffer, WritePastSizeFillsTheGapWithZeros)
{
    Buffer buffer;
    // Offsets 0 to 2 are skipped here, and the write at offset 3 has to bring them into the buffer
    // as zeros.
    buffer.SetWritePosition(3);
    buffer.WriteUInt8(0x55);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{0, 0, 0, 0x55}));
}

TEST(Buffer, ResizeShrinksAndGrowsWithZeros)
{
    Buffer buffer;
    for (uint8_t i = 1; i <= 10; ++i)
        buffer.WriteUInt8(i);
    buffer.Resize(3);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 2, 3}));
    // Resize leaves the write position alone, so it is now beyond the size of 3.
    EXPECT_EQ(buffer.GetWritePosition(), 10u);
    // The old values 4 to 10 must not reappear when the buffer grows over their offsets again.
    buffer.Resize(12);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Buffer, ReadStringOfZeroLength)
{
    const uint8_t bytes[] = {0, 0, 0, 0};
    Buffer buffer;
    buffer.Append(bytes, 4);
    EXPECT_EQ(buffer.ReadString(), "");
    EXPECT_EQ(buffer.GetReadPosition(), 4u);
}

TEST(Buffer, ReadStringLongerThanTheRestReadsEmptyAndStopsAtTheEnd)
{
    struct Case
    {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    // In the third case 0xFFFFFFFC plus the four bytes of the length field is 0 in 32 bits, so a
    // bounds check on a wrapped sum would accept it.
    const std::vector<Case> cases = {
        {"one byte short", {0x04, 0, 0, 0, 'a', 'b', 'c'}},
        {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}},
        {"length 0xFFFFFFFC (wraps in 32 bits)", {0xFC, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}},
        {"only a partial length", {0x01, 0x00}},
    };
    for (const auto &c : cases)
    {
        Buffer buffer;
        buffer.Append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(buffer.ReadString(), "") << c.name;
        // The position may end beyond the size: a two-byte partial length still uses up four
        // bytes.
        EXPECT_GE(buffer.GetReadPosition(), buffer.GetSize()) << c.name;
        // The characters left over from the refused string must not be taken for the next field.
        EXPECT_EQ(buffer.ReadUInt8(), 0) << c.name;
        EXPECT_EQ(buffer.ReadString(), "") << c.name;
    }
}

TEST(Buffer, ReadCopiesOnlyWhenAllBytesAreThere)
{
    Buffer buffer;
    buffer.WriteUInt32(0x11223344);
    buffer.ReadUInt8();
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Unlike the typed readers, a Read that fails leaves both the position and the destination
    // untouched; 0xEE shows that nothing was copied. The stored bytes are 44 33 22 11, and three
    // of them remain.
    EXPECT_FALSE(buffer.Read(out, 4, true));
    EXPECT_EQ(buffer.GetReadPosition(), 1u);
    EXPECT_EQ(out[0], 0xEE);

    // With false as the last argument the bytes are copied but the position stays, so the same
    // three can be read again below.
    EXPECT_TRUE(buffer.Read(out, 3, false));
    EXPECT_EQ(buffer.GetReadPosition(), 1u);
    EXPECT_EQ(out[0], 0x33);
    EXPECT_EQ(out[2], 0x11);
    EXPECT_TRUE(buffer.Read(out, 3, true));
    EXPECT_EQ(buffer.GetReadPosition(), 4u);

    // 0xFFFFFFFF + 2 is 1 in 32 bits, which is below the size 4, so a wrapped sum would pass the
    // bounds check.
    buffer.SetReadPosition(0xFFFFFFFFu);
    EXPECT_FALSE(buffer.Read(out, 2, true));
    EXPECT_EQ(buffer.GetReadPosition(), 0xFFFFFFFFu);
}

TEST(Buffer, ReadNearTheTopOfTheRangeDoesNotWrap)
{
    Buffer buffer;
    buffer.WriteUInt32(0xAABBCCDD);
    buffer.SetReadPosition(0xFFFFFFFEu);
    // Short typed reads advance, so the position itself could wrap here: 0xFFFFFFFE + 8 is 6 in 32
    // bits.
    EXPECT_EQ(buffer.ReadUInt64(), 0u);
    EXPECT_EQ(buffer.GetRemaining(), 0u);
    EXPECT_EQ(buffer.ReadUInt32(), 0u); // must not have wrapped back to offset 0
    EXPECT_EQ(buffer.ReadString(), "");
}

TEST(Buffer, MoveDataWithinSizeOnly)
{
    Buffer buffer;
    for (uint8_t i = 1; i <= 6; ++i)
        buffer.WriteUInt8(i);
    // The arguments are source, destination and length. Copying byte by byte from the front would
    // overwrite the source early and give 1 2 1 2 1 2.
    buffer.MoveData(0, 2, 4); // overlapping
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4}));
    buffer.MoveData(2, 0, 4);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 2, 3, 4, 3, 4}));
    // A range that does not fit is refused as a whole, not shortened: 3 + 4 is 7, past the size of
    // 6.
    buffer.MoveData(3, 0, 4); // source past the size
    buffer.MoveData(0, 3, 4); // destination past the size
    buffer.MoveData(0xFFFFFFFFu, 0, 2); // would wrap in 32 bits
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 2, 3, 4, 3, 4}));
}

TEST(Buffer, AppendIgnoresNullAndEmpty)
{
    Buffer buffer;
    buffer.Append(nullptr, 4);
    const uint8_t byte = 1;
    buffer.Append(&byte, 0);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetWritePosition(), 0u);
}

TEST(Buffer, WriteThatWouldPassThe32BitRangeIsRefused)
{
    Buffer buffer;
    buffer.SetWritePosition(0xFFFFFFFEu);
    // 0xFFFFFFFE + 4 is 2 in 32 bits. The write is dropped entirely and the write position does
    // not move.
    buffer.WriteUInt32(1);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetWritePosition(), 0xFFFFFFFEu);
}

TEST(Buffer, CopiesHaveTheirOwnStorage)
{
    Buffer a;
    a.WriteUInt16(0x0102);
    a.ReadUInt8();
    // The copy takes over both positions as well as the bytes; a later write to it must not show
    // in the source.
    Buffer b = a;
    EXPECT_EQ(b.GetReadPosition(), 1u);
    EXPECT_EQ(b.GetWritePosition(), 2u);
    b.SetWritePosition(0);
    b.WriteUInt8(0xFF);
    EXPECT_EQ(a.GetBuffer()[0], 0x02);
    EXPECT_EQ(b.GetBuffer()[0], 0xFF);
}
