#include "device/SettingsStore.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

class SystemSettingsStore final : public SettingsStore
{
public:
    QString value(const QString &application, const QString &section, const QString &key,
                  const QString &defaultValue) override
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                        application);
        const QVariant v = store.value(section + QLatin1Char('/') + key);
        if (!v.isValid() || !v.canConvert<QString>())
            return defaultValue;
        return v.toString();
    }

    void setValue(const QString &application, const QString &section, const QString &key,
                  const QString &value) override
    {
        // QSettings writes the whole file to a temporary and renames it over the old one, so a
        // crash while saving leaves the previous settings intact.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                        application);
        store.setValue(section + QLatin1Char('/') + key, value);
        store.sync();
    }
};

} // namespace

SettingsStore &SettingsStore::system()
{
    static SystemSettingsStore store;
    return store;
}

std::optional<int> SettingsStore::index(const QString &application, const QString &section,
                                        const QString &key)
{
    const QString text = value(application, section, key, QString()).trimmed();
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!wholeNumber.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

QString MemorySettingsStore::value(const QString &application, const QString &section,
                                   const QString &key, const QString &defaultValue)
{
    return values.value(application + '/' + section + '/' + key, defaultValue);
}

void MemorySettingsStore::setValue(const QString &application, const QString &section,
                                   const QString &key, const QString &value)
{
    values.insert(application + '/' + section + '/' + key, value);
}
