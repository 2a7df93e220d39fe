/*
 * Holds the device command table and the translation between commands and wire text. Each row
 * pairs a button name with the request text that follows the station byte, a reply code, the field
 * the reply fills, and how a value is appended. requestText puts the station in front and adds the
 * value according to the row's encoding. decode uses the pending command's code and the register
 * it read to turn a reply back into a field's text, list position or indicator colour. Exception
 * replies are recognised first and are never decoded as values.
 */
#include "device/CommandTable.h"

#include "device/RegisterMap.h"
#include "rtu/Rtu.h"

namespace device {

// The table is built once, on the first call, and the returned reference stays valid afterwards.
// Read rows use function 03 with a count of one register. Write rows use 06 and leave their value
// to requestText, while rows such as " 06 00 06 00 01" are already complete requests. A write
// row's field name matches the read row of the same register.
const std::vector<Command> &commands()
{
    using E = Encoding;
    // clang-format off
    static const std::vector<Command> table = {
        {"Command8",  " 03 00 00 00 01", code::Temperature,  "CH1",         E::None,         {}},
        {"Command20", " 03 00 01 00 01", code::Address,      "fhGPRSaddr",  E::None,         {}},
        {"Command21", " 06 00 01 ",      code::LogOnly,      {},            E::Address,      "fhGPRSaddr"},
        {"Command12", " 03 00 02 00 01", code::UpdateTime,   "zhsj",        E::None,         {}},
        {"Command16", " 06 00 02 ",      code::LogOnly,      {},            E::Value16,      "zhsj"},
        {"Command7",  " 03 00 03 00 01", code::BaudRate,     "bt",          E::None,         {}},
        {"Command6",  " 06 00 03 00 ",   code::LogOnly,      {},            E::Position,     "bt"},
        {"Command2",  " 03 00 04 00 01", code::Offset,       "just1",       E::None,         {}},
        {"Command3",  " 06 00 04 ",      code::LogOnly,      {},            E::Tenths,       "just1"},
        {"Command11", " 03 00 07 00 01", code::LedMode,      "LEDMS",       E::None,         {}},
        {"Command10", " 06 00 07 00 ",   code::LogOnly,      {},            E::Position,     "LEDMS"},
        {"Command65", " 03 00 08 00 01", code::StopBits,     "usart_stop",  E::None,         {}},
        {"Command64", " 06 00 08 00 ",   code::LogOnly,      {},            E::Position,     "usart_stop"},
        {"Command55", " 03 00 09 00 01", code::Parity,       "usart_PS",    E::None,         {}},
        {"Command60", " 06 00 09 00 ",   code::LogOnly,      {},            E::Position,     "usart_PS"},
        {"Command26", " 03 00 0F 00 01", code::AutoSendTime, "SNEDTIME",    E::None,         {}},
        {"Command27", " 06 00 0F ",      code::LogOnly,      {},            E::Value16,      "SNEDTIME"},
        {"Command29", " 03 00 21 00 01", code::RandomId,     "random_ID",   E::None,         {}},
        {"Command38", " 06 00 25 ",      code::LogOnly,      {},            E::RestartGuard, {}},
        {"Command61", " 06 01 09 ",      code::ResetCheck,   {},            E::ResetGuard,   {}},
        {"Command13", " 06 00 06 00 01", code::LogOnly,      {},            E::None,         {}},
        {"Command14", " 06 00 06 00 00", code::LogOnly,      {},            E::None,         {}},
        {"Command15", " 03 00 06 00 01", code::Led,          "LEDEN",       E::None,         {}},
        {"Command32", " 06 00 0E 00 01", code::LogOnly,      {},            E::None,         {}},
        {"Command31", " 06 00 0E 00 00", code::LogOnly,      {},            E::None,         {}},
        {"Command30", " 03 00 0E 00 01", code::AutoSend,     "autosenden",  E::None,         {}},
        {"Command28", " 03 00 10 00 01", code::Protocol,     "protocol",    E::None,         {}},
        {"Command25", " 06 00 10 00 ",   code::LogOnly,      {},            E::Position,     "protocol"},
        {"Command9",  " 03 00 11 00 01", code::SensorType,   "sensor_TYPE", E::None,         {}},
        {"Command17", " 06 00 11 00 ",   code::LogOnly,      {},            E::Position,     "sensor_TYPE"},
    };
    // clang-format on
    return table;
}

// Linear search by button name. The first matching row wins; when no row matches, the result is
// nullptr.
const Command *findCommand(std::string_view button)
{
    for (const Command &c : commands())
        if (c.button == button)
            return &c;
    return nullptr;
}

// Example: station 1, Command6 and value 3 give the station's hex byte, then " 06 00 03 00 ", then
// the hex byte of 3.
std::string requestText(std::uint8_t station, const Command &command, std::uint16_t value)
{
    std::string text = hexByte(station) + command.request;
    switch (command.encoding) {
    case Encoding::None:
        break;
    case Encoding::Position:
        // Only the low byte is appended, because Position requests already end in the high "00"; a
        // value of 0x0105 sends 05.
        text += hexByte(static_cast<std::uint8_t>(value & 0xFF));
        break;
    // The guard encodings ignore value and append a fixed word from restartGuard or resetGuard.
    case Encoding::RestartGuard:
        text += hexWord(restartGuard());
        break;
    case Encoding::ResetGuard:
        text += hexWord(resetGuard());
        break;
    case Encoding::OnOff:
    // These encodings append the whole 16-bit value as a word.
    case Encoding::Value16:
    case Encoding::Tenths:
    case Encoding::Address:
        text += hexWord(value);
        break;
    }
    return text;
}

namespace {

// A read reply's value is shown as the register's own text, position or indicator colour.
struct DecoderRow
{
    std::int32_t code;
    std::uint16_t address; // the register read
    const char *field;
};

// clang-format off
constexpr DecoderRow kDecoders[] = {
    {code::Temperature,  reg::Temperature,  "CH1"},
    {code::Offset,       reg::Offset,       "just1"},
    {code::RandomId,     reg::RandomId,     "random_ID"},
    {code::Address,      reg::Address,      "fhGPRSaddr"},
    {code::UpdateTime,   reg::UpdateTime,   "zhsj"},
    {code::AutoSendTime, reg::AutoSendTime, "SNEDTIME"},
    {code::BaudRate,     reg::BaudRate,     "bt"},
    {code::LedMode,      reg::LedMode,      "LEDMS"},
    {code::Protocol,     reg::Protocol,     "protocol"},
    {code::StopBits,     reg::StopBits,     "usart_stop"},
    {code::Parity,       reg::Parity,       "usart_PS"},
    {code::SensorType,   reg::SensorType,   "sensor_TYPE"},
    {code::Led,          reg::Led,          "LEDEN"},
    {code::AutoSend,     reg::AutoSend,     "autosenden"},
};
// clang-format on

// Station, function, byte count and the two bytes of one register.
constexpr std::size_t kValueReplyBytes = 5;

// Every decoder row's address must be present in the register map, because the result of
// findRegister is dereferenced directly. decode has already checked that the reply holds at least
// kValueReplyBytes.
Decoded valueOf(const DecoderRow &row, std::span<const std::uint8_t> reply)
{
    const Register &r = *findRegister(row.address);
    // The register's word starts after the station, function and byte-count bytes, at offset 3.
    const std::uint16_t word = rtu::wordAt(reply, 3);
    // List positions and on/off indicators use only the low byte; for example, the word 0x0002
    // gives position 2.
    const auto low = static_cast<std::uint8_t>(word & 0xFF);
    switch (r.kind) {
    case ValueKind::ListPosition:
        return {Decoded::Kind::ListPosition, row.field, {}, low};
    case ValueKind::OnOff:
        return {Decoded::Kind::Color, row.field, {}, -1, indicatorColor(low)};
    default:
        return {Decoded::Kind::Text, row.field, shownText(r, word)};
    }
}

} // namespace

// A reply counts as an exception when it is at least the exception length and its function byte
// has the exception bit set. The code is then the third byte.
std::optional<std::uint8_t> exceptionCode(std::span<const std::uint8_t> reply)
{
    if (reply.size() < rtu::kExceptionReplyLength || (reply[1] & rtu::kExceptionBit) == 0)
        return std::nullopt;
    return reply[2];
}

// The code's name is added only when rtu::exceptionName knows it.
std::string exceptionText(std::uint8_t code)
{
    std::string text = "exception " + hexByte(code);
    if (const char *name = rtu::exceptionName(code, true))
        text += std::string(": ") + name;
    return text;
}

std::optional<Decoded> decode(std::int32_t pendingCmd, std::span<const std::uint8_t> reply)
{
    // An exception reply carries a code where a value would stand; it is decoded by nobody.
    if (exceptionCode(reply))
        return std::nullopt;
    // A reset check is confirmed when the reply holds at least six bytes and its word at offset 4,
    // where an 06 reply echoes the written value, equals the guard that was sent.
    if (pendingCmd == code::ResetCheck) {
        Decoded d{Decoded::Kind::ResetCheck, {}, {}};
        const std::uint16_t guard = resetGuard();
        d.resetConfirmed = reply.size() >= 6 && rtu::wordAt(reply, 4) == guard;
        return d;
    }
    // The first row with the pending code decides. A reply too short to hold one register yields
    // nullopt instead of reading past its end.
    for (const DecoderRow &row : kDecoders) {
        if (row.code != pendingCmd)
            continue;
        if (reply.size() < kValueReplyBytes)
            return std::nullopt;
        return valueOf(row, reply);
    }
    // A command code with no decoder row, such as LogOnly, decodes to nothing.
    return std::nullopt;
}

} // namespace device
