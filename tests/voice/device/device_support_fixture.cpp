/*
 * Gives the sound device tests their two ends. PipeMicrophone writes a tone into a FIFO, and what
 * the engine transmits of it reaches Pilot::serve(), which decodes and keeps it; calls scheduled
 * in Pilot go the other way, through the engine to a sink whose monitor SinkRecorder records.
 * Whether a tone came through is judged by amplitudeAt() on short timed stretches, which hear()
 * and watchReturn() turn into delays and counts. Background threads fill the rings, so recorder
 * and pilot each guard theirs with a mutex. A test calls startServer() before plugInHeadset(), and
 * TearDown() drops recorder and microphone before the server.
 */
#include "DeviceTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include <malloc.h>

#include <opus.h>

#include "Log.h"

namespace devicetest
{
// A Goertzel filter: the strength of one frequency without a whole Fourier transform. A sine of
// amplitude A over N samples gives a magnitude of A * N / 2, hence the scaling at the end: 480
// samples of 800 Hz at 48000 are 8 whole periods, and amplitude 1000 gives 240000, which comes
// back as 1000. Over a span that is no whole number of periods the result is a little off.
double amplitudeAt(const int16_t *samples, size_t count, double hz, int rate)
{
    // Without samples the division at the end would be by zero.
    if (count == 0)
        return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can leave the power of a near silent span just below zero, which the square root
    // would turn into NaN.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(count);
}

double rmsOf(const std::vector<int16_t> &samples)
{
    return enginetest::rmsOf(samples.data(), samples.size());
}

double decibels(double ratio)
{
    return enginetest::decibels(ratio);
}

// -------------------------------------------------------------------------------------------------
// PipeMicrophone

namespace
{
// The microphone hands over its samples at the clock's pace, as a capture device does, a piece
// ahead. A source reads its FIFO as soon as there is something in it (PulseAudio's) or in cycles
// of its own (PipeWire's graph: tens of milliseconds, at times more than a hundred); what it has
// not taken once the FIFO holds this much is lost, as a device's overrun.
constexpr int kAheadPieces = 1;
// 25 pieces of 10 ms: a source may fall 250 ms behind before it loses voice.
constexpr int kQueuedPieces = 25;
} // namespace

// The pace turns ppm into a factor on elapsed time: 100 ppm gives 1.0001, a device clock that
// makes one piece more in every 10000. The thread starts in the body, when all members are there
// for run() to use.
PipeMicrophone::PipeMicrophone(std::string fifo, int channels, int rate, double ppm)
    : m_fifo(std::move(fifo)), m_channels(channels), m_rate(rate), m_pace(1.0 + ppm / 1e6)
{
    m_thread = std::thread([this] { run(); });
}

// The join is short: run() looks at the flag about once a piece, and its FIFO is opened
// non-blocking, so neither the open nor a write can hold it.
PipeMicrophone::~PipeMicrophone()
{
    m_stop = true;
    m_thread.join();
}

// Heard from the next piece made. The two values are stored one after the other, so a single piece
// may pair the new frequency with the old amplitude; the phase runs on, so the change itself makes
// no jump in the wave.
void PipeMicrophone::setTone(double hz, double amplitude)
{
    m_hz = hz;
    m_amplitude = amplitude;
}

void PipeMicrophone::run()
{
    pthread_setname_np(pthread_self(), "card-reader");
    // A FIFO whose source went away: this thread gets EPIPE, the process no SIGPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    // 10 ms of frames: 480 at 48000.
    const size_t pieceFrames = size_t(m_rate / 100);
    const size_t pieceBytes = pieceFrames * size_t(m_channels) * sizeof(int16_t);
    std::vector<int16_t> piece(pieceFrames * size_t(m_channels));
    double phase = 0.0;
    int fd = -1;
    // Pieces made since the FIFO was opened, against the time it was opened.
    Clock::time_point opened;
    int64_t made = 0;
    auto next = Clock::now();
    while (!m_stop)
    {
        next += Ms(kPieceMs);
        const auto now = Clock::now();
        // After a long hold-up the wake-ups start afresh from now, not one after another for all
        // the time missed. No voice is lost by it, since the number of pieces due is worked out
        // from the time since the FIFO was opened.
        if (next < now - Ms(100))
            next = now;
        std::this_thread::sleep_until(next);
        // A source loaded again has a FIFO of its own (the old one may still be held open by the
        // server, so that writing into it fails only once it is full): write into the one at the path.
        struct stat atPath{}, written{};
        if (fd >= 0 && (stat(m_fifo.c_str(), &atPath) != 0 || fstat(fd, &written) != 0 || atPath.st_ino != written.st_ino ||
                        atPath.st_dev != written.st_dev))
        {
            close(fd);
            fd = -1;
        }
        if (fd < 0)
        {
            // Non-blocking, so that with no reader the open fails at once; a blocking one would
            // wait for a reader and keep the destructor waiting with it.
            fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue; // unplugged, or nobody reads it yet
            opened = Clock::now();
            // Must go back together with the opening time. With 500 pieces still on the count
            // after 5 s, a FIFO opened anew would have 2 due and get nothing for about 5 s.
            made = 0;
        }
        const auto sinceOpened = std::chrono::duration<double>(Clock::now() - opened) * m_pace;
        // The pieces that should have been made by now, including the one under way and the one
        // ahead: 2 right at the opening, 5 after 35 ms (3 + 1 + 1). Counting from the opening
        // keeps late wake-ups from adding up to a drift.
        const int64_t due = int64_t(sinceOpened / Ms(kPieceMs)) + 1 + kAheadPieces;
        for (; made < due; ++made)
        {
            const double hz = m_hz.load();
            const double amplitude = m_amplitude.load();
            for (size_t i = 0; i < pieceFrames; ++i)
            {
                const auto sample = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
                phase += 2.0 * M_PI * hz / m_rate;
                for (int c = 0; c < m_channels; ++c)
                    piece[i * size_t(m_channels) + size_t(c)] = sample;
            }
            // Keeps the phase small, so that the sine stays exact however long the microphone
            // runs.
            phase = std::fmod(phase, 2.0 * M_PI);
            int queued = 0;
            if (ioctl(fd, FIONREAD, &queued) != 0)
                queued = 0;
            // The piece is dropped after the phase has moved on past it, so an overrun is heard as
            // a gap in the tone and not as a tone that comes later. It counts as made and is not
            // tried again.
            if (size_t(queued) + pieceBytes > kQueuedPieces * pieceBytes)
                continue; // overrun: the source does not keep up
            ssize_t put = write(fd, piece.data(), pieceBytes);
            if (put == ssize_t(pieceBytes))
            {
                // Only what went into the FIFO whole is counted, not the pieces dropped.
                m_frames += pieceFrames;
                continue;
            }
            // The pipe itself is full: the piece is lost as in an overrun, and the FIFO stays
            // open.
            if (put < 0 && errno == EAGAIN)
                continue;
            // The source went (or wrote part of a piece, which a pipe never does for so little):
            // open its FIFO again once it is back.
            close(fd);
            // Leaves only the loop over the pieces due; the next wake-up tries to open the path
            // again.
            fd = -1;
            break;
        }
    }
    if (fd >= 0)
        close(fd);
}

// -------------------------------------------------------------------------------------------------
// Pieces and recordings

namespace
{
// Chunk stamps kept at most (the recorder's chunks are about 10 ms); the oldest go first.
constexpr size_t kMaxChunks = 20000;
} // namespace

// The tone must be in every channel, reach the level asked for and make up most of the sound. A
// pure sine of amplitude 1000 has an RMS of 707 and needs only 700 to pass the second test, while
// loud noise that happens to hold some of the frequency fails it.
bool toneIn(const Piece &piece, double hz, double minimumAmplitude, int rate)
{
    if (piece.channels.empty())
        return false;
    for (const std::vector<int16_t> &channel : piece.channels)
    {
        const double amplitude = amplitudeAt(channel.data(), channel.size(), hz, rate);
        // A sine's amplitude is its RMS times the square root of two: the tone is most of it.
        if (amplitude < minimumAmplitude || amplitude < 0.7 * std::sqrt(2.0) * rmsOf(channel))
            return false;
    }
    return true;
}

// Counts samples, not frames: a stereo frame at full scale on both sides counts twice.
size_t clippedIn(const Piece &piece)
{
    size_t count = 0;
    for (const std::vector<int16_t> &channel : piece.channels)
        count += size_t(std::count_if(channel.begin(), channel.end(), [](int16_t s) { return s >= 32767 || s <= -32767; }));
    return count;
}

// The ring holds whole frames: 60 s at 48000 in stereo are 2880000 frames, 5760000 samples. Its
// size is worked out from m_rate and m_channels, so the class must declare those two before
// m_samples. Both are read once, here, and used for each later start().
SinkRecorder::SinkRecorder(SoundServer &server, std::string sink, Ms kept)
    : m_server(server), m_sink(std::move(sink)), m_channels(server.deviceFormat(m_sink).channels),
      m_rate(server.deviceFormat(m_sink).rate), m_samples(size_t(kept.count()) * size_t(m_rate) / 1000 * size_t(m_channels)),
      m_keptFrames(size_t(kept.count()) * size_t(m_rate) / 1000)
{
    m_chunks.reserve(kMaxChunks);
}

SinkRecorder::~SinkRecorder()
{
    stop();
}

// Starts a new parec on the sink's monitor and waits for its first samples. The ring and the frame
// count carry on from an earlier run, so what was recorded before a device went out can still be
// asked for. False when parec does not start, ends, or brings nothing within the limit; in the
// last case it is left running until the next stop().
bool SinkRecorder::start(Ms limit)
{
    // The old reader must be joined before m_reader is assigned again: assigning to a std::thread
    // that still runs ends the program.
    stop();
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count is not reset between runs, so only frames beyond this one show that the new
        // recorder delivers.
        before = m_frames;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_firstChunk.reset();
    }
    Subprocess::Options options;
    // Makes parec talk to the test's own server, not to the one of the desktop.
    options.environment = {"PULSE_SERVER=" + m_server.address()};
    options.pipeStdout = true;
    options.stderrFile = m_server.folder() + "/recorder-" + m_sink + ".log";
    // Asks for the sink's own rate and channel count in 16 bit samples, so that readOutput() can
    // store the bytes as they come and each channel is judged as the sink played it.
    m_recorder = std::make_unique<Subprocess>(
        std::vector<std::string>{"parec", "--device=" + m_sink + ".monitor", "--raw", "--format=s16le",
                                 "--rate=" + std::to_string(m_rate), "--channels=" + std::to_string(m_channels),
                                 "--latency-msec=10", "--no-remix", "--no-remap"},
        options);
    if (!m_recorder->started())
        return false;
    // Cleared before the thread exists; done after, it could wipe out the mark of a reader that
    // ended at once, and the wait below would run to its limit.
    m_readerDone = false;
    m_reader = std::thread([this] { readOutput(); });
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_frames > before)
            {
                m_server.pinRecording(m_recorder->pid(), m_sink + ".monitor");
                return true;
            }
        }
        if (m_readerDone)
            return false;
        std::this_thread::sleep_for(Ms(5));
    }
    return false;
}

