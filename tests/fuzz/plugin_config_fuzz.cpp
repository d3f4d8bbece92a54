// The plugin's configuration file: the store's reader, the settings read from it (UI-link key
// and port, voice key, server-check values) and a save of what was read.

#include "ConfigFile.h"
#include "PluginSettings.h"

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path path = fuzz::Folder() / ConfigFile::PluginFileName;
    fuzz::WriteFile(path, data, size);

    ConfigFile config;
    config.SetDiskSyncForTesting([](int) { return true; });
    config.SetPath(path.string(), true);
    (void)PluginSettings::ReadUiLinkKey(config);
    (void)PluginSettings::ReadUiLinkPort(config);
    (void)PluginSettings::ReadVoiceServerKey(config);
    (void)PluginSettings::ReadServerCheck(config);
    (void)config.GetInt(PluginSettings::General, PluginSettings::MTLVisibilityRange, 50);
    (void)config.GetBool(PluginSettings::General, PluginSettings::AircraftLabel, false);
    (void)config.GetDouble(PluginSettings::Audio, PluginSettings::VolumeCOM1, 50.0);
    // Writing the missing keys saves the file as the plugin does at its start.
    PluginSettings::SeedDefaults(config);
    config.WriteInt(PluginSettings::Audio, PluginSettings::VolumeCOM2, 70);
    config.Save();
    return 0;
}
