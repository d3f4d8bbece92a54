// The remote feed receiver's checks of one datagram: what it hands to the callbacks, how it
// corrects older versions, what it rejects and counts, and how often it warns; then 100,000
// random and damaged datagrams. No socket: the datagrams go straight into the receiver's handling.

#include "MpaFixture.h"
#include "RemoteRecorder.h"

#include "Remote.h"
#include "Utility.h"

#include <atomic>
#include <random>

using namespace MPA;
using rmt::Bytes;

namespace {

// Feeds datagrams to the receiver's handling and looks at the recorder and the counters
// afterwards. The recorder is shared by all tests and therefore emptied before each; the counters
// are running totals, so tests compare them before and after.
class RemoteRecvTest : public MpaTest
{
protected:
    void SetUp() override
    {
        MpaTest::SetUp();
        RemoteRecorder::Get().Clear();
    }
    void TearDown() override
    {
        // Removes a clock set by a test. That clock refers to a local variable of the test body,
        // which no longer exists here.
        SystemUtility::SetWallClockForTesting({});
        // One test starts from a waiting status and the receiver moves it on, so it is put back
        // for the next test.
        glob.remoteStatus = REMOTE_OFF;
        MpaTest::TearDown();
    }

    // Hands a copy of the datagram (in a buffer of exactly its size) to the receiver's handling.
    void Process(Bytes msg, const char *fromIp = "192.0.2.1", bool truncated = false)
    {
        // The handling gets writable bytes and does change them, for instance the local sender
        // bit. As msg is a copy, a test can hand in the same datagram again.
        RmtRecvProcessMsg(RemoteRecorder::Get().Callbacks(), msg.data(), msg.size(), truncated, rmt::From(fromIp),
                          std::string(fromIp) + ":49788");
    }

    // Totals since counting began, not for one test; take the value before and look at the
    // difference.
    uint64_t Rejected() const { return RemoteGetRecvStats().rejected; }
    uint64_t Passed() const { return RemoteGetRecvStats().passed; }
};

constexpr size_t DET = sizeof(RemoteAcDetailTy);
constexpr size_t POS = sizeof(RemoteAcPosUpdateTy);

}  // namespace