// The order matters: killing parec closes its end of the pipe, which ends the reader's read(), so
// the join returns; only then may the Subprocess go, whose descriptor the reader was using. With
// no recorder there is nothing to do, so it can be called again, and the samples recorded stay.
void SinkRecorder::stop()
{
    if (m_recorder)
    {
        m_server.unpinRecording(m_recorder->pid());
        m_recorder->signal(SIGKILL);
    }
    if (m_reader.joinable())
        m_reader.join();
    m_recorder.reset();
}

bool SinkRecorder::running()
{
    return m_recorder && !m_readerDone;
}

// When the first samples since the last start() arrived. Before any have, the latest time there
// is, so that a comparison sees a device that does not render yet.
Clock::time_point SinkRecorder::rendersSince() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstChunk.value_or(Clock::time_point::max());
}

// Runs on the reader thread until parec's output ends. Each chunk is stamped with its arrival and
// the frame count it brought the recording to; pieces() works out the time of any sample from
// these stamps. Ring, count and stamps change under one lock, so a reader of them sees all three
// agree.
void SinkRecorder::readOutput()
{
    const int fd = m_recorder->stdoutFd();
    const size_t frameBytes = size_t(m_channels) * sizeof(int16_t);
    std::vector<uint8_t> pending;
    std::vector<uint8_t> buffer(1 << 16);
    for (;;)
    {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Taken before the lock, so that waiting for a long pieces() does not make the samples
        // look later than they were.
        const auto arrived = Clock::now();
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        // A read can end within a frame: of 4098 bytes in stereo 4096 are taken, and 2 wait in
        // pending for the rest. Without this the channels would swap from there on.
        const size_t whole = pending.size() / frameBytes * frameBytes;
        if (whole == 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto *samples = reinterpret_cast<const int16_t *>(pending.data());
        const size_t frames = whole / frameBytes;
        for (size_t f = 0; f < frames; ++f, ++m_frames)
        {
            std::copy(samples + f * size_t(m_channels), samples + (f + 1) * size_t(m_channels),
                      m_samples.begin() + long((m_frames % m_keptFrames) * size_t(m_channels)));
        }
        // Drops 5000 stamps at once, so the costly shift of the vector comes seldom and it never
        // outgrows what was reserved.
        if (m_chunks.size() == kMaxChunks)
            m_chunks.erase(m_chunks.begin(), m_chunks.begin() + kMaxChunks / 4);
        m_chunks.emplace_back(m_frames, arrived);
        if (!m_firstChunk)
            m_firstChunk = arrived;
        pending.erase(pending.begin(), pending.begin() + long(whole));
    }
    m_readerDone = true;
}

// The pieces whose last sample came within the span, both ends included. They start at multiples
// of the piece length counted from the first frame recorded, so overlapping spans yield the same
// pieces and not shifted ones. Samples the ring has overwritten are left out.
std::vector<Piece> SinkRecorder::pieces(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Piece> out;
    const size_t pieceFrames = size_t(m_rate / 100);
    const uint64_t frames = m_frames;
    const uint64_t oldest = frames > m_keptFrames ? frames - m_keptFrames : 0;
    // The chunks that arrived from a little before the span (a piece's last sample may have come
    // in a chunk that arrived after the span began).
    auto chunk = std::lower_bound(m_chunks.begin(), m_chunks.end(), from - Ms(200),
                                  [](const auto &entry, Clock::time_point t) { return entry.second < t; });
    if (chunk == m_chunks.end())
        return out;
    // The stamp before this chunk holds the number of frames that came ahead of it, which is the
    // index of the chunk's first frame.
    const uint64_t firstFrame = std::max(oldest, chunk == m_chunks.begin() ? uint64_t(0) : (chunk - 1)->first);
    // Rounded up to the next piece boundary: with pieces of 480 frames, a first frame of 1000
    // gives a start of 1440.
    for (uint64_t start = (firstFrame + pieceFrames - 1) / pieceFrames * pieceFrames; start + pieceFrames <= frames;
         start += pieceFrames)
    {
        const uint64_t last = start + pieceFrames - 1;
        // Finds the chunk that brought the piece's last sample. If that is frame 1439 and the
        // chunk ended at a count of 1920, 480 frames follow it, so at 48000 it is dated 10 ms
        // before the chunk arrived.
        while (chunk != m_chunks.end() && chunk->first <= last)
            ++chunk;
        if (chunk == m_chunks.end())
            break;
        // The piece's last sample came with this chunk, as many samples before its end as follow it.
        const auto at = chunk->second - std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(double(chunk->first - 1 - last) / m_rate));
        if (at < from)
            continue;
        if (at > to)
            break;
        out.push_back(pieceFromRing(m_samples, m_keptFrames, m_channels, start, pieceFrames, at));
    }
    return out;
}

