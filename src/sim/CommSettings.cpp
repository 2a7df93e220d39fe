#include "sim/CommSettings.h"

#include "device/RegisterMap.h"

namespace sim {

qint32 CommSettings::baud() const
{
    return device::baudForPosition(baudPosition);
}

int CommSettings::stopBits() const
{
    return device::stopBitsForPosition(stopPosition);
}

QString CommSettings::parity() const
{
    return QString::fromStdString(device::parityForPosition(parityPosition));
}

QString CommSettings::describe() const
{
    const QString p = parity();
    const QChar parityLetter = p.isEmpty() ? QLatin1Char('?') : p.at(0).toUpper();
    return QStringLiteral("station %1, %2 8%3%4")
        .arg(address)
        .arg(baud())
        .arg(parityLetter)
        .arg(stopBits());
}

} // namespace sim
