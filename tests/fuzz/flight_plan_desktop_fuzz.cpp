// The desktop program's reader of the flight plan the plugin passes on (the "$FP" record as
// UTF-8 text), and every text the flight-plan screen makes of it.

#include "FlightPlanModel.h"

#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FlightPlanModel model;
    model.onFlightPlanReceived(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    if (!model.isValid())
        __builtin_trap(); // every received record makes a plan
    (void)model.aircraft();
    (void)model.plannedAltitude();
    (void)model.departureAirport();
    (void)model.destinationAirport();
    (void)model.alternateAirport();
    (void)model.secondAlternateAirport();
    (void)model.route();
    (void)model.statusText();
    (void)model.formattedFP();
    (void)model.aircraftType();
    (void)model.flightRules();
    (void)model.formattedAltitude();
    return 0;
}
