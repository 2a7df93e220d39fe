#include "codec/Codec.h"

namespace codec {

namespace {

quint16 crc16(const QByteArray &data, qsizetype count)
{
    return rtu::crc16(bytesOf(data).first(static_cast<std::size_t>(count)));
}

void checkCount(const QByteArray &data, qint16 nums)
{
    if (nums > data.size())
        throw CodecError("byte count " + std::to_string(nums) + " exceeds the array of " +
                         std::to_string(data.size()) + " bytes");
}

} // namespace

void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH)
{
    checkCount(Data, Nums);
    // Computed completely before either output is written: callers may pass elements of Data.
    const quint16 reg = Nums > 0 ? crc16(Data, Nums) : 0xFFFF;
    crcL = static_cast<quint8>(reg & 0xFF);
    crcH = static_cast<quint8>(reg >> 8);
}

bool CheckCRC(const QByteArray &Data, qint16 Nums)
{
    checkCount(Data, Nums);
    if (Nums < 3)
        return false;
    quint8 lo = 0;
    quint8 hi = 0;
    GetCRC(Data, static_cast<qint16>(Nums - 2), lo, hi);
    return static_cast<quint8>(Data[Nums - 2]) == lo && static_cast<quint8>(Data[Nums - 1]) == hi;
}

QString GetHEXString(const QByteArray &bData)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bData.size() * 3);
    for (qsizetype i = 0; i < bData.size(); ++i) {
        const auto b = static_cast<quint8>(bData[i]);
        if (i > 0)
            text += QLatin1Char(' ');
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
    }
    return text;
}

QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter)
{
    // Only the space character is trimmed; tabs and line breaks stay and make a part invalid.
    qsizetype first = 0;
    qsizetype last = inHexString.size();
    while (first < last && inHexString[first] == QLatin1Char(' '))
        ++first;
    while (last > first && inHexString[last - 1] == QLatin1Char(' '))
        --last;
    const QString trimmed = inHexString.mid(first, last - first);
    if (trimmed.isEmpty())
        throw CodecError("empty hexadecimal frame text");
    if (Delimiter.isEmpty())
        throw CodecError("empty delimiter");

    const QStringList parts = trimmed.split(Delimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
    QByteArray bytes;
    bytes.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part.isEmpty())
            throw CodecError("empty part " + std::to_string(i) + " in hexadecimal frame text");
        uint value = 0;
        for (const QChar c : part) {
            int digit = -1;
            const char16_t u = c.unicode();
            if (u >= u'0' && u <= u'9')
                digit = u - u'0';
            else if (u >= u'A' && u <= u'F')
                digit = u - u'A' + 10;
            else if (u >= u'a' && u <= u'f')
                digit = u - u'a' + 10;
            if (digit < 0)
                throw CodecError("part '" + part.toStdString() + "' is not hexadecimal");
            value = value * 16 + static_cast<uint>(digit);
            if (value > 255)
                throw CodecError("part '" + part.toStdString() + "' exceeds 255");
        }
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QVector<qint32> initArr_Long(const QString &sArr)
{
    const QStringList parts = sArr.split(QLatin1Char(','), Qt::KeepEmptyParts);
    QVector<qint32> values;
    values.reserve(parts.size());
    for (const QString &part : parts) {
        // QString::toInt would accept blanks around the digits; the list format has none.
        bool ok = !part.isEmpty() && !part.front().isSpace() && !part.back().isSpace();
        const qint32 v = ok ? part.toInt(&ok, 10) : 0;
        if (!ok)
            throw CodecError("part '" + part.toStdString() + "' is not a 32-bit decimal integer");
        values.append(v);
    }
    return values;
}

void byte_to_Integer(float &Nums, quint8 a, quint8 B)
{
    int value = a * 256 + B;
    if (value > 32767)
        value -= 65536;
    Nums = static_cast<float>(value);
}

QByteArray withCrc(const QByteArray &request)
{
    if (request.size() > 32767)
        throw CodecError("frame too long");
    QByteArray frame = request;
    quint8 lo = 0;
    quint8 hi = 0;
    GetCRC(frame, static_cast<qint16>(frame.size()), lo, hi);
    frame.append(static_cast<char>(lo));
    frame.append(static_cast<char>(hi));
    return frame;
}

QByteArray toByteArray(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace codec
