/*
 * Serialises fixed-width values, raw bytes and strings into one byte vector and reads them back.
 * The typed methods convert to or from an unsigned integer and go through WriteLittleEndian and
 * ReadLittleEndian, which share the storage but keep separate positions. Every write calls Reserve
 * before touching memory; when that refuses, the write is dropped and its position stays put.
 * Reads must follow the order and widths of the writes, since no type information is stored.
 */
#include "Buffer.h"

#include <bit>
#include <cstring>
#include <limits>

namespace
{
// Positions and lengths are 32-bit, so the storage may not grow past what they can address.
constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();
}

void Buffer::Clear()
{
    m_storage.clear();
    m_readPosition = 0;
    m_writePosition = 0;
}

uint32_t Buffer::GetRemaining() const
{
    // The read position may lie beyond the size, after a short read or a Resize, and the plain
    // subtraction would then wrap.
    return m_readPosition < m_storage.size() ? static_cast<uint32_t>(m_storage.size() - m_readPosition) : 0;
}

void Buffer::Resize(uint32_t n)
{
    m_storage.resize(n, 0);
}

void Buffer::MoveData(uint32_t from, uint32_t to, uint32_t count)
{
    const uint64_t size = m_storage.size();
    if (uint64_t(from) + count > size || uint64_t(to) + count > size || count == 0)
        return;
    std::memmove(m_storage.data() + to, m_storage.data() + from, count);
}

bool Buffer::Reserve(uint32_t width)
{
    const uint64_t needed = uint64_t(m_writePosition) + width;
    if (needed > kMaxSize)
        return false;
    // Only ever grows: a write at an earlier position overwrites in place. With size 4, write
    // position 6 and width 2 the size becomes 8, and bytes 4 and 5 stay zero.
    if (needed > m_storage.size())
        m_storage.resize(static_cast<size_t>(needed), 0);
    return true;
}

void Buffer::Append(const void *bytes, uint32_t n)
{
    if (bytes == nullptr || n == 0 || !Reserve(n))
        return;
    std::memmove(m_storage.data() + m_writePosition, bytes, n);
    m_writePosition += n;
}

bool Buffer::Read(void *destination, uint32_t n, bool advance)
{
    if (uint64_t(m_readPosition) + n > m_storage.size())
        return false;
    // With a null destination and advance set, the call skips n bytes after the same bounds check.
    if (n > 0 && destination != nullptr)
        std::memcpy(destination, m_storage.data() + m_readPosition, n);
    if (advance)
        m_readPosition += n;
    return true;
}

void Buffer::WriteLittleEndian(uint64_t value, uint32_t width)
{
    if (!Reserve(width))
        return;
    uint8_t *out = m_storage.data() + m_writePosition;
    // Lowest byte first: 0x1234 with width 2 is stored as 0x34, 0x12.
    for (uint32_t i = 0; i < width; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    m_writePosition += width;
}

void Buffer::AdvanceRead(uint64_t width)
{
    const uint64_t next = uint64_t(m_readPosition) + width;
    // Held at the maximum instead of wrapping, which would bring the position back to the start
    // and make old bytes readable again.
    m_readPosition = static_cast<uint32_t>(next > kMaxSize ? kMaxSize : next);
}

uint64_t Buffer::ReadLittleEndian(uint32_t width)
{
    uint64_t value = 0;
    if (uint64_t(m_readPosition) + width <= m_storage.size())
    {
        const uint8_t *in = m_storage.data() + m_readPosition;
        for (uint32_t i = 0; i < width; ++i)
            value |= uint64_t(in[i]) << (8 * i);
    }
    // Also done on a short read: with size 3 and position 2, ReadUInt32 gives 0 and moves to 6, so
    // the reads after it fail too.
    AdvanceRead(width);
    return value;
}

void Buffer::WriteBool(bool value) { WriteLittleEndian(value ? 1 : 0, 1); }
void Buffer::WriteInt8(int8_t value) { WriteLittleEndian(static_cast<uint8_t>(value), 1); }
void Buffer::WriteUInt8(uint8_t value) { WriteLittleEndian(value, 1); }
void Buffer::WriteInt16(int16_t value) { WriteLittleEndian(static_cast<uint16_t>(value), 2); }
void Buffer::WriteUInt16(uint16_t value) { WriteLittleEndian(value, 2); }
void Buffer::WriteInt32(int32_t value) { WriteLittleEndian(static_cast<uint32_t>(value), 4); }
void Buffer::WriteUInt32(uint32_t value) { WriteLittleEndian(value, 4); }
void Buffer::WriteInt64(int64_t value) { WriteLittleEndian(static_cast<uint64_t>(value), 8); }
void Buffer::WriteUInt64(uint64_t value) { WriteLittleEndian(value, 8); }
// The bit pattern is stored, not a converted number, so negative zero and NaN survive the round
// trip.
void Buffer::WriteFloat(float value) { WriteLittleEndian(std::bit_cast<uint32_t>(value), 4); }
void Buffer::WriteDouble(double value) { WriteLittleEndian(std::bit_cast<uint64_t>(value), 8); }

void Buffer::WriteString(const std::string &value)
{
    // A text longer than a 32-bit length can describe is cut to what the length field can say,
    // so that length and bytes always agree.
    const uint32_t length = value.size() > kMaxSize ? static_cast<uint32_t>(kMaxSize) : static_cast<uint32_t>(value.size());
    // "abc" takes seven bytes: 3, 0, 0, 0 and the three letters. An empty string is the four
    // length bytes alone.
    WriteUInt32(length);
    Append(value.data(), length);
}

bool Buffer::ReadBool() { return ReadLittleEndian(1) != 0; }
int8_t Buffer::ReadInt8() { return static_cast<int8_t>(ReadLittleEndian(1)); }
uint8_t Buffer::ReadUInt8() { return static_cast<uint8_t>(ReadLittleEndian(1)); }
// Narrowing restores the sign: the bytes 0xFF, 0xFF come back as -1.
int16_t Buffer::ReadInt16() { return static_cast<int16_t>(ReadLittleEndian(2)); }
uint16_t Buffer::ReadUInt16() { return static_cast<uint16_t>(ReadLittleEndian(2)); }
int32_t Buffer::ReadInt32() { return static_cast<int32_t>(ReadLittleEndian(4)); }
uint32_t Buffer::ReadUInt32() { return static_cast<uint32_t>(ReadLittleEndian(4)); }
int64_t Buffer::ReadInt64() { return static_cast<int64_t>(ReadLittleEndian(8)); }
uint64_t Buffer::ReadUInt64() { return ReadLittleEndian(8); }
float Buffer::ReadFloat() { return std::bit_cast<float>(static_cast<uint32_t>(ReadLittleEndian(4))); }
double Buffer::ReadDouble() { return std::bit_cast<double>(ReadLittleEndian(8)); }

std::string Buffer::ReadString()
{
    if (uint64_t(m_readPosition) + 4 > m_storage.size())
    {
        // An incomplete length field counts as a short fixed-width read, so the position moves
        // past the end.
        AdvanceRead(4);
        return std::string();
    }
    const uint32_t length = ReadUInt32();
    if (length == 0)
        return std::string();
    if (uint64_t(m_readPosition) + length > m_storage.size())
    {
        // The declared length runs past the end: nothing is read and reading stops at the end.
        m_readPosition = static_cast<uint32_t>(m_storage.size());
        return std::string();
    }
    // Built from pointer and length, so zero bytes inside the text are kept.
    std::string result(reinterpret_cast<const char *>(m_storage.data() + m_readPosition), length);
    m_readPosition += length;
    return result;
}
