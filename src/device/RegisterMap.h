#pragma once

// The TMX27K's holding registers: one table used by the window, the command-line tool, the
// virtual module and the tests.

#include <QString>
#include <QStringList>
#include <QVector>

namespace device {

enum class ValueKind {
    Temperature, // signed 16-bit tenths of a degree; -2048 = sensor error
    Unsigned16,  // 0..65535
    Seconds,     // 16-bit written, the window reads back the low byte only
    Tenths,      // signed 16-bit tenths (offset)
    ListPosition,// position of an entry of `entries`
    OnOff,       // 0 off, 1 on
    Guard        // write-only fixed value
};

enum class Access { ReadOnly, ReadWrite, WriteOnly };

struct Register
{
    QString name;       // short name used on the command line, e.g. "temperature"
    quint16 address;
    QString meaning;    // one line for help texts
    ValueKind kind;
    Access access;
    QStringList entries;// list entries by position (ListPosition only)
    bool hiddenInWindow;// the window keeps its frame hidden
    bool afterRestart;  // a new value takes effect when the module restarts
};

// Every register, in address order.
const QVector<Register> &registers();
const Register *findRegister(const QString &name);
const Register *findRegister(quint16 address);

namespace reg {
constexpr quint16 Temperature = 0x0000;
constexpr quint16 Address = 0x0001;
constexpr quint16 UpdateTime = 0x0002;
constexpr quint16 BaudRate = 0x0003;
constexpr quint16 Offset = 0x0004;
constexpr quint16 Led = 0x0006;
constexpr quint16 LedMode = 0x0007;
constexpr quint16 StopBits = 0x0008;
constexpr quint16 Parity = 0x0009;
constexpr quint16 AutoSend = 0x000E;
constexpr quint16 AutoSendTime = 0x000F;
constexpr quint16 Protocol = 0x0010;
constexpr quint16 SensorType = 0x0011;
constexpr quint16 RandomId = 0x0021;
constexpr quint16 Restart = 0x0025;
constexpr quint16 ResetComm = 0x0109;
} // namespace reg

// Station addresses on the bus (Modbus RTU): 0 is the broadcast that every module obeys, 1..247
// are the stations a module can have. Larger numbers would wrap to another station's byte.
constexpr int kBroadcastStation = 0;
constexpr int kFirstStation = 1;
constexpr int kLastStation = 247;

// Reading that the module reports when its sensor fails.
constexpr qint16 kSensorError = -2048;

// Values the firmware expects in the restart and reset registers. They must match the module in
// use; a user overrides them in the settings store (organization "TMX27K", application "module",
// keys "RestartGuard" and "ResetGuard", hexadecimal text such as "55AA").
constexpr quint16 kDefaultRestartGuard = 0x55AA;
constexpr quint16 kDefaultResetGuard = 0xAA55;
quint16 restartGuard();
quint16 resetGuard();

// Positions of the baud-rate list that name a real rate, and the rate of each (0 = none).
qint32 baudForPosition(int position);
int positionForBaud(qint32 baud); // -1 if the module has no such position

// The rates of the window's port panel (its baud-rate list), in its order: the window saves the
// index of the chosen one. The command line and the window's --baud take the same list.
const QList<int> &windowBaudRates();

// Rows of the module's stop-bit and parity lists as the line sees them.
int stopBitsForPosition(int position); // 1 or 2, 0 if unknown
QString parityForPosition(int position); // "none", "odd", "even", empty if unknown

} // namespace device
