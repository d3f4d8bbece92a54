#pragma once

// A value that moves between a minimum and a maximum over time instead of jumping: the animated
// parts of a network aircraft (gear, flaps, slats, speed brake, reverser) follow their targets at
// a fixed speed, given as the time to travel the whole range.
//
// Times are milliseconds of the process timer (SystemUtility::GetTimerMilliseconds) as doubles.
// Every operation that needs the present time takes it as its last argument; NaN (the default)
// reads the timer, so a caller that handles many values in one frame reads it once and passes it.
//
// Threads: one thread at a time (the simulator's main thread).

#include <cmath>

// b lies strictly within a ± 0.00001.
bool dequal(double a, double b);

class MovingParam
{
public:
    // fullTimeMs: time to move across the whole range; wraps: values wrap from the maximum to the
    // minimum and back (angles). The value starts at the minimum, not moving.
    MovingParam(double fullTimeMs, double maxValue = 1.0, double minValue = 0.0, bool wraps = false);

    // The current value, advanced to now; a move that has ended leaves the value at its target.
    double get(double now = NAN);

    // Moves from the current value to the target at the full speed, starting at start (now when
    // NaN). Nothing when the value is already there or the current move already goes there.
    void moveTo(double target, double start = NAN, double now = NAN);

    // A move from `from` (the current value when NaN) to `to` in the given direction, timed to end
    // at `end` (or, with startEarly, to begin at `start` and take as long as the full speed needs,
    // at most until `end`).
    void moveToBy(double from, bool increase, double to, double start, double end, bool startEarly,
                  double now = NAN);
    // moveToBy in the direction of the shorter way (round the wrap when the values wrap).
    void moveQuickestToBy(double from, double to, double start, double end, bool startEarly, double now = NAN);

    // Sets the value at once and ends any move.
    void SetVal(double value);

    // Now lies between the move's start and end (inclusive).
    bool inMotion(double now = NAN) const;
    // A move is set and its end is not yet past.
    bool isProgrammed(double now = NAN) const;

    double value() const { return m_value; }
    double targetValue() const { return m_targetValue; }
    double startTime() const { return m_startTime; }
    double endTime() const { return m_endTime; }
    bool rising() const { return m_rising; }

private:
    static double Now(double now);
    void EndMove();
    // Brings a wrapping value back into the range.
    double Wrapped(double value) const;

    double m_minValue;
    double m_maxValue;
    double m_rangeSize;
    double m_travelTime;
    bool m_wraps;
    double m_startValue = NAN;
    double m_targetValue = NAN;
    double m_moveDistance = NAN;
    double m_startTime = NAN;
    double m_endTime = NAN;
    bool m_rising = true;
    double m_value;
};
