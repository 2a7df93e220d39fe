#include "sim/LineSettings.h"

namespace sim {

std::optional<QString> lineMismatch(const LineSettings &line, const CommSettings &module)
{
    if (line.baud != module.baud())
        return QStringLiteral("line at %1 bit/s, module at %2").arg(line.baud).arg(module.baud());
    if (line.stopBits != module.stopBits())
        return QStringLiteral("line with %1 stop bit(s), module with %2")
            .arg(line.stopBits)
            .arg(module.stopBits());
    if (module.parity() == QLatin1String("odd") && !line.parityOdd)
        return QStringLiteral("line without odd parity (PARODD clear), module at odd parity");
    return std::nullopt;
}

} // namespace sim
