#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <msgpack.h>

// Writes msgpack into a growable buffer. Integers and byte strings take their shortest form.
// The buffer keeps its allocation across clear(), so packing reuses memory.
class MsgPackWriter
{
public:
    MsgPackWriter();
    ~MsgPackWriter();
    MsgPackWriter(const MsgPackWriter &) = delete;
    MsgPackWriter &operator=(const MsgPackWriter &) = delete;

    void clear();
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(m_buffer.data); }
    size_t size() const { return m_buffer.size; }
    // False once any write failed for lack of memory; clear() resets it.
    bool ok() const { return m_ok; }

    MsgPackWriter &array(uint32_t count);
    MsgPackWriter &uint(uint64_t value);
    MsgPackWriter &sint(int64_t value);
    MsgPackWriter &boolean(bool value);
    MsgPackWriter &f32(float value);
    MsgPackWriter &f64(double value);
    MsgPackWriter &bin(const void *data, size_t size);
    MsgPackWriter &str(std::string_view text);
    MsgPackWriter &nil();

private:
    void check(int result)
    {
        if (result != 0)
            m_ok = false;
    }

    msgpack_sbuffer m_buffer;
    msgpack_packer m_packer;
    bool m_ok = true;
};

// Reads one msgpack object from untrusted bytes. Nothing is copied: strings and byte strings
// point into the parsed bytes, which must outlive the document. Element counts are checked
// against the bytes left, and nesting is limited, so neither memory nor time depends on what
// the header fields claim.
class MsgPackDocument;

class MsgPackView
{
public:
    MsgPackView() = default;

    bool valid() const { return m_doc != nullptr; }
    bool isNil() const;
    bool isBool() const;
    bool isInteger() const;
    bool isUnsigned() const; // an integer that is not negative, in whatever encoding
    bool isNumber() const;   // an integer or a float
    bool isString() const;
    bool isBin() const;
    bool isArray() const;

    // Element count of an array; 0 for anything else.
    size_t size() const;
    // Element i of an array; an invalid view when out of range or not an array. Walks the
    // elements before it: loops over long arrays use first() and next().
    MsgPackView operator[](size_t index) const;
    // First element of a non-empty array, and the element after this one in its array (invalid
    // past the last one).
    MsgPackView first() const { return (*this)[0]; }
    MsgPackView next() const;

    // Typed reads: false (and the output untouched) when the element has another type.
    bool getBool(bool &out) const;
    bool getUnsigned(uint64_t &out) const;
    bool getSigned(int64_t &out) const;
    bool getDouble(double &out) const;
    bool getString(std::string &out) const;
    bool getBytes(const uint8_t *&data, size_t &size) const;

private:
    friend class MsgPackDocument;
    MsgPackView(const MsgPackDocument *doc, uint32_t index, uint32_t remaining)
        : m_doc(doc), m_index(index), m_remaining(remaining)
    {
    }

    const MsgPackDocument *m_doc = nullptr;
    uint32_t m_index = 0;
    uint32_t m_remaining = 0; // elements after this one in its array
};

class MsgPackDocument
{
public:
    static constexpr int kMaxDepth = 16;

    // Parses the object at the start of the bytes (trailing bytes are left unread). False for
    // truncated, malformed or too deeply nested data; the document is then empty.
    bool parse(const uint8_t *data, size_t size);
    // Bytes taken by the parsed object.
    size_t consumed() const { return m_consumed; }
    MsgPackView root() const { return m_nodes.empty() ? MsgPackView() : MsgPackView(this, 0, 0); }

private:
    friend class MsgPackView;

    enum class Kind : uint8_t
    {
        Nil,
        Bool,
        Unsigned,
        Signed,
        Float,
        String,
        Bin,
        Ext,
        Array,
        Map
    };

    struct Node
    {
        Kind kind;
        bool boolean;
        uint32_t count; // array elements, map pairs or byte length
        uint32_t next;  // index of the first node after this one's subtree
        uint64_t u;
        int64_t i;
        double d;
        const uint8_t *bytes;
    };

    bool parseValue(int depth);
    bool take(size_t count, const uint8_t *&out);
    bool readBig(size_t width, uint64_t &out);

    std::vector<Node> m_nodes;
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    size_t m_consumed = 0;
};
