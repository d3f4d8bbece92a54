#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A small INI-style store: named sections of key=value pairs, loaded from and saved to one text
// file. Section and key names are kept upper-case, so every lookup ignores case; values keep
// their case. Every member takes the store's mutex, so the store can be shared by threads.
//
// Values that would change the file's structure (a line break or a bracket) or would not come
// back the same after a reload (an "=", blanks at either end) are refused with a logged line, as
// are names that could not be read back. Values are never logged.
//
// A save writes a temporary file beside the file (owner-only), flushes it to disk and renames it
// over the file (the target of a symbolic link), so a failed or cut-short save leaves the old file
// whole; a copy left behind by a process killed during a save is removed when the next one takes
// the path (SetPath). The disk work runs outside the store's lock, and a save requested while
// another thread is writing is handed to that thread: no thread waits for another thread's disk
// flush.
class ConfigFile
{
public:
    // The plugin's file, in the simulator's executable directory.
    static constexpr const char *PluginFileName = "XELT_Pilot_Client.conf";
    // A file larger than this is not read (and so never overwritten).
    static constexpr size_t MaxFileSize = 1024 * 1024;

    ConfigFile() = default;
    // Saves (under the usual conditions), then empties the store.
    virtual ~ConfigFile();
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;

    // Saves to the previous path, empties the store, loads the new path, then stores the
    // saving-enabled flag.
    void SetPath(const std::string &path, bool savingEnabled);
    // Empties the store and reads the file. False when the file cannot be read; the loaded flag
    // then keeps its value (an oversized file clears it).
    bool Load();
    // Writes the whole file when it was loaded, saving is enabled and something changed. False
    // only when this thread wrote and the write failed (logged); a save handed to the thread that
    // is writing counts as done.
    bool Save();
    bool Flush() { return Save(); }
    void Cleanup();

    std::string Get(const std::string &section, const std::string &key, const std::string &defaultValue) const;
    std::string GetString(const std::string &section, const std::string &key, const std::string &defaultValue) const
    {
        return Get(section, key, defaultValue);
    }
    // Decimal, leading blanks skipped and anything after the digits ignored; a value that is
    // not a number or does not fit gives the default.
    int GetInt(const std::string &section, const std::string &key, int defaultValue) const;
    bool GetBool(const std::string &section, const std::string &key, bool defaultValue) const;
    double GetDouble(const std::string &section, const std::string &key, double defaultValue) const;

    // Writers mark the store changed but do not save; callers Flush afterwards. False when the
    // value or a name was refused.
    bool Write(const std::string &section, const std::string &key, const std::string &value);
    bool WriteString(const std::string &section, const std::string &key, const std::string &value)
    {
        return Write(section, key, value);
    }
    bool WriteInt(const std::string &section, const std::string &key, int value);
    bool WriteBool(const std::string &section, const std::string &key, bool value);
    bool WriteDouble(const std::string &section, const std::string &key, double value);

    // Only when the section or the key is missing: writes it and saves at once. True when written.
    bool WriteIfNotExist(const std::string &section, const std::string &key, const std::string &value);
    bool WriteStringIfNotExist(const std::string &section, const std::string &key, const std::string &value)
    {
        return WriteIfNotExist(section, key, value);
    }
    bool WriteIntIfNotExist(const std::string &section, const std::string &key, int value);
    bool WriteBoolIfNotExist(const std::string &section, const std::string &key, bool value);
    bool WriteDoubleIfNotExist(const std::string &section, const std::string &key, double value);

    bool Exists(const std::string &section, const std::string &key) const;
    bool IsLoaded() const;
    bool IsChanged() const;
    std::string GetPath() const;

    // Replaces the flush of a saved file's bytes to disk (fsync), for tests.
    void SetDiskSyncForTesting(std::function<bool(int fd)> sync);

private:
    using Section = std::map<std::string, std::string>;

    bool LoadLocked();
    // Queues the store's text for saving when a save is due. True when the caller is to write the
    // queued texts itself (no other thread is writing).
    bool QueueSaveLocked();
    // Writes queued texts until none is left (m_mutex not held); the result of the last one.
    bool WriteQueued();
    // Waits until no thread is writing (lock on m_mutex held).
    void WaitForWriter(std::unique_lock<std::mutex> &lock);
    bool WriteLocked(const std::string &section, const std::string &key, const std::string &value);
    bool ExistsLocked(const std::string &section, const std::string &key) const;
    const std::string *FindLocked(const std::string &section, const std::string &key) const;

    std::map<std::string, Section> m_sections;
    bool m_loaded = false;
    bool m_savingEnabled = false;
    bool m_changed = false;
    std::string m_path;
    mutable std::mutex m_mutex;

    // Texts waiting to be written, at most one per path, oldest first; a thread is writing them.
    std::vector<std::pair<std::string, std::string>> m_queuedSaves;
    bool m_writing = false;
    std::condition_variable m_writerDone;
    std::function<bool(int fd)> m_diskSync;
};
