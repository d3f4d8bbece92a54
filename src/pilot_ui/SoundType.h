#pragma once

#include <QObject>

// The program's sound slots, 0 to 23: what the back end asks the sound service to play (through
// the main view model's requestPlaySound). Slots 13, 14, 17 and 21 are the TCAS "monitor vertical
// speed" alerts of the alert codes named in them; they share one recording.
namespace SoundTypes
{
Q_NAMESPACE

enum SoundType : int
{
    Connected = 0,
    Disconnected = 1,
    FrequencyMessage = 2,
    FrequencyMessageToMe = 3,
    PrivateMessage = 4,
    Wallop = 5,
    ForceAct = 6,
    Broadcast = 7,
    Error = 8,
    SelcalBuzzer = 9,
    TcasClearOfConflict = 10,
    TcasClimb = 11,
    TcasDescend = 12,
    TcasMonitorVerticalSpeed6 = 13,
    TcasMonitorVerticalSpeed7 = 14,
    TcasIncreaseClimb = 15,
    TcasIncreaseDescent = 16,
    TcasMonitorVerticalSpeed12 = 17,
    TcasClimbNow = 18,
    TcasDescendNow = 19,
    TcasTraffic = 20,
    TcasMonitorVerticalSpeed13 = 21,
    TcasCrossingDescend = 22,
    TcasCrossingClimb = 23,
};
Q_ENUM_NS(SoundType)

inline constexpr int SoundTypeCount = 24;
} // namespace SoundTypes

using SoundType = SoundTypes::SoundType;
