#pragma once

// The frame codec on Qt's types, under the names the window and the auto-detect object use, and
// the conversions between Qt's byte arrays and the protocol's byte vectors. Thin wrappers over
// Codec.h; only code that already lives in Qt links this.

#include "codec/Codec.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace codec {

void GetCRC(const QByteArray &Data, qint16 Nums, quint8 &crcL, quint8 &crcH);
bool CheckCRC(const QByteArray &Data, qint16 Nums);
QString GetHEXString(const QByteArray &bData);
QByteArray GetByteArrForHexString(const QString &inHexString, const QString &Delimiter);
QVector<qint32> initArr_Long(const QString &sArr);
// Throws CodecError for a request longer than a 16-bit count can cover.
QByteArray withCrc(const QByteArray &request);

QByteArray toByteArray(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> bytesOf(const QByteArray &bytes);

} // namespace codec