TEST_F(RemoteRecvTest, DatagramsPassOrAreRejectedByTypeVersionAndLength)
{
    struct Row
    {
        const char *what;
        Bytes msg;
        bool passes;
    };
    // The extra 100 bytes are less than a record of 288. The whole datagram has to be rejected for
    // that, including the good record in front.
    Bytes detailTail = rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 1);
    detailTail.insert(detailTail.end(), 100, 0);  // a record cut short after a whole one
    // Three bytes are not even the six of a record's head, so no pair count can be read from them.
    Bytes animTail = rmt::Anim({{5, {{0, 1}}}});
    animTail.insert(animTail.end(), {6, 0, 0});  // a record's head cut short
    // The rows come in pairs around each limit: 42 animation pairs pass and 43 do not, index 41
    // passes and 42 does not. The 143 bytes of the short version 0 row are one less than 8 + 136.
    // In the row with ids beyond 24 bits the first record still has the valid id 0xFFFFFF; the
    // second one, 0x1000000, spoils the datagram.
    const std::vector<Row> rows = {
        {"detail v3, one record", rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 1), true},
        {"detail v3, two records", rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 2), true},
        {"detail v2", rmt::Records(RMT_MSG_AC_DETAIL, 2, DET, 1), true},
        {"detail v1", rmt::Records(RMT_MSG_AC_DETAIL, 1, DET, 1), true},
        {"detail v0", rmt::Records(RMT_MSG_AC_DETAIL, 0, 136, 2), true},
        {"detail v4", rmt::Records(RMT_MSG_AC_DETAIL, 4, DET, 1), false},
        {"detail one byte short", [] {
             Bytes b = rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 1);
             b.pop_back();
             return b;
         }(), false},
        {"detail with a cut record behind", detailTail, false},
        {"detail with plane id 0", rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 1, 0), false},
        {"detail v0 cut short", Bytes(143, 0x03), false},
        {"position update", rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 1), true},
        {"position updates, 409", rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 409), true},
        {"position update one byte short", Bytes(27, 0x04), false},
        {"position update v1", rmt::Records(RMT_MSG_AC_POS_UPDATE, 1, POS, 1), false},
        {"position update id beyond 24 bits", rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 2, 0xFFFFFF), false},
        {"animation, one pair", rmt::Anim({{5, {{13, 255}}}}), true},
        {"animation, two records", rmt::Anim({{5, {{13, 255}, {0, 1}}}, {6, {{41, 0}}}}), true},
        {"animation, 42 pairs", rmt::Anim({{5, std::vector<std::pair<uint8_t, uint8_t>>(42, {1, 2})}}), true},
        {"animation, no pair", rmt::Anim({{5, {}}, {6, {{1, 1}}}}), false},
        {"animation, 43 pairs", rmt::Anim({{5, std::vector<std::pair<uint8_t, uint8_t>>(43, {1, 2})}}), false},
        {"animation, index 42", rmt::Anim({{5, {{42, 0}}}}), false},
        {"animation, more pairs claimed than sent",
         [] {
             Bytes b = rmt::Anim({{5, {{1, 1}, {2, 2}}}});
             // Byte 4 of the record is its pair count. Three pairs are now claimed while two
             // follow.
             b[8 + 4] = 3;
             return b;
         }(),
         false},
        {"animation, a cut head behind", animTail, false},
        {"animation v1", [] {
             Bytes b = rmt::Anim({{5, {{1, 1}}}});
             // The version sits in the upper four bits of byte 0, so this turns version 0 into
             // version 1 and keeps the type.
             b[0] |= 0x10;
             return b;
         }(), false},
        {"remove", rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1), true},
        {"remove, 2046", rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 2046), true},
        {"remove with two stray bytes", [] {
             Bytes b = rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1);
             b.push_back(0);
             b.push_back(0);
             return b;
         }(), false},
        {"remove, header only", rmt::Header(RMT_MSG_AC_REMOVE, 0), false},
        {"settings", rmt::Records(RMT_MSG_SETTINGS, 0, 32, 1), true},
        {"settings one byte long", [] {
             Bytes b = rmt::Records(RMT_MSG_SETTINGS, 0, 32, 1);
             b.push_back(0);
             return b;
         }(), false},
        {"settings v1", rmt::Records(RMT_MSG_SETTINGS, 1, 32, 1), false},
        {"send marker", rmt::Header(RMT_MSG_SEND, 0), false},
        {"seven bytes", Bytes(7, 0), false},
        {"empty", Bytes(), false},
    };
    for (const Row &r : rows) {
        // Both counters are read, since a datagram must raise exactly one of them by one. A
        // rejected one must also leave the recorder empty: nothing is handed on in part.
        const uint64_t passed = Passed(), rejected = Rejected();
        RemoteRecorder::Get().Clear();
        Process(r.msg);
        EXPECT_EQ(Passed() - passed, r.passes ? 1u : 0u) << r.what;
        EXPECT_EQ(Rejected() - rejected, r.passes ? 0u : 1u) << r.what;
        EXPECT_EQ(RemoteRecorder::Get().Count(), r.passes ? 1u : 0u) << r.what;
    }

    // Beacons and types of a newer version are ignored: neither handed on nor counted as bad.
    const uint64_t passed = Passed(), rejected = Rejected();
    Process(rmt::Header(RMT_MSG_INTEREST_BEACON, 0));
    // Type 9 is not among the known ones.
    Process(rmt::Records(9, 0, 16, 1));
    EXPECT_EQ(Passed(), passed);
    EXPECT_EQ(Rejected(), rejected);
    EXPECT_EQ(RemoteRecorder::Get().Count(), 0u);
}