// The time returned is that of the piece's last sample, so the tone itself may have begun up to a
// piece earlier.
std::optional<Clock::time_point> SinkRecorder::firstTone(Clock::time_point from, Clock::time_point to, double hz,
                                                         double minimumAmplitude) const
{
    for (const Piece &piece : pieces(from, to))
    {
        if (toneIn(piece, hz, minimumAmplitude, m_rate))
            return piece.at;
    }
    return std::nullopt;
}

// Each piece is 10 ms, so a tone heard all through 1.5 s counts about 150.
int SinkRecorder::toneCount(Clock::time_point from, Clock::time_point to, double hz, double minimumAmplitude) const
{
    int count = 0;
    for (const Piece &piece : pieces(from, to))
        count += toneIn(piece, hz, minimumAmplitude, m_rate) ? 1 : 0;
    return count;
}

std::string Hearing::describe() const
{
    std::ostringstream text;
    text << firstPiecesHeard << " of the first " << std::min(pieces, 100) << " pieces heard on time, " << piecesHeard
         << " of " << pieces << " heard in all, delay " << delayMs << " ms, first heard " << firstHeardMs
         << " ms after the call began";
    return text.str();
}

// Compares what the recorder heard with when the call was said. The delay is taken at the call's
// end, as its beginning may be what was lost. Say a call of 1 s is last heard 1080 ms after its
// start: the delay is 80 ms, its first piece is due at 90 ms, and with a slack of 30 ms any piece
// heard from 60 to 120 ms fills that place. Pass an earlier call's delay to judge this one by it;
// a negative value uses its own.
Hearing hear(const SinkRecorder &recorder, const Call &call, double minimumAmplitude, double expectedDelayMs,
             double slackMs)
{
    Hearing hearing;
    // A datagram carries 100 ms, ten pieces.
    hearing.pieces = int(call.sent.size()) * 10;
    std::vector<Clock::time_point> heard;
    for (const Piece &piece : recorder.pieces(call.start(), call.end() + std::chrono::seconds(2)))
    {
        if (toneIn(piece, call.hz, minimumAmplitude, recorder.rate()))
            heard.push_back(piece.at);
    }
    hearing.piecesHeard = int(heard.size());
    // Nothing heard: the delay and the first time keep their initial values.
    if (heard.empty())
        return hearing;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    hearing.firstHeardMs = ms(heard.front() - call.start());
    // A piece's time is that of its last sample: the last piece said ends 10 ms after it began.
    hearing.delayMs = ms(heard.back() - (call.pieceSaid(hearing.pieces - 1) + Ms(kPieceMs)));
    const double expected = expectedDelayMs >= 0.0 ? expectedDelayMs : hearing.delayMs;
    for (int k = 0; k < std::min(hearing.pieces, 100); ++k)
    {
        const double due = ms(call.pieceSaid(k) + Ms(kPieceMs) - call.start()) + expected;
        // One piece heard can serve several places within the slack, so a hole of a piece or two
        // does not lower this count; piecesHeard shows it.
        const bool onTime = std::any_of(heard.begin(), heard.end(), [&](Clock::time_point at) {
            return std::fabs(ms(at - call.start()) - due) <= slackMs;
        });
        hearing.firstPiecesHeard += onTime ? 1 : 0;
    }
    return hearing;
}

