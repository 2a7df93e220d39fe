#pragma once

// The window's settings under the organization "TMX27K", where QSettings keeps them in its native
// format (registry on Windows, ~/.config on Linux): the same entries that the programs without Qt
// read and write. On POSIX systems they are read and written through src/config, the code the
// command line and the virtual module use, so the window has the same guards: a FIFO, a device
// or a folder in the file's place is refused without blocking and named, and a file that a link
// points at whose lines are not settings is never written.

#include "device/SettingsStore.h"

#include <map>
#include <memory>
#include <string>

namespace config {
class UserSettings;
}

class QtSettingsStore final : public SettingsStore
{
public:
    QtSettingsStore();
    ~QtSettingsStore() override;

    std::string value(const std::string &application, const std::string &section,
                      const std::string &key, const std::string &defaultValue) override;
    bool setValue(const std::string &application, const std::string &section,
                  const std::string &key, const std::string &value) override;
    bool remove(const std::string &application, const std::string &section,
                const std::string &key) override;
    std::string lastError() const override { return m_lastError; }
    std::string readFailure(const std::string &application) override;

    static QtSettingsStore &instance();

private:
#ifndef _WIN32
    config::UserSettings &settings(const std::string &application);
    std::map<std::string, std::unique_ptr<config::UserSettings>> m_applications;
#endif
    std::string m_lastError;
};
