#include "device/ValueCodec.h"

#include "device/RegisterMap.h"

#include <QRegularExpression>

namespace device {

namespace {

constexpr int kMaxDigits = 18; // keeps every intermediate inside qint64

QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString rangeError(qint64 min, qint64 max)
{
    return QStringLiteral("must be a number from %1 to %2").arg(min).arg(max);
}

} // namespace

std::optional<qint64> parseRounded(const QString &text, int scaleDigits, qint64 min, qint64 max)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    QString intDigits;
    QString fracDigits;
    bool seenPoint = false;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c >= u'0' && c <= u'9')
            (seenPoint ? fracDigits : intDigits) += t[i];
        else if (c == u'.' && !seenPoint)
            seenPoint = true;
        else
            return std::nullopt;
    }
    if (intDigits.isEmpty() && fracDigits.isEmpty())
        return std::nullopt;

    // Move the decimal point scaleDigits places to the right.
    const qsizetype shift = qMin<qsizetype>(scaleDigits, fracDigits.size());
    intDigits += fracDigits.left(shift);
    for (qsizetype k = shift; k < scaleDigits; ++k)
        intDigits += QLatin1Char('0');
    const QString dropped = fracDigits.mid(shift);

    // Leading zeros do not count towards the size limit.
    qsizetype nz = 0;
    while (nz < intDigits.size() - 1 && intDigits[nz] == QLatin1Char('0'))
        ++nz;
    intDigits = intDigits.mid(nz);
    if (intDigits.size() > kMaxDigits)
        return std::nullopt;
    qint64 magnitude = intDigits.isEmpty() ? 0 : intDigits.toLongLong();

    // Round half to even on the dropped digits.
    if (!dropped.isEmpty()) {
        const int first = dropped[0].unicode() - u'0';
        const bool restNonZero = dropped.mid(1).contains(QRegularExpression(QStringLiteral("[1-9]")));
        if (first > 5 || (first == 5 && (restNonZero || (magnitude % 2) == 1)))
            ++magnitude;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// A station outside 0..247 is refused rather than cut to its low byte: 256 would become the
// broadcast 00, which every module on the bus obeys.
Encoded encodeStation(const QString &text)
{
    const auto v = parseRounded(text, 0, kBroadcastStation, kLastStation);
    if (!v)
        return {{}, rangeError(kBroadcastStation, kLastStation)};
    return {hexByte(static_cast<int>(*v)), {}};
}

Encoded encodeValue16(const QString &text)
{
    const auto v = parseRounded(text, 0, -32768, 32767);
    if (!v)
        return {{}, rangeError(-32768, 32767)};
    return {encodeWord(static_cast<quint16>(*v & 0xFFFF)), {}};
}

Encoded encodeTenths(const QString &text)
{
    const auto v = parseRounded(text, 1, -32768, 32767);
    if (!v)
        return {{}, QStringLiteral("must be a number from -3276.8 to 3276.7")};
    return {encodeWord(static_cast<quint16>(*v & 0xFFFF)), {}};
}

// A module's own address is never the broadcast, and a larger number would wrap (65536 sent
// 00 00, 256 sent 01 00).
Encoded encodeAddress(const QString &text)
{
    const auto v = parseRounded(text, 0, kFirstStation, kLastStation);
    if (!v)
        return {{}, rangeError(kFirstStation, kLastStation)};
    return {encodeWord(static_cast<quint16>(*v)), {}};
}

QString encodePosition(int position)
{
    return hexByte(position);
}

QString encodeWord(quint16 value)
{
    return hexByte(value >> 8) + QLatin1Char(' ') + hexByte(value & 0xFF);
}

QString tenthsText(qint16 value)
{
    const int v = value;
    const int whole = v / 10;
    const int tenth = v % 10;
    if (tenth == 0)
        return QString::number(whole);
    const QString sign = v < 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(qAbs(whole)) + QLatin1Char('.') + QString::number(qAbs(tenth));
}

QString temperatureText(qint16 value)
{
    return value == kSensorError ? QStringLiteral("Err") : tenthsText(value);
}

quint32 indicatorColor(quint8 lowByte)
{
    return static_cast<quint32>(lowByte) * 255U;
}

} // namespace device
