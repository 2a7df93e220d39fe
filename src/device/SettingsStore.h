#pragma once

// Per-user store of text values addressed by application name, section and key (UTF-8). The
// system store is where the window's QSettings keeps its settings (~/.config/TMX27K/<application>
// .conf on Linux, the registry on Windows), read and written without Qt; an empty section names
// the keys of the [General] group. Tests give the window an in-memory store.

#include <map>
#include <optional>
#include <string>

class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    virtual std::string value(const std::string &application, const std::string &section,
                              const std::string &key, const std::string &defaultValue) = 0;
    // False when the value could not be saved (a folder that cannot be written, a damaged file).
    virtual bool setValue(const std::string &application, const std::string &section,
                          const std::string &key, const std::string &value) = 0;
    virtual bool remove(const std::string &application, const std::string &section,
                        const std::string &key) = 0;
    // Why this thread's last failing setValue or remove failed, with the fix, when the store
    // knows ("<file> is a FIFO (named pipe), not a settings file; remove it ..."); else empty.
    virtual std::string lastError() const { return {}; }
    // Why an application's stored settings cannot be read now, naming the file and the fix (a
    // FIFO or a folder in its place, no permission); empty when they can or when there are none.
    // Look-ups then answer with their defaults.
    virtual std::string readFailure(const std::string &application)
    {
        (void)application;
        return {};
    }

    static SettingsStore &system();
    // Where the system store keeps its files, for messages: the folder as this user's environment
    // makes it ($XDG_CONFIG_HOME/TMX27K, else ~/.config/TMX27K), or the registry key on Windows.
    static std::string systemFolder();
    // For programs that hold their stop signals back: a save of the system store that waits for
    // another program's lock gives up as soon as `check` returns true.
    static void setStopCheck(bool (*check)());

    // A saved list position: the whole number stored under the key, or empty when the key is
    // absent or holds anything else (callers then use their default).
    std::optional<int> index(const std::string &application, const std::string &section,
                             const std::string &key);
};

class MemorySettingsStore : public SettingsStore
{
public:
    std::map<std::string, std::string> values; // "application/section/key" -> value

    std::string value(const std::string &application, const std::string &section,
                      const std::string &key, const std::string &defaultValue) override;
    bool setValue(const std::string &application, const std::string &section,
                  const std::string &key, const std::string &value) override;
    bool remove(const std::string &application, const std::string &section,
                const std::string &key) override;
};
