#include "ui/QtSettingsStore.h"

#include <QSettings>

namespace {

QSettings open(const std::string &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                     QString::fromStdString(application));
}

QString path(const std::string &section, const std::string &key)
{
    return QString::fromStdString(section.empty() ? key : section + '/' + key);
}

} // namespace

QtSettingsStore &QtSettingsStore::instance()
{
    static QtSettingsStore store;
    return store;
}

std::string QtSettingsStore::value(const std::string &application, const std::string &section,
                                   const std::string &key, const std::string &defaultValue)
{
    QSettings store = open(application);
    const QVariant v = store.value(path(section, key));
    if (!v.isValid() || !v.canConvert<QString>())
        return defaultValue;
    return v.toString().toStdString();
}

bool QtSettingsStore::setValue(const std::string &application, const std::string &section,
                               const std::string &key, const std::string &value)
{
    // QSettings writes the whole file to a temporary and renames it over the old one, so a crash
    // while saving leaves the previous settings intact.
    QSettings store = open(application);
    store.setValue(path(section, key), QString::fromStdString(value));
    store.sync();
    return store.status() == QSettings::NoError;
}

bool QtSettingsStore::remove(const std::string &application, const std::string &section,
                             const std::string &key)
{
    QSettings store = open(application);
    store.remove(path(section, key));
    store.sync();
    return store.status() == QSettings::NoError;
}
