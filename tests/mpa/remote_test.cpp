// The remote feed's sender and receiver threads with the library running in the host. The feed
// joins its multicast group only inside a network namespace of the test's own (run_in_netns.sh);
// there a peer on plain sockets plays the other simulator. Elsewhere only the tests that keep the
// feed off run.

#include "RemoteFeedFixture.h"

using namespace MPA;
using namespace rmtfeed;
using rmt::Bytes;
using namespace std::chrono_literals;

// ---- in the machine's own namespace: the feed stays off

TEST_F(LibraryTest, TheFeedStaysOffWithoutANetworkedSetup)
{
    StartLibrary();
    glob.prefsFuncInt = [](const char *s, const char *k, int dflt) {
        return std::string(s) == "planes" && std::string(k) == "support_remote" ? 0 : dflt;  // automatic
    };
    TestAircraft &ac = Add("A320");
    ac.update = [](TestAircraft &a) { a.SetLocation(50.0, 8.5, 1000.0); };
    host.AdvanceTime(5.0);
    EXPECT_EQ(glob.remoteCfg, 0);
    EXPECT_FALSE(glob.networkedSetup);
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
    EXPECT_TRUE(LogLinesWith("waiting for someone interested").empty());
}

// ---- sender, inside a namespace of the test's own

TEST_F(RemoteFeedTest, NothingGoesBeforeInterestThenSettingsAndDetailsInNetns)
{
    McPeer peer(GROUP, PORT);
    TestAircraft &ac = Parked("A320", "DLH", "D-AIPA");
    ASSERT_EQ(ac.GetModelName(), "Fleet A320_DLH");
    ac.drawInfo.pitch = 2.5f;
    ac.drawInfo.heading = 270.5f;
    ac.drawInfo.roll = -1.25f;
    ac.label = "DLH4U";
    ac.labelColor[0] = 1.0f;
    ac.labelColor[1] = 0.5f;
    ac.labelColor[2] = 0.0f;
    ac.aiPriority = 0x12345;
    ac.onGround = true;
    ac.v[V_CONTROLS_GEAR_RATIO] = 1.0f;
    ac.v[V_CONTROLS_LANDING_LITES_ON] = 1.0f;
    ac.v[V_ENGINES_PROP_ROTATION_ANGLE_DEG] = 300.0f;
    std::strcpy(ac.infoTexts.tailNum, "D-AIPA");
    std::strcpy(ac.infoTexts.manufacturer, "Airbus");
    std::strcpy(ac.infoTexts.model, "A320-214");
    std::strcpy(ac.infoTexts.airline, "Lufthansa");
    std::strcpy(ac.infoTexts.flightNum, "LH4U");
    std::strcpy(ac.infoTexts.aptFrom, "EDDF");
    std::strcpy(ac.infoTexts.aptTo, "EGLL");
    const MPAPlaneID id = ac.GetModeS_id();

    // Waiting for interest: nothing at all is sent, however long.
    ASSERT_TRUE(ModelsLoaded());
    ASSERT_TRUE(FramesUntil([] { return RemoteGetStatus() == REMOTE_SEND_WAITING; }));
    ASSERT_TRUE(Until([this] {
        return Contains(Messages("DEBUG"), "Listening to 239.255.1.1:49788, waiting for someone interested in our data...");
    }));
    host.AdvanceTime(3.0);
    EXPECT_FALSE(peer.Recv(300));
    EXPECT_EQ(SentSinceStart(), 0u);
    EXPECT_EQ(RemoteGetStatus(), REMOTE_SEND_WAITING);

    // Any datagram starts it: the settings come first.
    peer.Send(Bytes{0x0F, 1, 2});
    ASSERT_TRUE(Until([] { return RemoteGetStatus() == REMOTE_SENDING; }));
    EXPECT_TRUE(Contains(Messages("INFO"), "Received word from 127.0.0.1:" + std::to_string(peer.TxPort()) +
                                               ", will start sending aircraft data"));
    const auto settings = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(settings);
    ASSERT_EQ(glob.pluginId, 1);
    EXPECT_EQ(*settings, (Bytes{0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0,                      // header
                                'C', 'o', 'r', 'v', 'a', 'n', 't', 'a', '/', 'm', 'a', 'c', 0, 0, 0, 0,  // name
                                0x00, 0xA0, 0xAD, 0x45,   // 5556.0f
                                'A', '3', '2', '0',       // default type, filling its field
                                'Z', 'Z', 'Z', 'C',       // ground vehicles
                                0xE0, 0x01,               // textures, visibility, map, map labels; DEBUG
                                0x00, 0x00}));

    // The next sending pass: one detail record, every field from the aircraft.
    host.StepFrames(1);
    std::vector<Dgram> got = Drain(peer);
    std::vector<Dgram> det = OfType(got, RMT_MSG_AC_DETAIL);
    ASSERT_EQ(det.size(), 1u);
    const Bytes &b = det[0].bytes;
    ASSERT_EQ(b.size(), 8 + DET);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x33, 0, 0x01, 0, 0, 0, 0, 0}));
    Bytes want(DET, 0);
    auto put = [&](size_t ofs, const Bytes &bytes) { std::copy(bytes.begin(), bytes.end(), want.begin() + ofs); };
    auto text = [&](size_t ofs, const std::string &t) { put(ofs, Bytes(t.begin(), t.end())); };
    put(0, {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), 0});
    text(4, "A320");
    text(8, "DLH");
    text(12, "A320_DLH");
    put(32, {0x59, 0x29});  // the hash of "Fleet": 0x2959
    text(34, "DLH4U");
    put(57, {255, 127, 0});
    put(80, {0xFA, 0x00});  // pitch 250
    put(82, {0xAA, 0x69});  // heading 27050
    put(84, {0x83, 0xFF});  // roll -125
    put(86, {0x45, 0x23});  // low 16 bits of the priority
    put(88, {0x00, 0x00});  // a new aircraft
    put(90, {0x1F});        // valid, visible, render, label, on ground; no contrails
    text(91, "D-AIPA");
    text(101, "Airbus");
    text(141, "A320-214");
    text(181, "Lufthansa");
    text(221, "LH4U");
    text(231, "EDDF");
    text(236, "EGLL");
    put(241, {5, 25});     // contrail spacing and life time (none shown on the ground)
    want[246 + 0] = 255;   // gear down
    want[246 + 1] = 127;   // nose wheel straight
    want[246 + 13] = 255;  // landing lights
    want[246 + 25] = 255;  // propeller angle beyond its range
    Bytes rec(b.begin() + 8, b.end());
    // The position comes from the simulator's conversions: compared as numbers.
    float alt = 0;
    double lat = 0, lon = 0;
    std::memcpy(&alt, &rec[60], 4);
    std::memcpy(&lat, &rec[64], 8);
    std::memcpy(&lon, &rec[72], 8);
    EXPECT_NEAR(lat, 50.0, 1e-6);  // the local frame holds floats
    EXPECT_NEAR(lon, 8.5, 1e-6);
    EXPECT_NEAR(alt, 1000.0, 0.1);
    std::fill(rec.begin() + 60, rec.begin() + 80, 0);
    for (size_t i = 0; i < DET; ++i)
        EXPECT_EQ(rec[i], want[i]) << "byte " << i;
}

