#pragma once

// Every command button of the main window as one row: what it sends after the station prefix,
// which reply code it waits for, which field it clears, and how the value of its field is
// written. The decoders, one per reply code, turn an accepted reply into what a field shows.
// Standard C++: the window converts at its edge.

#include "device/ValueCodec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace device {

struct Command
{
    std::string button;       // object name of the button
    std::string request;      // text after the station prefix, beginning with a blank
    std::int32_t pendingCmd;  // reply code written before sending
    std::string clearedField; // field cleared before sending (Read buttons), empty for none
    Encoding encoding;        // None, Position, Value16, Tenths, Address or a guard
    std::string valueField;   // field whose value is encoded (write buttons)
};

const std::vector<Command> &commands();
const Command *findCommand(std::string_view button);

namespace code {
constexpr std::int32_t AutoDetect = -1;
constexpr std::int32_t LogOnly = 0;
constexpr std::int32_t Temperature = 2;
constexpr std::int32_t ResetCheck = 7;
constexpr std::int32_t RandomId = 8;
constexpr std::int32_t Address = 9;
constexpr std::int32_t BaudRate = 10;
constexpr std::int32_t Offset = 31;
constexpr std::int32_t UpdateTime = 32;
constexpr std::int32_t Led = 33;
constexpr std::int32_t LedMode = 34;
constexpr std::int32_t AutoSend = 35;
constexpr std::int32_t Protocol = 36;
constexpr std::int32_t AutoSendTime = 37;
constexpr std::int32_t StopBits = 50;
constexpr std::int32_t Parity = 51;
constexpr std::int32_t SensorType = 52;
} // namespace code

// What a decoder found in a reply: a text for a text field, a position for a list, a colour for
// an indicator, or the outcome of the reset check.
struct Decoded
{
    enum class Kind
    {
        Text,
        ListPosition,
        Color,
        ResetCheck
    } kind;
    std::string field; // object name of the field it fills (empty for the reset check)
    std::string text;
    int position = -1;
    std::uint32_t color = 0; // 0x00BBGGRR
    bool resetConfirmed = false;
};

// The exception code of a Modbus exception reply (function byte with the high bit set, code in
// byte 2), or empty for any other reply.
std::optional<std::uint8_t> exceptionCode(std::span<const std::uint8_t> reply);
// "exception 02: illegal data address"; "exception NN" for a code without a standard name.
std::string exceptionText(std::uint8_t code);

// Runs the decoder of a reply code on an accepted reply. Exception replies are never decoded. Empty
// when the code has no decoder or the reply lacks a byte the decoder reads (then the field keeps
// what it shows).
std::optional<Decoded> decode(std::int32_t pendingCmd, std::span<const std::uint8_t> reply);

// The hexadecimal request text of a command: station prefix + request + its value (the value's
// low byte for a list position, the word for a typed number, the guard for the guard commands;
// nothing for a complete request).
std::string requestText(std::uint8_t station, const Command &command, std::uint16_t value = 0);

} // namespace device
