#include "sim/SimOptions.h"

#include "cliutil/CommandLine.h"
#include "device/RegisterMap.h"
#include "serial/PortMap.h"
#include "sim/Bus.h"
#include "sim/Console.h"
#include "sim/FaultInjector.h"

#include <algorithm>
#include <cmath>

namespace sim {

std::string helpText()
{
    std::string text =
        "Usage: tmx27k-sim [options]\n"
        "\n"
        "A virtual TMX27K temperature transmitter (Modbus RTU slave, functions 03 and 06) on a\n"
        "pseudo-terminal. The first line on standard output is the serial device to open.\n"
        "Traffic is logged in hex on standard error. Commands are read from standard input.\n"
        "\n"
        "Line and port:\n"
        "  --link PATH            also make a symbolic link PATH to the device (removed on exit)\n"
        "  --com N                map port COMN to the device in the port map (removed on exit)\n"
        "  --paced                send replies at the line's byte time (11 bits a byte)\n"
        "  --turnaround MS        wait between request and reply (default 2 paced, 0 otherwise)\n"
        "\n"
        "Module:\n"
        "  --address N            station address, 1..247 (default 1)\n"
        "  --stations N,N,...     several modules on one bus, one at each station (the other\n"
        "                         module options apply to each; --id N gives N, N+1, ...)\n"
        "  --baud RATE            1200 2400 4800 9600 19200 38400 43000 56000 57600 115200\n"
        "                         (default 9600)\n"
        "  --stop-bits 1|2        (default 1)\n"
        "  --parity none|odd|even (default none)\n"
        "  --temperature C        reading drifts slowly (+-0.3) around C (default 25.0)\n"
        "  --sensor-error         the reading is -2048 (sensor failure)\n"
        "  --id N                 random identifier, 0..65535 (default: random)\n"
        "  --set NAME=VALUE       any writable register, as function 06 would write it\n"
        "  --seed N               seed of the random source (identifier, faults)\n"
        "  --ignore-writes        writes are echoed but not stored (read-back differs)\n"
        "\n"
        "Faults (the same as the console commands):\n"
        "  --fault-crc            wrong CRC on every reply\n"
        "  --fault-crc-every N    wrong CRC on every Nth reply\n"
        "  --fault-split N:GAP    replies in N pieces, GAP ms apart\n"
        "  --fault-delay MS       replies MS later\n"
        "  --fault-mute           no replies\n"
        "  --fault-garbage N      N random bytes in front of every reply\n"
        "  --fault-exception CODE every request answered with this exception code\n"
        "  --fault-flood N        N random bytes once, ahead of the first reply\n"
        "  --fault-corrupt-rate P one bit of a reply flipped with probability P\n"
        "\n"
        "  --quiet                no traffic log\n"
        "  -h, --help             this text\n"
        "  -V, --version          version\n"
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
    parser.addOption({"h", "help"});
    parser.addOption({"V", "version"});
    for (const char *name :
         {"link", "com", "turnaround", "address", "stations", "baud", "stop-bits", "parity",
          "temperature", "id", "set", "seed", "fault-crc-every", "fault-split", "fault-delay",
          "fault-garbage", "fault-exception", "fault-flood", "fault-corrupt-rate"})
        parser.addValueOption(name);
    for (const char *name :
         {"paced", "ignore-writes", "sensor-error", "fault-crc", "fault-mute", "quiet"})
        parser.addFlag(name);

    ParsedOptions result;
    auto error = [&result](const std::string &text) {
        result.action = ParsedOptions::Action::Error;
        result.error = text;
        return result;
    };
    if (!parser.parse(arguments))
        return error(parser.errorText());
    if (!parser.positionalArguments().empty())
        return error("unexpected argument '" + parser.positionalArguments().front() + "'");
    if (parser.isSet("help")) {
        result.action = ParsedOptions::Action::Help;
        return result;
    }
    if (parser.isSet("version")) {
        result.action = ParsedOptions::Action::Version;
        return result;
    }

    SimOptions &o = result.options;
    auto value = [&parser](const char *name) { return parser.value(name); };
    auto isSet = [&parser](const char *name) { return parser.isSet(name); };
    auto bad = [&error](const char *name, const std::string &text, const char *expected) {
        return error(std::string("--") + name + " " + text + ": expected " + expected);
    };

    o.link = value("link");
    if (isSet("link") && o.link.empty())
        return bad("link", o.link, "a path");
    if (isSet("com")) {
        const auto n = parseNumber(value("com"), 1, PortMap::kMaxPort);
        if (!n)
            return bad("com", value("com"), "a port number 1..100");
        o.com = static_cast<int>(*n);
    }
    o.paced = isSet("paced");
    if (isSet("turnaround")) {
        const auto ms = parseNumber(value("turnaround"), 0, 10000);
        if (!ms)
            return bad("turnaround", value("turnaround"), "milliseconds 0..10000");
        o.turnaroundMs = static_cast<int>(*ms);
    }
    if (isSet("address")) {
        const auto n = parseNumber(value("address"), 1, 247);
        if (!n)
            return bad("address", value("address"), "a station address 1..247");
        o.module.comm.address = static_cast<std::uint16_t>(*n);
    }
    if (isSet("stations")) {
        if (isSet("address"))
            return error("--stations and --address exclude each other");
        const std::string list = value("stations");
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
        o.module.comm.address = static_cast<std::uint16_t>(o.stations.front());
    }
    o.ignoreWrites = isSet("ignore-writes");
    if (isSet("baud")) {
        const auto rate = parseNumber(value("baud"), 1, 1000000);
        const int position = rate ? device::positionForBaud(static_cast<int>(*rate)) : -1;
        if (position < 0)
            return bad("baud", value("baud"), "one of the module's rates (see --help)");
        o.module.comm.baudPosition = position;
    }
    if (isSet("stop-bits")) {
        const std::string text = value("stop-bits");
        if (text != "1" && text != "2")
            return bad("stop-bits", text, "1 or 2");
        o.module.comm.stopPosition = text == "2" ? 1 : 0;
    }
    if (isSet("parity")) {
        const std::optional<serial::Parity> parity = serial::parseParity(value("parity"));
        int position = -1;
        for (int p = 0; p < 3; ++p)
            if (parity && device::parityForPosition(p) == serial::parityName(*parity))
                position = p;
        if (position < 0)
            return bad("parity", value("parity"), "none, odd or even");
        o.module.comm.parityPosition = position;
    }
    if (isSet("temperature")) {
        const std::optional<double> c = parseReal(value("temperature"));
        if (!c || *c < -3000 || *c > 3000)
            return bad("temperature", value("temperature"), "degrees Celsius, such as 25.3");
        o.module.temperature = *c;
    }
    o.module.sensorError = isSet("sensor-error");
    if (isSet("id")) {
        const auto id = parseNumber(value("id"), 0, 0xFFFF);
        if (!id)
            return bad("id", value("id"), "0..65535");
        o.module.id = static_cast<std::uint16_t>(*id);
    }
    // Values the module itself would refuse, such as led=5, are refused here already.
    const serial::SystemClock clock;
    ModuleModel scratch(o.module, clock, 0);
    for (const std::string &assignment : parser.values("set")) {
        const std::size_t eq = assignment.find('=');
        const bool named = eq != std::string::npos && eq > 0;
        const device::Register *r =
            named ? device::findRegister(std::string_view(assignment).substr(0, eq)) : nullptr;
        const auto v = named ? parseNumber(assignment.substr(eq + 1), -32768, 65535) : std::nullopt;
        if (!r || r->access != device::Access::ReadWrite || !v)
            return error("--set " + assignment +
                         ": expected NAME=VALUE with a writable register (see --help)");
        if (r->address == device::reg::Address && !o.stations.empty())
            return error("--set " + assignment + ": --stations gives each module its address");
        if (const std::uint8_t code = scratch.write(r->address, static_cast<std::uint16_t>(*v)))
            return error("--set " + assignment + ": the module refuses it (exception " +
                         twoDigits(code) + "; it accepts " + device::limitsText(*r, true) + ")");
        o.writes.emplace_back(r->address, static_cast<std::uint16_t>(*v));
    }
    if (isSet("seed")) {
        const auto seed = parseNumber(value("seed"), 0, 0xFFFFFFFFLL);
        if (!seed)
            return bad("seed", value("seed"), "0..4294967295");
        o.seed = static_cast<std::uint32_t>(*seed);
    }

    // The fault options are spelled as the console commands they stand for, and checked by the
    // same code.
    Words split{"split"};
    {
        const std::string pieces = value("fault-split");
        for (std::size_t from = 0;;) {
            const std::size_t colon = std::min(pieces.find(':', from), pieces.size());
            split.push_back(pieces.substr(from, colon - from));
            if (colon == pieces.size())
                break;
            from = colon + 1;
        }
    }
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
    for (const auto &[name, words] : faults) {
        if (!isSet(name))
            continue;
        bool ok = false;
        const std::optional<std::string> answer = check.command(words, ok);
        if (!ok)
            return error(std::string("--") + name + " " + value(name) + ": " +
                         answer.value_or(std::string()));
        o.faultCommands.push_back(words);
    }

    o.quiet = isSet("quiet");
    return result;
}

} // namespace sim
