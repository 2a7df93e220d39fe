/*
 * Backs the settings store with one config::UserSettings object per application name. Each object
 * is created on first use under a mutex and kept for the life of the process. Section and key are
 * joined into one "section/key" path, or the key alone for the [General] group. Save and removal
 * failures are written to a thread-local message, so lastError reports only the calling thread's
 * last failure. The in-memory store keeps a flat map whose saves always succeed, and index reads
 * any store's value as a whole number.
 */
#include "device/SettingsStore.h"

#include "cliutil/Unicode.h"
#include "config/UserSettings.h"

#include <climits>
#include <memory>
#include <mutex>

namespace {

class SystemSettingsStore final : public SettingsStore
{
public:
    std::string value(const std::string &application, const std::string &section,
                      const std::string &key, const std::string &defaultValue) override
    {
        // A key without a value answers defaultValue.
        return settings(application).value(path(section, key)).value_or(defaultValue);
    }

    bool setValue(const std::string &application, const std::string &section,
                  const std::string &key, const std::string &value) override
    {
        // Saved in one rename of a whole new file, so a crash while saving leaves the previous
        // settings intact.
        return settings(application).setValue(path(section, key), value, &t_lastError);
    }

    bool remove(const std::string &application, const std::string &section,
                const std::string &key) override
    {
        return settings(application).remove(path(section, key), &t_lastError);
    }

    // Static thread_local, so there is one message per thread, shared by every store object used
    // on that thread.
    std::string lastError() const override { return t_lastError; }

    std::string readFailure(const std::string &application) override
    {
        return settings(application).readFailure();
    }

private:
    static std::string path(const std::string &section, const std::string &key)
    {
        // Section "Port" and key "Baud" give "Port/Baud"; an empty section gives "Baud".
        return section.empty() ? key : section + '/' + key;
    }

    config::UserSettings &settings(const std::string &application)
    {
        // The lock covers only finding or creating the object; the returned reference is used
        // after the lock is released.
        const std::lock_guard lock(m_mutex);
        auto &slot = m_applications[application];
        if (!slot)
            slot = std::make_unique<config::UserSettings>("TMX27K", application);
        return *slot;
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<config::UserSettings>> m_applications;
    static thread_local std::string t_lastError;
};

thread_local std::string SystemSettingsStore::t_lastError;

} // namespace

std::string SettingsStore::systemFolder()
{
    const std::string file = config::UserSettings::filePath("TMX27K", "tmx27k");
    if (file.empty())
        return "HKEY_CURRENT_USER\\Software\\TMX27K";
    // Keeps the text before the last '/', dropping the file name; an empty path gives the Windows
    // registry key.
    return file.substr(0, file.rfind('/'));
}

SettingsStore &SettingsStore::system()
{
    static SystemSettingsStore store;
    return store;
}

void SettingsStore::setStopCheck(bool (*check)())
{
    config::UserSettings::setStopCheck(check);
}

std::optional<int> SettingsStore::index(const std::string &application, const std::string &section,
                                        const std::string &key)
{
    const std::string stored = value(application, section, key, std::string());
    // As the window's QString::toInt reads it: blanks around and a sign allowed, nothing else,
    // and nothing past an int.
    const auto number = cliutil::parseWhole(stored);
    // Numbers past the int range are refused rather than cut, so "3000000000" gives empty.
    if (!number || *number < INT_MIN || *number > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::string MemorySettingsStore::value(const std::string &application, const std::string &section,
                                       const std::string &key, const std::string &defaultValue)
{
    // Keys join all three parts, so an empty section gives "app//key", which differs from the
    // system store's path.
    const auto it = values.find(application + '/' + section + '/' + key);
    return it == values.end() ? defaultValue : it->second;
}

bool MemorySettingsStore::setValue(const std::string &application, const std::string &section,
                                   const std::string &key, const std::string &value)
{
    // Overwrites any earlier value and always reports success.
    values[application + '/' + section + '/' + key] = value;
    return true;
}

bool MemorySettingsStore::remove(const std::string &application, const std::string &section,
                                 const std::string &key)
{
    values.erase(application + '/' + section + '/' + key);
    return true;
}