// -------------------------------------------------------------------------------------------------
// Pilot

namespace
{
// Frames of what the pilot transmitted kept at most: five minutes.
constexpr size_t kSentKept = 5 * 60 * 50;
} // namespace

// At 8000, the rate serve() decodes at. A frame that could not be decoded has no samples and so
// gives 0.
double SentFrame::amplitudeAt(double hz) const
{
    return devicetest::amplitudeAt(pcm.data(), samples, hz, 8000);
}

// Nothing runs before start(). The service is built from the keys, so the class must declare
// m_keys before m_service.
Pilot::Pilot(PilotOptions options)
    : m_options(std::move(options)), m_keys(FakeVoice::SigningKeys::generate()),
      m_service(std::make_unique<FakeVoice::FakeVoiceServer>(m_keys)), m_sent(kSentKept)
{
}

// The engine goes first, while the service thread still answers it; the thread is stopped after
// that. Without a start() there is neither, and both steps are skipped.
Pilot::~Pilot()
{
    if (m_voice)
        m_voice->shutdown();
    m_voice.reset();
    m_stop = true;
    if (m_serviceThread.joinable())
        m_serviceThread.join();
}

// The service thread runs before the engine connects, so that the login finds someone answering.
// Radios, frequencies and credentials are set before connect(), which comes last.
void Pilot::start()
{
    AudioOptions options;
    options.keyboard = m_keyboard;
    options.voiceServerKey = m_keys.publicHex();
    options.ts2Port = std::to_string(m_ts2.port());
    options.suspendWhenIdle = m_options.suspendWhenIdle;
    const std::string service = "127.0.0.1:" + std::to_string(m_service->port());
    m_serviceThread = std::thread([this] { serve(); });

    m_startedAt = Clock::now();
    m_voice = std::make_unique<VoiceManager>(options);
    m_voice->initialize(m_options.input, m_options.output, "", m_options.effects, m_options.volume, m_options.volume);
    m_voice->setRXRadio(kSecondRadio, true);
    m_voice->setFrequency(kFirstRadio, Audio::UNICOM_KHZ);
    m_voice->setFrequency(kSecondRadio, 118500);
    m_voice->setCredentials("1234567", "secret-pw", "DLH123");
    if (m_options.ts2)
        m_voice->setTS2(kSecondRadio, "127.0.0.1", "EDDF_TWR");
    m_voice->connect(service);
}