TEST_F(RemoteRecvTest, OlderDetailVersionsAreCorrectedAndConverted)
{
    // Every record with contrails and the label bit clear.
    auto withContrails = [](uint8_t ver) {
        Bytes b = rmt::Records(RMT_MSG_AC_DETAIL, ver, DET, 2);
        for (size_t r = 0; r < 2; ++r) {
            b[8 + r * DET + 90] = 0xE7;  // flags: 7 contrails, valid, visible, render; no label
            // These two bytes get values other than zero so that their clearing can be seen for
            // the versions before 3.
            b[8 + r * DET + 241] = 50;
            b[8 + r * DET + 242] = 30;
        }
        return b;
    };
    // Version 1 gets the label bit set, and versions 1 and 2 lose their contrail data; version 3
    // passes unchanged. In the bits checked, 0xE7 thus becomes 0x0F for version 1, 0x07 for
    // version 2 and stays 0xE7 for version 3.
    for (uint8_t ver : {1, 2, 3}) {
        RemoteRecorder::Get().Clear();
        Process(withContrails(ver));
        const auto calls = RemoteRecorder::Get().Take();
        ASSERT_EQ(calls.size(), 1u);
        const Bytes &b = calls[0].bytes;
        ASSERT_EQ(b.size(), 8 + 2 * DET);
        for (size_t r = 0; r < 2; ++r) {
            const uint8_t flags = b[8 + r * DET + 90];
            EXPECT_EQ((flags & 0x08) != 0, ver == 1) << "version " << int(ver);  // labels on for version 1
            EXPECT_EQ(flags & 0xE0, ver == 3 ? 0xE0 : 0) << "version " << int(ver);
            EXPECT_EQ(b[8 + r * DET + 241], ver == 3 ? 50 : 0);
            EXPECT_EQ(b[8 + r * DET + 242], ver == 3 ? 30 : 0);
            // The lower three flags must survive the corrections in each version.
            EXPECT_EQ(flags & 0x07, 0x07);
        }
    }

    // Version 0: 136-byte records become 288-byte records of version 3, contrails off.
    Bytes v0 = rmt::Records(RMT_MSG_AC_DETAIL, 0, 136, 2, 0x123456, 0x5A);
    // Contrail bits plus the lowest flag, in the first record only. The expected 0x01 further down
    // shows the contrails removed and, unlike for version 1, no label bit added.
    v0[8 + 90] = 0xE1;
    RemoteRecorder::Get().Clear();
    Process(v0);
    const auto calls = RemoteRecorder::Get().Take();
    ASSERT_EQ(calls.size(), 1u);
    const Bytes &b = calls[0].bytes;
    // 280 bytes came in and 584 go out.
    ASSERT_EQ(b.size(), 8 + 2 * DET);
    // The version in the header is raised together with the records, so a callback sees data that
    // matches its header.
    EXPECT_EQ(b[0], 0x33);
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0x56, 0x34, 0x12, 0x00}));
    EXPECT_EQ(b[8 + 90], 0x01);
    // In the old record this byte was filler and held 0x5A. It must not end up in the text that
    // begins here in the new layout.
    EXPECT_EQ(b[8 + 91], 0);      // texts stay empty
    // The old record has its first animation value at offset 94, the new one at 246.
    EXPECT_EQ(b[8 + 246], 0x5A);  // animation bytes moved
    EXPECT_EQ(Bytes(b.begin() + 8 + DET, b.begin() + 12 + DET), (Bytes{0x57, 0x34, 0x12, 0x00}));
}

TEST_F(RemoteRecvTest, TheLocalSenderBitIsTheReceiversToSet)
{
    Bytes forged = rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1);
    // Byte 1 of the header carries the local mark. The receiver has to derive it from the sender's
    // address alone and overwrite what was sent: cleared for the foreign address, set for the
    // loopback address.
    forged[1] = 0x01;  // claims to come from this machine
    Process(forged, "192.0.2.1");
    Process(rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1), "127.0.0.1");
    const auto calls = RemoteRecorder::Get().Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].local);
    // The mark must be right in the bytes handed on too, not only in the value the recorder keeps
    // beside them.
    EXPECT_EQ(calls[0].bytes[1], 0);
    EXPECT_TRUE(calls[1].local);
    EXPECT_EQ(calls[1].bytes[1], 1);
}

TEST_F(RemoteRecvTest, TheFirstSettingsStartMessageProcessing)
{
    // Only in this waiting status do the settings have something to start.
    glob.remoteStatus = REMOTE_RECV_WAITING;
    Bytes s = rmt::Header(RMT_MSG_SETTINGS, 0);
    const std::string name = "SixteenCharsName";  // fills the field: no terminating NUL
    // 16 bytes of name and 16 zeros make up the 32 bytes of content. The name can only end
    // correctly in the message below if reading stops at the end of the field.
    s.insert(s.end(), name.begin(), name.end());
    s.insert(s.end(), 16, 0);
    Process(s);
    EXPECT_EQ(RemoteGetStatus(), REMOTE_RECEIVING);
    EXPECT_EQ(Messages("INFO"), std::vector<std::string>{"Receiver received data from SixteenCharsName on "
                                                         "192.0.2.1:49788, will start message processing"});
    const auto calls = RemoteRecorder::Get().Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fromTxt, "192.0.2.1:49788");
    // The status is already receiving, so the same datagram is handled without announcing the
    // start again.
    Process(s);
    EXPECT_EQ(Messages("INFO").size(), 1u);  // once
}

