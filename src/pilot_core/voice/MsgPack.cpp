/*
 * Builds MessagePack messages through msgpack-c and reads received ones with a parser of its own.
 * The writer's calls append to one buffer in the order they are made and return the writer, so
 * they can be chained. The parser turns the input into a flat list of nodes, a container ahead of
 * its contents, each node knowing where the one after its whole subtree starts. Views are
 * positions in that list and walk it without further parsing. Strings and binary data stay in the
 * input buffer, which must therefore outlive the reading, and a new parse replaces the nodes that
 * earlier views point at.
 */
#include "MsgPack.h"

#include <cstring>

// ---- writer -------------------------------------------------------------------------------

MsgPackWriter::MsgPackWriter()
{
    msgpack_sbuffer_init(&m_buffer);
    // The packer keeps the address of m_buffer and appends through it, so the buffer is set up
    // first and the two must stay together in one place.
    msgpack_packer_init(&m_packer, &m_buffer, msgpack_sbuffer_write);
}

MsgPackWriter::~MsgPackWriter()
{
    msgpack_sbuffer_destroy(&m_buffer);
}

// Empties the buffer but keeps its allocation, so a writer used again need not allocate for a
// message of similar size.
void MsgPackWriter::clear()
{
    msgpack_sbuffer_clear(&m_buffer);
    m_ok = true;
}

// Writes only the header: the caller must follow it with exactly count values, a nested array
// counting as one. array(2).uint(1).array(0) is complete.
MsgPackWriter &MsgPackWriter::array(uint32_t count)
{
    check(msgpack_pack_array(&m_packer, count));
    return *this;
}

// The library picks the shortest encoding that holds the value: 5 takes one byte, 200 takes two
// (cc c8).
MsgPackWriter &MsgPackWriter::uint(uint64_t value)
{
    check(msgpack_pack_uint64(&m_packer, value));
    return *this;
}

// A value that is not negative is packed in the unsigned forms, so the parser reports it as
// Unsigned; getSigned accepts both kinds.
MsgPackWriter &MsgPackWriter::sint(int64_t value)
{
    check(msgpack_pack_int64(&m_packer, value));
    return *this;
}

MsgPackWriter &MsgPackWriter::boolean(bool value)
{
    check(value ? msgpack_pack_true(&m_packer) : msgpack_pack_false(&m_packer));
    return *this;
}

MsgPackWriter &MsgPackWriter::f32(float value)
{
    check(msgpack_pack_float(&m_packer, value));
    return *this;
}

MsgPackWriter &MsgPackWriter::f64(double value)
{
    check(msgpack_pack_double(&m_packer, value));
    return *this;
}

MsgPackWriter &MsgPackWriter::bin(const void *data, size_t size)
{
    check(msgpack_pack_bin(&m_packer, size));
    // The header alone is a complete empty value, so data may be null when size is 0.
    if (size > 0)
        check(msgpack_pack_bin_body(&m_packer, data, size));
    return *this;
}

MsgPackWriter &MsgPackWriter::str(std::string_view text)
{
    check(msgpack_pack_str(&m_packer, text.size()));
    if (!text.empty())
        check(msgpack_pack_str_body(&m_packer, text.data(), text.size()));
    return *this;
}

MsgPackWriter &MsgPackWriter::nil()
{
    check(msgpack_pack_nil(&m_packer));
    return *this;
}

// ---- reader -------------------------------------------------------------------------------

bool MsgPackDocument::take(size_t count, const uint8_t *&out)
{
    // m_pos never passes m_size, so the subtraction cannot wrap, whereas m_pos + count could
    // overflow with a huge count.
    if (count > m_size - m_pos)
        return false;
    out = m_data + m_pos;
    m_pos += count;
    return true;
}

