#include "device/RegisterMap.h"

#include "device/SettingsStore.h"
#include "device/WindowSettings.h"

#include <charconv>
#include <string_view>

namespace device {

namespace {

QStringList baudEntries()
{
    return {QStringLiteral("Not Supported"), QStringLiteral("Not Supported"), QStringLiteral("1200"),
            QStringLiteral("2400"),          QStringLiteral("4800"),          QStringLiteral("9600"),
            QStringLiteral("19200"),         QStringLiteral("38400"),         QStringLiteral("43000"),
            QStringLiteral("56000"),         QStringLiteral("57600"),         QStringLiteral("115200")};
}

QVector<Register> buildTable()
{
    using A = Access;
    using K = ValueKind;
    return {
        {QStringLiteral("temperature"), reg::Temperature,
         QStringLiteral("real-time temperature, degrees Celsius"), K::Temperature, A::ReadOnly, {},
         false, false},
        {QStringLiteral("address"), reg::Address, QStringLiteral("station address of the module"),
         K::Unsigned16, A::ReadWrite, {}, false, true},
        {QStringLiteral("update-time"), reg::UpdateTime, QStringLiteral("update time, seconds"),
         K::Seconds, A::ReadWrite, {}, false, false},
        {QStringLiteral("baud"), reg::BaudRate, QStringLiteral("baud rate of the module"),
         K::ListPosition, A::ReadWrite, baudEntries(), false, true},
        {QStringLiteral("offset"), reg::Offset,
         QStringLiteral("temperature offset, degrees Celsius (-12.8 to 12.7)"), K::Tenths,
         A::ReadWrite, {}, false, false},
        {QStringLiteral("led"), reg::Led, QStringLiteral("LED on or off"), K::OnOff, A::ReadWrite,
         {}, true, false},
        {QStringLiteral("led-mode"), reg::LedMode, QStringLiteral("LED blinking mode"),
         K::ListPosition, A::ReadWrite,
         {QStringLiteral("Closed"), QStringLiteral("mode1"), QStringLiteral("mode2")}, false, false},
        {QStringLiteral("stop-bits"), reg::StopBits, QStringLiteral("stop bits of the module"),
         K::ListPosition, A::ReadWrite, {QStringLiteral("1.0"), QStringLiteral("2.0")}, false, true},
        {QStringLiteral("parity"), reg::Parity, QStringLiteral("parity of the module"),
         K::ListPosition, A::ReadWrite,
         {QStringLiteral("NONE"), QStringLiteral("ODD"), QStringLiteral("EVEN")}, false, true},
        {QStringLiteral("auto-send"), reg::AutoSend, QStringLiteral("automatic sending on or off"),
         K::OnOff, A::ReadWrite, {}, true, false},
        {QStringLiteral("auto-send-time"), reg::AutoSendTime,
         QStringLiteral("automatic send time, seconds (0 turns automatic sending off)"), K::Seconds,
         A::ReadWrite, {}, false, false},
        {QStringLiteral("protocol"), reg::Protocol, QStringLiteral("protocol of automatic sending"),
         K::ListPosition, A::ReadWrite,
         {QStringLiteral("协议1"), QStringLiteral("协议2")}, true, false},
        {QStringLiteral("sensor-type"), reg::SensorType, QStringLiteral("sensor type"),
         K::ListPosition, A::ReadWrite,
         {QStringLiteral("DS18B20"), QStringLiteral("SHT20"), QStringLiteral("SHT30"),
          QStringLiteral("SHT40")},
         true, false},
        {QStringLiteral("id"), reg::RandomId, QStringLiteral("random identifier (repeats)"),
         K::Unsigned16, A::ReadOnly, {}, false, false},
        {QStringLiteral("restart"), reg::Restart, QStringLiteral("restart the module"), K::Guard,
         A::WriteOnly, {}, false, false},
        {QStringLiteral("reset-comm"), reg::ResetComm,
         QStringLiteral("reset address, baud rate, stop bits and parity (within 2 s of power-on)"),
         K::Guard, A::WriteOnly, {}, false, false},
    };
}

quint16 guardSetting(const char *key, quint16 fallback)
{
    const std::string stored =
        SettingsStore::system().value(windowSettings::kGuardApplication, std::string(), key, {});
    std::string_view text = stored;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    const bool whole = !text.empty() && error == std::errc() && end == text.data() + text.size();
    return whole && value <= 0xFFFF ? static_cast<quint16>(value) : fallback;
}

} // namespace

const QVector<Register> &registers()
{
    static const QVector<Register> table = buildTable();
    return table;
}

const Register *findRegister(const QString &name)
{
    for (const Register &r : registers())
        if (r.name == name)
            return &r;
    return nullptr;
}

const Register *findRegister(quint16 address)
{
    for (const Register &r : registers())
        if (r.address == address)
            return &r;
    return nullptr;
}

quint16 restartGuard()
{
    return guardSetting("RestartGuard", kDefaultRestartGuard);
}

quint16 resetGuard()
{
    return guardSetting("ResetGuard", kDefaultResetGuard);
}

qint32 baudForPosition(int position)
{
    static const qint32 rates[] = {0, 0, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
    if (position < 0 || position >= static_cast<int>(sizeof rates / sizeof rates[0]))
        return 0;
    return rates[position];
}

const QList<int> &windowBaudRates()
{
    static const QList<int> rates = {300,   600,   1200,  2400,  4800,  9600,
                                     19200, 38400, 43000, 56000, 57600, 115200};
    return rates;
}

int positionForBaud(qint32 baud)
{
    for (int p = 2; p < 12; ++p)
        if (baudForPosition(p) == baud)
            return p;
    return -1;
}

int stopBitsForPosition(int position)
{
    return position == 0 ? 1 : position == 1 ? 2 : 0;
}

QString parityForPosition(int position)
{
    switch (position) {
    case 0: return QStringLiteral("none");
    case 1: return QStringLiteral("odd");
    case 2: return QStringLiteral("even");
    default: return {};
    }
}

} // namespace device
