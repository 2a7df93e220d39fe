#pragma once

// Every command button of the main window as one row: what it sends after the station prefix,
// which reply code it waits for, which field it clears, and how the value of its field is
// written. The decoders, one per reply code, turn an accepted reply into what a field shows.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <optional>

namespace device {

enum class Encoding {
    None,         // the request is complete as it stands
    Position,     // followed by the selected position of the list `valueField`
    Value16,      // followed by the signed 16-bit value of the text field
    Tenths,       // followed by ten times the text field's number as a signed 16-bit value
    Address,      // followed by the address value of the text field
    RestartGuard, // followed by the restart guard value
    ResetGuard    // followed by the reset guard value
};

struct Command
{
    QString button;       // object name of the button
    QString request;      // text after the station prefix, beginning with a blank
    qint32 pendingCmd;    // reply code written before sending
    QString clearedField; // field cleared before sending (Read buttons), empty for none
    Encoding encoding;
    QString valueField;   // field whose value is encoded (write buttons)
};

const QVector<Command> &commands();
const Command *findCommand(const QString &button);

namespace code {
constexpr qint32 AutoDetect = -1;
constexpr qint32 LogOnly = 0;
constexpr qint32 Temperature = 2;
constexpr qint32 ResetCheck = 7;
constexpr qint32 RandomId = 8;
constexpr qint32 Address = 9;
constexpr qint32 BaudRate = 10;
constexpr qint32 Offset = 31;
constexpr qint32 UpdateTime = 32;
constexpr qint32 Led = 33;
constexpr qint32 LedMode = 34;
constexpr qint32 AutoSend = 35;
constexpr qint32 Protocol = 36;
constexpr qint32 AutoSendTime = 37;
constexpr qint32 StopBits = 50;
constexpr qint32 Parity = 51;
constexpr qint32 SensorType = 52;
} // namespace code

// What a decoder found in a reply: a text for a text field, a position for a list, a colour for
// an indicator, or the outcome of the reset check.
struct Decoded
{
    enum class Kind { Text, ListPosition, Color, ResetCheck } kind;
    QString field; // object name of the field it fills (empty for the reset check)
    QString text;
    int position = -1;
    quint32 color = 0; // 0x00BBGGRR
    bool resetConfirmed = false;
};

// The exception code of a Modbus exception reply (function byte with the high bit set, code in
// byte 2), or empty for any other reply.
std::optional<quint8> exceptionCode(const QByteArray &reply);
// "exception 02: illegal data address"; "exception NN" for a code without a standard name.
QString exceptionText(quint8 code);

// Runs the decoder of a reply code on an accepted reply. Exception replies are never decoded. Empty
// when the code has no decoder or the reply lacks a byte the decoder reads (then the field keeps
// what it shows).
std::optional<Decoded> decode(qint32 pendingCmd, const QByteArray &reply);

// The request text for a command without a field value: station prefix + request (+ guard).
QString requestText(const QString &stationHex, const Command &command, const QString &valueHex);

} // namespace device