// Reads a big-endian number of 1, 2, 4 or 8 bytes whatever the host's byte order: 01 02 gives 258.
// On a short input out is left as it was.
bool MsgPackDocument::readBig(size_t width, uint64_t &out)
{
    const uint8_t *p = nullptr;
    if (!take(width, p))
        return false;
    uint64_t value = 0;
    for (size_t k = 0; k < width; ++k)
        value = (value << 8) | p[k];
    out = value;
    return true;
}

// Parses one value from the start of the data. Bytes after it are no error: m_consumed tells where
// it ended. Null or empty input fails at the first tag.
bool MsgPackDocument::parse(const uint8_t *data, size_t size)
{
    m_nodes.clear();
    m_data = data;
    m_size = data == nullptr ? 0 : size;
    m_pos = 0;
    m_consumed = 0;
    if (!parseValue(0))
    {
        // Nodes of a half-read value have no valid next index yet, so none are kept.
        m_nodes.clear();
        return false;
    }
    m_consumed = m_pos;
    return true;
}

// Appends the value at m_pos and, through recursion, all it contains. The depth limit bounds the
// stack that deeply nested input can use.
bool MsgPackDocument::parseValue(int depth)
{
    if (depth > kMaxDepth)
        return false;
    const uint8_t *p = nullptr;
    if (!take(1, p))
        return false;
    const uint8_t tag = *p;

    size_t index = m_nodes.size();
    m_nodes.push_back(Node{Kind::Nil, false, 0, 0, 0, 0, 0.0, nullptr});
    // Looked up by index each time, because parsing children grows m_nodes and may move it; a
    // reference held across that would dangle.
    auto node = [this, index]() -> Node & { return m_nodes[index]; };

    uint64_t length = 0;
    enum class Body
    {
        None,
        Bytes,
        Ext,
        Array,
        Map
    } body = Body::None;

    if (tag <= 0x7f)
    {
        node().kind = Kind::Unsigned;
        node().u = tag;
    }
    else if (tag >= 0xe0)
    {
        node().kind = Kind::Signed;
        // The tag is itself the number in two's complement: 0xff is -1 and 0xe0 is -32.
        node().i = static_cast<int8_t>(tag);
    }
    else if (tag >= 0x80 && tag <= 0x8f)
    {
        node().kind = Kind::Map;
        length = tag & 0x0f;
        body = Body::Map;
    }
    else if (tag >= 0x90 && tag <= 0x9f)
    {
        node().kind = Kind::Array;
        length = tag & 0x0f;
        body = Body::Array;
    }
    else if (tag >= 0xa0 && tag <= 0xbf)
    {
        node().kind = Kind::String;
        length = tag & 0x1f;
        body = Body::Bytes;
    }
    else
    {
        uint64_t value = 0;
        switch (tag)
        {
        case 0xc0:
            node().kind = Kind::Nil;
            break;
        case 0xc2:
        case 0xc3:
            node().kind = Kind::Bool;
            node().boolean = tag == 0xc3;
            break;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            node().kind = Kind::Bin;
            // The tags run in order of length width: c4, c5 and c6 give 1, 2 and 4 bytes. The
            // cases below use the same shift.
            if (!readBig(size_t(1) << (tag - 0xc4), length))
                return false;
            body = Body::Bytes;
            break;
        case 0xc7:
        case 0xc8:
        case 0xc9:
            node().kind = Kind::Ext;
            if (!readBig(size_t(1) << (tag - 0xc7), length))
                return false;
            body = Body::Ext;
            break;
        case 0xca: {
            if (!readBig(4, value))
                return false;
            uint32_t bits = static_cast<uint32_t>(value);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            node().kind = Kind::Float;
            node().d = f;
            break;
        }
        case 0xcb: {
            if (!readBig(8, value))
                return false;
            double d;
            std::memcpy(&d, &value, sizeof d);
            node().kind = Kind::Float;
            node().d = d;
            break;
        }
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf:
            if (!readBig(size_t(1) << (tag - 0xcc), value))
                return false;
            node().kind = Kind::Unsigned;
            node().u = value;
            break;
        case 0xd0:
        case 0xd1:
        case 0xd2:
        case 0xd3: {
            size_t width = size_t(1) << (tag - 0xd0);
            if (!readBig(width, value))
                return false;
            int64_t signedValue;
            if (width == 8)
                std::memcpy(&signedValue, &value, sizeof signedValue);
            else
            {
                // Sign-extend from the encoded width.
                uint64_t sign = uint64_t(1) << (width * 8 - 1);
                // Flipping the sign bit and subtracting its weight extends the sign: for the byte
                // fe, 0xfe ^ 0x80 is 126, and 126 - 128 is -2.
                signedValue = static_cast<int64_t>((value ^ sign)) - static_cast<int64_t>(sign);
            }
            node().kind = Kind::Signed;
            node().i = signedValue;
            break;
        }
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8:
            node().kind = Kind::Ext;
            // The length is in the tag: d4 to d8 stand for 1, 2, 4, 8 and 16 bytes.
            length = uint64_t(1) << (tag - 0xd4);
            body = Body::Ext;
            break;
        case 0xd9:
        case 0xda:
        case 0xdb:
            node().kind = Kind::String;
            if (!readBig(size_t(1) << (tag - 0xd9), length))
                return false;
            body = Body::Bytes;
            break;
        case 0xdc:
        case 0xdd:
            node().kind = Kind::Array;
            if (!readBig(tag == 0xdc ? 2 : 4, length))
                return false;
            body = Body::Array;
            break;
        case 0xde:
        case 0xdf:
            node().kind = Kind::Map;
            if (!readBig(tag == 0xde ? 2 : 4, length))
                return false;
            body = Body::Map;
            break;
        default: // 0xc1 is never used
            return false;
        }
    }

    switch (body)
    {
    case Body::None:
        break;
    case Body::Bytes:
    case Body::Ext: {
        if (body == Body::Ext)
        {
            // The type byte is not part of the length; it is stepped over and not stored.
            const uint8_t *extType = nullptr;
            if (!take(1, extType))
                return false;
        }
        const uint8_t *bytes = nullptr;
        if (!take(static_cast<size_t>(length), bytes))
            return false;
        node().count = static_cast<uint32_t>(length);
        node().bytes = bytes;
        break;
    }
    case Body::Array:
    case Body::Map: {
        // Every element takes at least one byte: a count beyond the bytes left is malformed.
        uint64_t elements = body == Body::Map ? length * 2 : length;
        // Refusing here keeps a short message from claiming billions of entries: a map of 2 pairs
        // needs at least 4 bytes, so with 3 left it fails.
        if (elements > m_size - m_pos)
            return false;
        // For a map this is the number of pairs, while keys and values follow as separate nodes,
        // in turn.
        node().count = static_cast<uint32_t>(length);
        for (uint64_t k = 0; k < elements; ++k)
            if (!parseValue(depth + 1))
                return false;
        break;
    }
    }
    // Set once the children are in, so it skips the whole subtree. In [1, [2, 3], 4] the inner
    // array is node 2, its items are 3 and 4, and its next is 5.
    node().next = static_cast<uint32_t>(m_nodes.size());
    return true;
}

