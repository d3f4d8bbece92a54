/*
 * Formats an audio device as one line of text and reduces its rate text to a bounded decimal.
 */
#include "AudioDevice.h"

#include "NumberText.h"

std::string AudioDevice::toString() const
{
    std::string text = id + " (" + name + ")";
    if (input)
        text += " input";
    if (output)
        text += " output";
    text += " ";
    text += rate;
    return text;
}

std::string AudioDevice::cleanRate() const
{
    std::optional<long long> value = NumberText::TextToInt<long long>(rate);
    // "48000" is kept, while "96000" and "4000" both give the fallback.
    if (value && *value >= 4001 && *value <= 49999)
        return NumberText::IntToText(*value);
    return "44000";
}
