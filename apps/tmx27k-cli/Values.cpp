// Register values between the module's words and what people type and read: the register table's
// own value functions, put into the command line's words.

#include "Cli.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"

namespace cli {

QString shownValue(quint16 address, quint16 word)
{
    const device::Register *r = device::findRegister(address);
    return r ? QString::fromStdString(device::shownText(*r, word)) : QString();
}

qint64 rawValue(quint16 address, quint16 value)
{
    const device::Register *r = device::findRegister(address);
    return r ? device::numericValue(*r, value) : qint64{value};
}

std::optional<quint16> encodeForWrite(const QString &name, const QString &text, bool positions,
                                      QString *error)
{
    const device::Register *r = device::findRegister(name.toStdString());
    if (!r) {
        *error = QStringLiteral("unknown register '%1'").arg(name);
        return std::nullopt;
    }
    if (r->access != device::Access::ReadWrite) {
        *error = r->access == device::Access::ReadOnly
                     ? QStringLiteral("%1 cannot be written").arg(name)
                     : QStringLiteral("use the %1 command").arg(name);
        return std::nullopt;
    }
    const device::Encoded e = device::parseValue(*r, text.toStdString(), positions);
    if (!e.ok()) {
        *error = QString::fromStdString(e.errorFor(r->name));
        return std::nullopt;
    }
    return e.word;
}

QString unusableRate(const QString &name, quint16 word)
{
    const device::Register *r = device::findRegister(name.toStdString());
    if (!r || r->address != device::reg::BaudRate || device::selectable(*r, word))
        return {};
    const int baud = device::baudForPosition(word);
    return QStringLiteral("baud %1: this computer's serial ports cannot use %1 bit/s; after a "
                          "restart the module would answer only at that rate, and reaching it "
                          "again would take switching it off and on and reset-comm within 2 s. "
                          "Add --force to write it all the same")
        .arg(baud);
}

} // namespace cli
