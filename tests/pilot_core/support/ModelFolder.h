#pragma once

// The plugin's model folder as its install lays it out: Resources/plugins/XELT_CSL below a
// simulator folder, with the reference files, the contrail object and the CSL packages of the
// source tree (XELT_RESOURCES_DIR).

#include <filesystem>
#include <string>

inline void InstallModelFolder(const std::filesystem::path &simulator)
{
    namespace fs = std::filesystem;
    const fs::path folder = simulator / "Resources/plugins/XELT_CSL";
    fs::create_directories(folder);
    for (const auto &entry : fs::directory_iterator(XELT_RESOURCES_DIR))
    {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".txt" || extension == ".png" || extension == ".obj"))
            fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    fs::copy(fs::path(XELT_RESOURCES_DIR) / "Contrail", folder / "Contrail",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto &package : fs::directory_iterator(fs::path(XELT_RESOURCES_DIR) / "csl"))
        if (package.is_directory())
            fs::copy(package.path(), folder / package.path().filename(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}
