#include "PipeLoudspeaker.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devicetest
{
namespace
{
// The pipe holds as much as a card's own buffer (341 ms of 48 kHz stereo): a server writes a page to
// it whenever it has room for one (PulseAudio's pipe sink), and at times stops for tens of
// milliseconds (as a stream of another program starts). The card plays silence only once the
// server is this far behind.
constexpr int kPipeBytes = 8192;
constexpr Ms kStarvedAfter{20};
constexpr Ms kWake{2};
} // namespace

PipeLoudspeaker::PipeLoudspeaker(std::string fifo, int channels, int rate, double ppm, Ms kept)
    : m_fifo(std::move(fifo)), m_channels(channels), m_rate(rate), m_pace(rate * (1.0 + ppm / 1e6)),
      m_samples(size_t(kept.count()) * size_t(rate) / 1000 * size_t(channels)),
      m_keptFrames(size_t(kept.count()) * size_t(rate) / 1000)
{
    unlink(m_fifo.c_str());
    if (mkfifo(m_fifo.c_str(), 0600) != 0)
    {
        m_error = "mkfifo " + m_fifo + ": " + std::strerror(errno);
        return;
    }
    m_fd = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    m_keeper = m_fd >= 0 ? ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (m_fd < 0 || m_keeper < 0 || fcntl(m_fd, F_SETPIPE_SZ, kPipeBytes) < 0)
    {
        m_error = "opening " + m_fifo + ": " + std::strerror(errno);
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

PipeLoudspeaker::~PipeLoudspeaker()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_fd, m_keeper})
        if (fd >= 0)
            close(fd);
}

void PipeLoudspeaker::keep(const int16_t *samples, size_t frames)
{
    for (size_t i = 0; i < frames; ++i, ++m_frames)
    {
        const size_t at = size_t(m_frames % m_keptFrames) * size_t(m_channels);
        if (samples != nullptr)
            std::copy(samples + i * size_t(m_channels), samples + (i + 1) * size_t(m_channels), m_samples.begin() + long(at));
        else
            std::fill(m_samples.begin() + long(at), m_samples.begin() + long(at) + m_channels, int16_t(0));
    }
}

void PipeLoudspeaker::run()
{
    pthread_setname_np(pthread_self(), "card-reader");
    const size_t frameBytes = size_t(m_channels) * sizeof(int16_t);
    std::vector<int16_t> buffer(size_t(m_rate) * size_t(m_channels)); // a second at most at a time
    size_t partial = 0; // bytes of a frame read but not yet whole
    std::vector<uint8_t> frame(frameBytes);
    while (!m_stop)
    {
        std::this_thread::sleep_for(kWake);
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t due = 0;
        if (m_started)
        {
            const double played = std::chrono::duration<double>(now - *m_started).count() * m_pace;
            due = uint64_t(played) > m_frames ? uint64_t(played) - m_frames : 0;
        }
        else
        {
            due = uint64_t(m_rate / 100); // the first sound starts the card
        }
        due = std::min<uint64_t>(due, uint64_t(m_rate));
        if (due == 0)
            continue;
        // Whole frames only: a piece of one read before is completed first.
        auto *bytes = reinterpret_cast<uint8_t *>(buffer.data());
        size_t have = 0;
        if (partial > 0)
        {
            std::memcpy(bytes, frame.data(), partial);
            have = partial;
        }
        const ssize_t got = read(m_fd, bytes + have, size_t(due) * frameBytes - have);
        if (got > 0)
            have += size_t(got);
        const size_t frames = have / frameBytes;
        partial = have % frameBytes;
        std::memcpy(frame.data(), bytes + frames * frameBytes, partial);
        if (!m_started)
        {
            if (frames == 0)
                continue;
            m_started = now;
        }
        keep(buffer.data(), frames);
        m_framesAt = now;
        // Silence where the server is too far behind to catch up in time.
        const uint64_t behind = due - frames;
        const auto slack = uint64_t(std::chrono::duration<double>(kStarvedAfter).count() * m_pace);
        if (behind > slack)
        {
            keep(nullptr, size_t(behind - slack));
            m_starved += behind - slack;
        }
    }
}

PipeLoudspeaker::Played PipeLoudspeaker::played() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count with the time it was made at: its thread may wake late (a busy machine) just as it
    // is read, and the card's pace is measured from two of these.
    return {m_started ? m_framesAt : Clock::now(), m_frames, m_starved.load()};
}

double PipeLoudspeaker::Played::ppmSince(const Played &earlier, int rate) const
{
    const double seconds = std::chrono::duration<double>(at - earlier.at).count();
    return seconds <= 0.0 ? 0.0 : (double(frames - earlier.frames) / seconds / rate - 1.0) * 1e6;
}

std::vector<Piece> PipeLoudspeaker::pieces(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Piece> out;
    if (!m_started)
        return out;
    const uint64_t pieceFrames = uint64_t(m_rate / 100);
    const uint64_t oldest = m_frames > m_keptFrames ? m_frames - m_keptFrames : 0;
    auto playedAt = [&](uint64_t frame) {
        return *m_started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(frame) / m_pace));
    };
    auto frameAt = [&](Clock::time_point at) {
        const double frame = std::chrono::duration<double>(at - *m_started).count() * m_pace;
        return frame <= 0.0 ? uint64_t(0) : uint64_t(frame);
    };
    uint64_t start = std::max(oldest, frameAt(from));
    start = (start + pieceFrames - 1) / pieceFrames * pieceFrames;
    for (; start + pieceFrames <= m_frames; start += pieceFrames)
    {
        const Clock::time_point at = playedAt(start + pieceFrames);
        if (at > to)
            break;
        out.push_back(pieceFromRing(m_samples, m_keptFrames, m_channels, start, size_t(pieceFrames), at));
    }
    return out;
}
} // namespace devicetest
