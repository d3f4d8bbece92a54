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
// Datagrams lost within a transmission are told to the caller, whose decoder runs its loss
// concealment for them before it decodes the next one: a decoder that went straight on from the
// datagram before the gap would predict from a state the sender's encoder no longer has (loud
// bursts, up to clipping). After more than a few lost in a row the decoder starts afresh instead.
// Where each sender counts its own datagrams, the jump of its count tells the loss. Where one count
// runs over every sender a listener hears (it only orders a sender's datagrams), its timing does:
// a sender sends a datagram every period, so one that comes nearly a period later than the
// earliest its sender's recent datagrams allow follows a lost one.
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
        Ahead,  // further ahead of the sender's count than the time since its last datagram allows
    };

    // What the datagrams' counter counts.
    enum class Counting
    {
        // Each sender's own datagrams, one by one: a jump within a transmission is a loss, and a
        // count further ahead than the time since the sender's last datagram allows is not the
        // sender's (it is dropped, and his datagrams go on playing).
        PerSender,
        // Every datagram to the listener, whoever sent it: it orders a sender's datagrams and says
        // nothing of a loss, which the sender's timing tells instead.
        Shared,
    };

    struct Arrival
    {
        Verdict verdict = Verdict::Late;
        // On Play: the sender's decoder, reset when the datagram starts a new transmission.
        Decoder *decoder = nullptr;
        // On Play: the sender's datagrams lost just before this one, which the decoder conceals
        // before it decodes this one (at most MaxConcealed: after more it was reset).
        unsigned lost = 0;
    };

    // A sender sends one datagram a period (both protocols carry 100 ms of voice in each).
    static constexpr std::chrono::milliseconds Period{100};
    // Datagrams lost in a row that a decoder conceals; after more (over 300 ms of voice missing)
    // it starts afresh.
    static constexpr unsigned MaxConcealed = 3;
    // Shared counting: a datagram this much later than the earliest its sender's timing allows
    // follows a lost one. Jitter of up to about this much never counts as a loss.
    static constexpr std::chrono::milliseconds LossLateness{90};
    // Datagrams whose arrival times make up a sender's timing.
    static constexpr size_t TimingDatagrams = 16;
    // Per-sender counting: how far the count may run ahead of one a period since the sender's last
    // datagram (datagrams that come bunched after a delay, a few lost among them).
    static constexpr int64_t AheadSlack = 1 + MaxConcealed;

    // capacity: senders kept at most (the one heard longest ago makes room); sequenceBits: width
    // of the datagrams' counter (16 or 32), compared modulo its range; pause: the silence after
    // which a sender's next datagram starts a new transmission; counting: what the counter counts.
    VoiceSenders(size_t capacity, unsigned sequenceBits, std::chrono::milliseconds pause,
                 Counting counting = Counting::Shared)
        : m_capacity(std::max<size_t>(capacity, 1)), m_sequenceBits(sequenceBits), m_pause(pause),
          m_counting(counting)
    {
    }

    // A datagram of a sender: its counter, a mark that tells it from other datagrams with the
    // same counter (a hash of its payload), whether it ends the transmission, and when it came.
    Arrival arrive(uint64_t sender, uint32_t sequence, uint64_t mark, bool last, TimePoint now)
    {
        Arrival result;
        Sender *s = find(sender);
        if (s != nullptr)
        {
            const auto sinceLast = now - s->lastArrival;
            const bool withinTransmission = sinceLast <= m_pause;
            if (withinTransmission && std::find(s->recent.begin(), s->recent.end(), Mark{sequence, mark, true}) !=
                                          s->recent.end())
            {
                result.verdict = Verdict::Repeat;
                return result;
            }
            // A counter that went back after a pause is a sender that started counting again.
            if (withinTransmission && distance(s->newest, sequence) < 0)
            {
                result.verdict = Verdict::Late;
                return result;
            }
            if (s->ended || !withinTransmission)
            {
                startTransmission(*s, sequence, now);
            }
            else if (m_counting == Counting::PerSender)
            {
                const int64_t ahead = distance(s->newest, sequence);
                if (ahead > AheadSlack + std::chrono::duration_cast<std::chrono::milliseconds>(sinceLast) / Period)
                {
                    result.verdict = Verdict::Ahead;
                    return result;
                }
                result.lost = ahead > 1 ? unsigned(ahead - 1) : 0;
            }
            else
            {
                result.lost = lostByTiming(*s, now);
            }
        }
        else
        {
            s = make(sender);
            startTransmission(*s, sequence, now);
        }
        if (result.lost > MaxConcealed)
        {
            s->decoder.reset();
            startTiming(*s, now);
            result.lost = 0;
        }
        if (distance(s->newest, sequence) > 0)
            s->newest = sequence;
        s->recent[s->nextRecent] = Mark{sequence, mark, true};
        s->nextRecent = (s->nextRecent + 1) % s->recent.size();
        s->lastArrival = now;
        s->ended = last;
        result.verdict = Verdict::Play;
        result.decoder = &s->decoder;
        return result;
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
        // Shared counting: the periods of the transmission so far, lost datagrams included, and for
        // the latest datagrams when each came less the periods before it (the earliest of them is
        // when the transmission's datagrams come on a quick path).
        int64_t periods = 0;
        std::array<TimePoint, TimingDatagrams> origins{};
        size_t originCount = 0;
        size_t nextOrigin = 0;
    };

    // Signed distance from a to b, modulo the counter's range.
    int64_t distance(uint32_t a, uint32_t b) const
    {
        const uint64_t range = uint64_t(1) << m_sequenceBits;
        const uint64_t forward = (uint64_t(b) - uint64_t(a)) & (range - 1);
        return forward < range / 2 ? int64_t(forward) : int64_t(forward) - int64_t(range);
    }

    void startTransmission(Sender &s, uint32_t sequence, TimePoint now)
    {
        s.decoder.reset();
        s.recent.fill(Mark{});
        s.nextRecent = 0;
        s.newest = sequence;
        s.ended = false;
        startTiming(s, now);
    }

    void startTiming(Sender &s, TimePoint now)
    {
        s.periods = 0;
        s.originCount = 0;
        s.nextOrigin = 0;
        noteOrigin(s, now);
    }

    void noteOrigin(Sender &s, TimePoint now)
    {
        s.origins[s.nextOrigin] = now - s.periods * Period;
        s.nextOrigin = (s.nextOrigin + 1) % s.origins.size();
        s.originCount = std::min(s.originCount + 1, s.origins.size());
    }

    // The datagrams lost before this one, from how late it comes for the next period of the
    // sender's timing.
    unsigned lostByTiming(Sender &s, TimePoint now)
    {
        ++s.periods;
        const TimePoint origin = *std::min_element(s.origins.begin(), s.origins.begin() + long(s.originCount));
        const auto lateness = now - (origin + s.periods * Period);
        int64_t lost = 0;
        if (lateness >= LossLateness)
            lost = std::min<int64_t>(1 + (lateness - LossLateness) / Period, MaxConcealed + 1);
        s.periods += lost;
        noteOrigin(s, now);
        return unsigned(lost);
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
    const Counting m_counting;
    std::vector<std::unique_ptr<Sender>> m_senders;
};