// ---- views --------------------------------------------------------------------------------

#define XELT_NODE (m_doc->m_nodes[m_index])

// valid() comes first in these tests, so the node list is indexed only for a view that passes it.
bool MsgPackView::isNil() const { return valid() && XELT_NODE.kind == MsgPackDocument::Kind::Nil; }
bool MsgPackView::isBool() const { return valid() && XELT_NODE.kind == MsgPackDocument::Kind::Bool; }
bool MsgPackView::isString() const { return valid() && XELT_NODE.kind == MsgPackDocument::Kind::String; }
bool MsgPackView::isBin() const { return valid() && XELT_NODE.kind == MsgPackDocument::Kind::Bin; }
bool MsgPackView::isArray() const { return valid() && XELT_NODE.kind == MsgPackDocument::Kind::Array; }

bool MsgPackView::isInteger() const
{
    return valid() && (XELT_NODE.kind == MsgPackDocument::Kind::Unsigned ||
                       XELT_NODE.kind == MsgPackDocument::Kind::Signed);
}

// A signed encoding of a value that is not negative counts too, such as d0 05 for 5.
bool MsgPackView::isUnsigned() const
{
    if (!valid())
        return false;
    const auto &node = XELT_NODE;
    return node.kind == MsgPackDocument::Kind::Unsigned ||
           (node.kind == MsgPackDocument::Kind::Signed && node.i >= 0);
}