TEST_F(RemoteFeedTest, SmallMovesArePositionUpdatesLargeOnesDetailsInNetns)
{
    McPeer peer(GROUP, PORT);
    // Northwards at 0.001 degree per second: about 0.0002 degree per transfer (every 0.2 s).
    double jump = 0.0;
    TestAircraft &ac = Add("A320");
    ac.update = [&](TestAircraft &a) { a.SetLocation(50.0 + 0.001 * host.SimTime() + jump, 8.5, 1000.0); };
    const MPAPlaneID id = ac.GetModeS_id();
    StartSending(peer);
    host.StepFrames(1);
    Drain(peer);  // settings and the first detail

    host.AdvanceTime(0.9);
    std::vector<Dgram> got = Drain(peer);
    std::vector<Dgram> pos = OfType(got, RMT_MSG_AC_POS_UPDATE);
    ASSERT_GE(pos.size(), 3u);
    for (const Dgram &d : pos) {
        int16_t dLat = 0, dLon = 0, dAlt = 0;
        uint16_t dTime = 0;
        std::memcpy(&dLat, &d.bytes[8 + 4], 2);
        std::memcpy(&dLon, &d.bytes[8 + 6], 2);
        std::memcpy(&dAlt, &d.bytes[8 + 8], 2);
        std::memcpy(&dTime, &d.bytes[8 + 10], 2);
        EXPECT_NEAR(dTime, 2000, 250);                // 0.2 s, in frames of 0.02 s
        EXPECT_NEAR(dLat, 10.0 * dTime, 20.0);        // 1e-8 degree per 0.0001 s
        EXPECT_NEAR(dLon, 0, 2);
        EXPECT_NEAR(dAlt, 0, 2);
    }

    // A jump of 0.001 degree: a detail record.
    jump = 0.001;
    host.AdvanceTime(0.2);
    got = Drain(peer);
    EXPECT_EQ(IdsOf(got, RMT_MSG_AC_DETAIL).count(id), 1u);
    EXPECT_EQ(IdsOf(got, RMT_MSG_AC_POS_UPDATE).count(id), 0u);
}

