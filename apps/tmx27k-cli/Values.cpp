// Register values between the module's words and what people type and read: the register table's
// own value functions, put into the command line's words.

#include "Cli.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"

#include <limits>

namespace cli {

std::string shownValue(std::uint16_t address, std::uint16_t word)
{
    const device::Register *r = device::findRegister(address);
    return r ? device::shownText(*r, word) : std::string();
}

std::int64_t rawValue(std::uint16_t address, std::uint16_t value)
{
    const device::Register *r = device::findRegister(address);
    return r ? device::numericValue(*r, value) : std::int64_t{value};
}

namespace {

// Places after the point that a register's number keeps: tenths for the offset, whole numbers for
// the others that take a number; -1 for those that take no number.
int keptDigits(device::Encoding e)
{
    switch (e) {
    case device::Encoding::Tenths:
        return 1;
    case device::Encoding::Value16:
    case device::Encoding::Address:
        return 0;
    default:
        return -1;
    }
}

std::string scaledText(std::int64_t n, int digits)
{
    return digits == 1 ? device::tenthsText(static_cast<std::int16_t>(n)) : std::to_string(n);
}

} // namespace

std::optional<std::uint16_t> encodeForWrite(const std::string &name, const std::string &text,
                                            bool positions, bool force, std::string *error,
                                            bool round, std::string *rounded)
{
    const device::Register *r = device::findRegister(name);
    if (!r) {
        *error = "unknown register '" + name + "'";
        return std::nullopt;
    }
    if (r->access != device::Access::ReadWrite) {
        *error = r->access == device::Access::ReadOnly ? name + " cannot be written"
                                                       : "use the " + name + " command";
        return std::nullopt;
    }
    const device::Encoded e = device::parseValue(*r, text, positions);
    if (e.problem == device::Encoded::Problem::Range) {
        // Not a number that fits a word at all: the register's own limits say what would do.
        *error = name + " '" + text + "': must be a number from " + device::limitsText(*r);
        return std::nullopt;
    }
    if (!e.ok()) {
        *error = e.errorFor(r->name);
        if (r->kind == device::ValueKind::ListPosition && !positions)
            *error += " (with --raw: " + device::limitsText(*r, true) + ")";
        return std::nullopt;
    }
    if (!force && !device::withinLimits(*r, e.word)) {
        *error = outsideLimits(*r, text);
        return std::nullopt;
    }
    // The encodings round as the window does; the command line refuses instead, naming the
    // values the module can store, as a value silently changed is a value nobody asked for (a
    // script that typed "2.6" for a station has made a mistake that rounding to 3 would hide).
    // --round is the explicit request for the nearest.
    const int digits = keptDigits(r->encoding);
    if (const auto between = digits < 0 ? std::nullopt : device::neighbours(text, digits)) {
        const std::string trimmed(device::trimmedText(text));
        const std::string sent =
            scaledText(*device::parseRounded(text, digits, std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()),
                       digits);
        if (!round) {
            *error = name + " " + trimmed + ": the module stores " +
                     (digits == 1 ? "tenths" : "whole numbers") + ": " +
                     scaledText(between->first, digits) + " or " +
                     scaledText(between->second, digits) + "; add --round to send the nearest (" +
                     sent + ")";
            return std::nullopt;
        }
        if (rounded)
            *rounded = "--round: " + name + " " + trimmed + " sent as " + sent;
    }
    return e.word;
}

std::string outsideLimits(const device::Register &r, const std::string &text)
{
    return r.name + " " + std::string(device::trimmedText(text)) + ": the module accepts " +
           device::limitsText(r) +
           " and refuses anything else; add --force to send it all the same";
}

std::string unusableRate(const std::string &name, std::uint16_t word)
{
    const device::Register *r = device::findRegister(name);
    if (!r || r->address != device::reg::BaudRate || device::selectable(*r, word))
        return {};
    const std::string baud = std::to_string(device::baudForPosition(word));
    return "baud " + baud + ": this computer's serial ports cannot use " + baud +
           " bit/s; after a restart the module would answer only at that rate, and reaching it "
           "again would take switching it off and on and reset-comm within 2 s. Add --force to "
           "write it all the same";
}

} // namespace cli
