#pragma once

// The per-user settings of one application, where Qt's QSettings keeps them in its native format,
// so that programs without Qt share them with the window:
//   Linux:   $XDG_CONFIG_HOME (or ~/.config) + /<organization>/<application>.conf, an INI file
//   Windows: the registry key HKEY_CURRENT_USER\Software\<organization>\<application>
// Keys are named as QSettings names them ("Group/Key"); values are UTF-8 text.
//
// On Linux the file is read once and read again only when it changed on disk (one stat() per
// look-up), so a program that looks up many keys does not parse the file for each. Writing holds
// QSettings' lock file, changes only the key written, and replaces the file in one rename, so a
// crash while saving leaves the previous settings whole.
//
// A settings file is opened without blocking and read only when it is a regular file: a FIFO or
// a device put in its place (or linked there) is refused instead of hanging the program. A file
// holding lines that are neither sections, keys nor comments is read but never written: it is
// not a settings file. A symbolic link to a settings file is followed, and kept, when saving.

#include "config/IniFile.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

class UserSettings
{
public:
    UserSettings(std::string organization, std::string application);
    UserSettings(const UserSettings &) = delete;
    UserSettings &operator=(const UserSettings &) = delete;

    std::optional<std::string> value(std::string_view key);
    // The values of many keys from one look at the file (value() looks once per key).
    std::vector<std::optional<std::string>> values(const std::vector<std::string> &keys);
    // Why the settings cannot be read now ("<file> cannot be read: Permission denied; ..."), as a
    // sentence with the fix; empty when they can, or when there is no file at all. value() then
    // answers as if the file were empty, as QSettings does.
    std::string readFailure();
    // Why a file that can be read holds no settings ("<file> line 3 (root:x:0:0...) is neither a
    // section, a key nor a comment: ..."), for settings whose foreign lines must not pass as an
    // empty store (the port map); empty when every line is a section, a key or a comment.
    std::string foreignContent();
    // On failure, `error` (if given) says what went wrong and what to do about it.
    bool setValue(std::string_view key, std::string_view value, std::string *error = nullptr)
    {
        return edit(key, std::string(value), error);
    }
    bool remove(std::string_view key, std::string *error = nullptr)
    {
        return edit(key, std::nullopt, error);
    }

    // The file (or registry key) these settings live in, for messages.
    const std::string &location() const { return m_location; }

    // The settings file of an application on Linux (empty on Windows).
    static std::string filePath(std::string_view organization, std::string_view application);

    // For programs that hold their stop signals back (the virtual module reads them from a
    // signalfd): called every few milliseconds while a save waits for another program's lock;
    // when it returns true the save gives up at once, and its error says it was stopped.
    static void setStopCheck(bool (*check)());

private:
    bool edit(std::string_view key, const std::optional<std::string> &value, std::string *error);
    void reload();

    std::string m_organization;
    std::string m_application;
    std::string m_location;
    std::mutex m_mutex;
    IniFile m_file;
    // Device, inode, size and change times of the file last read; all zero when it was absent.
    std::array<std::int64_t, 7> m_signature{};
    bool m_loaded = false;
    std::string m_readFailure; // of the last read; read again at every look-up while set
};

} // namespace config
