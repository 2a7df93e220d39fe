#include "device/CommandTable.h"

#include "codec/Codec.h"
#include "device/RegisterMap.h"
#include "device/ValueCodec.h"

#include <iterator>

namespace device {

const QVector<Command> &commands()
{
    using E = Encoding;
    // clang-format off
    static const QVector<Command> table = {
        {"Command8",  " 03 00 00 00 01", code::Temperature,  "CH1",         E::None,         {}},
        {"Command20", " 03 00 01 00 01", code::Address,      "fhGPRSaddr",  E::None,         {}},
        {"Command21", " 06 00 01 ",      code::LogOnly,      {},            E::Address,      "fhGPRSaddr"},
        {"Command12", " 03 00 02 00 01", code::UpdateTime,   "zhsj",        E::None,         {}},
        {"Command16", " 06 00 02 ",      code::LogOnly,      {},            E::Value16,      "zhsj"},
        {"Command7",  " 03 00 03 00 01", code::BaudRate,     "bt",          E::None,         {}},
        {"Command6",  " 06 00 03 00 ",   code::LogOnly,      {},            E::Position,     "bt"},
        {"Command2",  " 03 00 04 00 01", code::Offset,       "just1",       E::None,         {}},
        {"Command3",  " 06 00 04 ",      code::LogOnly,      {},            E::Tenths,       "just1"},
        {"Command11", " 03 00 07 00 01", code::LedMode,      "LEDMS",       E::None,         {}},
        {"Command10", " 06 00 07 00 ",   code::LogOnly,      {},            E::Position,     "LEDMS"},
        {"Command65", " 03 00 08 00 01", code::StopBits,     "usart_stop",  E::None,         {}},
        {"Command64", " 06 00 08 00 ",   code::LogOnly,      {},            E::Position,     "usart_stop"},
        {"Command55", " 03 00 09 00 01", code::Parity,       "usart_PS",    E::None,         {}},
        {"Command60", " 06 00 09 00 ",   code::LogOnly,      {},            E::Position,     "usart_PS"},
        {"Command26", " 03 00 0F 00 01", code::AutoSendTime, "SNEDTIME",    E::None,         {}},
        {"Command27", " 06 00 0F ",      code::LogOnly,      {},            E::Value16,      "SNEDTIME"},
        {"Command29", " 03 00 21 00 01", code::RandomId,     "random_ID",   E::None,         {}},
        {"Command38", " 06 00 25 ",      code::LogOnly,      {},            E::RestartGuard, {}},
        {"Command61", " 06 01 09 ",      code::ResetCheck,   {},            E::ResetGuard,   {}},
        {"Command13", " 06 00 06 00 01", code::LogOnly,      {},            E::None,         {}},
        {"Command14", " 06 00 06 00 00", code::LogOnly,      {},            E::None,         {}},
        {"Command15", " 03 00 06 00 01", code::Led,          "LEDEN",       E::None,         {}},
        {"Command32", " 06 00 0E 00 01", code::LogOnly,      {},            E::None,         {}},
        {"Command31", " 06 00 0E 00 00", code::LogOnly,      {},            E::None,         {}},
        {"Command30", " 03 00 0E 00 01", code::AutoSend,     "autosenden",  E::None,         {}},
        {"Command28", " 03 00 10 00 01", code::Protocol,     "protocol",    E::None,         {}},
        {"Command25", " 06 00 10 00 ",   code::LogOnly,      {},            E::Position,     "protocol"},
        {"Command9",  " 03 00 11 00 01", code::SensorType,   "sensor_TYPE", E::None,         {}},
        {"Command17", " 06 00 11 00 ",   code::LogOnly,      {},            E::Position,     "sensor_TYPE"},
    };
    // clang-format on
    return table;
}

const Command *findCommand(const QString &button)
{
    for (const Command &c : commands())
        if (c.button == button)
            return &c;
    return nullptr;
}

QString requestText(const QString &stationHex, const Command &command, const QString &valueHex)
{
    QString text = stationHex + command.request;
    switch (command.encoding) {
    case Encoding::None: break;
    case Encoding::RestartGuard: text += encodeWord(restartGuard()); break;
    case Encoding::ResetGuard: text += encodeWord(resetGuard()); break;
    default: text += valueHex; break;
    }
    return text;
}

namespace {

int byteAt(const QByteArray &reply, qsizetype i)
{
    return static_cast<quint8>(reply[i]);
}

qint16 signedValue(const QByteArray &reply)
{
    float v = 0;
    codec::byte_to_Integer(v, static_cast<quint8>(reply[3]), static_cast<quint8>(reply[4]));
    return static_cast<qint16>(v);
}

Decoded text(const char *field, const QString &value)
{
    return {Decoded::Kind::Text, QString::fromLatin1(field), value};
}

Decoded position(const char *field, int pos)
{
    Decoded d{Decoded::Kind::ListPosition, QString::fromLatin1(field), {}};
    d.position = pos;
    return d;
}

Decoded color(const char *field, quint8 low)
{
    Decoded d{Decoded::Kind::Color, QString::fromLatin1(field), {}};
    d.color = indicatorColor(low);
    return d;
}

struct DecoderRow
{
    qint32 code;
    qsizetype minLength; // bytes the decoder reads
    std::optional<Decoded> (*run)(const QByteArray &);
};

// clang-format off
const DecoderRow kDecoders[] = {
    {code::Temperature,  5, [](const QByteArray &r) -> std::optional<Decoded> { return text("CH1", temperatureText(signedValue(r))); }},
    {code::Offset,       5, [](const QByteArray &r) -> std::optional<Decoded> { return text("just1", tenthsText(signedValue(r))); }},
    {code::RandomId,     5, [](const QByteArray &r) -> std::optional<Decoded> { return text("random_ID", QString::number(byteAt(r, 3) * 256 + byteAt(r, 4))); }},
    {code::Address,      5, [](const QByteArray &r) -> std::optional<Decoded> { return text("fhGPRSaddr", QString::number(byteAt(r, 3) * 256 + byteAt(r, 4))); }},
    {code::UpdateTime,   5, [](const QByteArray &r) -> std::optional<Decoded> { return text("zhsj", QString::number(byteAt(r, 4))); }},
    {code::AutoSendTime, 5, [](const QByteArray &r) -> std::optional<Decoded> { return text("SNEDTIME", QString::number(byteAt(r, 4))); }},
    {code::BaudRate,     5, [](const QByteArray &r) -> std::optional<Decoded> { return position("bt", byteAt(r, 4)); }},
    {code::LedMode,      5, [](const QByteArray &r) -> std::optional<Decoded> { return position("LEDMS", byteAt(r, 4)); }},
    {code::Protocol,     5, [](const QByteArray &r) -> std::optional<Decoded> { return position("protocol", byteAt(r, 4)); }},
    {code::StopBits,     5, [](const QByteArray &r) -> std::optional<Decoded> { return position("usart_stop", byteAt(r, 4)); }},
    {code::Parity,       5, [](const QByteArray &r) -> std::optional<Decoded> { return position("usart_PS", byteAt(r, 4)); }},
    {code::SensorType,   5, [](const QByteArray &r) -> std::optional<Decoded> { return position("sensor_TYPE", byteAt(r, 4)); }},
    {code::Led,          5, [](const QByteArray &r) -> std::optional<Decoded> { return color("LEDEN", static_cast<quint8>(r[4])); }},
    {code::AutoSend,     5, [](const QByteArray &r) -> std::optional<Decoded> { return color("autosenden", static_cast<quint8>(r[4])); }},
    {code::ResetCheck,   0, [](const QByteArray &r) -> std::optional<Decoded> {
         Decoded d{Decoded::Kind::ResetCheck, {}, {}};
         const quint16 guard = resetGuard();
         d.resetConfirmed = r.size() >= 6 && byteAt(r, 4) == (guard >> 8) && byteAt(r, 5) == (guard & 0xFF);
         return d; }},
};
// clang-format on

} // namespace

std::optional<quint8> exceptionCode(const QByteArray &reply)
{
    if (reply.size() < qsizetype{rtu::kExceptionReplyLength} ||
        (byteAt(reply, 1) & rtu::kExceptionBit) == 0)
        return std::nullopt;
    return static_cast<quint8>(byteAt(reply, 2));
}

QString exceptionText(quint8 code)
{
    QString text = QStringLiteral("exception ") +
                   QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    if (const char *name = rtu::exceptionName(code, true))
        text += QStringLiteral(": ") + QLatin1String(name);
    return text;
}

std::optional<Decoded> decode(qint32 pendingCmd, const QByteArray &reply)
{
    // An exception reply carries a code where a value would stand; it is decoded by nobody.
    if (exceptionCode(reply))
        return std::nullopt;
    for (const DecoderRow &row : kDecoders) {
        if (row.code != pendingCmd)
            continue;
        if (reply.size() < row.minLength)
            return std::nullopt;
        return row.run(reply);
    }
    return std::nullopt;
}

} // namespace device
