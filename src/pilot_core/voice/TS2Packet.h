#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ts2
{

// Writes one TeamSpeak 2 datagram, little-endian, into a caller's buffer. Writes that would pass
// the capacity are dropped and mark the packet as overflowed (it must then not be sent).
class Packet
{
public:
    // A counted text: one length byte (at most size), the text, zero bytes up to size.
    // A secret text (a password) is shown masked, length byte included, by the hexadecimal writer.
    struct STR
    {
        const std::string &text;
        size_t size;
        bool secret = false;
    };
    // Reserves a 4-byte CRC-32 field, filled in by END.
    struct CRC_T
    {
    };
    // Finishes the packet: fills in the CRC field, when one was reserved.
    struct END_T
    {
    };
    static constexpr CRC_T CRC{};
    static constexpr END_T END{};

    Packet(uint8_t *data, size_t capacity) : data(data), capacity(capacity) {}

    Packet &operator<<(uint8_t value);
    Packet &operator<<(uint16_t value);
    Packet &operator<<(uint32_t value);
    Packet &operator<<(const STR &text);
    Packet &operator<<(CRC_T);
    Packet &operator<<(END_T);
    // Raw bytes as they stand.
    Packet &bytes(const uint8_t *source, size_t count);
    // count zero bytes.
    Packet &zeros(size_t count);

    bool overflowed() const { return m_overflow; }

    // CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial all ones, final complement).
    static uint32_t compute_crc(const uint8_t *bytes, size_t count);
    // Fills table with the 256 entries used by compute_crc.
    static void generate_crc_table(uint32_t table[256]);

    // The bytes as two-digit hexadecimal separated by blanks, then a newline; secret bytes as "**".
    friend std::ostream &operator<<(std::ostream &stream, const Packet &packet);

    uint8_t *data;
    size_t capacity;
    size_t length = 0;
    size_t crcOffset = 0;
    bool hasCrc = false;

private:
    bool reserve(size_t count);

    bool m_overflow = false;
    std::vector<std::pair<size_t, size_t>> m_secrets; // [begin, end) byte ranges
};

} // namespace ts2
