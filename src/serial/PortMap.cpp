#include "serial/PortMap.h"

#include <QHash>
#include <QSettings>

namespace PortMap {

namespace {

QString key(int port)
{
    return QStringLiteral("Ports/COM%1").arg(port);
}

QHash<int, QString> &processEntries()
{
    static QHash<int, QString> entries;
    return entries;
}

} // namespace

QString defaultDevicePath(int port)
{
    if (port >= 1 && port <= 16)
        return QStringLiteral("/dev/ttyUSB%1").arg(port - 1);
    if (port >= 17 && port <= 32)
        return QStringLiteral("/dev/ttyACM%1").arg(port - 17);
    if (port >= 33 && port <= 64)
        return QStringLiteral("/dev/ttyS%1").arg(port - 33);
    return {};
}

QString entry(int port)
{
    if (port < 1 || port > kMaxPort)
        return {};
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                    QStringLiteral("ports"));
    const QVariant value = store.value(key(port));
    return value.canConvert<QString>() ? value.toString() : QString();
}

QString devicePath(int port)
{
    if (port < 1 || port > kMaxPort)
        return {};
    if (const auto own = processEntries().constFind(port); own != processEntries().constEnd())
        return *own;
    const QString stored = entry(port);
    return stored.isEmpty() ? defaultDevicePath(port) : stored;
}

void setEntry(int port, const QString &path)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                    QStringLiteral("ports"));
    store.setValue(key(port), path);
    store.sync();
}

void setProcessEntry(int port, const QString &path)
{
    if (port < 1 || port > kMaxPort)
        return;
    if (path.isEmpty())
        processEntries().remove(port);
    else
        processEntries().insert(port, path);
}

void removeEntry(int port)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                    QStringLiteral("ports"));
    store.remove(key(port));
    store.sync();
}

} // namespace PortMap
