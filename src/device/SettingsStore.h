#pragma once

// Per-user store of text values addressed by application name, section and key. The system store
// is QSettings in the platform's native format (registry on Windows, ~/.config on Linux) under the
// organization "TMX27K"; tests give the window an in-memory store.

#include <QMap>
#include <QString>
#include <optional>

class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    virtual QString value(const QString &application, const QString &section, const QString &key,
                          const QString &defaultValue) = 0;
    virtual void setValue(const QString &application, const QString &section, const QString &key,
                          const QString &value) = 0;

    static SettingsStore &system();

    // A saved list position: the whole number stored under the key, or empty when the key is
    // absent or holds anything else (callers then use their default).
    std::optional<int> index(const QString &application, const QString &section,
                             const QString &key);
};

class MemorySettingsStore : public SettingsStore
{
public:
    QMap<QString, QString> values; // "application/section/key" -> value

    QString value(const QString &application, const QString &section, const QString &key,
                  const QString &defaultValue) override;
    void setValue(const QString &application, const QString &section, const QString &key,
                  const QString &value) override;
};
