/*
 * Derives frame timing and descriptions from baud, parity and stop bits. A single parity table
 * ties each Parity to its name, the letter describe() prints and the serial library's mode bit.
 * parityName, parseParity, describe and modeBits all search that table.
 */
#include "transport/LineSettings.h"

#include "rtu/Rtu.h"
#include "serial/Global.h"
#include "serial/sio.h"

namespace transport {

namespace {

// One row per Parity: the name parsed and printed, the letter for "8N1"-style text, and the
// library mode constant.
const struct
{
    Parity parity;
    const char *name;
    char letter;
    int mode;
} kParities[] = {
    {Parity::None, "none", 'N', P_NONE},  {Parity::Odd, "odd", 'O', P_ODD},
    {Parity::Even, "even", 'E', P_EVEN},  {Parity::Mark, "mark", 'M', P_MRK},
    {Parity::Space, "space", 'S', P_SPC},
};

} // namespace

int LineSettings::bitsPerChar() const
{
    // Data bits are always 8: "8E1" is 1 + 8 + 1 + 1 = 11 bits, "8N2" is also 11, and "8N1" is 10.
    return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits;
}

qint64 LineSettings::wireTimeUs(qint64 chars) const
{
    return rtu::charTimeUs(baud, bitsPerChar(), chars);
}

qint64 LineSettings::t35Us() const
{
    return rtu::gapUs(baud, bitsPerChar());
}

QString LineSettings::describe() const
{
    // 'N' stays when the parity is not in the table.
    QChar letter = QLatin1Char('N');
    for (const auto &p : kParities)
        if (p.parity == parity)
            letter = QLatin1Char(p.letter);
    return QStringLiteral("%1 8%2%3").arg(baud).arg(letter).arg(stopBits);
}

int LineSettings::baudCode() const
{
    return Global::BaudToCode(baud);
}

int LineSettings::modeBits() const
{
    // Any stopBits value other than 2 gives STOP_1. The parity bit is ORed in from the matching
    // row.
    int mode = BIT_8 | (stopBits == 2 ? STOP_2 : STOP_1);
    for (const auto &p : kParities)
        if (p.parity == parity)
            mode |= p.mode;
    return mode;
}

QString parityName(Parity parity)
{
    for (const auto &p : kParities)
        if (p.parity == parity)
            return QString::fromLatin1(p.name);
    // A parity not in the table gives an empty QString.
    return {};
}

std::optional<Parity> parseParity(const QString &text)
{
    // The match ignores case, so "EVEN" reads as Parity::Even, but a single letter such as "E"
    // matches no name and gives nullopt.
    for (const auto &p : kParities)
        if (text.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return p.parity;
    return std::nullopt;
}

} // namespace transport
