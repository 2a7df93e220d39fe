#include "serial/LineSettings.h"

#include "rtu/Rtu.h"
#include "serial/sio.h"

#include <algorithm>
#include <cctype>

namespace serial {

namespace {

const struct
{
    Parity parity;
    std::string_view name;
    char letter;
    int mode;
} kParities[] = {
    {Parity::None, "none", 'N', P_NONE},  {Parity::Odd, "odd", 'O', P_ODD},
    {Parity::Even, "even", 'E', P_EVEN},  {Parity::Mark, "mark", 'M', P_MRK},
    {Parity::Space, "space", 'S', P_SPC},
};

const auto &row(Parity parity)
{
    for (const auto &p : kParities)
        if (p.parity == parity)
            return p;
    return kParities[0];
}

} // namespace

int LineSettings::bitsPerChar() const
{
    return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
}

std::chrono::microseconds LineSettings::wireTime(long long chars) const
{
    return std::chrono::microseconds(rtu::charTimeUs(baud, bitsPerChar(), chars));
}

std::chrono::microseconds LineSettings::t35() const
{
    return std::chrono::microseconds(rtu::gapUs(baud, bitsPerChar()));
}

std::string LineSettings::describe() const
{
    return std::to_string(baud) + ' ' + std::to_string(dataBits) + row(parity).letter +
           std::to_string(stopBits);
}

int LineSettings::baudCode() const
{
    for (int code = 0; const int rate = sio_baudForCode(code); ++code)
        if (rate == baud)
            return code;
    return -1;
}

int LineSettings::modeBits() const
{
    const int bits = std::clamp(dataBits, 5, 8) - 5; // BIT_5 .. BIT_8
    return bits | (stopBits == 2 ? STOP_2 : STOP_1) | row(parity).mode;
}

std::string_view parityName(Parity parity)
{
    return row(parity).name;
}

std::optional<Parity> parseParity(std::string_view text)
{
    const auto sameLetters = [text](std::string_view name) {
        return std::equal(text.begin(), text.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    for (const auto &p : kParities)
        if (sameLetters(p.name))
            return p.parity;
    return std::nullopt;
}

} // namespace serial