TEST_F(RemoteRecvTest, BadDatagramsAreWarnedAboutOncePer600Seconds)
{
    // Counted in milliseconds: the steps below of 1000, 598'000 and 1000 add up to the 600 seconds
    // of the limit.
    std::atomic<int64_t> now{4'000'000'000'000};
    // The clock reads the variable by reference, so each later addition to now moves the
    // receiver's time.
    SystemUtility::SetWallClockForTesting([&] { return now.load(); });
    const uint64_t rejected = Rejected();

    Process(rmt::Records(RMT_MSG_AC_DETAIL, 4, DET, 1));  // a newer version
    now += 1000;
    // This one and the next two fail for different reasons, plane id 0, too few bytes and an index
    // beyond 41. They fall within 599 seconds of the first warning and are counted silently.
    Process(rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 1, 0));
    Process(Bytes(5, 0));
    now += 598'000;
    Process(rmt::Anim({{1, {{50, 1}}}}));
    EXPECT_EQ(Rejected() - rejected, 4u);
    std::vector<std::string> warn = Messages("WARN");
    // One warning consists of two lines, which is why the first lines sit at the even positions.
    ASSERT_EQ(warn.size(), 2u);
    EXPECT_EQ(warn[0], "Cannot process A/C Details message: 296 bytes, version 4, from 192.0.2.1:49788");
    EXPECT_NE(warn[1].find("remote-client plugin"), std::string::npos);

    // Exactly 600 seconds is already enough for the next warning.
    now += 1000;  // 600 s after the first warning
    Process(rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1, 0));
    warn = Messages("WARN");
    ASSERT_EQ(warn.size(), 4u);
    EXPECT_EQ(warn[2], "Cannot process A/C Remove message: 12 bytes, version 0, from 192.0.2.1:49788");
    // The 3 are the silent ones; neither the datagram warned about first nor the present one is
    // included.
    EXPECT_NE(warn[3].find("(3 more rejected since the last warning)"), std::string::npos);

    // The other reasons share the limit.
    now += 600'000;
    // Each of the four cases from here on waits the full time, so each adds its two lines: 4 + 8 =
    // 12.
    Process(Bytes(7, 0));
    now += 600'000;
    Process(rmt::Records(RMT_MSG_SETTINGS, 1, 32, 1));
    now += 600'000;
    Process(rmt::Header(RMT_MSG_SEND, 0));
    now += 600'000;
    // Cut off on reception, hence "more than" in the text. The zero first byte would make it a
    // beacon, which is ignored, so the truncation has to be looked at before the type.
    Process(Bytes(100, 0), "192.0.2.1", true);
    warn = Messages("WARN");
    ASSERT_EQ(warn.size(), 12u);
    EXPECT_EQ(warn[4], "Received too small message with just 7 bytes");
    EXPECT_EQ(warn[6], "Cannot process Settings message: 40 bytes, version 1, from 192.0.2.1:49788");
    EXPECT_EQ(warn[8], "Received unexpected message type RMT_MSG_SEND");
    EXPECT_EQ(warn[10], "Received too large message of more than 100 bytes from 192.0.2.1:49788");
}

