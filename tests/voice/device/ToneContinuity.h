#pragma once

#include <string>
#include <vector>

#include "DeviceTestSupport.h"

// Whether a tone that was said without a break was heard without one of BREAK_MS or more: every
// 10 ms piece of it there, nowhere within it a stretch of BREAK_MS below half its level (a gap, or
// voice that went missing), and its length, taken at half its level at either end to the sample,
// within BREAK_MS of what a whole one is heard as (a cut, or a gap too short to fall below half the
// level of a stretch). A step in its phase from piece to piece shows a break of any length (unless
// the tone's period divides it); they are counted, not judged: a sound server's own glitch of a
// few milliseconds makes one too.
namespace devicetest
{
constexpr double BREAK_MS = 8.0;

struct Continuity
{
    int pieces = 0;              // from the first piece with the tone to the last
    int holes = 0;               // pieces between those two without it
    double longestLowMs = 0.0;   // the longest stretch within it below half its level
    double longestLowAtMs = 0.0; // where that began, after the tone's onset
    int phaseSteps = 0;          // pieces whose phase does not run on from the piece before
    double heardMs = -1.0;       // the tone's length as heard (-1: not heard)
    Clock::time_point onset{};   // when the tone began at the device
    // No piece without the tone, no stretch of BREAK_MS below half its level, and a length within
    // BREAK_MS of the length given.
    bool whole(double lengthMs) const;
    std::string describe() const;
};

// A tone of the frequency and at least the level given, through pieces that follow on one
// another without a sample missing (a recording's). The first and the last two pieces with the
// tone are its edges (a codec's onset and end, the sound server's resampling): their pieces are
// not judged.
Continuity continuityOf(const std::vector<Piece> &pieces, double hz, double minimumAmplitude, int rate);

// A tone heard all through a span (a plain player's, on all the time): its breaks within the span,
// the first and last two pieces left out.
Continuity continuityThroughout(const std::vector<Piece> &pieces, double hz, double minimumAmplitude, int rate);
} // namespace devicetest