// With TS2 asked for, both connections must be up.
bool Pilot::waitConnected(Ms limit)
{
    return enginetest::waitUntil(
        [&] { return m_voice->audio().isConnectedXELT() && (!m_options.ts2 || m_voice->isConnected()); }, {}, limit);
}

// The level a call should have at the sink. The -50.0 must stay the same as the one startCall()
// puts in its datagrams, or each threshold that tests derive from this is off.
double Pilot::playedLevel(double amplitude) const
{
    return amplitude * Radio::signalVolume(-50.0) * (m_options.volume / 100.0) * 3.0;
}

// Records a call and queues its datagrams 100 ms apart for serve() to send. The builder passed in
// is called here, under m_mutex, so it must not take that lock; the function it returns runs later
// without it. The index returned stays valid, as calls are only ever added. A duration is cut to
// whole datagrams: 250 ms sends 2.
size_t Pilot::schedule(double hz, Ms duration, Ms from,
                       const std::function<std::function<void()>(size_t)> &datagram)
{
    auto record = std::make_shared<Call>();
    record->hz = hz;
    record->duration = duration;
    record->datagrams = size_t(duration.count() / 100);
    const auto first = Clock::now() + from;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(record);
    for (size_t i = 0; i < record->datagrams; ++i)
        m_schedule.emplace(first + Ms(100 * long(i)), Scheduled{datagram(i), m_calls.size() - 1});
    return m_calls.size() - 1;
}

// The whole call is encoded before schedule() takes the time, so encoding does not make it late. A
// call of 1 s is 10 datagrams of 800 samples at 8000, so 50 Opus frames, 5 to a datagram, the last
// datagram marked as the end. The count must be worked out as schedule() does it, or the frames
// would be indexed past their end. Each send function owns a copy of its frames, since the
// originals go on return.
size_t Pilot::startCall(uint16_t radio, Ms duration, double hz, double amplitude, const std::string &sender, Ms from)
{
    const size_t datagrams = size_t(duration.count() / 100);
    enginetest::OpusSender encoder;
    const std::vector<std::vector<uint8_t>> frames = encoder.encode(audiotest::tone(hz, amplitude, datagrams * 800));
    return schedule(hz, duration, from, [&](size_t i) {
        std::vector<std::vector<uint8_t>> group(frames.begin() + long(i * 5), frames.begin() + long(i * 5 + 5));
        const bool last = i + 1 == datagrams;
        return std::function<void()>([this, group, last, radio, sender] {
            m_service->sendRaw(
                m_service->radioRXDatagram(group, last, {FakeVoice::RxEntry{radio, -50.0, 0.0, 0.0}}, sender));
        });
    });
}

