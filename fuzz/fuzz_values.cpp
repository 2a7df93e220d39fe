// The value encoders on arbitrary UTF-8 text: only plain decimal numbers are accepted, accepted
// values lie in the encoder's range, and the request bytes are the value's own.

#include "FuzzCheck.h"

#include "device/ValueCodec.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace {

constexpr qint64 kWide = std::numeric_limits<qint64>::max() / 2;

bool plainDecimal(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    return number.match(text.trimmed()).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 2048)
        return 0;
    // The encoders read the bytes as they come; Qt's reading of the same text (broken sequences
    // become U+FFFD, Unicode blanks are trimmed) is the reference.
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool plain = plainDecimal(text);

    std::optional<qint64> byScale[3];
    for (int scale = 0; scale < 3; ++scale) {
        byScale[scale] = device::parseRounded(bytes, scale, -kWide, kWide);
        if (byScale[scale]) {
            FUZZ_CHECK(plain);
            FUZZ_CHECK(*byScale[scale] >= -kWide && *byScale[scale] <= kWide);
        }
        // A narrow range accepts exactly the values of the wide one that fall inside it.
        const auto narrow = device::parseRounded(bytes, scale, -32768, 32767);
        FUZZ_CHECK(narrow.has_value() ==
                   (byScale[scale] && *byScale[scale] >= -32768 && *byScale[scale] <= 32767));
        if (narrow)
            FUZZ_CHECK(*narrow == *byScale[scale]);
    }
    // One more decimal place never moves the rounded value by more than half a unit.
    if (byScale[0] && byScale[1] && *byScale[0] < kWide / 10 && *byScale[0] > -kWide / 10)
        FUZZ_CHECK(std::llabs(*byScale[1] - 10 * *byScale[0]) <= 5);
    // Against floating point where a double holds the number well.
    if (byScale[1] && text.size() < 12) {
        bool ok = false;
        const double d = text.trimmed().toDouble(&ok);
        if (ok)
            FUZZ_CHECK(std::fabs(static_cast<double>(*byScale[1]) - d * 10) <= 0.5 + 1e-6);
    }

    const device::Encoded v16 = device::encodeValue16(bytes);
    FUZZ_CHECK(v16.ok() == (byScale[0] && *byScale[0] >= -32768 && *byScale[0] <= 32767));
    if (v16.ok())
        FUZZ_CHECK(v16.word == static_cast<int>(*byScale[0] & 0xFFFF));
    else
        FUZZ_CHECK(v16.word == 0 && !v16.error.empty());

    const device::Encoded tenths = device::encodeTenths(bytes);
    FUZZ_CHECK(tenths.ok() == (byScale[1] && *byScale[1] >= -32768 && *byScale[1] <= 32767));
    if (tenths.ok())
        FUZZ_CHECK(tenths.word == static_cast<int>(*byScale[1] & 0xFFFF));

    const device::Encoded address = device::encodeAddress(bytes);
    FUZZ_CHECK(address.ok() == (byScale[0] && *byScale[0] >= 1 && *byScale[0] <= 247));
    if (address.ok())
        FUZZ_CHECK(address.word == static_cast<int>(*byScale[0]));
    const device::Encoded station = device::encodeStation(bytes);
    FUZZ_CHECK(station.ok() == (byScale[0] && *byScale[0] >= 0 && *byScale[0] <= 247));
    if (station.ok())
        FUZZ_CHECK(station.word == static_cast<int>(*byScale[0]));
    return 0;
}
