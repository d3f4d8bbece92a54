#pragma once

// One position sample of an aircraft: where it is, its attitude, whether it stands on the ground
// and three millisecond time stamps of the process timer (SystemUtility::GetTimerMilliseconds,
// 32 bits, arithmetic modulo 2^32).

#include <cstdint>

// The seven quantities the interpolator moves, in index order.
enum enExParam
{
    exLatitude = 0,
    exLongitude = 1,
    exAltitude = 2,
    exPitch = 3,
    exBank = 4,
    exHeading = 5,
    exExtraValue = 6,
};

constexpr int kExParamCount = 7;

class PlanePosition
{
public:
    double latitude = 0.0;   // degrees, north positive
    double longitude = 0.0;  // degrees, east positive
    double altitude = 0.0;   // feet
    double pitch = 0.0;      // degrees
    double bank = 0.0;       // degrees
    double heading = 0.0;    // degrees
    double extraValue = 0.0; // carried like the altitude; 0 in every sample we create
    double spareValue = 0.0; // copied and checked, never computed; always 0
    uint8_t onGround = 0;    // 1 on the ground
    uint32_t timestamp = 0;  // ms: when the sample is to be shown
    uint32_t spareTime = 0;  // ms; always 0
    uint32_t receivedTime = 0; // ms: when the sample was received

    // All values 0 except the time stamp, which is the current process time.
    PlanePosition();
    PlanePosition(const PlanePosition &) = default;
    PlanePosition &operator=(const PlanePosition &) = default;

    // Field-wise sum or difference of latitude, longitude, altitude, pitch, bank, heading and the
    // three time stamps; the heading is then brought into (0, 360] by one step each way.
    // extraValue, spareValue and onGround keep their values.
    PlanePosition &operator+=(const PlanePosition &other);
    PlanePosition &operator-=(const PlanePosition &other);
    // The same into a new sample that takes extraValue, spareValue and onGround from the left.
    PlanePosition operator+(const PlanePosition &other) const;
    PlanePosition operator-(const PlanePosition &other) const;

    // Scale latitude, longitude, altitude, pitch, bank and heading (no heading wrap) and the time
    // stamps (through a double, truncated, modulo 2^32).
    PlanePosition &operator*=(double factor);
    PlanePosition &operator/=(double factor);
    PlanePosition operator*(double factor) const;
    PlanePosition operator/(double factor) const;

    // The sample itself.
    PlanePosition &operator*() { return *this; }
    const PlanePosition &operator*() const { return *this; }

    // One of the seven interpolated quantities by index (0 for an index outside 0..6).
    double Get(int param) const;
    void Set(int param, double value);

    // True when all eight doubles are finite.
    bool IsFinite() const;
};
