/*
 * A single settings store serves the whole window through instance(), built two ways. On Windows
 * each call opens QSettings for the organization and the application, and syncs after every
 * change. Elsewhere each application gets a config::UserSettings, created on first use and kept
 * for the life of the store, and a failed change leaves its message in m_lastError. In both builds
 * the section and the key are joined into one path.
 */
#include "ui/QtSettingsStore.h"

#ifdef _WIN32
#include <QSettings>
#else
#include "config/UserSettings.h"
#endif

namespace {

std::string keyPath(const std::string &section, const std::string &key)
{
    // An empty section leaves the key at the top level; otherwise "window" and "geometry" become
    // "window/geometry".
    return section.empty() ? key : section + '/' + key;
}

} // namespace

QtSettingsStore::QtSettingsStore() = default;
QtSettingsStore::~QtSettingsStore() = default;

QtSettingsStore &QtSettingsStore::instance()
{
    // A function-local static, built on the first call and shared by every caller after it.
    static QtSettingsStore store;
    return store;
}

#ifdef _WIN32

namespace {

QSettings open(const std::string &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                     QString::fromStdString(application));
}

} // namespace

std::string QtSettingsStore::value(const std::string &application, const std::string &section,
                                   const std::string &key, const std::string &defaultValue)
{
    QSettings store = open(application);
    const QVariant v = store.value(QString::fromStdString(keyPath(section, key)));
    // A missing entry, or one that cannot be read as text, gives back the default.
    if (!v.isValid() || !v.canConvert<QString>())
        return defaultValue;
    return v.toString().toStdString();
}

bool QtSettingsStore::setValue(const std::string &application, const std::string &section,
                               const std::string &key, const std::string &value)
{
    QSettings store = open(application);
    store.setValue(QString::fromStdString(keyPath(section, key)), QString::fromStdString(value));
    // sync() writes now, so status() reflects this change.
    store.sync();
    return store.status() == QSettings::NoError;
}

bool QtSettingsStore::remove(const std::string &application, const std::string &section,
                             const std::string &key)
{
    QSettings store = open(application);
    store.remove(QString::fromStdString(keyPath(section, key)));
    store.sync();
    return store.status() == QSettings::NoError;
}

std::string QtSettingsStore::readFailure(const std::string &)
{
    // The Windows build has no read failure to report and always returns the empty string.
    return {};
}

#else

config::UserSettings &QtSettingsStore::settings(const std::string &application)
{
    // operator[] inserts an empty pointer for an application not seen before; the first call fills
    // it, and later calls reuse the same object.
    auto &slot = m_applications[application];
    if (!slot)
        slot = std::make_unique<config::UserSettings>("TMX27K", application);
    return *slot;
}

std::string QtSettingsStore::value(const std::string &application, const std::string &section,
                                   const std::string &key, const std::string &defaultValue)
{
    // An entry the UserSettings does not hold gives back defaultValue.
    return settings(application).value(keyPath(section, key)).value_or(defaultValue);
}

bool QtSettingsStore::setValue(const std::string &application, const std::string &section,
                               const std::string &key, const std::string &value)
{
    // Saved in one rename of a whole new file, so a crash while saving leaves the previous
    // settings intact; a link to a file that holds no settings is refused, not written through.
    m_lastError.clear();
    return settings(application).setValue(keyPath(section, key), value, &m_lastError);
}

bool QtSettingsStore::remove(const std::string &application, const std::string &section,
                             const std::string &key)
{
    // Cleared first, so that lastError() describes only this call.
    m_lastError.clear();
    return settings(application).remove(keyPath(section, key), &m_lastError);
}

std::string QtSettingsStore::readFailure(const std::string &application)
{
    return settings(application).readFailure();
}

#endif