// As startCall(), but with plain samples, 800 to a datagram, and no mark on the last one.
size_t Pilot::startTs2Call(uint32_t sender, Ms duration, double hz, double amplitude, Ms from)
{
    const size_t datagrams = size_t(duration.count() / 100);
    const std::vector<int16_t> pcm = audiotest::tone(hz, amplitude, datagrams * 800);
    return schedule(hz, duration, from, [&](size_t i) {
        std::vector<int16_t> piece(pcm.begin() + long(i * 800), pcm.begin() + long(i * 800 + 800));
        return std::function<void()>([this, sender, piece] { m_ts2.sendVoice(sender, piece); });
    });
}

// Waits without a limit until serve() has sent the call's last datagram, so start() must have been
// called. Returns a copy, made under the lock.
Call Pilot::finishCall(size_t call)
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const Call &record = *m_calls.at(call);
            if (record.sent.size() >= record.datagrams)
                return record;
        }
        std::this_thread::sleep_for(Ms(2));
    }
}

// The one thread that both takes in what the engine transmits and sends the scheduled calls, about
// every millisecond. Frames read in the same pass share one time. A single decoder serves them all
// in order, since Opus carries state from frame to frame.
void Pilot::serve()
{
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(8000, 1, &error);
    while (!m_stop)
    {
        m_service->poll();
        const auto now = Clock::now();
        for (const FakeVoice::ClientDatagram &datagram : m_service->received())
        {
            if (datagram.type != enginetest::kRadioTX || !datagram.opened)
                continue;
            for (const std::vector<uint8_t> &frame : enginetest::opusFramesOf(datagram))
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The count only rises; its remainder picks the slot, so the oldest frame is
                // overwritten once the ring is full.
                SentFrame &sent = m_sent[m_sentCount++ % m_sent.size()];
                sent.at = now;
                const int samples = opus_decode(decoder, frame.data(), opus_int32(frame.size()), sent.pcm.data(),
                                                int(enginetest::kFrameSamples), 0);
                // A decoding error is negative and becomes an empty frame, which no search for a
                // tone will match.
                sent.samples = size_t(std::max(samples, 0));
            }
        }
        // What was read goes, so that the service's record does not grow for as long as the test runs.
        m_service->clearReceived();
        for (;;)
        {
            Scheduled due;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_schedule.empty() || m_schedule.begin()->first > Clock::now())
                    break;
                due = std::move(m_schedule.begin()->second);
                m_schedule.erase(m_schedule.begin());
            }
            // The time it really went out, not the one planned, so a delay measured from it leaves
            // out this thread's own lateness. It is recorded only after the send, so finishCall()
            // cannot return ahead of the last datagram.
            const auto at = Clock::now();
            due.send();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls[due.callIndex]->sent.push_back(at);
        }
        std::this_thread::sleep_for(Ms(1));
    }
    opus_decoder_destroy(decoder);
}

// Visits the kept frames from the oldest to the newest. The visitor runs under m_mutex and must
// not call a method that takes it.
void Pilot::forEachSent(Clock::time_point since, const std::function<void(const SentFrame &)> &visit) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t first = m_sentCount > m_sent.size() ? m_sentCount - m_sent.size() : 0;
    for (uint64_t i = first; i < m_sentCount; ++i)
    {
        const SentFrame &frame = m_sent[i % m_sent.size()];
        if (frame.at >= since)
            visit(frame);
    }
}

std::optional<Clock::time_point> Pilot::firstSentTone(Clock::time_point since, double hz, double minimumAmplitude) const
{
    std::optional<Clock::time_point> first;
    forEachSent(since, [&](const SentFrame &frame) {
        if (!first && frame.amplitudeAt(hz) >= minimumAmplitude)
            first = frame.at;
    });
    return first;
}

// How many of the span's windows hold at least one frame with the tone, and how many windows there
// are. What is left over at the end belongs to none: 4400 ms in windows of 500 ms are 8, and a
// frame 4100 ms in is not counted. A frame 1270 ms in marks window 2.
std::pair<int, int> Pilot::sentWindows(Clock::time_point from, Clock::time_point to, double hz,
                                       double minimumAmplitude, Ms width) const
{
    const int windows = int((to - from) / width);
    std::vector<bool> hit(size_t(std::max(windows, 0)), false);
    forEachSent(from, [&](const SentFrame &frame) {
        if (frame.at >= to || frame.amplitudeAt(hz) < minimumAmplitude)
            return;
        const size_t window = size_t((frame.at - from) / width);
        if (window < hit.size())
            hit[window] = true;
    });
    return {int(std::count(hit.begin(), hit.end(), true)), windows};
}

