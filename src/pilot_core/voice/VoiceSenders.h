#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// The senders a protocol hears, each with a decoder of its own and the order of its datagrams.
// A sender's decoder starts afresh with each of its transmissions (after one marked last, or
// after a pause), so that nothing of one transmission carries into the next and two senders never
// share a predictive state. A datagram that repeats one already taken, or that is older than one
// already taken within the same transmission, is not to be played: its successor is already on
// its way to the speaker.
//
// Decoder: default-constructible, with reset() to its starting state. Not thread-safe: the owner
// calls it under its own lock.
template <typename Decoder>
class VoiceSenders
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Verdict
    {
        Play,   // decode with the decoder given
        Repeat, // the same datagram again
        Late,   // older than one of the sender's already taken
    };

    // capacity: senders kept at most (the one heard longest ago makes room); sequenceBits: width
    // of the datagrams' counter (16 or 32), compared modulo its range; pause: the silence after
    // which a sender's next datagram starts a new transmission.
    VoiceSenders(size_t capacity, unsigned sequenceBits, std::chrono::milliseconds pause)
        : m_capacity(std::max<size_t>(capacity, 1)), m_sequenceBits(sequenceBits), m_pause(pause)
    {
    }

    // A datagram of a sender: its counter, a mark that tells it from other datagrams with the
    // same counter (a hash of its payload), whether it ends the transmission, and when it came.
    // On Play, decoder points at the sender's decoder, reset when the datagram starts a new
    // transmission.
    Verdict arrive(uint64_t sender, uint32_t sequence, uint64_t mark, bool last, TimePoint now, Decoder *&decoder)
    {
        decoder = nullptr;
        Sender *s = find(sender);
        if (s != nullptr)
        {
            const bool withinTransmission = now - s->lastArrival <= m_pause;
            if (withinTransmission && std::find(s->recent.begin(), s->recent.end(), Mark{sequence, mark, true}) !=
                                          s->recent.end())
                return Verdict::Repeat;
            // A counter that went back after a pause is a sender that started counting again.
            if (withinTransmission && distance(s->newest, sequence) < 0)
                return Verdict::Late;
            if (s->ended || !withinTransmission)
                startTransmission(*s, sequence);
        }
        else
        {
            s = make(sender);
            startTransmission(*s, sequence);
        }
        if (distance(s->newest, sequence) > 0)
            s->newest = sequence;
        s->recent[s->nextRecent] = Mark{sequence, mark, true};
        s->nextRecent = (s->nextRecent + 1) % s->recent.size();
        s->lastArrival = now;
        s->ended = last;
        decoder = &s->decoder;
        return Verdict::Play;
    }

    // Forgets every sender (a new session numbers its datagrams afresh).
    void clear() { m_senders.clear(); }
    size_t size() const { return m_senders.size(); }

private:
    struct Mark
    {
        uint32_t sequence = 0;
        uint64_t payload = 0;
        bool used = false;
        bool operator==(const Mark &other) const = default;
    };
    struct Sender
    {
        uint64_t id = 0;
        Decoder decoder;
        TimePoint lastArrival{};
        uint32_t newest = 0;
        bool ended = false;
        std::array<Mark, 16> recent{};
        size_t nextRecent = 0;
    };

    // Signed distance from a to b, modulo the counter's range.
    int64_t distance(uint32_t a, uint32_t b) const
    {
        const uint64_t range = uint64_t(1) << m_sequenceBits;
        const uint64_t forward = (uint64_t(b) - uint64_t(a)) & (range - 1);
        return forward < range / 2 ? int64_t(forward) : int64_t(forward) - int64_t(range);
    }

    void startTransmission(Sender &s, uint32_t sequence)
    {
        s.decoder.reset();
        s.recent.fill(Mark{});
        s.nextRecent = 0;
        s.newest = sequence;
        s.ended = false;
    }

    Sender *find(uint64_t id)
    {
        for (const std::unique_ptr<Sender> &s : m_senders)
            if (s->id == id)
                return s.get();
        return nullptr;
    }

    Sender *make(uint64_t id)
    {
        if (m_senders.size() >= m_capacity)
        {
            auto oldest = std::min_element(m_senders.begin(), m_senders.end(),
                                           [](const auto &a, const auto &b) { return a->lastArrival < b->lastArrival; });
            m_senders.erase(oldest);
        }
        m_senders.push_back(std::make_unique<Sender>());
        m_senders.back()->id = id;
        return m_senders.back().get();
    }

    const size_t m_capacity;
    const unsigned m_sequenceBits;
    const std::chrono::milliseconds m_pause;
    std::vector<std::unique_ptr<Sender>> m_senders;
};
