// Register values between the module's words and what people type and read. The window's command
// table holds the requests, encodings and decoders; this file only finds the row for a register.

#include "Cli.h"

#include "codec/Codec.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "device/ValueCodec.h"

namespace cli {

namespace {

QString addressHex(quint16 address)
{
    return device::encodeWord(address);
}

// The window's read button of a register ("03 HH LL 00 01").
const device::Command *readCommand(quint16 address)
{
    const QString request = QStringLiteral(" 03 ") + addressHex(address) + QStringLiteral(" 00 01");
    for (const device::Command &c : device::commands())
        if (c.request == request)
            return &c;
    return nullptr;
}

// The window's write buttons of a register ("06 HH LL ...").
QList<const device::Command *> writeCommands(quint16 address)
{
    const QString prefix = QStringLiteral(" 06 ") + addressHex(address);
    QList<const device::Command *> rows;
    for (const device::Command &c : device::commands())
        if (c.request.startsWith(prefix))
            rows << &c;
    return rows;
}

// Entry matching: the text as the window shows it, case aside; numbers also by value ("2" is
// "2.0", "9600" is "9600").
int listPosition(const device::Register &r, const QString &text)
{
    bool textIsNumber = false;
    const double number = text.toDouble(&textIsNumber);
    for (int i = 0; i < r.entries.size(); ++i) {
        const QString &entry = r.entries[i];
        if (r.address == device::reg::BaudRate && device::baudForPosition(i) == 0)
            continue; // "Not Supported" rows
        bool entryIsNumber = false;
        const double entryNumber = entry.toDouble(&entryIsNumber);
        if (entry.compare(text.trimmed(), Qt::CaseInsensitive) == 0 ||
            (textIsNumber && entryIsNumber && number == entryNumber))
            return i;
    }
    return -1;
}

} // namespace

QString shownValue(quint16 address, const QByteArray &reply)
{
    const device::Command *cmd = readCommand(address);
    const device::Register *r = device::findRegister(address);
    if (!cmd || !r)
        return {};
    const auto d = device::decode(cmd->pendingCmd, reply);
    if (!d)
        return {};
    switch (d->kind) {
    case device::Decoded::Kind::Text:
        return d->text;
    case device::Decoded::Kind::ListPosition:
        return d->position >= 0 && d->position < r->entries.size()
                   ? r->entries[d->position]
                   : QStringLiteral("?%1").arg(d->position);
    case device::Decoded::Kind::Color:
        return d->color != 0 ? QStringLiteral("on") : QStringLiteral("off");
    case device::Decoded::Kind::ResetCheck:
        break;
    }
    return {};
}

qint64 rawValue(quint16 address, quint16 value)
{
    const device::Register *r = device::findRegister(address);
    const bool isSigned =
        r && (r->kind == device::ValueKind::Temperature || r->kind == device::ValueKind::Tenths);
    return isSigned ? qint64{static_cast<qint16>(value)} : qint64{value};
}

std::optional<quint16> encodeForWrite(const QString &name, const QString &text, bool positions,
                                      QString *error)
{
    const device::Register *r = device::findRegister(name);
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
    const QList<const device::Command *> rows = writeCommands(r->address);
    if (rows.isEmpty()) {
        *error = QStringLiteral("%1 has no write command").arg(name);
        return std::nullopt;
    }
    QString valueHex;
    const device::Command *row = rows.front();
    switch (row->encoding) {
    case device::Encoding::None: {
        // Buttons with a fixed value (LED on/off, automatic sending on/off).
        const QString t = text.trimmed().toLower();
        const QString wanted =
            t == QLatin1String("on") || t == QLatin1String("1")    ? QStringLiteral("00 01")
            : t == QLatin1String("off") || t == QLatin1String("0") ? QStringLiteral("00 00")
                                                                   : QString();
        row = nullptr;
        for (const device::Command *c : rows)
            if (!wanted.isEmpty() && c->request.endsWith(wanted))
                row = c;
        if (!row) {
            *error = QStringLiteral("%1: expected on or off").arg(name);
            return std::nullopt;
        }
        break;
    }
    case device::Encoding::Position: {
        int position = -1;
        if (positions) {
            bool ok = false;
            position = text.trimmed().toInt(&ok);
            if (!ok || position < 0 || position >= r->entries.size())
                position = -1;
        } else {
            position = listPosition(*r, text);
        }
        if (position < 0) {
            QStringList choices;
            for (int i = 0; i < r->entries.size(); ++i)
                if (!(r->address == device::reg::BaudRate && device::baudForPosition(i) == 0))
                    choices << (positions ? QString::number(i) : r->entries[i]);
            *error = QStringLiteral("%1: expected one of %2")
                         .arg(name, choices.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        valueHex = device::encodePosition(position);
        break;
    }
    case device::Encoding::Value16:
    case device::Encoding::Tenths:
    case device::Encoding::Address: {
        const device::Encoded e =
            row->encoding == device::Encoding::Value16  ? device::encodeValue16(text)
            : row->encoding == device::Encoding::Tenths ? device::encodeTenths(text)
                                                        : device::encodeAddress(text);
        if (!e.ok()) {
            *error = QStringLiteral("%1 %2").arg(name, e.error);
            return std::nullopt;
        }
        valueHex = e.hex;
        break;
    }
    case device::Encoding::RestartGuard:
    case device::Encoding::ResetGuard:
        *error = QStringLiteral("use the %1 command").arg(name);
        return std::nullopt;
    }
    const QByteArray request = codec::GetByteArrForHexString(
        device::requestText(QStringLiteral("00"), *row, valueHex), QStringLiteral(" "));
    if (request.size() != 6) {
        *error = QStringLiteral("%1: the value does not fit one register").arg(name);
        return std::nullopt;
    }
    return static_cast<quint16>(static_cast<quint8>(request[4]) * 256 +
                                static_cast<quint8>(request[5]));
}

QString unusableRate(const QString &name, quint16 word)
{
    const device::Register *r = device::findRegister(name);
    if (!r || r->address != device::reg::BaudRate)
        return {};
    const int baud = device::baudForPosition(word);
    if (transport::LineSettings{baud}.baudCode() >= 0)
        return {};
    return QStringLiteral("baud %1: this computer's serial ports cannot use %1 bit/s; after a "
                          "restart the module would answer only at that rate, and reaching it "
                          "again would take switching it off and on and reset-comm within 2 s. "
                          "Add --force to write it all the same")
        .arg(baud);
}

} // namespace cli
