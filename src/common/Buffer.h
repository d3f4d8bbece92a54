#pragma once

// Growable byte buffer with one write position and one independent read position. Every
// multi-byte value is stored least significant byte first, whatever the host; a string is its
// byte length (unsigned 32-bit) followed by exactly that many raw bytes.
//
// Nothing here throws for bad positions or short data: a fixed-width read past the end yields
// zero and still advances, a string that runs past the end reads as empty, and no read or move
// ever touches a byte beyond the size. All bounds are computed in 64 bits so that no position
// plus length can wrap. The class holds no lock; one thread at a time uses a Buffer.

#include <cstdint>
#include <string>
#include <vector>

class Buffer
{
public:
    Buffer() = default;

    // Size 0 and both positions 0; the allocated capacity stays.
    void Clear();

    uint8_t *GetBuffer() { return m_storage.data(); }
    const uint8_t *GetBuffer() const { return m_storage.data(); }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_storage.size()); }
    // Size minus read position; 0 once the read position has passed the size.
    uint32_t GetRemaining() const;
    // The size becomes n; new bytes are 0; positions are not touched.
    void Resize(uint32_t n);

    uint32_t GetReadPosition() const { return m_readPosition; }
    void SetReadPosition(uint32_t position) { m_readPosition = position; }
    uint32_t GetWritePosition() const { return m_writePosition; }
    void SetWritePosition(uint32_t position) { m_writePosition = position; }

    // Moves count bytes from offset from to offset to (overlap allowed) when both ranges lie
    // within the size; otherwise does nothing.
    void MoveData(uint32_t from, uint32_t to, uint32_t count);
    // Writes n raw bytes at the write position; nothing when bytes is null or n is 0.
    void Append(const void *bytes, uint32_t n);
    // Copies n bytes at the read position into destination when they all lie within the size,
    // advancing the read position only when advance is set; otherwise copies nothing and leaves
    // the read position where it was.
    bool Read(void *destination, uint32_t n, bool advance);

    void WriteBool(bool value);
    void WriteInt8(int8_t value);
    void WriteUInt8(uint8_t value);
    void WriteInt16(int16_t value);
    void WriteUInt16(uint16_t value);
    void WriteInt32(int32_t value);
    void WriteUInt32(uint32_t value);
    void WriteInt64(int64_t value);
    void WriteUInt64(uint64_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);
    void WriteString(const std::string &value);

    bool ReadBool();
    int8_t ReadInt8();
    uint8_t ReadUInt8();
    int16_t ReadInt16();
    uint16_t ReadUInt16();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    int64_t ReadInt64();
    uint64_t ReadUInt64();
    float ReadFloat();
    double ReadDouble();
    // A declared length that runs past the end gives the empty string and leaves the read
    // position at the end, so every later read yields zero or empty.
    std::string ReadString();

private:
    // Stores width little-endian bytes of value at the write position, growing as needed.
    void WriteLittleEndian(uint64_t value, uint32_t width);
    // Assembles width little-endian bytes at the read position (0 when they are not all there)
    // and always advances the read position by width.
    uint64_t ReadLittleEndian(uint32_t width);
    // Makes room for width bytes at the write position; false when the end would not fit in a
    // 32-bit size.
    bool Reserve(uint32_t width);
    void AdvanceRead(uint64_t width);

    std::vector<uint8_t> m_storage;
    uint32_t m_readPosition = 0;
    uint32_t m_writePosition = 0;
};
