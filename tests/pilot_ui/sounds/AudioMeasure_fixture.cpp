/*
 * Synthesises, records and measures 16-bit audio for tests. A private daemon publishes its socket
 * through PULSE_SERVER, which the pactl and parec child processes inherit, so it has to be started
 * before a recording. Recorded bytes become samples that the DFT can measure, while the sine
 * generator supplies samples for the WAVE writer. The process environment is the only state shared
 * between these parts.
 */
#include "AudioMeasure.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <cmath>

namespace AudioMeasure
{
double toneAmplitude(const std::vector<qint16> &samples, double frequency, int sampleRate, size_t first,
                     size_t count)
{
    // A count of 0 means up to the end, and a window that overruns is shortened: with 100 samples,
    // first 80 and count 50, 20 are measured.
    if (count == 0 || first + count > samples.size())
        count = samples.size() > first ? samples.size() - first : 0;
    if (count == 0)
        return 0;
    double re = 0, im = 0;
    const double step = 2.0 * M_PI * frequency / sampleRate;
    for (size_t n = 0; n < count; ++n) {
        re += samples[first + n] * std::cos(step * double(n));
        im -= samples[first + n] * std::sin(step * double(n));
    }
    // Over whole periods a sine of amplitude A sums to A * count / 2, so 2 / count restores A
    // whatever the phase. Windows that cut a period give a slightly different value.
    return 2.0 * std::sqrt(re * re + im * im) / double(count);
}

std::vector<qint16> samplesOf(const QByteArray &bytes)
{
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromUnaligned<qint16>(bytes.constData() + 2 * i);
    return samples;
}

bool pulseAvailable()
{
    QProcess pactl;
    pactl.start("pactl", {"info"});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

PrivatePulseServer::~PrivatePulseServer()
{
    // Runs before the members are destroyed, so the daemon ends while its temporary folder still
    // exists.
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(5000);
    }
}

bool PrivatePulseServer::start()
{
    if (!folder.isValid())
        return false;
    const QString socket = folder.filePath("native");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", folder.path());
    environment.insert("HOME", folder.path());
    environment.remove("PULSE_SERVER");
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -n no default script is loaded, leaving the null sink as the sole sink and thus the
    // default one; the negative idle time keeps the daemon alive without clients.
    daemon.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--use-pid-file=false",
                                "--disable-shm=true", "--load=module-native-protocol-unix socket=" + socket,
                                "--load=module-null-sink sink_name=testsink", "--log-level=error"});
    if (!daemon.waitForStarted(5000))
        return false;
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (daemon.state() == QProcess::NotRunning)
            return false;
        if (pulseAvailable())
            return true;
        // Serves as a 100 ms pause between tries that ends early if the daemon exits.
        daemon.waitForFinished(100);
    }
    return false;
}

bool MonitorRecorder::start()
{
    process.start("parec", {"--device=@DEFAULT_MONITOR@", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                            "--latency-msec=20"});
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer waited;
    waited.start();
    // A started parec may not be recording yet, so wait for its first bytes. They stay buffered
    // and are returned by stop().
    while (process.bytesAvailable() == 0 && waited.elapsed() < 10000)
        process.waitForReadyRead(100);
    return process.bytesAvailable() > 0;
}

std::vector<qint16> MonitorRecorder::stop()
{
    QByteArray bytes = process.readAllStandardOutput();
    process.terminate();
    process.waitForFinished(5000);
    bytes += process.readAllStandardOutput();
    // Clearing the lowest bit drops half a sample cut off by the termination: 4411 bytes become
    // 4410.
    return samplesOf(bytes.left(bytes.size() & ~qsizetype(1)));
}

namespace
{
void put16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}
void put32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}
void putChunk(QByteArray &bytes, const QByteArray &tag, const QByteArray &body)
{
    bytes.append(tag);
    put32(bytes, quint32(body.size()));
    bytes.append(body);
    // The pad byte keeps the next chunk at an even offset and is not counted in the size: a 3-byte
    // body is stored as size 3 plus 4 bytes.
    if (body.size() & 1)
        bytes.append('\0');
}
} // namespace

QByteArray waveFile(int channels, int sampleRate, const std::vector<qint16> &interleaved, bool longFormat,
                    const QList<Chunk> &before, const QList<Chunk> &after)
{
    QByteArray format;
    put16(format, 1);
    put16(format, quint16(channels));
    put32(format, quint32(sampleRate));
    // Bytes per second: 44100 Hz stereo gives 176400.
    put32(format, quint32(sampleRate * channels * 2));
    put16(format, quint16(channels * 2));
    put16(format, 16);
    if (longFormat)
        put16(format, 0);
    QByteArray data;
    for (qint16 sample : interleaved)
        put16(data, quint16(sample));

    QByteArray body("WAVE");
    putChunk(body, "fmt ", format);
    for (const Chunk &chunk : before)
        putChunk(body, chunk.tag, chunk.body);
    putChunk(body, "data", data);
    for (const Chunk &chunk : after)
        putChunk(body, chunk.tag, chunk.body);
    QByteArray file("RIFF");
    // The size counts from "WAVE" on, so it is 8 less than the file's length.
    put32(file, quint32(body.size()));
    return file + body;
}

std::vector<qint16> sine(double frequency, double seconds, int sampleRate, int channels, double amplitude)
{
    // A fractional last frame is dropped; each frame then holds the same value once per channel.
    const size_t frames = size_t(seconds * sampleRate);
    std::vector<qint16> samples;
    samples.reserve(frames * size_t(channels));
    for (size_t k = 0; k < frames; ++k) {
        const auto value = qint16(amplitude * std::sin(2.0 * M_PI * frequency * double(k) / sampleRate));
        for (int c = 0; c < channels; ++c)
            samples.push_back(value);
    }
    return samples;
}
} // namespace AudioMeasure
