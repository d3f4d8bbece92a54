#pragma once

#include <array>
#include <cstdint>
#include <string>

class ConfigFile;

// Sections and keys of the plugin's configuration file, the start-up seeding, and checked
// readers for the settings that hold keys (a bad value there falls back to the built-in one).
namespace PluginSettings
{
inline constexpr const char *General = "General";
inline constexpr const char *Audio = "Audio";
inline constexpr const char *Network = "Network";

// [General]
inline constexpr const char *AircraftLabel = "AircraftLabel";               // bool, false
inline constexpr const char *DisplaySimMessage = "DisplaySimMessage";       // bool, false
inline constexpr const char *DisplayMessageWindow = "DisplayMessageWindow"; // bool, true
inline constexpr const char *MTLVisibilityRange = "MTLVisibilityRange";     // int nm, 50
inline constexpr const char *UILinkKey = "UILinkKey";                       // text
inline constexpr const char *UILinkPort = "UILinkPort";                     // int 0..65535, 4827
// [Audio]
inline constexpr const char *Effects = "Effects";       // bool, false
inline constexpr const char *Input = "Input";           // text, empty
inline constexpr const char *Output = "Output";         // text, empty
inline constexpr const char *PTT = "PTT";               // text, empty
inline constexpr const char *VolumeCOM1 = "VolumeCOM1"; // int percent, 50
inline constexpr const char *VolumeCOM2 = "VolumeCOM2"; // int percent, 50
inline constexpr const char *VoiceServerKey = "VoiceServerKey"; // 64 hexadecimal characters
// [Network]
inline constexpr const char *ServerCheckConstant = "ServerCheckConstant";         // 20 letters or digits
inline constexpr const char *ServerCheckClientModuli = "ServerCheckClientModuli"; // "a,b,c,d"
inline constexpr const char *ServerCheckClientMask = "ServerCheckClientMask";     // 0..31
inline constexpr const char *ServerCheckServerModuli = "ServerCheckServerModuli";
inline constexpr const char *ServerCheckServerMask = "ServerCheckServerMask";
inline constexpr const char *ServerCheckTokenBound = "ServerCheckTokenBound"; // 1 or more

// Writes the keys that must be in the file when they are missing (each saved at once):
// AircraftLabel = 0, DisplaySimMessage = 1, MTLVisibilityRange = 50, Effects = 1, and the key
// settings with their built-in values.
void SeedDefaults(ConfigFile &config);

// The UI-link key: 4 to 64 printable characters without blanks.
std::string ReadUiLinkKey(const ConfigFile &config);

// The UI-link server's TCP port: 4827 unless set (0 lets the system pick one).
uint16_t ReadUiLinkPort(const ConfigFile &config);

// The voice service's public signing key: 64 hexadecimal characters.
std::string ReadVoiceServerKey(const ConfigFile &config);

// The values of the network server check (see DefaultKeys.h for how they are used).
struct ServerCheck
{
    std::string constant;             // 20 letters or digits
    std::array<int, 4> clientModuli;  // each 1..65535
    int clientMask;                   // 0..31, so every shift stays below 32
    std::array<int, 4> serverModuli;
    int serverMask;
    int tokenBound;                   // 1 or more
};
// Each value checked on its own; an invalid one is logged (without its text) and replaced by
// its built-in value.
ServerCheck ReadServerCheck(const ConfigFile &config);
} // namespace PluginSettings
