/*
 * Writes the start-up settings that are missing from the configuration file and reads back, with
 * checks, those that the UI link, the voice service and the server check depend on. A reader takes
 * the stored text, tests its form and range, and returns either that value or the built-in one, so
 * callers get a usable value without handling errors. The functions keep no state; seeding first
 * merely means that the readers find the entries present.
 */
#include "PluginSettings.h"

#include "ConfigFile.h"
#include "DefaultKeys.h"
#include "Log.h"
#include "NumberText.h"
#include "Utility.h"

#include <optional>

namespace PluginSettings
{
namespace
{
// Gives the form that ParseModuli reads back: 7, 11, 13 and 17 become "7,11,13,17", with no blanks
// and no comma at the end.
std::string ModuliText(const int (&moduli)[4])
{
    std::string text;
    for (int m : moduli)
    {
        if (!text.empty())
            text += ',';
        text += NumberText::IntToText(m);
    }
    return text;
}

// All or nothing: "7,11,13" has three parts and "7,0,13,17" has a value below 1, so both give no
// result rather than a partly filled array.
std::optional<std::array<int, 4>> ParseModuli(const std::string &text)
{
    std::vector<std::string> parts = StringUtility::ExplodeNoTrim(text, ",");
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> moduli{};
    for (size_t i = 0; i < 4; ++i)
    {
        StringUtility::TrimRight(parts[i]);
        std::optional<int> value = NumberText::TextToInt<int>(parts[i]);
        if (!value || *value < 1 || *value > 65535)
            return std::nullopt;
        moduli[i] = *value;
    }
    return moduli;
}

std::array<int, 4> ToArray(const int (&moduli)[4])
{
    return {moduli[0], moduli[1], moduli[2], moduli[3]};
}

// A setting read as text and checked; the built-in value when missing or invalid.
template <typename Check>
std::string ReadChecked(const ConfigFile &config, const char *section, const char *key, const char *builtIn,
                        Check check)
{
    // A missing key yields the built-in text, which goes through the same check. The warning names
    // the section and key but not the value, since the value may be a secret.
    std::string value = config.GetString(section, key, builtIn);
    if (check(value))
        return value;
    sLog->Warn("Config: %s/%s is not valid; the built-in value is used", section, key);
    return builtIn;
}

int ReadCheckedInt(const ConfigFile &config, const char *section, const char *key, int builtIn, int low, int high)
{
    // Tested first so that a missing key falls back silently, while an entry that is present but
    // empty or malformed is logged.
    if (!config.Exists(section, key))
        return builtIn;
    // Read as text rather than with GetInt, so that text which is no number can be told from a
    // real value. Both limits are included.
    std::optional<int> value = NumberText::TextToInt<int>(config.GetString(section, key, ""));
    if (value && *value >= low && *value <= high)
        return *value;
    sLog->Warn("Config: %s/%s is not valid; the built-in value is used", section, key);
    return builtIn;
}
} // namespace

void SeedDefaults(ConfigFile &config)
{
    config.WriteBoolIfNotExist(General, AircraftLabel, false);
    config.WriteBoolIfNotExist(General, DisplaySimMessage, true);
    config.WriteIntIfNotExist(General, MTLVisibilityRange, 50);
    // Seeded as true, so the fallback of false that PilotCore passes when reading it applies only
    // if the entry is missing.
    config.WriteBoolIfNotExist(Audio, Effects, true);

    config.WriteStringIfNotExist(General, UILinkKey, DefaultKeys::UiLinkKey);
    config.WriteStringIfNotExist(Audio, VoiceServerKey, DefaultKeys::VoiceServerKey);
    config.WriteStringIfNotExist(Network, ServerCheckConstant, DefaultKeys::ServerCheckConstant);
    config.WriteStringIfNotExist(Network, ServerCheckClientModuli, ModuliText(DefaultKeys::ServerCheckClientModuli));
    config.WriteIntIfNotExist(Network, ServerCheckClientMask, DefaultKeys::ServerCheckClientMask);
    config.WriteStringIfNotExist(Network, ServerCheckServerModuli, ModuliText(DefaultKeys::ServerCheckServerModuli));
    config.WriteIntIfNotExist(Network, ServerCheckServerMask, DefaultKeys::ServerCheckServerMask);
    config.WriteIntIfNotExist(Network, ServerCheckTokenBound, DefaultKeys::ServerCheckTokenBound);
}

std::string ReadUiLinkKey(const ConfigFile &config)
{
    return ReadChecked(config, General, UILinkKey, DefaultKeys::UiLinkKey, [](const std::string &key) {
        if (key.size() < 4 || key.size() > 64)
            return false;
        // This also rejects bytes above 127: as signed char they are negative and fail the first
        // test, as unsigned they exceed '~'.
        for (char c : key)
            if (c <= ' ' || c > '~')
                return false;
        return true;
    });
}

uint16_t ReadUiLinkPort(const ConfigFile &config)
{
    // The limits make the cast lossless. An entry of 70000 is logged and gives 4827; the port is
    // not seeded, so normally the file has no entry for it.
    return static_cast<uint16_t>(ReadCheckedInt(config, General, UILinkPort, 4827, 0, 65535));
}

std::string ReadVoiceServerKey(const ConfigFile &config)
{
    return ReadChecked(config, Audio, VoiceServerKey, DefaultKeys::VoiceServerKey, [](const std::string &key) {
        if (key.size() != 64)
            return false;
        // Upper and lower case both pass, and the text is returned as it was written, without a
        // change of case.
        for (char c : key)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        return true;
    });
}

ServerCheck ReadServerCheck(const ConfigFile &config)
{
    ServerCheck check;
    check.constant = ReadChecked(config, Network, ServerCheckConstant, DefaultKeys::ServerCheckConstant,
                                 [](const std::string &text) {
                                     if (text.size() != 20)
                                         return false;
                                     for (char c : text)
                                         if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                               (c >= 'A' && c <= 'Z')))
                                             return false;
                                     return true;
                                 });

    // The list falls back as a whole: one bad number brings in all four built-in values, so stored
    // and built-in moduli are never mixed within a list.
    auto moduli = [&](const char *key, const int (&builtIn)[4]) {
        if (!config.Exists(Network, key))
            return ToArray(builtIn);
        if (auto parsed = ParseModuli(config.GetString(Network, key, "")))
            return *parsed;
        sLog->Warn("Config: %s/%s is not valid; the built-in value is used", Network, key);
        return ToArray(builtIn);
    };
    check.clientModuli = moduli(ServerCheckClientModuli, DefaultKeys::ServerCheckClientModuli);
    check.serverModuli = moduli(ServerCheckServerModuli, DefaultKeys::ServerCheckServerModuli);
    check.clientMask = ReadCheckedInt(config, Network, ServerCheckClientMask, DefaultKeys::ServerCheckClientMask, 0, 31);
    check.serverMask = ReadCheckedInt(config, Network, ServerCheckServerMask, DefaultKeys::ServerCheckServerMask, 0, 31);
    // The upper limit is that of int itself, so a larger number fails in the conversion and gives
    // the built-in bound.
    check.tokenBound = ReadCheckedInt(config, Network, ServerCheckTokenBound, DefaultKeys::ServerCheckTokenBound, 1,
                                      std::numeric_limits<int>::max());
    return check;
}
} // namespace PluginSettings