// Adds up the 20 ms frames with the tone wherever they lie in the span, so voice that comes late
// and in lumps still counts in full: 45 frames are 900 ms.
Ms Pilot::sentAudio(Clock::time_point from, Clock::time_point to, double hz, double minimumAmplitude) const
{
    int frames = 0;
    forEachSent(from, [&](const SentFrame &frame) {
        if (frame.at < to && frame.amplitudeAt(hz) >= minimumAmplitude)
            ++frames;
    });
    return Ms(frames * 20);
}

std::string Return::describe() const
{
    auto text = [](double ms) { return ms < 0.0 ? std::string("never") : std::to_string(int(ms)) + " ms"; };
    std::string device;
    if (deviceMs > 0.0)
        device = " (the loudspeaker rendered from " + std::to_string(int(deviceMs)) + " ms on)";
    return "heard " + text(heardMs) + device + ", transmitting " + text(sentMs);
}

// Looks every 50 ms until both directions work or the watch is over; a direction that did not
// return keeps its negative time. If the recorder's first samples come 300 ms after the start and
// the tone at 450 ms, deviceMs is 300 and heardMs 150. Transmitting is counted from the start
// itself. The loudspeaker must already be recording.
Return watchReturn(const Pilot &pilot, const SinkRecorder &loudspeaker, Clock::time_point since, Ms watch)
{
    Return back;
    auto ms = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - since).count(); };
    const auto deadline = since + watch;
    const double heardLevel = 0.3 * pilot.playedLevel(kCallAmplitude);
    while (Clock::now() < deadline && (back.heardMs < 0.0 || back.sentMs < 0.0))
    {
        std::this_thread::sleep_for(Ms(50));
        if (back.heardMs < 0.0)
        {
            if (auto at = loudspeaker.firstTone(since, deadline, kCallHz, heardLevel))
            {
                // Counted from when the loudspeaker could first be heard at all.
                const Clock::time_point renders = std::max(since, loudspeaker.rendersSince());
                back.deviceMs = ms(renders);
                // A tone within the first chunk is dated before that chunk arrived, which would
                // give a negative time and read as never heard.
                back.heardMs = std::max(0.0, ms(*at) - back.deviceMs);
            }
        }
        if (back.sentMs < 0.0)
        {
            if (auto at = pilot.firstSentTone(since, kMicHz, kSentToneLevel))
                back.sentMs = ms(*at);
        }
    }
    return back;
}

// -------------------------------------------------------------------------------------------------
// The fixture

std::string serverName(const ::testing::TestParamInfo<ServerKind> &info)
{
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    return kindName(info.param);
}

// Points this process at the server but does not start it; the test does so with startServer().
// The log goes into the server's folder, one for each test.
void DeviceTest::SetUp()
{
    if (!SoundServer::installed(GetParam()))
        GTEST_SKIP() << kindName(GetParam()) << " is not installed (scripts/setup installs it)";
    m_server = std::make_unique<SoundServer>(GetParam());
    m_server->useForThisProcess();
    m_logPath = m_server->folder() + "/engine.log";
    sLog->SetLogPath(m_logPath);
}

void DeviceTest::TearDown()
{
    // SetUp() skipped the test; GoogleTest still calls this.
    if (!m_server)
        return;
    // The recorder holds a reference to the server and calls it as it stops, so it must go first.
    // The log is turned away from the server's folder before the server goes too.
    m_headset.reset();
    m_mic.reset();
    sLog->SetLogPath("/dev/null");
    m_server.reset();
}

void DeviceTest::startServer()
{
    ASSERT_TRUE(m_server->start()) << "harness: " << m_server->lastError();
}

// The sink is loaded before its recorder is made, since that asks the server for the sink's
// format. The microphone speaks from here on, but the recorder only records once the test calls
// its start(). A failed ASSERT leaves this method alone, not the test: wrap the call in
// ASSERT_NO_FATAL_FAILURE where the test must not go on.
void DeviceTest::plugInHeadset()
{
    ASSERT_TRUE(m_server->loadSink("headset")) << "harness: " << m_server->lastError();
    ASSERT_TRUE(m_server->loadPipeSource("mic")) << "harness: " << m_server->lastError();
    m_mic = std::make_unique<PipeMicrophone>(m_server->fifoPath("mic"), 1, 48000);
    m_mic->setTone(kMicHz, kMicAmplitude);
    m_headset = std::make_unique<SinkRecorder>(*m_server, "headset");
}

std::string DeviceTest::engineLog() const
{
    return fileText(m_logPath);
}

// A file that cannot be opened gives an empty text.
std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the bracketed level out and keeps one space: "12:00 [WRN] gone" becomes "12:00 gone". A
// line without one is returned as it is.
std::string withoutLevel(const std::string &line)
{
    const size_t open = line.find(" [");
    const size_t close = open == std::string::npos ? std::string::npos : line.find("] ", open);
    return close == std::string::npos ? line : line.substr(0, open) + line.substr(close + 1);
}