TEST_F(RemoteFeedTest, OnlyChangedAnimationValuesGoAndNoRotationAnglesInNetns)
{
    McPeer peer(GROUP, PORT);
    TestAircraft &ac = Parked("A320");
    const MPAPlaneID id = ac.GetModeS_id();
    StartSending(peer);
    host.StepFrames(1);
    Drain(peer);
    // Frame by frame up to the next transfer, with what it sent.
    auto nextPass = [&] {
        std::vector<Dgram> got;
        for (int f = 0; f < 30; ++f) {
            host.StepFrames(1);
            for (Dgram &d : Drain(peer))
                got.push_back(std::move(d));
            if (IdsOf(got, RMT_MSG_AC_DETAIL).count(id) + IdsOf(got, RMT_MSG_AC_POS_UPDATE).count(id) > 0)
                break;
        }
        return got;
    };
    // Wait for a transfer in which no full update is due for the aircraft.
    std::vector<Dgram> got;
    int passes = 0;
    do {
        got = nextPass();
    } while (IdsOf(got, RMT_MSG_AC_DETAIL).count(id) != 0 && ++passes < 100);

    ac.v[V_CONTROLS_LANDING_LITES_ON] = 1.0f;
    got = nextPass();
    if (IdsOf(got, RMT_MSG_AC_DETAIL).count(id) == 0) {
        EXPECT_EQ(IdsOf(got, RMT_MSG_AC_POS_UPDATE).count(id), 1u);
        const std::vector<Dgram> anim = OfType(got, RMT_MSG_AC_ANIM);
        ASSERT_EQ(anim.size(), 1u);
        EXPECT_EQ(anim[0].bytes.size(), 8u + 6u + 2u);
        EXPECT_EQ(anim[0].AnimPairs(id), (std::vector<std::pair<uint8_t, uint8_t>>{{13, 255}}));
    }

    // Rotation angles alone: no animation record.
    for (size_t i : {size_t(V_ENGINES_ENGINE_ROTATION_ANGLE_DEG), size_t(V_GEAR_TIRE_ROTATION_ANGLE_DEG),
                     size_t(V_ENGINES_PROP_ROTATION_ANGLE_DEG), size_t(V_ENGINES_ENGINE_ROTATION_ANGLE_DEG3)})
        ac.v[i] = 123.0f;
    got = nextPass();
    EXPECT_TRUE(OfType(got, RMT_MSG_AC_ANIM).empty());
    EXPECT_EQ(IdsOf(got, RMT_MSG_AC_POS_UPDATE).count(id) + IdsOf(got, RMT_MSG_AC_DETAIL).count(id), 1u);

    // A NaN: sent when it comes; the same NaN again is no change; with another change it
    // counts as changed.
    ac.v[V_CONTROLS_FLAP_RATIO] = NAN;
    got = nextPass();
    if (IdsOf(got, RMT_MSG_AC_DETAIL).count(id) == 0) {
        EXPECT_EQ(OfType(got, RMT_MSG_AC_ANIM).at(0).AnimPairs(id),
                  (std::vector<std::pair<uint8_t, uint8_t>>{{2, 0}}));
    }
    got = nextPass();
    EXPECT_TRUE(OfType(got, RMT_MSG_AC_ANIM).empty());
    ac.v[V_CONTROLS_LANDING_LITES_ON] = 0.0f;
    got = nextPass();
    if (IdsOf(got, RMT_MSG_AC_DETAIL).count(id) == 0) {
        EXPECT_EQ(OfType(got, RMT_MSG_AC_ANIM).at(0).AnimPairs(id),
                  (std::vector<std::pair<uint8_t, uint8_t>>{{2, 0}, {13, 0}}));
    }
}

