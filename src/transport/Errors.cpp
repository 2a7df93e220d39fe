/*
 * Maps each Error to its stable name, its sentence and its exit-code class through one table that
 * row() searches. Because the three columns sit in one row, a new Error needs one new row.
 * Exception codes are named by rtu::exceptionName, with a hex fallback for codes it does not know.
 */
#include "transport/Errors.h"

#include "rtu/Rtu.h"

#include <algorithm>

namespace transport {

namespace {

// One table row: the Error, its short name for scripts, its sentence for people, and the class the
// exit codes use.
struct ErrorRow
{
    Error error;
    const char *name;
    const char *text;
    ErrorClass cls;
};

// clang-format off
const ErrorRow kErrors[] = {
    {Error::None,          "ok",             "success",                                           ErrorClass::None},
    {Error::PortMissing,   "port-missing",   "the port has no device or cannot be opened",        ErrorClass::Port},
    {Error::PortBusy,      "port-busy",      "another program holds the port",                    ErrorClass::Port},
    {Error::PortPermission, "port-permission", "permission denied on the port",                   ErrorClass::Port},
    {Error::PortFailed,    "port-failed",    "the port failed (adapter pulled?)",                 ErrorClass::Port},
    {Error::BadSetting,    "bad-setting",    "the port does not support these line settings",     ErrorClass::Port},
    {Error::NoReply,       "no-reply",       "no reply",                                          ErrorClass::NoReply},
    {Error::Incomplete,    "incomplete",     "the reply stopped before its end",                  ErrorClass::NoReply},
    {Error::BadCrc,        "bad-crc",        "the reply has a wrong CRC",                         ErrorClass::Protocol},
    {Error::WrongStation,  "wrong-station",  "the reply comes from another station",              ErrorClass::Protocol},
    {Error::WrongFunction, "wrong-function", "the reply has another function code",               ErrorClass::Protocol},
    {Error::WrongLength,   "wrong-length",   "the reply's byte count does not fit the request",   ErrorClass::Protocol},
    {Error::EchoMismatch,  "echo-mismatch",  "the reply to a write does not repeat the request",  ErrorClass::Protocol},
    {Error::Exception,     "exception",      "the module refused the request",                    ErrorClass::Protocol},
    {Error::VerifyFailed,  "verify-failed",  "the value read back differs from the value written", ErrorClass::Verify},
    {Error::Interrupted,   "interrupted",    "stopped before the reply came",                     ErrorClass::Interrupted},
};

// clang-format on

std::string hexByte(std::uint8_t byte, const char *digits)
{
    // The high nibble then the low nibble index the digit string: 0x2A gives "2A" with upper-case
    // digits. Passing the digits lets names use upper case and texts use lower case.
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

const ErrorRow &row(Error error)
{
    // A linear search returns the first row that matches. An Error absent from the table gets
    // kErrors[0], the None row, so its name reads "ok".
    for (const ErrorRow &r : kErrors)
        if (r.error == error)
            return r;
    return kErrors[0];
}

} // namespace

std::string errorName(Error error)
{
    return row(error).name;
}

std::string errorText(Error error)
{
    return row(error).text;
}

ErrorClass errorClass(Error error)
{
    return row(error).cls;
}

std::string exceptionName(std::uint8_t code)
{
    // A null pointer means rtu has no name for the code. Spaces become hyphens, so a name made of
    // several words reads as one word in messages and in --json output.
    if (const char *name = rtu::exceptionName(code)) {
        std::string text = name;
        std::replace(text.begin(), text.end(), ' ', '-');
        return text;
    }
    // A code without a name, such as 0x0C, gives "exception-0C".
    return "exception-" + hexByte(code, "0123456789ABCDEF");
}

std::string exceptionText(std::uint8_t code)
{
    // The name and then the code in lower-case hex: 0x0C gives "exception exception-0C (0c)".
    return "exception " + exceptionName(code) + " (" + hexByte(code, "0123456789abcdef") + ")";
}

} // namespace transport
