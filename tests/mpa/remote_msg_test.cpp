// The remote feed's records: bytes written out by hand from the record tables, the encodings of
// headings, attitudes, colours and animation values, clamping into the fields, batching into
// datagrams and the conversion of the older detail version.

#include "McPeer.h"
#include "MpaFixture.h"
#include "Netns.h"

#include "RemoteMsg.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace MPA;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object's memory as it stands, so the expected byte lists below hold on a
// little-endian machine. The second argument cuts a record of variable length to its used part, as
// the animation test does with msgSize(); it must not exceed sizeof(T).
template <typename T>
Bytes BytesOf(const T &rec, size_t n = sizeof(T))
{
    const auto *p = reinterpret_cast<const uint8_t *>(&rec);
    return Bytes(p, p + n);
}

class RemoteMsgTest : public MpaTest
{
protected:
    void SetUp() override
    {
        MpaTest::SetUp();
        // Set after the base set-up so that nothing done there can replace it. The high byte 0x12
        // must not show up anywhere: the headers below have 0x34 in byte 2 and 0 in byte 3.
        glob.pluginId = 0x1234;  // the header carries its low byte only
    }
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

}  // namespace

TEST_F(RemoteMsgTest, HeadersCarryTypeVersionAndTheLowByteOfThePluginId)
{
    // Byte 0 holds two values, the type in the low four bits and the version in the high four. So
    // 0x33 is type 3 in version 3, while 0x06 is type 6 in version 0.
    EXPECT_EQ(BytesOf(RemoteMsgBeaconTy()), (Bytes{0x00, 0x00, 0x34, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(BytesOf(RemoteMsgBaseTy(RMT_MSG_AC_DETAIL, RMT_VER_AC_DETAIL)),
              (Bytes{0x33, 0x00, 0x34, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(BytesOf(RemoteMsgBaseTy(RMT_MSG_AC_REMOVE, 0)), (Bytes{0x06, 0x00, 0x34, 0x00, 0, 0, 0, 0}));
    const RemoteMsgBaseTy h(RMT_MSG_AC_ANIM, 0);
    EXPECT_EQ(h.msgTy(), RMT_MSG_AC_ANIM);
    EXPECT_EQ(h.msgVer(), 0);

    // An empty settings record: header and zeros.
    Bytes settings(40, 0);
    // The 40 bytes are the 8 of the header and 32 of content. Only the type in byte 0 and the
    // plugin id in byte 2 differ from zero.
    settings[0] = 0x02;
    settings[2] = 0x34;
    EXPECT_EQ(BytesOf(RemoteMsgSettingsTy()), settings);
}

TEST_F(RemoteMsgTest, HeadingPitchAndRollEncodings)
{
    struct Row
    {
        double heading;
        uint16_t sent;
    };
    // Headings travel as hundredths of a degree, wrapped into 0 to 35999. So -90 becomes 270 and
    // is sent as 27000, and 725.5 loses two full turns and is sent as 550. Values that are not
    // finite have no direction and give 0.
    for (const Row &r : {Row{-90.0, 27000}, Row{360.0, 0}, Row{725.5, 550}, Row{0.0, 0}, Row{-720.0, 0},
                         Row{359.5, 35950}, Row{-0.25, 35975}, Row{1080.25, 25}, Row{NaN, 0}, Row{Inf, 0},
                         Row{-Inf, 0}})
        EXPECT_EQ(RmtEncHeading(r.heading), r.sent) << r.heading;
    // Huge values still land in the field's range.
    EXPECT_LT(RmtEncHeading(1e30), 36000);
    EXPECT_LT(RmtEncHeading(-1e30), 36000);

    // Pitch truncated, roll rounded halves away from zero, both clamped.
    EXPECT_EQ(RmtEncPitch(12.349), 1234);
    // -1234.9 hundredths cut towards zero give -1234; rounding down would give -1235.
    EXPECT_EQ(RmtEncPitch(-12.349), -1234);
    // -312.5 hundredths is exactly a half, so it shows the rounding direction: away from zero on
    // both sides, -313 here and 313 below.
    EXPECT_EQ(RmtEncRoll(-3.125), -313);
    EXPECT_EQ(RmtEncRoll(3.125), 313);
    EXPECT_EQ(RmtEncRoll(1.004), 100);
    // 400 degrees would be 40000 hundredths, more than a signed 16-bit field holds. It has to stop
    // at the limit, as a plain cast could turn it into a negative angle.
    EXPECT_EQ(RmtEncPitch(400.0), 32767);
    EXPECT_EQ(RmtEncRoll(-400.0), -32768);
    // NaN compares false with both limits, so clamping alone would not settle it; it is sent as 0.
    // Infinity does have an order and ends at the limit.
    EXPECT_EQ(RmtEncPitch(NaN), 0);
    EXPECT_EQ(RmtEncRoll(Inf), 32767);
}

TEST_F(RemoteMsgTest, AnimationValueEncoding)
{
    // A value is scaled from its index's range to 0 to 255 and the fraction is dropped: 0.5 x 255
    // = 127.5 gives 127.
    EXPECT_EQ(REMOTE_DR_DEF[0].pack(0.5f), 127);
    EXPECT_EQ(REMOTE_DR_DEF[1].pack(0.0f), 127);  // nose wheel steering: 255 x 127 / 255
    EXPECT_EQ(REMOTE_DR_DEF[1].pack(-127.0f), 0);
    EXPECT_EQ(REMOTE_DR_DEF[1].pack(128.0f), 255);
    EXPECT_EQ(REMOTE_DR_DEF[25].pack(300.0f), 255);  // propeller angle: range 260
    EXPECT_EQ(REMOTE_DR_DEF[25].pack(130.0f), 127);
    EXPECT_EQ(REMOTE_DR_DEF[19].pack(180.0f), 127);
    EXPECT_EQ(REMOTE_DR_DEF[23].pack(7500.0f), 127);
    EXPECT_EQ(REMOTE_DR_DEF[24].pack(1500.0f), 255);
    // A tenth of the range, here 100 of 1000, gives 25.5 and therefore 25. The next lines repeat
    // this for other ranges, so a wrong range in the table changes the result.
    EXPECT_EQ(REMOTE_DR_DEF[20].pack(100.0f), 25);
    EXPECT_EQ(REMOTE_DR_DEF[21].pack(10.0f), 25);
    EXPECT_EQ(REMOTE_DR_DEF[26].pack(300.0f), 25);
    EXPECT_EQ(REMOTE_DR_DEF[27].pack(30.0f), 25);
    EXPECT_EQ(REMOTE_DR_DEF[17].pack(1.0f), 25);
    // This range starts at -1, so the lower limit is subtracted before scaling: -1 gives 0 and 1
    // gives 255.
    EXPECT_EQ(REMOTE_DR_DEF[13].pack(-1.0f), 0);
    EXPECT_EQ(REMOTE_DR_DEF[13].pack(1.0f), 255);
    EXPECT_EQ(REMOTE_DR_DEF[41].pack(NaN), 0);
    EXPECT_EQ(REMOTE_DR_DEF[41].pack(Inf), 255);
    // Every index by the table's groups: the upper end of the range is 255.
    const float upper[RMT_V_COUNT] = {1,    128,  1,    1,    1,    1,   1,   1,     1,    1,    1,
                                      1,    1,    1,    1,    1,    1,   10,  10,    360,  1000, 100,
                                      360,  15000, 1500, 260, 3000, 300, 1,   360,   360,  360,  360,
                                      15000, 15000, 15000, 15000, 1500, 1500, 1500, 1500, 1};
    // Just under the upper end the result must already be 254, for example 0.999 x 255 = 254.7.
    // Only the end itself gives 255, which proves truncation for every index, where rounding would
    // give 255 twice. Unpacking 255 has to lead back to the upper end.
    for (size_t i = 0; i < RMT_V_COUNT; ++i) {
        EXPECT_EQ(REMOTE_DR_DEF[i].pack(upper[i]), 255) << i;
        EXPECT_EQ(REMOTE_DR_DEF[i].pack(upper[i] * 0.999f), 254) << i;
        EXPECT_NEAR(REMOTE_DR_DEF[i].unpack(255), upper[i], 1e-3) << i;
    }
}

TEST_F(RemoteMsgTest, DetailRecordFieldsByOffset)
{
    RemoteAcDetailTy d;
    EXPECT_EQ(BytesOf(d), Bytes(288, 0));

    // Only the first three components have a place in the record. The fourth is deliberately not
    // 1, so that reading the colour back as 1.0 further down shows that it was not carried.
    const float col[4] = {1.0f, 0.5f, 0.0f, 0.3f};
    d.SetLabelCol(col);
    d.SetHeading(-90.0);
    d.SetContrailCount(9);
    d.modeS_id = 0xABCDEF;
    d.pkgHash = 0x1A2B;
    RmtSetText(d.icaoType, sizeof(d.icaoType), "A320");
    RmtSetText(d.label, sizeof(d.label), "DLH123");
    // Seven characters for a field of five bytes, to force the cut.
    RmtSetText(d.aptFrom, sizeof(d.aptFrom), "EDDFXYZ");
    d.v[0] = 0x11;
    d.v[41] = 0x22;

    const Bytes b = BytesOf(d);
    // The id is stored low byte first in four bytes, and the type text follows directly at offset
    // 4.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0xEF, 0xCD, 0xAB, 0x00, 'A', '3', '2', '0'}));
    EXPECT_EQ(b[32], 0x2B);
    EXPECT_EQ(b[33], 0x1A);
    // The explicit length of 7 takes the NUL behind the six characters into the comparison; a
    // plain literal would end before it.
    EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 41), std::string("DLH123\0", 7));
    EXPECT_EQ(Bytes(b.begin() + 57, b.begin() + 60), (Bytes{255, 127, 0}));
    // 27000 is 0x6978, low byte first.
    EXPECT_EQ(b[82], 0x78);  // 27000
    EXPECT_EQ(b[83], 0x69);
    // The count occupies the top three bits of the flags byte, hence the limit of 7. Without it, 9
    // would spill out of its bits. The lower flags are still 0.
    EXPECT_EQ(b[90], 7 << 5);  // contrail count limited to 7
    EXPECT_EQ(std::string(b.begin() + 231, b.begin() + 236), "EDDFX");  // fills the field, no NUL
    // The animation values take the last 42 bytes, 246 to 287, so index 41 is the final byte of
    // the record.
    EXPECT_EQ(b[246], 0x11);
    EXPECT_EQ(b[287], 0x22);
    EXPECT_EQ(RmtGetText(d.aptFrom, sizeof(d.aptFrom)), "EDDFX");  // never read past the field
    EXPECT_EQ(RmtGetText(d.label, sizeof(d.label)), "DLH123");
    EXPECT_EQ(d.GetContrailCount(), 7);

    float back[4] = {};
    d.GetLabelCol(back);
    EXPECT_FLOAT_EQ(back[0], 1.0f);
    // 0.5 was packed as 127, and 127 / 255 is 0.498: a colour does not survive the round trip
    // exactly.
    EXPECT_NEAR(back[1], 0.498f, 0.0005f);
    EXPECT_FLOAT_EQ(back[2], 0.0f);
    EXPECT_FLOAT_EQ(back[3], 1.0f);

    // Each component is limited on its own: 2.0 to 255, -1.0 to 0, and NaN becomes 0.
    const float wild[4] = {2.0f, -1.0f, NaN, 1.0f};
    d.SetLabelCol(wild);
    EXPECT_EQ(Bytes(d.labelCol, d.labelCol + 3), (Bytes{255, 0, 0}));
}

TEST_F(RemoteMsgTest, PositionUpdateBytes)
{
    // The position and time differences are rounded to whole numbers, whereas the angles use the
    // encodings tested above. Negative results are in two's complement: -20001 is 0xB1DF and -313
    // is 0xFEC7. Two zero bytes fill the record up to 20.
    const RemoteAcPosUpdateTy u(0xABCDEF, 20000.4, -20000.6, 32767.0, 2000.5, 12.349f, 725.5f, -3.125f);
    EXPECT_EQ(BytesOf(u), (Bytes{0xEF, 0xCD, 0xAB, 0x00,  // id
                                 0x20, 0x4E,              // 20000
                                 0xDF, 0xB1,              // -20001
                                 0xFF, 0x7F,              // 32767
                                 0xD1, 0x07,              // 2001: half away from zero
                                 0xD2, 0x04,              // pitch 1234
                                 0x26, 0x02,              // heading 550
                                 0xC7, 0xFE,              // roll -313
                                 0x00, 0x00}));

    // Out of the fields' ranges: clamped, NaN as 0.
    const RemoteAcPosUpdateTy c(1, 40000.0, -40000.0, NaN, -5.0, NaN, NaN, 1e9f);
    EXPECT_EQ(c.dLat, 32767);
    EXPECT_EQ(c.dLon, -32768);
    EXPECT_EQ(c.dAlt_ft, 0);
    EXPECT_EQ(c.dTime, 0);
    // The time field is unsigned, so its range is 0 to 65535: -5 gave 0 above, and 70000 stops at
    // the upper end.
    EXPECT_EQ(RemoteAcPosUpdateTy(1, 0, 0, 0, 70000.0, 0, 0, 0).dTime, 65535);
    EXPECT_EQ(c.pitch, 0);
    EXPECT_EQ(c.heading, 0);
    EXPECT_EQ(c.roll, 32767);
}

TEST_F(RemoteMsgTest, AnimationAndRemoveRecordBytes)
{
    RemoteAcAnimTy a(0x000102);
    a.add(0, 0.5f);
    a.add(1, 0.0f);
    a.add(25, 300.0f);
    a.add(13, 1.0f);
    a.add(23, -5.0f);
    a.add(20, NaN);
    // Six bytes of head plus two for each of the six pairs. Only this part of the record is
    // compared; the room for further pairs behind it does not count.
    EXPECT_EQ(a.msgSize(), 18u);
    // Byte 4 is the number of pairs, byte 5 is zero, then index and value alternate in the order
    // they were added. The values are already packed: 300 was clamped to 255, and both -5 and NaN
    // became 0.
    EXPECT_EQ(BytesOf(a, a.msgSize()), (Bytes{0x02, 0x01, 0x00, 0x00, 6, 0,  //
                                              0, 127, 1, 127, 25, 255, 13, 255, 23, 0, 20, 0}));

    RemoteAcAnimTy full(7);
    for (size_t i = 0; i < RMT_V_COUNT; ++i)
        full.add(i, 1.0f);
    // 42 pairs fill the record: 6 + 42 x 2 = 90 bytes. One more would be written past the array,
    // so add() has to throw instead.
    EXPECT_EQ(full.msgSize(), 6u + 84u);
    try {
        full.add(0, 1.0f);
        FAIL() << "a 43rd pair";
    } catch (const MPAError &e) {
        EXPECT_NE(e.msg.find("ASSERT FAILED: data.numVals < V_COUNT"), std::string::npos);
    }
    RemoteAcAnimTy one(7);
    // 42 is the first index outside the table. The failed call must leave the record as it was, so
    // the number of pairs stays 0.
    EXPECT_THROW(one.add(RMT_V_COUNT, 1.0f), MPAError);
    EXPECT_EQ(one.numVals, 0);

    EXPECT_EQ(BytesOf(RemoteAcRemoveTy(0xFEDCBA)), (Bytes{0xBA, 0xDC, 0xFE, 0x00}));
}

TEST_F(RemoteMsgTest, WalkingAnimationRecordsStopsAtTheFirstIncompleteOne)
{
    // Header, one record of three pairs.
    Bytes msg = BytesOf(RemoteMsgBaseTy(RMT_MSG_AC_ANIM, 0));
    // Id 1 in four bytes, 3 as the number of pairs, a zero byte, then the pairs 0/10, 1/20 and
    // 2/30.
    const Bytes rec1{1, 0, 0, 0, 3, 0, 0, 10, 1, 20, 2, 30};
    msg.insert(msg.end(), rec1.begin(), rec1.end());
    ASSERT_EQ(msg.size(), 8u + 6u + 2u * 3u);
    // Without a previous record next() gives the first one, with one it gives the record behind
    // it. That distance depends on the pair count of the previous record.
    const RemoteAcAnimTy *p = RemoteMsgAcAnimTy::next(msg.data(), msg.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->modeS_id, 1u);
    EXPECT_EQ(p->numVals, 3);
    EXPECT_EQ(p->v[2].v, 30);
    EXPECT_EQ(RemoteMsgAcAnimTy::next(msg.data(), msg.size(), p), nullptr);

    // A second record, then one that claims more pairs than the datagram holds.
    const Bytes rec2{2, 0, 0, 0, 1, 0, 41, 255};
    msg.insert(msg.end(), rec2.begin(), rec2.end());
    // Five pairs need 6 + 10 = 16 bytes, but only 8 are there.
    const Bytes rec3{3, 0, 0, 0, 5, 0, 1, 1};
    msg.insert(msg.end(), rec3.begin(), rec3.end());
    // The walk starts again from the front, because the inserts may have moved the vector's
    // storage and left the earlier pointer dangling.
    p = RemoteMsgAcAnimTy::next(msg.data(), msg.size());
    ASSERT_NE(p, nullptr);
    p = RemoteMsgAcAnimTy::next(msg.data(), msg.size(), p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->modeS_id, 2u);
    EXPECT_EQ(RemoteMsgAcAnimTy::next(msg.data(), msg.size(), p), nullptr);
    // Fewer bytes than a record's head.
    EXPECT_EQ(RemoteMsgAcAnimTy::next(msg.data(), 8 + 5), nullptr);
    // A header with nothing behind it holds no record at all.
    EXPECT_EQ(RemoteMsgAcAnimTy::next(msg.data(), 8), nullptr);
}

TEST_F(RemoteMsgTest, VersionZeroDetailsConvertToVersionThree)
{
    // Two records of 136 bytes: bytes 0..90 as now, 91..93 filler, 94..135 animation values.
    Bytes v0 = {0x03, 0x00, 0x34, 0x00, 0, 0, 0, 0};
    // Adding r makes the two records differ in each copied byte, so a record converted twice or
    // taken from the wrong offset shows. The 0xEE filler must not appear in the result.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 136; ++i)
            v0.push_back(static_cast<uint8_t>(i < 91 ? i + r : (i < 94 ? 0xEE : 200 + r + (i - 94) % 50)));
    ASSERT_EQ(v0.size(), 8u + 2u * 136u);

    size_t newLen = 0;
    const std::unique_ptr<uint8_t[]> v3 = RemoteMsgAcDetailTy_v0::convert(v0.data(), v0.size(), newLen);
    ASSERT_EQ(newLen, 8u + 2u * 288u);
    EXPECT_EQ(v3[0], 0x33);  // version nibble 3
    EXPECT_EQ(Bytes(v3.get() + 1, v3.get() + 8), (Bytes{0x00, 0x34, 0x00, 0, 0, 0, 0}));
    for (int r = 0; r < 2; ++r) {
        const uint8_t *slot = v3.get() + 8 + r * 288;
        // Bytes 0 to 90 keep their place, the animation values move from 94 to 246, and everything
        // between has no counterpart in the old record and must be zero.
        for (int i = 0; i < 288; ++i) {
            uint8_t want = 0;
            if (i < 91)
                want = static_cast<uint8_t>(i + r);
            else if (i >= 246)
                want = static_cast<uint8_t>(200 + r + (i - 246) % 50);
            ASSERT_EQ(slot[i], want) << "record " << r << " byte " << i;
        }
    }

    // A trailing partial record is not converted.
    v0.resize(v0.size() - 1);
    // With 271 bytes behind the header only one whole record of 136 is left. The converted data is
    // dropped here, as the length alone shows it.
    RemoteMsgAcDetailTy_v0::convert(v0.data(), v0.size(), newLen);
    EXPECT_EQ(newLen, 8u + 288u);
}

TEST_F(RemoteMsgTest, ARecordThatDoesNotFitAnEmptyDatagramFails)
{
    // A header and one detail record need 8 + 288 = 296 bytes.
    glob.remoteBufSize = 200;  // below a header and one detail record
    RmtMsgBufTy buf(RMT_MSG_AC_DETAIL, RMT_VER_AC_DETAIL);
    UDPMulticast notJoined;
    const RemoteAcDetailTy d;
    try {
        // Sending what is there cannot make room when the datagram is already empty, so add_send()
        // has to throw rather than retry.
        buf.add_send(&d, sizeof(d), notJoined);
        FAIL();
    } catch (const std::runtime_error &e) {
        // The whole text is compared, so a change to the message has to be made here as well.
        EXPECT_STREQ(e.what(), "Could not add new alement after sending/initializing a new message!");
    }
    // The failure leaves just the header in place, and the buffer can go on being used.
    EXPECT_EQ(buf.elemCount, 0u);
    EXPECT_EQ(buf.msgLen, 8u);
    // Smaller records still fit (the buffer does not look at what it is given).
    const RemoteAcRemoveTy r(5);
    // False means that nothing had to be sent to make room; the record waits in the buffer, 8 + 4
    // = 12 bytes in all.
    EXPECT_FALSE(buf.add_send(&r, sizeof(r), notJoined));
    EXPECT_EQ(buf.elemCount, 1u);
    EXPECT_EQ(buf.msgLen, 12u);
    // The header belongs to the buffer, not to the record, so it still announces type 3 although a
    // remove record was added.
    EXPECT_EQ(Bytes(buf.pMsg.get(), buf.pMsg.get() + 12), (Bytes{0x33, 0, 0x34, 0, 0, 0, 0, 0, 5, 0, 0, 0}));
    buf.free();
    EXPECT_FALSE(buf.pMsg);
}

TEST_F(RemoteMsgTest, RecordsAreBatchedIntoDatagramsOfTheBufferSizeInNetns)
{
    REQUIRE_OWN_NETNS();
    // The peer exists before anything is sent, because multicast datagrams are not kept for those
    // who join later.
    McPeer peer("239.255.1.1", 49788);
    UDPMulticast mc("239.255.1.1", 49788, 8, 8192, 0);

    // 29 detail records: the first 28 go as one datagram of 8072 bytes when the 29th comes.
    RmtMsgBufTy det(RMT_MSG_AC_DETAIL, RMT_VER_AC_DETAIL);
    for (uint32_t i = 1; i <= 29; ++i) {
        RemoteAcDetailTy d;
        d.modeS_id = i;
        // 28 records take 8 + 28 x 288 = 8072 bytes and another would make 8360, over the 8192
        // allowed. So only the 29th call sends, and it reports true.
        EXPECT_EQ(det.add_send(&d, sizeof(d), mc), i == 29) << i;
    }
    auto got = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 8072u);
    EXPECT_EQ((*got)[0], 0x33);
    EXPECT_EQ((*got)[8 + 27 * 288], 28);  // the 28th record's id
    // The record that caused the sending is not part of that datagram; it opens the next one and
    // needs an explicit send() to go out.
    EXPECT_EQ(det.elemCount, 1u);
    det.send(mc);
    got = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 8u + 288u);
    EXPECT_EQ((*got)[8], 29);
    det.send(mc);  // empty: nothing goes
    EXPECT_FALSE(peer.Recv(100));

    // 409 position updates fill 8188 bytes; 2046 remove records 8192.
    RmtMsgBufTy pos(RMT_MSG_AC_POS_UPDATE, 0);
    // The 410th would make 8208 bytes and pushes out the 409 before it. It stays in the buffer
    // unsent, so the next datagram the peer gets is that of the remove records.
    for (uint32_t i = 1; i <= 410; ++i) {
        const RemoteAcPosUpdateTy u(i, 0, 0, 0, 0, 0, 0, 0);
        pos.add_send(&u, sizeof(u), mc);
    }
    got = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 8u + 409u * 20u);
    EXPECT_EQ((*got)[0], 0x04);
    RmtMsgBufTy rem(RMT_MSG_AC_REMOVE, 0);
    // 8 + 2046 x 4 is exactly 8192, so a datagram may fill the limit completely; the 2047th record
    // sends it.
    for (uint32_t i = 1; i <= 2047; ++i) {
        const RemoteAcRemoveTy r(i);
        rem.add_send(&r, sizeof(r), mc);
    }
    got = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 8192u);
}
