#include "ToneContinuity.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>

namespace devicetest
{
namespace
{
// A step in phase beyond this (in periods of the tone) is counted: the recordings' own wander from
// piece to piece stays under a hundredth of a period.
constexpr double kPhaseStep = 0.08;
// Pieces at either end of the tone that are not judged.
constexpr long kEdgePieces = 2;

double amplitudeOf(const Piece &piece, double hz, int rate)
{
    const std::vector<int16_t> &samples = piece.channels.front();
    return amplitudeAt(samples.data(), samples.size(), hz, rate);
}

// The tone's phase in a piece: the piece's first channel against a sine that starts with it, under
// a Hann window (so that the tone's mirror image does not leak in where the piece does not hold a
// whole number of its periods).
std::complex<double> phasorOf(const std::vector<int16_t> &samples, double hz, int rate)
{
    std::complex<double> sum = 0.0;
    const double n = double(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double(i) + 0.5) / n);
        sum += window * double(samples[i]) * std::polar(1.0, -2.0 * M_PI * hz * double(i) / rate);
    }
    return sum;
}

// Pieces [from, to): those without the tone, and steps in its phase.
void judgePieces(const std::vector<Piece> &pieces, size_t from, size_t to, double hz, double minimumAmplitude, int rate,
                 Continuity &result)
{
    std::complex<double> last = 0.0;
    bool haveLast = false;
    for (size_t k = from; k < to; ++k)
    {
        // A codec may add other frequencies to the tone (TeamSpeak 2's Speex, at times as much
        // again), which is no gap: only the tone's own level counts.
        if (amplitudeOf(pieces[k], hz, rate) < minimumAmplitude)
        {
            ++result.holes;
            haveLast = false;
            continue;
        }
        const std::complex<double> phasor = phasorOf(pieces[k].channels.front(), hz, rate);
        if (haveLast)
        {
            // From one piece to the next the tone runs on by the piece's length.
            const double ran = 2.0 * M_PI * hz * double(pieces[k].channels.front().size()) / rate;
            const double step = std::arg(phasor * std::conj(last) * std::polar(1.0, -ran)) / (2.0 * M_PI);
            result.phaseSteps += std::fabs(step) > kPhaseStep ? 1 : 0;
        }
        last = phasor;
        haveLast = true;
    }
}

// The first channel of pieces [from, to) in one run of samples.
std::vector<double> samplesOf(const std::vector<Piece> &pieces, size_t from, size_t to)
{
    std::vector<double> samples;
    for (size_t k = from; k < to; ++k)
        samples.insert(samples.end(), pieces[k].channels.front().begin(), pieces[k].channels.front().end());
    return samples;
}

// The tone's envelope about each sample: its level over a period centred there.
std::vector<double> envelopeOf(const std::vector<double> &samples, double hz, int rate)
{
    const long period = std::max(1L, std::lround(rate / hz));
    std::vector<double> squares(samples.size() + 1, 0.0);
    for (size_t i = 0; i < samples.size(); ++i)
        squares[i + 1] = squares[i] + samples[i] * samples[i];
    std::vector<double> envelope(samples.size());
    for (long i = 0; i < long(samples.size()); ++i)
    {
        const long a = std::max(0L, i - period / 2), b = std::min(long(samples.size()), i + period - period / 2);
        envelope[size_t(i)] = std::sqrt(2.0 * (squares[size_t(b)] - squares[size_t(a)]) / double(b - a));
    }
    return envelope;
}

// The median of the tone's level over pieces [from, to).
double levelOf(const std::vector<Piece> &pieces, size_t from, size_t to, double hz, int rate)
{
    std::vector<double> levels;
    for (size_t k = from; k < to; ++k)
        levels.push_back(amplitudeOf(pieces[k], hz, rate));
    if (levels.empty())
        return 0.0;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// The longest stretch of [from, to) below the level given: its length in samples and where it ends.
std::pair<long, size_t> longestBelow(const std::vector<double> &envelope, size_t from, size_t to, double level)
{
    long longest = 0, run = 0;
    size_t end = from;
    for (size_t i = from; i < to && i < envelope.size(); ++i)
    {
        run = envelope[i] < level ? run + 1 : 0;
        if (run > longest)
        {
            longest = run;
            end = i;
        }
    }
    return {longest, end};
}
} // namespace

