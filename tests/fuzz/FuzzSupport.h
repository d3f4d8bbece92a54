#pragma once

// Helpers shared by the fuzz targets: a private temporary folder for targets whose parser reads
// files, and the cutting of one input into several pieces.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fuzz
{
// A folder of the process's own, made on first use and removed at exit; in memory (/dev/shm)
// where there is such a folder, so that the flushes to disk of the file writers cost nothing.
// Every file a target writes lies below it.
inline const std::filesystem::path &Folder()
{
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "xelt_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

inline void WriteFile(const std::filesystem::path &path, const uint8_t *data, size_t size)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

inline void WriteFile(const std::filesystem::path &path, const std::string &text)
{
    WriteFile(path, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Cuts the input into pieces at every occurrence of the separator (which is dropped), so that a
// seed can hold several datagrams or frames as readable text. An input without the separator is
// one piece.
inline std::vector<std::string> Split(const uint8_t *data, size_t size, const std::string &separator)
{
    std::vector<std::string> pieces;
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (;;)
    {
        const size_t at = input.find(separator, start);
        if (at == std::string::npos)
        {
            pieces.push_back(input.substr(start));
            return pieces;
        }
        pieces.push_back(input.substr(start, at - start));
        start = at + separator.size();
    }
}
} // namespace fuzz
