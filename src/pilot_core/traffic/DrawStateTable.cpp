#include "DrawStateTable.h"

#include <algorithm>
#include <functional>

uint32_t DrawStateTable::TakeSlot()
{
    if (m_freeSlots.empty())
        return m_slotCount++;
    std::pop_heap(m_freeSlots.begin(), m_freeSlots.end(), std::greater<>());
    const uint32_t slot = m_freeSlots.back();
    m_freeSlots.pop_back();
    return slot;
}

void DrawStateTable::FreeSlot(uint32_t slot)
{
    if (slot >= m_slotCount)
        return;
    m_freeSlots.push_back(slot);
    std::push_heap(m_freeSlots.begin(), m_freeSlots.end(), std::greater<>());
}

DrawStateTable::Buffer &DrawStateTable::Back()
{
    Buffer &buffer = m_buffers[m_back];
    // Same size as before in steady state: no allocation, one pass over the array.
    buffer.assign(m_slotCount, PublishedDrawState{});
    return buffer;
}

void DrawStateTable::Publish()
{
    // The filled array becomes the middle one; the old middle one (published earlier and not
    // taken by the reader, or already given back by it) is the next to fill.
    const uint32_t previous = m_middle.exchange(m_back | kFresh, std::memory_order_acq_rel);
    m_back = previous & ~kFresh;
}

const DrawStateTable::Buffer &DrawStateTable::Acquire()
{
    if ((m_middle.load(std::memory_order_relaxed) & kFresh) != 0)
    {
        // Takes the newest array and leaves the one read so far for the writer.
        const uint32_t newest = m_middle.exchange(m_front, std::memory_order_acq_rel);
        m_front = newest & ~kFresh;
    }
    return m_buffers[m_front];
}
