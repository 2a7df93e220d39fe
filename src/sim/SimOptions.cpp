/*
 * Defines the simulator's command line from one table of option rows, which both the help text and
 * the parser walk. parseOptions() registers every row with a cliutil parser and returns early on a
 * parse error, a stray argument, --help or --version. It then parses every numeric option against
 * its row's range before filling SimOptions field by field. --set assignments are tried on a
 * throwaway ModuleModel and fault options on a throwaway FaultInjector, so the command line
 * refuses what the module and the console would refuse. helpText() lays the same rows out in
 * aligned columns under group headings and appends the console's own help.
 */
#include "sim/SimOptions.h"

#include "cliutil/CommandLine.h"
#include "device/RegisterMap.h"
#include "serial/PortMap.h"
#include "sim/Bus.h"
#include "sim/Console.h"
#include "sim/FaultInjector.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

namespace sim {

namespace {

// Every option of the simulator, in the order of its help. Parsing and --help read this table; a
// number option is parsed here once, within its range, and refused as "--NAME TEXT: expected "
// + `expected`.
struct OptionRow
{
    const char *names; // "h, help": a short name besides the long one
    const char *value; // the value's name in the help; nullptr: a flag
    const char *help;  // further lines start with '\n'
    const char *group; // the help's heading; the row starts a new group when it changes
    // Kind None marks an option whose value is text, or a flag; those values are checked by hand
    // in parseOptions().
    cliutil::NumberRange range = {};
};

// Whole numbers of the simulator may be written in hex (--id 0x0102), as its console takes them.
cliutil::NumberRange whole(double low, double high, const char *expected)
{
    // The range keeps `expected` as a pointer, so the text passed in must live as long as the
    // table does.
    cliutil::NumberRange r{cliutil::NumberRange::Whole, low, high, expected};
    r.hex = true;
    return r;
}

const std::vector<OptionRow> &optionTable()
{
    // Static, so the pointer from portText.c_str() stored in the --com row stays valid as long as
    // the static table.
    static const std::string maxPort = std::to_string(PortMap::kMaxPort);
    static const std::string portText = "a port number 1.." + maxPort;
    const char *const line = "Line and port:";
    const char *const module = "Module:";
    const char *const faults = "Faults (the same as the console commands):";
    // clang-format off
    static const std::vector<OptionRow> table = {
        {"link", "PATH", "also make a symbolic link PATH to the device (removed on exit)", line},
        {"com", "N", "map port COMN to the device in the port map (removed on exit)", line,
         whole(1, PortMap::kMaxPort, portText.c_str())},
        {"paced", nullptr, "send replies at the line's byte time (11 bits a byte)", line},
        {"turnaround", "MS", "wait between request and reply (default 2 paced, 0 otherwise)", line,
         whole(0, 10000, "milliseconds 0..10000")},
        {"modbus-tcp", "HOST:PORT", "also serve Modbus TCP there (unit id = station; 255 = this\n"
                                    "module; port 0: one the system chooses, named in the log)",
         line},
        {"address", "N", "station address, 1..247 (default 1)", module,
         whole(1, 247, "a station address 1..247")},
        {"stations", "N,N,...", "several modules on one bus, one at each station (the other\n"
                                "module options apply to each; --id N gives N, N+1, ...)", module},
        {"baud", "RATE", "1200 2400 4800 9600 19200 38400 43000 56000 57600 115200\n"
                         "(default 9600)", module,
         whole(1, 1000000, "one of the module's rates (see --help)")},
        {"stop-bits", "1|2", "(default 1)", module, whole(1, 2, "1 or 2")},
        {"parity", "none|odd|even", "(default none)", module},
        {"temperature", "C", "reading drifts slowly (+-0.3) around C (default 25.0)", module,
         {cliutil::NumberRange::Decimal, -3000, 3000, "degrees Celsius, such as 25.3"}},
        {"sensor-error", nullptr, "the reading is -2048 (sensor failure)", module},
        {"id", "N", "random identifier, 0..65535 (default: random)", module,
         whole(0, 0xFFFF, "0..65535")},
        {"set", "NAME=VALUE", "any writable register, as function 06 would write it", module},
        {"seed", "N", "seed of the random source (identifier, faults)", module,
         whole(0, 4294967295.0, "0..4294967295")},
        {"ignore-writes", nullptr, "writes are echoed but not stored (read-back differs)", module},
        {"fault-crc", nullptr, "wrong CRC on every reply", faults},
        {"fault-crc-every", "N", "wrong CRC on every Nth reply", faults},
        {"fault-split", "N:GAP", "replies in N pieces, GAP ms apart", faults},
        {"fault-delay", "MS", "replies MS later", faults},
        {"fault-mute", nullptr, "no replies", faults},
        {"fault-garbage", "N", "N random bytes in front of every reply", faults},
        {"fault-exception", "CODE", "every request answered with this exception code", faults},
        {"fault-flood", "N", "N random bytes once, ahead of the first reply", faults},
        {"fault-corrupt-rate", "P", "one bit of a reply flipped with probability P", faults},
        {"quiet", nullptr, "no traffic log", ""},
        {"h, help", nullptr, "this text", ""},
        {"V, version", nullptr, "version", ""},
    };
    // clang-format on
    return table;
}

// The long name of a row: "help" of "h, help".
std::string longName(const OptionRow &row)
{
    // A row without ", " has only a long name, and it is returned whole.
    const std::string_view names = row.names;
    const std::size_t comma = names.find(", ");
    return std::string(comma == std::string_view::npos ? names : names.substr(comma + 2));
}

} // namespace

std::string helpText()
{
    std::string text =
        "Usage: tmx27k-sim [options]\n"
        "\n"
        "A virtual TMX27K temperature transmitter (Modbus RTU slave, functions 03 and 06) on a\n"
        "pseudo-terminal. The first line on standard output is the serial device to open.\n"
        "Traffic is logged in hex on standard error. Commands are read from standard input.\n";
    const char *group = nullptr;
    for (const OptionRow &row : optionTable()) {
        // Headings are compared by text. A row whose group is empty still opens a section, headed
        // by a blank line alone.
        if (!group || std::string_view(group) != row.group) {
            group = row.group;
            text += std::string("\n") + group + (*group ? "\n" : "");
        }
        const std::string_view names = row.names;
        std::string left =
            names.find(", ") == std::string_view::npos
                ? "  --" + std::string(names)
                : "  -" + std::string(names.substr(0, names.find(", "))) + ", --" + longName(row);
        if (row.value)
            left += std::string(" ") + row.value;
        // The names column is padded to 24 characters and one space follows, so help starts at
        // column 25; a longer names part simply pushes its help to the right.
        left.resize(std::max<std::size_t>(left.size(), 24), ' ');
        std::string help = row.help;
        // Each continuation line gets 25 spaces after its newline so it lines up with the first.
        // `at` moves past the newline before the insert, so the next search starts at the inserted
        // spaces and finds the following newline.
        for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at))
            help.insert(++at, 25, ' ');
        text += left + " " + help + "\n";
    }
    text +=
        "\n"
        "The module answers only when the other side of the line runs at its baud rate and stop\n"
        "bits (read from the pty). The pty driver clears PARENB, so even parity cannot be told\n"
        "from none: parity is checked only as far as a module at odd parity needs PARODD.\n"
        "The data bits cannot be checked either (the driver forces 8).\n"
        "\n"
        "Exit codes: 0 stopped (the quit command, Ctrl-C, SIGTERM or SIGHUP), 1 the\n"
        "pseudo-terminal, its link or its port-map entry could not be made, 2 bad command line.\n"
        "\n"
        "Console commands (one a line on standard input):\n";
    for (const Words &lines : {Console::help(), Bus::help()})
        for (const std::string &line : lines)
            text += "  " + line + '\n';
    return text;
}

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    cliutil::CommandLine parser;
    for (const OptionRow &row : optionTable()) {
        std::vector<std::string> names{longName(row)};
        if (std::string_view(row.names).find(", ") != std::string_view::npos)
            names.insert(names.begin(), std::string(row.names, 1));
        // An option takes a value exactly when its row names one.
        parser.addOption(names, row.value != nullptr);
    }

    ParsedOptions result;
    // Every error path returns a copy of result with action Error, so callers must check the
    // action before using the options.
    auto error = [&result](const std::string &text) {
        result.action = ParsedOptions::Action::Error;
        result.error = text;
        return result;
    };
    if (!parser.parse(arguments))
        return error(parser.errorText());
    if (!parser.positionalArguments().empty())
        return error("unexpected argument '" + parser.positionalArguments().front() + "'");
    // Help and version are handled before any value is checked, so --help alongside a bad --baud
    // still prints help.
    if (parser.isSet("help")) {
        result.action = ParsedOptions::Action::Help;
        return result;
    }
    if (parser.isSet("version")) {
        result.action = ParsedOptions::Action::Version;
        return result;
    }
    auto bad = [&error](const char *name, const std::string &text, const char *expected) {
        return error(std::string("--") + name + " " + text + ": expected " + expected);
    };
    std::map<std::string, double, std::less<>> numbers;
    // Every numeric option that is set is parsed here against its row's range, and the first one
    // out of range ends parsing with the message built from `expected`.
    for (const OptionRow &row : optionTable()) {
        const std::string name = longName(row);
        if (row.range.kind == cliutil::NumberRange::None || !parser.isSet(name))
            continue;
        const std::string text = parser.value(name);
        const std::optional<double> v = row.range.parse(text);
        if (!v)
            return bad(name.c_str(), text, row.range.expected);
        numbers.emplace(name, *v);
    }
    // Called only for options that are set, and each of those has an entry after the loop above.
    auto number = [&numbers](std::string_view name) { return numbers.find(name)->second; };

    SimOptions &o = result.options;
    auto value = [&parser](const char *name) { return parser.value(name); };
    auto isSet = [&parser](const char *name) { return parser.isSet(name); };

    o.link = value("link");
    // An option given with an empty value is refused; an absent one leaves the field empty.
    if (isSet("link") && o.link.empty())
        return bad("link", o.link, "a path");
    if (isSet("com"))
        o.com = static_cast<int>(number("com"));
    o.modbusTcp = value("modbus-tcp");
    if (isSet("modbus-tcp") && o.modbusTcp.empty())
        return bad("modbus-tcp", o.modbusTcp, "HOST:PORT");
    o.paced = isSet("paced");
    if (isSet("turnaround"))
        o.turnaroundMs = static_cast<int>(number("turnaround"));
    if (isSet("address"))
        o.module.comm.address = static_cast<std::uint16_t>(number("address"));
    if (isSet("stations")) {
        if (isSet("address"))
            return error("--stations and --address exclude each other");
        const std::string list = value("stations");
        // Splits on commas, trims each piece and parses it within 1..247: "1, 2,5" gives 1, 2 and
        // 5, while "1,2,1" is refused for the repeated 1.
        for (std::size_t from = 0;;) {
            const std::size_t comma = std::min(list.find(',', from), list.size());
            const auto n = parseNumber(trimmed(list.substr(from, comma - from)), 1, 247);
            if (!n || std::find(o.stations.begin(), o.stations.end(), *n) != o.stations.end())
                return bad("stations", list, "different station addresses 1..247, such as 1,2,5");
            o.stations.push_back(static_cast<int>(*n));
            if (comma == list.size())
                break;
            from = comma + 1;
        }
        // The first station listed becomes the configured address; for "5,3" that is 5.
        o.module.comm.address = static_cast<std::uint16_t>(o.stations.front());
    }
    o.ignoreWrites = isSet("ignore-writes");
    if (isSet("baud")) {
        // The range above lets any rate from 1 to 1000000 through; one the module has no position
        // for, such as 9601, is refused here.
        const int position = device::positionForBaud(static_cast<int>(number("baud")));
        if (position < 0)
            return bad("baud", value("baud"), "one of the module's rates (see --help)");
        o.module.comm.baudPosition = position;
    }
    if (isSet("stop-bits"))
        o.module.comm.stopPosition = number("stop-bits") == 2 ? 1 : 0;
    if (isSet("parity")) {
        const std::optional<serial::Parity> parity = serial::parseParity(value("parity"));
        int position = -1;
        // The position is the one whose parity name matches the parsed parity; text that does not
        // parse leaves -1 and is refused below.
        for (int p = 0; p < 3; ++p)
            if (parity && device::parityForPosition(p) == serial::parityName(*parity))
                position = p;
        if (position < 0)
            return bad("parity", value("parity"), "none, odd or even");
        o.module.comm.parityPosition = position;
    }
    if (isSet("temperature"))
        o.module.temperature = number("temperature");
    o.module.sensorError = isSet("sensor-error");
    if (isSet("id"))
        o.module.id = static_cast<std::uint16_t>(number("id"));
    // Values the module itself would refuse, such as led=5, are refused here already.
    const serial::SystemClock clock;
    // Built after the address, line settings and identifier are filled in, with seed 0. Only its
    // write() answers are used, and successive --set writes accumulate in it.
    ModuleModel scratch(o.module, clock, 0);
    for (const std::string &assignment : parser.values("set")) {
        const std::size_t eq = assignment.find('=');
        const bool named = eq != std::string::npos && eq > 0;
        const device::Register *r =
            named ? device::findRegister(std::string_view(assignment).substr(0, eq)) : nullptr;
        // The range lets signed registers be given negative values; the cast below turns -1 into
        // 0xFFFF.
        const auto v = named ? parseNumber(assignment.substr(eq + 1), -32768, 65535) : std::nullopt;
        // A name with no '=' or with nothing before it is refused like an unknown or non-writable
        // register.
        if (!r || r->access != device::Access::ReadWrite || !v)
            return error("--set " + assignment +
                         ": expected NAME=VALUE with a writable register (see --help)");
        // With --stations each module gets its address from the list, so setting the address
        // register here is refused.
        if (r->address == device::reg::Address && !o.stations.empty())
            return error("--set " + assignment + ": --stations gives each module its address");
        if (const std::uint8_t code = scratch.write(r->address, static_cast<std::uint16_t>(*v)))
            return error("--set " + assignment + ": the module refuses it (exception " +
                         twoDigits(code) + "; it accepts " + device::limitsText(*r, true) + ")");
        // Kept as address and value pairs, in command-line order.
        o.writes.emplace_back(r->address, static_cast<std::uint16_t>(*v));
    }
    if (isSet("seed"))
        o.seed = static_cast<std::uint32_t>(number("seed"));

    // The fault options are spelled as the console commands they stand for, and checked by the
    // same code.
    Words split{"split"};
    {
        // "3:10" becomes the console command split 3 10; an unset option yields a single empty
        // piece, which is never used below.
        const std::string pieces = value("fault-split");
        for (std::size_t from = 0;;) {
            const std::size_t colon = std::min(pieces.find(':', from), pieces.size());
            split.push_back(pieces.substr(from, colon - from));
            if (colon == pieces.size())
                break;
            from = colon + 1;
        }
    }
    // A throwaway injector: each fault command runs through the same command() the console uses,
    // only to learn whether it is accepted.
    FaultInjector check(0);
    const std::pair<const char *, Words> faults[] = {
        {"fault-crc", {"crc", "on"}},
        {"fault-crc-every", {"crc", "every", value("fault-crc-every")}},
        {"fault-split", split},
        {"fault-delay", {"delay", value("fault-delay")}},
        {"fault-mute", {"mute", "on"}},
        {"fault-garbage", {"garbage", value("fault-garbage")}},
        {"fault-exception", {"exception", value("fault-exception")}},
        {"fault-flood", {"flood", value("fault-flood")}},
        {"fault-corrupt-rate", {"corrupt-rate", value("fault-corrupt-rate")}},
    };
    // Rows run in this table's order, so faultCommands follow that order rather than the order on
    // the command line.
    for (const auto &[name, words] : faults) {
        if (!isSet(name))
            continue;
        bool ok = false;
        const std::optional<std::string> answer = check.command(words, ok);
        // The message pairs the option and its value with the injector's answer; with no answer,
        // only the option and value are shown.
        if (!ok)
            return error(std::string("--") + name + " " + value(name) + ": " +
                         answer.value_or(std::string()));
        // Accepted words are kept as console commands to be replayed on the real injector.
        o.faultCommands.push_back(words);
    }

    o.quiet = isSet("quiet");
    return result;
}

} // namespace sim