bool Continuity::whole(double lengthMs) const
{
    return heardMs >= 0.0 && holes == 0 && longestLowMs < BREAK_MS && std::fabs(heardMs - lengthMs) < BREAK_MS;
}

std::string Continuity::describe() const
{
    if (pieces == 0)
        return "not heard";
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << pieces << " pieces, " << holes << " without the tone, at most " << longestLowMs << " ms below half its level";
    if (longestLowMs > 0.0 && heardMs >= 0.0)
        text << " (" << longestLowAtMs << " ms in)";
    text << ", " << phaseSteps << " steps in phase";
    if (heardMs >= 0.0)
        text << ", " << heardMs << " ms long";
    return text.str();
}

Continuity continuityOf(const std::vector<Piece> &pieces, double hz, double minimumAmplitude, int rate)
{
    Continuity result;
    long first = -1, last = -1;
    for (size_t k = 0; k < pieces.size(); ++k)
    {
        if (amplitudeOf(pieces[k], hz, rate) < minimumAmplitude)
            continue;
        if (first < 0)
            first = long(k);
        last = long(k);
    }
    if (first < 0)
        return result;
    result.pieces = int(last - first + 1);
    if (last - first + 1 <= 2 * kEdgePieces)
        return result;
    const auto inside = size_t(first + kEdgePieces), insideEnd = size_t(last + 1 - kEdgePieces);
    judgePieces(pieces, inside, insideEnd, hz, minimumAmplitude, rate, result);

    // Its length to the sample: where its envelope crosses half its level, from a piece before the
    // first to a piece after the last.
    const size_t from = size_t(std::max(0L, first - 1));
    const size_t to = size_t(std::min(long(pieces.size()), last + 2));
    const std::vector<double> samples = samplesOf(pieces, from, to);
    const std::vector<double> envelope = envelopeOf(samples, hz, rate);
    const double half = 0.5 * levelOf(pieces, inside, insideEnd, hz, rate);
    long onset = -1, offset = -1;
    for (long i = 0; i < long(envelope.size()); ++i)
    {
        if (envelope[size_t(i)] >= half)
        {
            if (onset < 0)
                onset = i;
            offset = i;
        }
    }
    if (onset < 0)
        return result;
    result.heardMs = 1000.0 * double(offset - onset + 1) / rate;
    const auto [low, lowEnd] = longestBelow(envelope, size_t(onset), size_t(offset), half);
    result.longestLowMs = 1000.0 * double(low) / rate;
    result.longestLowAtMs = 1000.0 * double(long(lowEnd) - low - onset) / rate;
    const size_t perPiece = pieces[from].channels.front().size();
    const Piece &onsetPiece = pieces[from + size_t(onset) / perPiece];
    const double afterOnset = double(perPiece - 1 - size_t(onset) % perPiece) / rate;
    result.onset = onsetPiece.at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(afterOnset));
    return result;
}

Continuity continuityThroughout(const std::vector<Piece> &pieces, double hz, double minimumAmplitude, int rate)
{
    Continuity result;
    if (pieces.size() <= size_t(2 * kEdgePieces))
        return result;
    result.pieces = int(pieces.size());
    const size_t from = kEdgePieces, to = pieces.size() - kEdgePieces;
    judgePieces(pieces, from, to, hz, minimumAmplitude, rate, result);
    const std::vector<double> samples = samplesOf(pieces, from, to);
    const double half = 0.5 * levelOf(pieces, from, to, hz, rate);
    result.longestLowMs =
        1000.0 * double(longestBelow(envelopeOf(samples, hz, rate), 0, samples.size(), half).first) / rate;
    return result;
}
} // namespace devicetest
