// The older release's remote feed, inside a network namespace of the test's own: aircraft details
// go as version 1, without the label bit.

#include "RemoteFeedFixture.h"

using namespace rmtfeed;

namespace {

TEST_F(RemoteFeedTest, DetailsGoAsVersionOneWithoutTheLabelBitInNetns)
{
    McPeer peer(GROUP, PORT);
    TestAircraft &ac = Parked("B738");
    ac.label = "DLH4U";
    ASSERT_TRUE(ac.labelShown);
    ASSERT_TRUE(glob.labelsOn);
    ac.SetOnGrnd(true);
    StartSending(peer);
    host.StepFrames(1);
    const std::vector<Dgram> det = OfType(Drain(peer), RMT_MSG_AC_DETAIL);
    ASSERT_FALSE(det.empty());
    const Bytes &b = det[0].bytes;
    ASSERT_EQ(b.size(), 8 + DET);
    EXPECT_EQ(b[0], 0x13);  // type 3, version 1
    EXPECT_EQ(b[8 + 90], 0x17);  // valid, visible, render, on ground: no label bit, no contrails
    EXPECT_EQ(b[8 + 246 + V_MISC_TOUCH_DOWN], 255);  // weight on wheels
}

}  // namespace
