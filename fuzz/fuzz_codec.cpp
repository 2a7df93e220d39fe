// The frame codec on arbitrary input: hex frame text, CRC over any count, and the round trip
// between bytes and their hex text.

#include "FuzzCheck.h"

#include "codec/Codec.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

// Splits the text at a delimiter; the round trip through GetHEXString must give the bytes back.
void hexText(const QString &text, const QString &delimiter)
{
    QByteArray bytes;
    try {
        bytes = codec::GetByteArrForHexString(text, delimiter);
    } catch (const codec::CodecError &) {
        return;
    }
    FUZZ_CHECK(!bytes.isEmpty());
    const QString back = codec::GetHEXString(bytes);
    FUZZ_CHECK(back.size() == bytes.size() * 3 - 1);
    FUZZ_CHECK(codec::GetByteArrForHexString(back, QStringLiteral(" ")) == bytes);
}

void crc(const QByteArray &bytes, qint16 nums)
{
    quint8 lo = 0;
    quint8 hi = 0;
    bool threw = false;
    try {
        codec::GetCRC(bytes, nums, lo, hi);
    } catch (const codec::CodecError &) {
        threw = true;
    }
    FUZZ_CHECK(threw == (nums > bytes.size()));
    threw = false;
    bool match = false;
    try {
        match = codec::CheckCRC(bytes, nums);
    } catch (const codec::CodecError &) {
        threw = true;
    }
    FUZZ_CHECK(threw == (nums > bytes.size()));
    if (threw || nums < 3)
        return;
    // CheckCRC is exactly "the two bytes at Nums-2 are GetCRC of what lies before them".
    codec::GetCRC(bytes, static_cast<qint16>(nums - 2), lo, hi);
    FUZZ_CHECK(match == (static_cast<quint8>(bytes[nums - 2]) == lo &&
                         static_cast<quint8>(bytes[nums - 1]) == hi));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 4096)
        return 0;
    // Exactly the input, without a terminator behind it: ASan sees any read past the end.
    const QByteArray raw =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // The first byte picks what the rest is: frame text at one of three delimiters, or a count
    // (two bytes, low first) and a frame for the CRC functions.
    if (size < 1)
        return 0;
    const QByteArray rest = raw.mid(1);
    static const QString kDelimiters[] = {QStringLiteral(" "), QStringLiteral(","),
                                          QStringLiteral("::")};
    const int mode = data[0] % 4;
    if (mode < 3) {
        const QString text = QString::fromUtf8(rest);
        hexText(text, kDelimiters[mode]);
        try {
            FUZZ_CHECK(!codec::initArr_Long(text).isEmpty());
        } catch (const codec::CodecError &) {
        }
    } else if (rest.size() >= 2) {
        const auto nums = static_cast<qint16>(data[1] | (data[2] << 8));
        const QByteArray frame = rest.mid(2);
        const auto end = static_cast<qint16>(frame.size());
        // The count from the input, and the counts at the edges of the array.
        for (const qint16 n : {nums, qint16(-1), qint16(0), qint16(end - 1), end, qint16(end + 1)})
            crc(frame, n);
    }

    // Any bytes: hex text and back, and a frame with its own CRC always passes the check.
    if (!raw.isEmpty() && raw.size() <= 32000) {
        FUZZ_CHECK(codec::GetByteArrForHexString(codec::GetHEXString(raw), QStringLiteral(" ")) ==
                   raw);
        const QByteArray framed = codec::withCrc(raw);
        FUZZ_CHECK(codec::CheckCRC(framed, static_cast<qint16>(framed.size())));
    }
    if (size >= 2) {
        float v = 0;
        codec::byte_to_Integer(v, data[0], data[1]);
        FUZZ_CHECK(v >= -32768.0f && v <= 32767.0f);
    }
    return 0;
}
