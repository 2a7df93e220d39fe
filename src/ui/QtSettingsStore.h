#pragma once

// The window's settings through QSettings in the platform's native format (registry on Windows,
// ~/.config on Linux) under the organization "TMX27K": the same entries that the programs without
// Qt read and write through SettingsStore::system().

#include "device/SettingsStore.h"

class QtSettingsStore final : public SettingsStore
{
public:
    std::string value(const std::string &application, const std::string &section,
                      const std::string &key, const std::string &defaultValue) override;
    bool setValue(const std::string &application, const std::string &section,
                  const std::string &key, const std::string &value) override;
    bool remove(const std::string &application, const std::string &section,
                const std::string &key) override;

    static QtSettingsStore &instance();
};