// Copies frames out of the interleaved ring into one vector per channel, running over the ring's
// end where needed: with 1000 frames kept, a piece from frame 990 goes on at slot 0 after ten. The
// caller holds the ring's lock and makes sure the frames are not overwritten yet.
Piece pieceFromRing(const std::vector<int16_t> &ring, size_t keptFrames, int channels, uint64_t start, size_t frames,
                    Clock::time_point at)
{
    Piece piece;
    piece.at = at;
    piece.channels.assign(size_t(channels), std::vector<int16_t>(frames));
    for (size_t i = 0; i < frames; ++i)
    {
        const size_t from = size_t((start + i) % keptFrames) * size_t(channels);
        for (size_t c = 0; c < size_t(channels); ++c)
            piece.channels[c][i] = ring[from + c];
    }
    return piece;
}

#if !defined(XELT_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define XELT_SANITIZED 1
#endif
#if !defined(XELT_SANITIZED) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test stands in an #if of its own because a compiler without __has_feature could not parse it
// on the same line as the check for it.
#define XELT_SANITIZED 1
#endif
#endif
#ifdef XELT_SANITIZED
// The sanitizers' allocator: the bytes the program holds now.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
#ifdef XELT_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Memory may grow this much before it counts (allocators keep a little more as they go).
constexpr long kHeapMarginKb = 2048;
constexpr long kResidentMarginKb = 4096;

// The sanitizers bring their own allocator, which mallinfo2() knows nothing of. Without them,
// hblkhd adds the large blocks glibc maps singly, which uordblks leaves out.
long heapInUseKb()
{
#ifdef XELT_SANITIZED
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
#endif
}
} // namespace

// Threads and descriptors get no margin: one more is a leak. From 10000 kB of heap, up to 12048
// passes. Resident memory is not judged under a sanitizer, whose own bookkeeping grows it.
bool ProcessUse::flatSince(const ProcessUse &earlier) const
{
    return threads <= earlier.threads && descriptors <= earlier.descriptors &&
           heapKb <= earlier.heapKb + kHeapMarginKb && (kSanitized || residentKb <= earlier.residentKb + kResidentMarginKb);
}

// Gives threads that are ending and memory being freed up to a second, 20 looks 50 ms apart.
// Returns the last measurement whether flat or not; the caller judges it.
ProcessUse ProcessUse::settledSince(const ProcessUse &earlier)
{
    ProcessUse use = now();
    for (int i = 0; i < 20 && !use.flatSince(earlier); ++i)
    {
        std::this_thread::sleep_for(Ms(50));
        use = now();
    }
    return use;
}

ProcessUse ProcessUse::now()
{
    ProcessUse use;
    // Measured first, before the stream and the strings below allocate anything.
    use.heapKb = heapInUseKb();
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Threads:", 0) == 0)
            use.threads = std::atoi(line.c_str() + 8);
        else if (line.rfind("VmRSS:", 0) == 0)
            use.residentKb = std::atol(line.c_str() + 6);
    }
    // The stream on status is still open and is counted in each measurement, so it drops out when
    // two are compared.
    if (DIR *dir = opendir("/proc/self/fd"))
    {
        while (dirent *entry = readdir(dir))
            use.descriptors += entry->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
        use.descriptors -= 1; // the listing's own
    }
    return use;
}

// The thread starts within the initialiser list, so the class must declare m_thread after the
// members run() uses.
StallWatch::StallWatch() : m_thread([this] { run(); }) {}

StallWatch::~StallWatch()
{
    m_stop = true;
    m_thread.join();
}

// Sleeps 2 ms at a time and notes when it woke 10 ms or more too late, a sign that the machine
// held up threads. Woken at 100 and then at 115 ms, it notes a stall from 102 to 115; woken at
// 111, none.
void StallWatch::run()
{
    pthread_setname_np(pthread_self(), "stall-watch");
    constexpr Ms kNap{2};
    constexpr Ms kNoted{10};
    constexpr size_t kKept = 100000;
    auto last = Clock::now();
    while (!m_stop)
    {
        std::this_thread::sleep_for(kNap);
        const auto now = Clock::now();
        if (now - last >= kNap + kNoted)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stalls.size() >= kKept)
                m_stalls.erase(m_stalls.begin(), m_stalls.begin() + long(kKept / 2));
            m_stalls.push_back({last + kNap, now});
        }
        last = now;
    }
}

// A stall that only touches the span counts with its whole length. 0 means that none was noted;
// one still going on is noted only once it ends.
double StallWatch::longestWithin(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    double longest = 0.0;
    for (const Stall &stall : m_stalls)
        if (stall.to >= from && stall.from <= to)
            longest = std::max(longest, std::chrono::duration<double, std::milli>(stall.to - stall.from).count());
    return longest;
}

std::string ProcessUse::describe() const
{
    return std::to_string(threads) + " threads, " + std::to_string(descriptors) + " descriptors, " +
           std::to_string(heapKb) + " kB allocated, " + std::to_string(residentKb) + " kB resident";
}
} // namespace devicetest
