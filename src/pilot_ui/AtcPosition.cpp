/*
 * Copies one ATC list record into properties, turning UTF-8 text into strings and the user id into
 * decimal text, and signals later changes of frequency, ATIS frequency and distance.
 */
#include "AtcPosition.h"

#include <climits>

int AtcPosition::toInt(uint32_t value)
{
    // Compared as unsigned, before the cast: 3000000000 gives 2147483647 rather than a negative
    // number.
    return value > uint32_t(INT_MAX) ? INT_MAX : int(value);
}

AtcPosition::AtcPosition(const SATCListEntry &entry, QObject *parent)
    : QObject(parent),
      m_callsign(QString::fromUtf8(entry.callsign)),
      m_frequency(toInt(entry.frequency)),
      m_realName(QString::fromUtf8(entry.controllerName)),
      m_userId(QString::number(entry.userId)),
      m_rating(entry.rating),
      m_distance(toInt(entry.distance))
{
}

void AtcPosition::setFrequency(int frequency)
{
    if (m_frequency == frequency)
        return;
    m_frequency = frequency;
    emit frequencyChanged();
}

void AtcPosition::setAtisFrequency(int frequency)
{
    if (m_atisFrequency == frequency)
        return;
    m_atisFrequency = frequency;
    emit atisFrequencyChanged();
}

void AtcPosition::setDistance(int distance)
{
    if (m_distance == distance)
        return;
    m_distance = distance;
    emit distanceChanged();
}
