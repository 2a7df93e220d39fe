#pragma once

// Outcome of every transaction and of every command built on them. The command-line tool turns
// these into its exit codes; scripts see the names in --json output and in messages.

#include <cstdint>
#include <string>

namespace transport {

enum class Error
{
    None,
    PortMissing,    // no device behind the port, or it cannot be opened
    PortBusy,       // another program (or this one) holds the port
    PortPermission, // the system refuses this user access to the device
    PortFailed,     // the device failed while in use (adapter pulled, hang-up)
    BadSetting,     // the line settings are not available on this port
    NoReply,        // not one byte within the first-byte time-out
    Incomplete,     // bytes came, but no whole frame before the inter-byte time-out
    BadCrc,         // a frame of the expected length with a wrong CRC
    WrongStation,   // a good frame from another station
    WrongFunction,  // a good frame with another function code
    WrongLength,    // a good frame whose byte count does not fit the request
    EchoMismatch,   // the reply to a write does not repeat the request
    Exception,      // the module refused the request with an exception code
    VerifyFailed,   // the value read back differs from the value written
    Interrupted,    // stopped by the user (Ctrl-C, SIGTERM, SIGHUP) before the reply came
};

// Short stable name ("no-reply") and a sentence for people.
std::string errorName(Error error);
std::string errorText(Error error);

// Broad classes that the tool's exit codes distinguish.
enum class ErrorClass
{
    None,
    Port,
    NoReply,
    Protocol,
    Verify,
    Interrupted
};
ErrorClass errorClass(Error error);

// Names of the standard exception codes ("illegal-data-address"); "exception-NN" for others.
std::string exceptionName(std::uint8_t code);
// "exception illegal-data-address (02)"
std::string exceptionText(std::uint8_t code);

} // namespace transport
