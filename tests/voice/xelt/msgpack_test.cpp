/*
 * Checks the MessagePack writer and reader byte by byte against encodings written out by hand. The
 * writer tests run small write calls on a fresh writer and compare its bytes. The reader tests
 * parse a buffer into a document and then go through it by views, by index or by first and next.
 * Getters answer false on a wrong type and leave their output alone, and a document whose parse
 * failed has no valid root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MsgPack.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Runs the calls on a writer of its own and copies the bytes out, since the writer ends with this
// function.
Bytes written(const std::function<void(MsgPackWriter &)> &write)
{
    MsgPackWriter writer;
    write(writer);
    EXPECT_TRUE(writer.ok());
    return Bytes(writer.data(), writer.data() + writer.size());
}

TEST(MsgPackWriter, IntegersAndByteStringsTakeTheShortestForm)
{
    struct Case
    {
        const char *name;
        std::function<void(MsgPackWriter &)> write;
        Bytes expected;
    };
    // The values sit at the edges of the forms: 127 still fits in the tag byte, 128 needs 0xcc and
    // one more byte, 256 needs 0xcd and two. A positive signed value takes the unsigned form:
    // 1234567 is 0x12d687 and goes out after 0xce.
    std::vector<Case> cases = {
        {"uint 0", [](auto &w) { w.uint(0); }, {0x00}},
        {"uint 127", [](auto &w) { w.uint(127); }, {0x7f}},
        {"uint 128", [](auto &w) { w.uint(128); }, {0xcc, 0x80}},
        {"uint 256", [](auto &w) { w.uint(256); }, {0xcd, 0x01, 0x00}},
        {"uint 122800", [](auto &w) { w.uint(122800); }, {0xce, 0x00, 0x01, 0xdf, 0xb0}},
        {"uint 2^32", [](auto &w) { w.uint(0x100000000ull); }, {0xcf, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"sint 5", [](auto &w) { w.sint(5); }, {0x05}},
        {"sint -1", [](auto &w) { w.sint(-1); }, {0xff}},
        {"sint 1234567", [](auto &w) { w.sint(1234567); }, {0xce, 0x00, 0x12, 0xd6, 0x87}},
        {"true", [](auto &w) { w.boolean(true); }, {0xc3}},
        {"false", [](auto &w) { w.boolean(false); }, {0xc2}},
        {"f32 0.5", [](auto &w) { w.f32(0.5f); }, {0xca, 0x3f, 0x00, 0x00, 0x00}},
        {"f64 1.5", [](auto &w) { w.f64(1.5); }, {0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}},
        {"empty bin", [](auto &w) { w.bin(nullptr, 0); }, {0xc4, 0x00}},
        {"bin 2", [](auto &w) { uint8_t b[] = {0xaa, 0xbb}; w.bin(b, 2); }, {0xc4, 0x02, 0xaa, 0xbb}},
        {"str abc", [](auto &w) { w.str("abc"); }, {0xa3, 'a', 'b', 'c'}},
        {"empty str", [](auto &w) { w.str(""); }, {0xa0}},
        {"array of 4", [](auto &w) { w.array(4); }, {0x94}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(written(c.write), c.expected) << c.name;

    // Lengths past one byte switch to the 16-bit forms.
    Bytes big(300, 0x11);
    // 300 is 0x012c, so the header is 0xc5 and two length bytes, and 3 + 300 makes 303.
    Bytes bin = written([&](auto &w) { w.bin(big.data(), big.size()); });
    ASSERT_EQ(bin.size(), 303u);
    EXPECT_EQ(Bytes(bin.begin(), bin.begin() + 3), (Bytes{0xc5, 0x01, 0x2c}));
    // The one-byte string header holds lengths up to 31, so 40 takes 0xd9 and a length byte.
    Bytes str = written([](auto &w) { w.str(std::string(40, 'x')); });
    EXPECT_EQ(Bytes(str.begin(), str.begin() + 2), (Bytes{0xd9, 40}));
}

TEST(MsgPackReader, ReadsEveryKindOfElement)
{
    // [4, 256, bin AABB, "abc", -1, true, 1.0f32, 1.5f64, nil, {1: 2}, [7], -200, str8 "xy"]
    Bytes data = {0x9d, 0x04, 0xcd, 0x01, 0x00, 0xc4, 0x02, 0xaa, 0xbb, 0xa3, 'a', 'b', 'c',
                  0xff, 0xc3, 0xca, 0x3f, 0x80, 0x00, 0x00, 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0,
                  0xc0, 0x81, 0x01, 0x02, 0x91, 0x07, 0xd1, 0xff, 0x38, 0xd9, 0x02, 'x', 'y'};
    MsgPackDocument doc;
    ASSERT_TRUE(doc.parse(data.data(), data.size()));
    // The parse has to end at the last byte, with nothing left over.
    EXPECT_EQ(doc.consumed(), data.size());
    MsgPackView root = doc.root();
    ASSERT_TRUE(root.isArray());
    ASSERT_EQ(root.size(), 13u);

    uint64_t u = 0;
    EXPECT_TRUE(root[0].getUnsigned(u));
    EXPECT_EQ(u, 4u);
    EXPECT_TRUE(root[1].getUnsigned(u));
    EXPECT_EQ(u, 256u);
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    ASSERT_TRUE(root[2].getBytes(bytes, size));
    EXPECT_EQ(Bytes(bytes, bytes + size), (Bytes{0xaa, 0xbb}));
    std::string text;
    EXPECT_TRUE(root[3].getString(text));
    EXPECT_EQ(text, "abc");
    int64_t i = 0;
    EXPECT_TRUE(root[4].getSigned(i));
    EXPECT_EQ(i, -1);
    // A negative number is refused as unsigned rather than wrapped round to a huge one.
    EXPECT_FALSE(root[4].getUnsigned(u));
    bool b = false;
    EXPECT_TRUE(root[5].getBool(b));
    EXPECT_TRUE(b);
    double d = 0;
    // getDouble reads the 32-bit float as well as the 64-bit one below.
    EXPECT_TRUE(root[6].getDouble(d));
    EXPECT_EQ(d, 1.0);
    EXPECT_TRUE(root[7].getDouble(d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(root[8].isNil());
    EXPECT_FALSE(root[9].isArray()); // the map is skipped over as one element
    ASSERT_TRUE(root[10].isArray());
    EXPECT_TRUE(root[10][0].getUnsigned(u));
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(root[11].getSigned(i));
    // 0xd1 is a signed 16-bit value: 0xff38 is 65336, and less 65536 that is -200.
    EXPECT_EQ(i, -200);
    EXPECT_TRUE(root[12].getString(text));
    EXPECT_EQ(text, "xy");
    // Index 13 is one past the last element; it gives an invalid view, not an error.
    EXPECT_FALSE(root[13].valid());

    // Walking element by element visits the same elements, nested arrays as one.
    size_t count = 0;
    // The map {1: 2} and the array [7] must each be passed in one step; counting their contents
    // too would give more than 13.
    for (MsgPackView e = root.first(); e.valid(); e = e.next(), ++count)
        if (count == 10)
        {
            EXPECT_TRUE(e.isArray());
            // The 7 is the only element of its array, so next must stop there and not run on into
            // the -200 that follows in the buffer.
            EXPECT_FALSE(e.first().next().valid());
        }
    EXPECT_EQ(count, 13u);
    // The root has no neighbour, and neither has the last element below, although its view comes
    // from indexing.
    EXPECT_FALSE(root.next().valid());
    EXPECT_TRUE(root[12].getString(text));
    EXPECT_FALSE(root[12].next().valid());
}

TEST(MsgPackReader, WrongTypesAreRefusedAndLeaveTheOutputAlone)
{
    // The array holds the string "a", an empty bin and 2^64-1.
    Bytes data = {0x93, 0xa1, 'a', 0xc4, 0x00, 0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    MsgPackDocument doc;
    ASSERT_TRUE(doc.parse(data.data(), data.size()));
    MsgPackView root = doc.root();
    // The outputs start at values the data does not hold, so that a write by a refused getter
    // shows.
    uint64_t u = 42;
    EXPECT_FALSE(root[0].getUnsigned(u));
    EXPECT_EQ(u, 42u);
    const uint8_t *bytes = nullptr;
    size_t size = 7;
    EXPECT_FALSE(root[0].getBytes(bytes, size));
    EXPECT_EQ(size, 7u);
    std::string text = "keep";
    // Strings and byte strings do not stand in for each other: the "a" was refused as bytes above,
    // the bin is refused as text here.
    EXPECT_FALSE(root[1].getString(text));
    EXPECT_EQ(text, "keep");
    int64_t i = 3;
    EXPECT_FALSE(root[2].getSigned(i)); // 2^64-1 does not fit a signed integer
    EXPECT_TRUE(root[2].getUnsigned(u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(root[0][0].valid()); // indexing a non-array
}

TEST(MsgPackReader, MalformedInputIsRefused)
{
    struct Case
    {
        const char *name;
        Bytes data;
    };
    // Several of these declare far more elements or bytes than follow, so a length has to be
    // checked against what is left before it is relied on.
    std::vector<Case> cases = {
        {"empty", {}},
        {"reserved tag", {0xc1}},
        {"array of 4294967295 in six bytes", {0xdd, 0xff, 0xff, 0xff, 0xff, 0x00}},
        {"map of 65535 in four bytes", {0xde, 0xff, 0xff, 0x00}},
        {"bin longer than the data", {0xc6, 0x7f, 0xff, 0xff, 0xff, 0x00}},
        {"str longer than the data", {0xa5, 'a'}},
        {"truncated uint64", {0xcf, 0x01}},
        {"truncated float", {0xcb, 0x00, 0x00}},
        {"array missing an element", {0x92, 0x01}},
        {"ext without its type byte", {0xd4}},
    };
    // One document serves every case, so a failed parse must leave nothing behind that the next
    // one, or root, would show.
    MsgPackDocument doc;
    for (const auto &c : cases)
    {
        EXPECT_FALSE(doc.parse(c.data.data(), c.data.size())) << c.name;
        EXPECT_FALSE(doc.root().valid()) << c.name;
    }

    // A hundred arrays of one element inside each other around a 0: well formed, so the depth
    // alone is the reason to refuse it. The test needs kMaxDepth to be below 100.
    Bytes deep(100, 0x91);
    deep.push_back(0x00);
    EXPECT_FALSE(doc.parse(deep.data(), deep.size()));
    // Exactly kMaxDepth arrays are still accepted.
    Bytes shallow(MsgPackDocument::kMaxDepth, 0x91);
    shallow.push_back(0x00);
    EXPECT_TRUE(doc.parse(shallow.data(), shallow.size()));
}

TEST(MsgPackReader, EveryPrefixOfAValidObjectIsRefused)
{
    // [4, 256, bin AABB, ["z", true]] in 13 bytes. The prefixes of 0 to 12 bytes cut it inside
    // numbers, lengths, contents and the nested array.
    Bytes data = {0x94, 0x04, 0xcd, 0x01, 0x00, 0xc4, 0x02, 0xaa, 0xbb, 0x92, 0xa1, 'z', 0xc3};
    MsgPackDocument doc;
    for (size_t n = 0; n < data.size(); ++n)
        EXPECT_FALSE(doc.parse(data.data(), n)) << n;
    EXPECT_TRUE(doc.parse(data.data(), data.size()));
    // Trailing bytes are left unread.
    Bytes longer = data;
    // 0xc1 is refused as a document of its own, so a successful parse shows that it was not looked
    // at.
    longer.push_back(0xc1);
    ASSERT_TRUE(doc.parse(longer.data(), longer.size()));
    EXPECT_EQ(doc.consumed(), data.size());
}
} // namespace