TEST_F(RemoteFeedTest, FullUpdatesAreSpreadOverTenGroupsInNetns)
{
    McPeer peer(GROUP, PORT);
    std::vector<MPAPlaneID> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(Parked("A320").GetModeS_id());
    StartSending(peer);
    // Every aircraft starts with a detail record.
    host.StepFrames(1);
    EXPECT_EQ(IdsOf(Drain(peer), RMT_MSG_AC_DETAIL).size(), 25u);

    // Second by second of network time: one group is due in each. Each window of a second
    // starts half-way through one, so it holds one change of the due group.
    while (std::fabs(std::fmod(host.SimTime(), 1.0) - 0.5) > 0.015)
        host.StepFrames(1);
    Drain(peer);
    std::map<MPAPlaneID, int> secondOf;
    for (int s = 0; s < 10; ++s) {
        host.AdvanceTime(1.0);
        const std::multiset<uint32_t> det = IdsOf(Drain(peer), RMT_MSG_AC_DETAIL);
        EXPECT_TRUE(det.size() == 2 || det.size() == 3) << "second " << s << ": " << det.size();
        for (uint32_t id : det) {
            EXPECT_EQ(secondOf.count(id), 0u) << "twice in ten seconds";
            secondOf[id] = s;
        }
    }
    EXPECT_EQ(secondOf.size(), 25u);
    // Groups are given out in turns of ten: the 1st and the 11th aircraft share one.
    for (size_t i = 0; i + 10 < ids.size(); ++i)
        EXPECT_EQ(secondOf[ids[i]], secondOf[ids[i + 10]]) << i;
    EXPECT_NE(secondOf[ids[0]], secondOf[ids[1]]);
}

TEST_F(RemoteFeedTest, RemovedAircraftAndTheLastOneStopTheSenderInNetns)
{
    McPeer peer(GROUP, PORT);
    TestAircraft &a = Parked("A320");
    TestAircraft &b = Parked("B738");
    const MPAPlaneID idB = b.GetModeS_id();
    (void)a;
    StartSending(peer);
    host.StepFrames(2);
    Drain(peer);

    Remove(b);
    host.StepFrames(1);
    std::vector<Dgram> got = Drain(peer);
    EXPECT_EQ(IdsOf(got, RMT_MSG_AC_REMOVE), (std::multiset<uint32_t>{idB}));

    // The last one gone: its remove record, and the sender ends at the next configuration check.
    const MPAPlaneID idA = aircraft.front()->GetModeS_id();
    aircraft.clear();
    host.StepFrames(1);
    got = Drain(peer);
    EXPECT_EQ(IdsOf(got, RMT_MSG_AC_REMOVE), (std::multiset<uint32_t>{idA}));
    // No flight loop without aircraft: the next aircraft's configuration check stops nothing
    // yet; a configuration check without aircraft does.
    glob.UpdateCfgVals();
    host.AdvanceTime(2.1);
    glob.UpdateCfgVals();
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
}

