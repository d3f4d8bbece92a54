/*
 * Builds a datagram in a caller-owned buffer by chained writes, each of which asks reserve for
 * room before it advances length. The checksum field is set aside as zeros and filled in at the
 * end, so END has to follow the last field. The first write that does not fit blocks every later
 * one, so one check of overflowed() before sending is enough. Byte ranges of secrets are
 * remembered for the text dump to mask.
 */
#include "TS2Packet.h"

#include <algorithm>
#include <cstring>

namespace ts2
{

namespace
{

struct CrcTable
{
    uint32_t entries[256];
    CrcTable() { Packet::generate_crc_table(entries); }
};

// Built on first use, once, thread-safely.
const CrcTable &crc_table()
{
    static const CrcTable table;
    return table;
}

} // namespace

void Packet::generate_crc_table(uint32_t table[256])
{
    // Each entry is one byte value after eight shift steps: 0x80 reaches 1 after seven, and the
    // eighth turns it into 0xEDB88320.
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
}

uint32_t Packet::compute_crc(const uint8_t *bytes, size_t count)
{
    const CrcTable &table = crc_table();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        crc = table.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool Packet::reserve(size_t count)
{
    // Subtracting avoids the wrap that length + count could have, as long as length stays within
    // capacity. With capacity 10 and length 8, a 4-byte write is refused, and so is a 1-byte write
    // after it, so no packet goes on with a field left out.
    if (m_overflow || count > capacity - length)
    {
        m_overflow = true;
        return false;
    }
    return true;
}

Packet &Packet::operator<<(uint8_t value)
{
    if (reserve(1))
        data[length++] = value;
    return *this;
}

Packet &Packet::operator<<(uint16_t value)
{
    if (reserve(2))
    {
        data[length++] = static_cast<uint8_t>(value);
        data[length++] = static_cast<uint8_t>(value >> 8);
    }
    return *this;
}

Packet &Packet::operator<<(uint32_t value)
{
    if (reserve(4))
    {
        for (int shift = 0; shift < 32; shift += 8)
            data[length++] = static_cast<uint8_t>(value >> shift);
    }
    return *this;
}

Packet &Packet::operator<<(const STR &text)
{
    if (text.size > 255 || !reserve(text.size + 1))
    {
        m_overflow = true;
        return *this;
    }
    // A longer text is cut to the field: "bob" with size 5 becomes 03 62 6f 62 00 00.
    size_t count = std::min(text.text.size(), text.size);
    data[length] = static_cast<uint8_t>(count);
    std::memcpy(data + length + 1, text.text.data(), count);
    std::memset(data + length + 1 + count, 0, text.size - count);
    if (text.secret)
        m_secrets.emplace_back(length, length + 1 + text.size); // its length too
    length += text.size + 1;
    return *this;
}

Packet &Packet::operator<<(CRC_T)
{
    if (reserve(4))
    {
        crcOffset = length;
        hasCrc = true;
        std::memset(data + length, 0, 4);
        length += 4;
    }
    return *this;
}

Packet &Packet::operator<<(END_T)
{
    if (hasCrc && !m_overflow)
    {
        // The sum covers the whole packet with its own field as zero; clearing it again lets a
        // repeated END give the same result.
        std::memset(data + crcOffset, 0, 4);
        uint32_t crc = compute_crc(data, length);
        for (int i = 0; i < 4; ++i)
            data[crcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return *this;
}

Packet &Packet::bytes(const uint8_t *source, size_t count)
{
    if (reserve(count))
    {
        std::memcpy(data + length, source, count);
        length += count;
    }
    return *this;
}

Packet &Packet::zeros(size_t count)
{
    if (reserve(count))
    {
        std::memset(data + length, 0, count);
        length += count;
    }
    return *this;
}

std::ostream &operator<<(std::ostream &stream, const Packet &packet)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < packet.length; ++i)
    {
        bool secret = std::any_of(packet.m_secrets.begin(), packet.m_secrets.end(),
                                  [i](const auto &range) { return i >= range.first && i < range.second; });
        if (i > 0)
            stream << ' ';
        if (secret)
            stream << "**";
        else
            stream << digits[packet.data[i] >> 4] << digits[packet.data[i] & 0xF];
    }
    stream << '\n';
    return stream;
}

} // namespace ts2
