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

#include "config/IniFile.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace config {

class UserSettings
{
public:
    UserSettings(std::string organization, std::string application);
    UserSettings(const UserSettings &) = delete;
    UserSettings &operator=(const UserSettings &) = delete;

    std::optional<std::string> value(std::string_view key);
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

private:
    bool edit(std::string_view key, const std::optional<std::string> &value, std::string *error);

    std::string m_organization;
    std::string m_application;
    std::string m_location;
    std::mutex m_mutex;
    IniFile m_file;
    // Device, inode, size and change times of the file last read; all zero when it was absent.
    std::array<std::int64_t, 7> m_signature{};
    bool m_loaded = false;
};

} // namespace config