TEST_F(RemoteFeedTest, StoppingWakesTheThreadWithinASecondInNetns)
{
    McPeer peer(GROUP, PORT);
    Parked("A320");
    // Waiting for interest.
    ASSERT_TRUE(FramesUntil([] { return RemoteGetStatus() == REMOTE_SEND_WAITING; }));
    std::this_thread::sleep_for(300ms);
    auto t0 = std::chrono::steady_clock::now();
    gSupportRemote = -1;
    host.AdvanceTime(2.1);  // the configuration check stops it
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

    // Sending, waiting for records.
    gSupportRemote = 1;
    StartSending(peer);
    std::this_thread::sleep_for(300ms);
    t0 = std::chrono::steady_clock::now();
    RemoteCleanup();
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    RemoteInit();

    // A receiver in its long wait for datagrams.
    RemoteRecvStart(RemoteRecorder::Get().Callbacks());
    ASSERT_TRUE(Until([] { return RemoteGetStatus() == REMOTE_RECV_WAITING; }));
    std::this_thread::sleep_for(300ms);
    t0 = std::chrono::steady_clock::now();
    RemoteRecvStop();
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(RemoteFeedTest, SettingsEveryTwentySecondsAndNoRecordsWithoutATransferRateInNetns)
{
    McPeer peer(GROUP, PORT);
    Parked("A320");
    glob.remoteTxfFrequ = 0;
    StartSending(peer);
    host.StepFrames(1);
    std::vector<Dgram> got = Drain(peer);
    EXPECT_EQ(OfType(got, RMT_MSG_SETTINGS).size(), 1u);
    EXPECT_EQ(OfType(got, RMT_MSG_AC_DETAIL).size(), 1u);

    // No further transfer is ever due.
    host.AdvanceTime(3.0);
    got = Drain(peer);
    EXPECT_TRUE(OfType(got, RMT_MSG_AC_DETAIL).empty());
    EXPECT_TRUE(OfType(got, RMT_MSG_AC_POS_UPDATE).empty());
    EXPECT_TRUE(OfType(got, RMT_MSG_SETTINGS).empty());

    // 20 s later on the sender's clock: settings again, once.
    clockOffsetMs += 19'000;
    EXPECT_FALSE(peer.Recv(500));
    clockOffsetMs += 1'100;
    const auto s = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 40u);
    EXPECT_EQ((*s)[0], 0x02);
    EXPECT_FALSE(peer.Recv(500));
}

// ---- receiver, inside a namespace of the test's own

