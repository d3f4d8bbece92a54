#pragma once

// The traffic model's draw states as the simulator's main thread reads them every frame: one
// contiguous array with one element per aircraft, at a slot the aircraft gets when the traffic
// model first knows it and keeps for its life (a slot of a removed aircraft is used again by a
// later one).
//
// The traffic worker fills a whole array once per interpolation pass and publishes it with one
// atomic exchange; the main thread takes the newest published array once per frame and reads it
// without a lock. Three arrays take turns (the one being filled, the newest published, the one
// being read), so nothing is allocated once they have grown to the number of slots.
//
// Threads: TakeSlot, FreeSlot, Back and Publish on the traffic worker (or whoever drives the model
// in its place); Acquire on one reading thread (the simulator's main thread).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PlaneParams.h"

// One aircraft's values for drawing one frame: plain numbers, cheap to copy.
struct PublishedDrawState
{
    double latitude = 0.0;  // degrees
    double longitude = 0.0; // degrees
    double altitude = 0.0;  // feet
    double pitch = 0.0;     // degrees
    double bank = 0.0;      // degrees
    double heading = 0.0;   // degrees
    PlaneParams params = 0;
    int32_t squawk = 0;
    uint32_t internalId = 0; // the aircraft in the slot; 0 for a slot nobody holds
    uint8_t onGround = 0;
    bool transponderOn = false;
};

class DrawStateTable
{
public:
    using Buffer = std::vector<PublishedDrawState>;

    DrawStateTable() = default;
    DrawStateTable(const DrawStateTable &) = delete;
    DrawStateTable &operator=(const DrawStateTable &) = delete;

    // --- writer --------------------------------------------------------------------------------
    // A free slot (the lowest freed one, else a new one).
    uint32_t TakeSlot();
    void FreeSlot(uint32_t slot);
    size_t SlotCount() const { return m_slotCount; }

    // The array to fill for this pass: SlotCount elements, every one unused (internalId 0).
    Buffer &Back();
    // Makes the filled array the newest one (one atomic exchange).
    void Publish();

    // --- reader (one thread) ---------------------------------------------------------------------
    // The newest published array (empty before the first); it stays unchanged until this thread's
    // next Acquire.
    const Buffer &Acquire();
    // The aircraft's state in the array, or null when the array has none for it yet.
    static const PublishedDrawState *Find(const Buffer &buffer, uint32_t slot, uint32_t internalId)
    {
        if (slot >= buffer.size() || internalId == 0)
            return nullptr;
        const PublishedDrawState &state = buffer[slot];
        return state.internalId == internalId ? &state : nullptr;
    }

private:
    static constexpr uint32_t kFresh = 4; // with the index of the middle array: not yet read

    Buffer m_buffers[3];
    std::atomic<uint32_t> m_middle{1}; // index of the newest published (or spare) array, kFresh
    uint32_t m_back = 0;               // writer's array
    uint32_t m_front = 2;              // reader's array

    std::vector<uint32_t> m_freeSlots; // writer only; kept as a min-heap
    uint32_t m_slotCount = 0;
};