bool MsgPackView::isNumber() const
{
    return isInteger() || (valid() && XELT_NODE.kind == MsgPackDocument::Kind::Float);
}

// A map gives 0 here and is not indexed below either.
size_t MsgPackView::size() const { return isArray() ? XELT_NODE.count : 0; }

// Walks from the first child over each earlier sibling, so the cost grows with the index; next()
// is the cheaper way through a whole array.
MsgPackView MsgPackView::operator[](size_t index) const
{
    if (!isArray() || index >= XELT_NODE.count)
        return {};
    uint32_t child = m_index + 1;
    for (size_t k = 0; k < index; ++k)
        child = m_doc->m_nodes[child].next;
    return MsgPackView(m_doc, child, XELT_NODE.count - 1 - static_cast<uint32_t>(index));
}

MsgPackView MsgPackView::next() const
{
    // The last element's next index leads out of the array, to whatever follows it or past the
    // list's end; m_remaining stops the walk before that.
    if (!valid() || m_remaining == 0)
        return {};
    return MsgPackView(m_doc, XELT_NODE.next, m_remaining - 1);
}

bool MsgPackView::getBool(bool &out) const
{
    if (!isBool())
        return false;
    out = XELT_NODE.boolean;
    return true;
}

bool MsgPackView::getUnsigned(uint64_t &out) const
{
    if (!isUnsigned())
        return false;
    const auto &node = XELT_NODE;
    out = node.kind == MsgPackDocument::Kind::Unsigned ? node.u : static_cast<uint64_t>(node.i);
    return true;
}

bool MsgPackView::getSigned(int64_t &out) const
{
    if (!isInteger())
        return false;
    const auto &node = XELT_NODE;
    if (node.kind == MsgPackDocument::Kind::Signed)
    {
        out = node.i;
        return true;
    }
    // Values from 2^63 up do not fit int64_t and are refused rather than wrapped to negative.
    if (node.u > static_cast<uint64_t>(INT64_MAX))
        return false;
    out = static_cast<int64_t>(node.u);
    return true;
}

// Takes integers as well as floats; integers beyond 2^53 may be rounded.
bool MsgPackView::getDouble(double &out) const
{
    if (!valid())
        return false;
    const auto &node = XELT_NODE;
    switch (node.kind)
    {
    case MsgPackDocument::Kind::Float:
        out = node.d;
        return true;
    case MsgPackDocument::Kind::Unsigned:
        out = static_cast<double>(node.u);
        return true;
    case MsgPackDocument::Kind::Signed:
        out = static_cast<double>(node.i);
        return true;
    default:
        return false;
    }
}

bool MsgPackView::getString(std::string &out) const
{
    if (!isString())
        return false;
    const auto &node = XELT_NODE;
    // Copied by length, so zero bytes inside the text are kept.
    out.assign(reinterpret_cast<const char *>(node.bytes), node.count);
    return true;
}

// Hands out a pointer into the parsed input, not a copy: it is good only as long as that buffer.
bool MsgPackView::getBytes(const uint8_t *&data, size_t &size) const
{
    if (!isBin())
        return false;
    const auto &node = XELT_NODE;
    data = node.bytes;
    size = node.count;
    return true;
}

#undef XELT_NODE