TEST_F(RemoteFeedTest, ReceiverAnnouncesItselfChecksAndHandsOnInNetns)
{
    McPeer peer(GROUP, PORT);
    const RemoteRecvStatsTy before = RemoteGetRecvStats();
    static std::atomic<int> frameStarts{0}, frameEnds{0};
    frameStarts = frameEnds = 0;
    RemoteCBFctTy cb = RemoteRecorder::Get().Callbacks();
    cb.onFrameStart = [](float) { ++frameStarts; };
    cb.onFrameEnd = [] { ++frameEnds; };
    RemoteRecvStart(cb);

    // Its interest beacon.
    auto beacon = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(beacon);
    EXPECT_EQ(*beacon, (Bytes{0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(RemoteGetStatus(), REMOTE_RECV_WAITING);

    // Settings start message processing.
    Bytes settings = rmt::Header(RMT_MSG_SETTINGS, 0);
    const std::string name = "Other/sim";
    settings.insert(settings.end(), name.begin(), name.end());
    settings.resize(40, 0);
    peer.Send(settings);
    ASSERT_TRUE(Until([] { return RemoteGetStatus() == REMOTE_RECEIVING; }));
    EXPECT_TRUE(Contains(Messages("INFO"), "Receiver received data from Other/sim on 127.0.0.1:" +
                                               std::to_string(peer.TxPort()) + ", will start message processing"));

    // Good datagrams of every kind reach the callbacks; bad ones are counted.
    peer.Send(rmt::Records(RMT_MSG_AC_DETAIL, 3, DET, 2, 0x10));
    peer.Send(rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 3, 0x10));
    peer.Send(rmt::Anim({{0x10, {{13, 255}}}}));
    peer.Send(rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1, 0x11));
    peer.Send(Bytes{0x04, 0, 0});                                   // short
    peer.Send(Bytes(9000, 0x03));                                   // longer than the buffer
    Bytes cut = rmt::Records(RMT_MSG_AC_POS_UPDATE, 0, POS, 2, 0x10);
    cut.resize(cut.size() - 5);                                     // a record cut short
    peer.Send(cut);
    peer.Send(rmt::Anim({{0x10, {{99, 1}}}}));                      // an index that is none
    peer.Send(rmt::Records(RMT_MSG_AC_REMOVE, 0, 4, 1, 0x1000000)); // a plane id that is none
    ASSERT_TRUE(Until([&] {
        const RemoteRecvStatsTy s = RemoteGetRecvStats();
        return s.passed - before.passed + s.rejected - before.rejected >= 10;
    }));
    const RemoteRecvStatsTy after = RemoteGetRecvStats();
    EXPECT_EQ(after.passed - before.passed, 5u);
    EXPECT_EQ(after.rejected - before.rejected, 5u);
    const auto calls = RemoteRecorder::Get().Take();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].type, RMT_MSG_SETTINGS);
    EXPECT_EQ(calls[1].type, RMT_MSG_AC_DETAIL);
    EXPECT_EQ(calls[1].bytes.size(), 8 + 2 * DET);
    EXPECT_TRUE(calls[1].local);
    EXPECT_EQ(calls[2].type, RMT_MSG_AC_POS_UPDATE);
    EXPECT_EQ(calls[3].type, RMT_MSG_AC_ANIM);
    EXPECT_EQ(calls[4].type, RMT_MSG_AC_REMOVE);

    // The flight loop's frames reach the remote client; the sender does not start meanwhile.
    Parked("A320");
    host.AdvanceTime(2.5);
    EXPECT_GT(frameStarts.load(), 0);
    EXPECT_EQ(frameStarts.load(), frameEnds.load());
    EXPECT_EQ(RemoteGetStatus(), REMOTE_RECEIVING);

    // After 15 s without a datagram: another beacon.
    Drain(peer);
    clockOffsetMs += 15'500;
    beacon = peer.Recv(ARRIVAL_WAIT_MS);
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->size(), 8u);
    EXPECT_EQ((*beacon)[0], 0x00);

    RemoteRecvStop();
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
}

// ---- giving up, in a process of its own (the count of errors lasts as long as the process)

using RemoteGiveUpTest = RemoteFeedTest;

TEST_F(RemoteGiveUpTest, FiveErrorsEndTheFeedForGood)
{
    glob.remoteMCGroup = "127.0.0.1";  // no group: joining fails
    Parked("A320");
    const std::string kErr = "Exception in multicast handling: setsockopt(IP_ADD_MEMBERSHIP) failed: ";
    auto errors = [&] {
        size_t n = 0;
        for (const std::string &m : Messages("ERROR"))
            n += m.rfind(kErr, 0) == 0 ? 1 : 0;
        return n;
    };
    // Each configuration check starts the sender again while it is wanted.
    ASSERT_TRUE(FramesUntil([&] { return errors() >= 5; }, 20000));
    ASSERT_TRUE(Until([] { return RemoteGetStatus() == REMOTE_OFF; }));
    host.AdvanceTime(10.0);
    EXPECT_EQ(errors(), 5u);
    EXPECT_EQ(Messages("FATAL"), std::vector<std::string>{"Too many errors, I give up on remote functionality!"});
    EXPECT_EQ(RemoteGetStatus(), REMOTE_OFF);
}
