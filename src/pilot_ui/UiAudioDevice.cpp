/*
 * Keeps one device entry whose only changeable part is the selected flag; setting the value it
 * already has raises no signal.
 */
#include "UiAudioDevice.h"

UiAudioDevice::UiAudioDevice(const QString &id, const QString &name, bool input, bool output, bool selected,
                             QObject *parent)
    : QObject(parent), m_id(id), m_name(name), m_input(input), m_output(output), m_selected(selected)
{
}

void UiAudioDevice::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    emit selectedChanged();
}