TEST_F(RemoteRecvTest, HundredThousandRandomAndDamagedDatagrams)
{
    glob.logLvl = logFATAL;  // the warnings are limited anyway; keep the log small
    // The fixed seed lets a failure be repeated with the same build.
    std::mt19937 rng(20240613);
    // Gives 0 to n - 1. With n = 0 this would divide by zero, so callers check for an empty
    // datagram first.
    auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

    // Good datagrams of every kind to start damage from.
    const std::vector<Bytes> seeds = {
        rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 3),
        rmt::Records(RMT_MSG_AC_DETAIL, 1, DET, 1),
        rmt::Records(RMT_MSG_AC_DETAIL, 0, 136, 2),
        rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 20),
        rmt::Anim({{1, {{0, 1}, {13, 255}}}, {2, std::vector<std::pair<uint8_t, uint8_t>>(42, {41, 9})}, {3, {{7, 7}}}}),
        rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 30),
        rmt::Records(RMT_MSG_SETTINGS, 0, 32, 1),
        rmt::Header(RMT_MSG_INTEREST_BEACON, 0),
    };

    const uint64_t received = RemoteGetRecvStats().received;
    size_t handed = 0;
    for (int i = 0; i < 100000; ++i) {
        Bytes msg;
        if (i % 4 == 0) {
            // Random bytes of a random length, a valid type now and then.
            msg.resize(rnd(700));
            for (uint8_t &b : msg)
                b = static_cast<uint8_t>(rng());
            // Replaces the type by one from 0 to 6 and keeps the random version, as most purely
            // random first bytes would not get past the type check.
            if (!msg.empty() && rnd(2) == 0)
                msg[0] = static_cast<uint8_t>((msg[0] & 0xF0) | rnd(7));
        } else {
            msg = seeds[rnd(static_cast<uint32_t>(seeds.size()))];
            // One to four damages are applied on top of each other, so a later one may meet a
            // datagram already cut to nothing; the size checks below are there for that.
            const uint32_t damages = 1 + rnd(4);
            for (uint32_t d = 0; d < damages; ++d) {
                switch (rnd(6)) {
                case 0:  // flip a bit
                    if (!msg.empty())
                        msg[rnd(static_cast<uint32_t>(msg.size()))] ^= static_cast<uint8_t>(1u << rnd(8));
                    break;
                case 1:  // cut
                    // The + 1 makes both ends possible, from empty to uncut, and keeps the
                    // argument above 0.
                    msg.resize(rnd(static_cast<uint32_t>(msg.size()) + 1));
                    break;
                case 2:  // extend
                    msg.insert(msg.end(), rnd(300), static_cast<uint8_t>(rng()));
                    break;
                case 3:  // a count or index byte of an animation record
                    // Any byte behind the header may be hit, whatever the type. Half of the time
                    // it becomes 43, one more than the allowed number of pairs and also beyond the
                    // last index.
                    if (msg.size() > 12)
                        msg[8 + rnd(static_cast<uint32_t>(msg.size() - 8))] = static_cast<uint8_t>(rnd(2) ? rng() : 43);
                    break;
                case 4:  // another version
                    if (!msg.empty())
                        msg[0] = static_cast<uint8_t>((msg[0] & 0x0F) | (rnd(16) << 4));
                    break;
                default:  // another plane id
                    // Twelve bytes are the header and one id. Both replacements are invalid: 0 is
                    // no plane, and 0xFFFFFFFF does not fit in 24 bits.
                    if (msg.size() >= 12)
                        std::memset(&msg[8], rnd(2) ? 0 : 0xFF, 4);
                    break;
                }
            }
        }
        // A buffer of exactly the datagram's size: any read past it shows.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[msg.size() + (msg.empty() ? 1 : 0)]);
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!msg.empty())
            std::memcpy(buf.get(), msg.data(), msg.size());
        // Odd rounds come from the loopback address, even ones from elsewhere, so the damaged
        // datagrams take both ways. The random ones fall on multiples of 4 and always come from
        // elsewhere.
        RmtRecvProcessMsg(RemoteRecorder::Get().Callbacks(), buf.get(), msg.size(), false,
                          rmt::From(i % 2 ? "127.0.0.1" : "192.0.2.7"), "peer");

        // Whatever was handed on has only whole records of known shape.
        for (const RemoteRecorder::Call &c : RemoteRecorder::Get().Take()) {
            ++handed;
            const size_t len = c.bytes.size();
            ASSERT_GE(len, 8u);
            switch (c.type) {
            case RMT_MSG_AC_DETAIL:
                // This holds for the older versions as well, since version 0 records have been
                // converted to the present size before the callback.
                ASSERT_EQ((len - 8) % DET, 0u);
                break;
            case RMT_MSG_AC_POS_UPDATE:
                ASSERT_EQ((len - 8) % POS, 0u);
                break;
            case RMT_MSG_AC_REMOVE:
                ASSERT_EQ((len - 8) % 4, 0u);
                break;
            case RMT_MSG_SETTINGS:
                ASSERT_EQ(len, 40u);
                break;
            default:
                // Animation records vary in length, so no division can check them; the recorder's
                // counts after the loop do that.
                break;
            }
        }
    }
    // Each datagram counts as received, whether it was empty, rejected or ignored.
    EXPECT_EQ(RemoteGetRecvStats().received - received, 100000u);
    // Without this the next check would also pass if no animation pair had ever arrived.
    EXPECT_GT(RemoteRecorder::Get().animPairs, 0u);
    EXPECT_EQ(RemoteRecorder::Get().badAnimIndexes, 0u);  // no index beyond 41 handed on
    // Likewise, the length checks in the loop mean something only if enough datagrams got through.
    EXPECT_GT(handed, 1000u);  // damage left some intact
}
