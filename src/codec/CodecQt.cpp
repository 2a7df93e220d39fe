/*
 * Adapts the codec to Qt types: each wrapper views a QByteArray as a byte span through bytesOf,
 * calls the standard-typed function of the same name, and copies the result back through
 * toByteArray, QString or QVector.
 */
#include "codec/CodecQt.h"

namespace codec {

void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH)
{
    // Nums is a qint16, so a count past 32767 cannot reach the span version.
    GetCRC(bytesOf(Data), Nums, crcL, crcH);
}

bool CheckCRC(const QByteArray &Data, qint16 Nums)
{
    return CheckCRC(bytesOf(Data), Nums);
}

QString GetHEXString(const QByteArray &bData)
{
    return QString::fromLatin1(GetHEXString(bytesOf(bData)));
}

QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter)
{
    // toStdString gives UTF-8, the encoding the span version splits and trims.
    return toByteArray(GetByteArrForHexString(inHexString.toStdString(), Delimiter.toStdString()));
}

QVector<qint32> initArr_Long(const QString &sArr)
{
    const std::vector<std::int32_t> values = initArr_Long(sArr.toStdString());
    return QVector<qint32>(values.begin(), values.end());
}

QByteArray withCrc(const QByteArray &request)
{
    // Frames longer than a qint16 count are refused here, before rtu::withCrc sees them.
    if (request.size() > 32767)
        throw CodecError("frame too long");
    return toByteArray(rtu::withCrc(bytesOf(request)));
}

QByteArray toByteArray(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    // The span points into the array's own storage and stays usable only while that QByteArray
    // lives and is not modified.
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace codec
