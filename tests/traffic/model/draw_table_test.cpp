// The draw states the interpolation pass publishes: one element per aircraft at a slot fixed when
// the traffic model first knows it, the newest array taken by the reader, the reader's array left
// alone while the writer goes on, and the arrays used again.

#include <gtest/gtest.h>

#include "DrawStateTable.h"
#include "TrafficFixture.h"

#include <atomic>
#include <thread>

using namespace traffic_test;

namespace
{
class DrawTable : public TrafficModelTest
{
};

TEST(DrawStateTableTest, TheReaderKeepsItsArrayWhileTheWriterPublishesAndThenTakesTheNewest)
{
    DrawStateTable table;
    EXPECT_TRUE(table.Acquire().empty()) << "nothing published yet";
    EXPECT_EQ(table.TakeSlot(), 0u);
    EXPECT_EQ(table.TakeSlot(), 1u);

    const auto publish = [&](uint32_t id) {
        DrawStateTable::Buffer &back = table.Back();
        EXPECT_EQ(back.size(), 2u);
        for (const PublishedDrawState &s : back)
            EXPECT_EQ(s.internalId, 0u) << "every element starts unused";
        back[1].internalId = id;
        back[1].latitude = id;
        table.Publish();
    };
    publish(7);
    const DrawStateTable::Buffer *first = &table.Acquire();
    ASSERT_NE(DrawStateTable::Find(*first, 1, 7), nullptr);
    EXPECT_EQ(DrawStateTable::Find(*first, 1, 8), nullptr) << "another aircraft in the slot";
    EXPECT_EQ(DrawStateTable::Find(*first, 0, 7), nullptr);
    EXPECT_EQ(DrawStateTable::Find(*first, 5, 7), nullptr) << "no such slot";

    // Two passes while the reader holds its array: it stays as it was.
    publish(8);
    publish(9);
    EXPECT_EQ((*first)[1].internalId, 7u);
    const DrawStateTable::Buffer &newest = table.Acquire();
    EXPECT_EQ(newest[1].internalId, 9u) << "the newest of the two";
    EXPECT_EQ(&table.Acquire(), &newest) << "nothing new: the same array";

    // A freed slot goes to the next aircraft; the lowest first.
    table.FreeSlot(1);
    table.FreeSlot(0);
    EXPECT_EQ(table.TakeSlot(), 0u);
    EXPECT_EQ(table.TakeSlot(), 1u);
    EXPECT_EQ(table.TakeSlot(), 2u);
    EXPECT_EQ(table.SlotCount(), 3u);
}

TEST(DrawStateTableTest, AReaderOnAnotherThreadAlwaysSeesWholePasses)
{
    DrawStateTable table;
    for (int i = 0; i < 64; ++i)
        table.TakeSlot();
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop)
        {
            const DrawStateTable::Buffer &b = table.Acquire();
            // Every element of one pass carries that pass's number.
            for (const PublishedDrawState &s : b)
                if (s.internalId != b.front().internalId || s.latitude != static_cast<double>(s.internalId))
                    ++torn;
        }
    });
    for (uint32_t pass = 1; pass <= 20000; ++pass)
    {
        DrawStateTable::Buffer &back = table.Back();
        for (PublishedDrawState &s : back)
        {
            s.internalId = pass;
            s.latitude = pass;
        }
        table.Publish();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(DrawTable, EachPassPublishesEveryAircraftAtTheSlotItKeepsAndAFreedSlotIsUsedAgain)
{
    Report a;
    a.callsign = "AAA1";
    Report b;
    b.callsign = "BBB2";
    b.latitude = 50.1;
    Send(a);
    Send(b);
    Advance(MultiPlayerManager::kInterpolationPeriod + 1);
    const auto first = model.GetAircraftByCallsign("AAA1");
    const auto second = model.GetAircraftByCallsign("BBB2");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetDrawTable(), model.GetDrawTable());
    EXPECT_NE(first->GetDrawSlot(), second->GetDrawSlot());
    const DrawStateTable::Buffer &states = model.GetDrawTable()->Acquire();
    ASSERT_EQ(states.size(), 2u);
    const PublishedDrawState *s = DrawStateTable::Find(states, second->GetDrawSlot(), second->GetInternalId());
    ASSERT_NE(s, nullptr) << "published before it is shown, with the reported position";
    EXPECT_DOUBLE_EQ(s->latitude, 50.1);
    EXPECT_EQ(s->squawk, b.squawk);

    // The word shows after the next pass, not before.
    Params("BBB2", 5);
    Advance(Interpolator::kDefaultRenderDelay + 1);
    EXPECT_EQ(second->GetParams(), 5u);
    const auto published = [&] {
        const PublishedDrawState *p =
            DrawStateTable::Find(model.GetDrawTable()->Acquire(), second->GetDrawSlot(), second->GetInternalId());
        return p != nullptr ? p->params : 0u;
    };
    Advance(MultiPlayerManager::kInterpolationPeriod + 1);
    EXPECT_EQ(published(), 5u);

    // Deleted: its slot is free, and the next new aircraft takes it.
    const uint32_t slot = first->GetDrawSlot();
    model.NetPlayerDeleteReceived("AAA1");
    Pump();
    Report c;
    c.callsign = "CCC3";
    Send(c);
    EXPECT_EQ(model.GetAircraftByCallsign("CCC3")->GetDrawSlot(), slot);
    Advance(MultiPlayerManager::kInterpolationPeriod + 1);
    EXPECT_EQ(DrawStateTable::Find(model.GetDrawTable()->Acquire(), slot, first->GetInternalId()), nullptr);
}
} // namespace
