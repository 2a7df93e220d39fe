#include "Cli.h"

#include "cliutil/Text.h"
#include "codec/Codec.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"
#include "production/Files.h"
#include "production/Text.h"
#include "serial/PortMap.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <span>

#ifdef _WIN32
#include "Signals_win32.h"
#endif

#ifndef TMX_VERSION
#define TMX_VERSION "0"
#endif

namespace cli {

#ifdef TMX_HAVE_RECORDS
int cmdRecords(Cli &c); // Records.cpp
#endif

namespace {

using production::trimmed; // blanks around a value as typed are no part of it

struct CommandRow
{
    const char *name;
    const char *synopsis;
    const char *help;
    std::vector<std::string_view> options; // command options besides the line options
    int (*run)(Cli &);
    bool usesLine;
};

constexpr std::string_view kLineOptions[] = {
    "port", "baud", "parity", "stop-bits", "address", "timeout", "retries", "verbose", "json"};

bool contains(std::span<const std::string_view> list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

const std::vector<CommandRow> &commandTable()
{
    // clang-format off
    static const std::vector<CommandRow> table = {
        {"ports", "ports", "Lists the COM numbers that have a device, with the device path, the adapter's name\n"
                           "where the system gives one, and whether the port is free, busy, no permission\n"
                           "(the system refuses this user: join the device's group) or unusable.",
         {}, cmdPorts, false},
        {"read", "read NAME...", "Reads registers by name and prints one value a line, in the order asked, as the\n"
                                 "window shows them (--raw: the register's number).",
         {"raw"}, cmdRead, true},
        {"dump", "dump", "Reads every readable register and prints name, value and meaning.",
         {"raw"}, cmdDump, true},
        {"write", "write NAME VALUE", "Writes a register with the window's encodings and range checks, checks the\n"
                                      "echo, then reads the register back and compares (unless --no-verify).\n"
                                      "Lists take the entry as the window shows it (9600, mode1, EVEN, 2.0);\n"
                                      "with --raw a list takes the position instead. led and auto-send take on|off.\n"
                                      "A baud rate that this computer cannot use (43000, 56000) needs --force.",
         {"no-verify", "raw", "force"}, cmdWrite, true},
        {"restart", "restart", "Restarts the module; stored address and line settings take effect.",
         {}, cmdRestart, true},
        {"reset-comm", "reset-comm [--wait]",
         "Resets address, baud rate, stop bits and parity to the factory settings. The module\n"
         "accepts this only within 2 s of power-on; it then also hears it at 9600 8N1, which\n"
         "is tried besides the given settings. With --wait the request is repeated until a\n"
         "module that is being switched on answers (Ctrl-C stops).",
         {"wait"}, cmdResetComm, true},
        {"frame", "frame [--check] HEX...", "Prints the frame with its CRC appended (low byte first); with --check tells\n"
                                           "whether a whole frame's CRC is right. HEX: \"01 03 00 00 00 01\" or 010300000001.",
         {"check"}, cmdFrame, false},
        {"scan", "scan [--save]", "Finds the port, baud rate and parity of a module: all openable ports at once,\n"
                                  "rates in order of likelihood, parity none, even, odd. --save stores the port and\n"
                                  "rate found as the window's saved settings.",
         {"save", "address", "stop-bits"}, cmdScan, false},
        {"monitor", "monitor [--interval S] [--count N] [--plot FILE.svg] [--address 1,2,5]",
         "Reads the temperature every S seconds (default 1, 0 = back to back) and prints\n"
         "time,value,round-trip-ms lines; statistics on standard error at the end (Ctrl-C or\n"
         "--count). Survives a pulled adapter and goes on when it returns.\n"
         "Bus logger: --address 1,2,5 reads each station in turn, and several ports (--port\n"
         "given again, COM1,COM2 or COM1-COM4) are read at the same time; lines are then\n"
         "time,port,station,value,round_trip_ms,status, statistics are per station, the plot has\n"
         "one line per station, and --count counts rounds (every station once).",
         {"interval", "count", "plot", "db"}, cmdMonitor, true},
        {"apply", "apply PROFILE [--report FILE.csv] [--restart] [--port P --port Q ...]",
         "Production station: writes the registers of an INI profile (communication settings\n"
         "last), verifies every value, optionally restarts the module and verifies again at\n"
         "the new settings, and appends a row to the CSV report. Exit 0 pass, 6 fail.\n"
         "PROFILE - reads standard input. A baud rate that this computer cannot use needs --force.\n"
         "Gang programming: several ports (--port given again, COM1,COM3 or COM1-COM8) program\n"
         "one module each, all at once; a row per module with its port, progress per port on\n"
         "standard error, exit 0 only when all passed (else the code of the first that failed).",
         {"report", "restart", "force", "db"}, cmdApply, true},
        {"commission", "commission [PROFILE] --report FILE.csv | --db URI [--batch NAME] [--first N] [--last N] [--wait] [--count N] [--reset-comm] [--reuse-own-address]",
         "Address commissioning: factory-fresh modules (station 1 at 9600 8N1, or --address and\n"
         "line options) get consecutive addresses from --first (default 2) to --last (default\n"
         "247). For each module: read its id, write the next free address (and the profile's\n"
         "registers), restart, verify at the new address, append id,address,... to the report.\n"
         "The report is the record: an address in it (passed, failed or pending) is never given\n"
         "again; a module whose id it holds gets a new one (ids repeat), unless\n"
         "--reuse-own-address gives it its own back when nothing answers there. A station is\n"
         "free only when it stays silent for --timeout and after. --wait waits for each next\n"
         "module to appear (Ctrl-C ends, or --count modules); without it the module there now\n"
         "is commissioned.\n"
         "--reset-comm: while waiting, also send the reset of the communication settings at\n"
         "9600 8N1 to station 0, so a module with other settings that is switched on comes to\n"
         "the factory settings within its 2 s (not in the first 2.1 s of the run, nor 2.1 s after\n"
         "a module was restarted, whose own window is then open).\n"
         "--db URI: the records database is the record instead, or as well as --report (the\n"
         "database is written first); stations of a line that share it and a --batch NAME\n"
         "(default \"default\") never give one address twice. Exit 1 when it cannot be reached\n"
         "(nothing is sent) or a module's result cannot be recorded (that module is FAIL).",
         {"report", "first", "last", "wait", "count", "force", "reset-comm", "reuse-own-address",
          "db", "batch"},
         cmdCommission, true},
#ifdef TMX_HAVE_RECORDS
        {"records", "records --db URI [--batch NAME] [--from TIME] [--to TIME]",
         "Writes programming results from the records database to standard output as CSV in\n"
         "the report's columns (time, port, id, address for commissioning, the registers read\n"
         "back, result): a batch, a time span or both. TIME is local: 2026-05-01, 2026-05-01T14:03\n"
         "or 2026-05-01T14:03:07; --to alone with a date takes in that whole day. --db takes a\n"
         "libpq connection string or URI (postgresql://user@host/db), service=NAME, or '' for\n"
         "the PG* environment; passwords from ~/.pgpass or PGPASSFILE. Exit 1 when the\n"
         "database cannot be read.",
         {"db", "batch", "from", "to"}, cmdRecords, false},
#endif
    };
    // clang-format on
    return table;
}

const CommandRow *findCommand(std::string_view name)
{
    for (const CommandRow &row : commandTable())
        if (row.name == name)
            return &row;
    return nullptr;
}

const char *lineOptionsHelp()
{
    return (
        "Line options (every command that talks to the module):\n"
        "  --port COMn|PATH     port number or device path (default: the window's saved port)\n"
        "                       apply, monitor: several (--port again, COM1,COM3 or COM1-COM8)\n"
        "  --baud RATE          default: the window's saved rate, else 9600\n"
        "  --parity none|odd|even|mark|space   (default none)\n"
        "  --stop-bits 1|2      (default 1)\n"
        "  --address N          station 0..247 (default 0, which the module always answers)\n"
        "                       monitor: a list of stations (1,2,5), read in turn\n"
        "  --timeout MS         first-byte time-out (default 500)\n"
        "  --retries N          tries after no reply or a CRC error (default 0)\n"
        "  --verbose            every frame in hex with timestamps on standard error\n"
        "  --json               results as JSON on standard output\n");
}

const char *exitCodesHelp()
{
    return (
        "Exit codes: 0 ok, 1 other failure, 2 usage, 3 port missing, busy, refused (no\n"
        "permission), failed or not taking the setting, 4 no reply, 5 protocol error (CRC,\n"
        "exception, mismatch), 6 verification failed, 130 stopped by Ctrl-C, SIGTERM or SIGHUP.\n");
}

// One line a command for the list in --help (and its manual page's list).
std::string commandSummary(const CommandRow &row)
{
    static constexpr std::pair<std::string_view, const char *> summaries[] = {
        {"ports", "list the serial ports and whether each can be opened"},
        {"read", "read registers by name"},
        {"dump", "read every readable register"},
        {"write", "write a register and read it back"},
        {"restart", "restart the module"},
        {"reset-comm", "restore the factory communication settings"},
        {"frame", "append or check the CRC of a frame"},
        {"scan", "find the port, rate and parity of a module"},
        {"monitor", "read the temperature at a steady interval"},
        {"apply", "program and verify a module from a profile"},
        {"records", "export programming results from the records database as CSV"},
    };
    for (const auto &[name, summary] : summaries)
        if (name == row.name)
            return summary;
    const std::string_view help(row.help);
    return std::string(help.substr(0, help.find_first_of(".\n")));
}

std::string mainHelp()
{
    std::string text = "Usage: tmx27k-cli COMMAND [options]\n\n"
                       "Configuration and test tool for the TMX27K temperature "
                       "transmitter (Modbus RTU).\n\nCommands:\n";
    // The options' column; a longer synopsis puts its summary on the next line.
    constexpr std::size_t column = 23;
    for (const CommandRow &row : commandTable()) {
        const std::string synopsis = std::string("  ") + row.synopsis;
        text += synopsis.size() < column - 1 ? cliutil::padRight(synopsis, column)
                                             : synopsis + '\n' + std::string(column, ' ');
        text += commandSummary(row) + '\n';
    }
    text += std::string("\n") + lineOptionsHelp() +
            "\n  -h, --help           this text; COMMAND --help for a command\n"
            "  -V, --version        version\n\n" +
            exitCodesHelp();
    return text;
}

std::string commandHelp(const CommandRow &row)
{
    std::string text =
        std::string("Usage: tmx27k-cli ") + row.synopsis + " [options]\n\n" + row.help + "\n";
    if (std::string_view(row.name) == "read" || std::string_view(row.name) == "write") {
        text += "\nRegisters:\n";
        for (const device::Register &r : device::registers())
            if (r.access != device::Access::WriteOnly)
                text += "  " + cliutil::padRight(r.name, 16) +
                        (r.access == device::Access::ReadOnly ? "(read) " : "") + r.meaning + "\n";
    }
    if (row.usesLine)
        text += std::string("\n") + lineOptionsHelp();
    return text + "\n" + exitCodesHelp();
}

// Read by every port's thread as well as set by the handler: an atomic, and a lock-free one, which
// a signal handler may touch.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int)
{
    g_stop.store(1);
}

// A whole number in decimal, with an optional sign, within [low, high].
std::optional<long long> integer(std::string_view text, long long low, long long high)
{
    text = trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low ||
        v > high)
        return std::nullopt;
    return v;
}

std::string comPort(int n)
{
    return "COM" + std::to_string(n);
}

} // namespace

// The path with every link followed and . and .. resolved; empty when it is not there.
// (realpath(3) rather than std::filesystem, whose locale-laden code every start would load.)
std::string canonicalPath(const std::string &path)
{
    if (path.empty())
        return {};
#ifdef _WIN32
    char buffer[_MAX_PATH];
    if (!::_fullpath(buffer, path.c_str(), sizeof buffer) ||
        production::fileKind(buffer) == production::FileKind::Missing)
        return {};
    return buffer;
#else
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string text(resolved);
    std::free(resolved);
    return text;
#endif
}

void installStopHandlers()
{
    g_stop.store(0);
#ifndef _WIN32
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a waiting poll() or read() returns at once
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &sa, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#else
    installConsoleStopHandler([] { onStopSignal(0); });
#endif
}

bool stopRequested()
{
    return g_stop.load() != 0;
}

int exitFor(transport::Error error)
{
    switch (transport::errorClass(error)) {
    case transport::ErrorClass::None:
        return ExitOk;
    case transport::ErrorClass::Port:
        return ExitPort;
    case transport::ErrorClass::NoReply:
        return ExitNoReply;
    case transport::ErrorClass::Protocol:
        return ExitProtocol;
    case transport::ErrorClass::Verify:
        return ExitVerify;
    case transport::ErrorClass::Interrupted:
        return ExitInterrupted;
    }
    return ExitFailure;
}

Cli::Cli(cliutil::Output &o, cliutil::Output &e, SerialLibrary &lib) : out(o), err(e), library(lib)
{}

std::string Cli::value(const char *name) const
{
    if (!portOverride.empty() && std::string_view(name) == "port")
        return portOverride;
    return parser.value(name);
}

std::vector<std::string> Cli::values(const char *name) const
{
    return parser.values(name);
}

int Cli::usage(const std::string &message)
{
    err << "tmx27k-cli: " << message << "\n"
        << "Try 'tmx27k-cli " << (command.empty() ? std::string() : command + ' ') << "--help'.\n";
    err.flush();
    return ExitUsage;
}

void Cli::note(const std::string &text)
{
    const std::lock_guard lock(m_outputLock);
    err << "note: " << text << "\n";
    err.flush();
}

void Cli::progress(const std::string &text)
{
    const std::lock_guard lock(m_outputLock);
    err << text << "\n";
    err.flush();
}

void Cli::printJson(const cliutil::json::Object &object)
{
    const std::lock_guard lock(m_outputLock);
    std::string text = cliutil::json::compact(object);
    text += '\n';
    out << text;
    out.flush();
}

int Cli::failError(const std::string &what, transport::Error error, const std::string &detail)
{
    const std::string message = detail.empty() ? transport::errorText(error) : detail;
    if (json())
        printJson({{"error", transport::errorName(error)}, {"message", what + ": " + message}});
    err << "tmx27k-cli: " << what << ": " << message << "\n";
    err.flush();
    return exitFor(error);
}

int Cli::fail(const std::string &what, const transport::Reply &reply)
{
    std::string detail = reply.describe();
    if (!reply.frame.empty() && reply.error != transport::Error::Exception)
        detail += " [" + codec::GetHEXString(reply.frame) + ']';
    if (reply.error == transport::Error::NoReply)
        detail += " from station " + std::to_string(station) + " on " + m_portText + " at " +
                  line.describe();
    return failError(what, reply.error, detail);
}

int Cli::savedBaud()
{
    namespace ws = device::windowSettings;
    const std::vector<int> &rates = device::windowBaudRates();
    const auto k = SettingsStore::system().index(ws::kApplication, ws::kSection, ws::kBaudrate);
    if (k && *k >= 0 && static_cast<std::size_t>(*k) < rates.size())
        return rates[static_cast<std::size_t>(*k)];
    return 9600;
}

std::vector<int> Cli::openablePorts()
{
    std::vector<int> ports;
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        if (library.sio_open(p) == SIO_OK) {
            ports.push_back(p);
            library.sio_close(p);
        }
    }
    return ports;
}

namespace {

// COMn or n: the number n, else 0.
int numberOfPort(std::string_view text)
{
    std::string_view t = trimmed(text);
    if (t.size() >= 3 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'O' || t[1] == 'o') &&
        (t[2] == 'M' || t[2] == 'm'))
        t.remove_prefix(3);
    return static_cast<int>(integer(t, 1, SIO_MAX_PORT).value_or(0));
}

// The port number the port map gives for a device (compared by its canonical path), else 0.
int mappedPort(const std::string &canonical)
{
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const std::string path = PortMap::devicePath(p);
        if (!path.empty() && canonicalPath(path) == canonical)
            return p;
    }
    return 0;
}

} // namespace

std::string Cli::portKey(const std::string &text)
{
    if (const int n = numberOfPort(text))
        return comPort(n);
    if (text.find('/') == std::string::npos)
        return {};
    const std::string canonical = canonicalPath(text);
    if (canonical.empty())
        return std::string(trimmed(text)); // not there now: opening it says so
    const int n = mappedPort(canonical);
    return n > 0 ? comPort(n) : canonical;
}

int Cli::resolvePort(const std::string &text, int *port, std::string *temporaryPath)
{
    if (text.empty()) {
        // The window saves the index of its port in its list of ports that open, in order.
        namespace ws = device::windowSettings;
        const auto k = SettingsStore::system().index(ws::kApplication, ws::kSection, ws::kComPort);
        const std::vector<int> ports = openablePorts();
        const int index = k.value_or(0);
        if (ports.empty()) {
            // Ports that are there but refuse this user look like no ports; say how to get in.
            for (int p = 1; p <= SIO_MAX_PORT; ++p)
                if (const SioFailure why = library.sio_lastFailure(p); why.code == SIO_NOPERMISSION)
                    return failError("no port opens", transport::Error::PortPermission,
                                     sio_failureText(why));
        }
        if (index < 0 || static_cast<std::size_t>(index) >= ports.size())
            return failError("no port", transport::Error::PortMissing,
                             ports.empty() ? "no port opens; give one with --port"
                                           : "the window's saved port is not there; give "
                                             "one with --port");
        *port = ports[static_cast<std::size_t>(index)];
        return ExitOk;
    }
    if (const int n = numberOfPort(text)) {
        *port = n;
        return ExitOk;
    }
    if (text.find('/') == std::string::npos)
        return usage("--port " + text + ": expected COM1..COM100 or a device path");
    // A path: the port that the port map gives for it, or a free number mapped for this process
    // only. Nothing is written to the user's port map: a read must not change settings, and the
    // mapping stays for the whole run so that monitor can reopen the path after a pull.
    const std::string wanted = canonicalPath(text);
    if (wanted.empty())
        return failError(text, transport::Error::PortMissing, "no such device");
    if (const int p = mappedPort(wanted)) {
        *port = p;
        return ExitOk;
    }
    for (int p = PortMap::kMaxPort; p >= 1; --p) {
        if (PortMap::devicePath(p).empty()) {
            PortMap::setProcessEntry(p, text);
            *port = p;
            *temporaryPath = text;
            return ExitOk;
        }
    }
    return failError(text, transport::Error::PortMissing, "no free port number");
}

int Cli::openMaster()
{
    m_port = 0; // nothing resolved yet
    m_master.reset();
    int port = 0;
    std::string temporary;
    if (const int r = resolvePort(value("port"), &port, &temporary); r != ExitOk)
        return r;
    m_port = port;
    m_portText = temporary.empty() ? comPort(port) : temporary;
    m_master = std::make_unique<transport::ModbusMaster>(library, transport::Clock::system());
    m_master->setTiming(timing);
    m_master->setStopCheck(stopRequested);
    if (isSet("verbose")) {
        // With several ports at once, each line says which port it is from.
        const std::string label = labelTrace ? m_portText + ' ' : std::string();
        m_master->setTrace([this, label](const transport::TraceEvent &e) {
            const std::lock_guard lock(m_outputLock);
            const double ms = static_cast<double>(m_started.nsecsElapsed()) / 1e6;
            const char *arrow = e.kind == transport::TraceEvent::Kind::Sent       ? ">"
                                : e.kind == transport::TraceEvent::Kind::Received ? "<"
                                                                                  : "x";
            err << "[" << cliutil::padLeft(cliutil::fixed(ms, 3), 10) << " ms] " << label << arrow
                << ' ' << codec::GetHEXString(e.bytes);
            if (!e.note.empty())
                err << (e.bytes.empty() ? "" : "  ") << "(" << e.note << ")";
            err << "\n";
            err.flush();
        });
    }
    const transport::Error e = m_master->open(port, line);
    if (e != transport::Error::None) {
        // The library's reason names the device, the refused setting, or the group to join.
        const SioFailure why = library.sio_lastFailure(port);
        std::string detail = why.code != SIO_OK ? sio_failureText(why) : transport::errorText(e);
        if (e != transport::Error::PortPermission)
            detail += " (" + line.describe() + ")";
        return failError(m_portText, e, detail);
    }
    if (isSet("verbose")) {
        // A path given directly names the device itself; a number is followed by its device.
        const std::string device = m_portText.find('/') != std::string::npos
                                       ? std::string()
                                       : " (" + sio_devicePath(port) + ")";
        progress(m_portText + device + " open at " + line.describe() + ", station " +
                 std::to_string(station));
    }
    return ExitOk;
}

int Cli::checkLineOptions()
{
    if (isSet("baud")) {
        const auto b = integer(value("baud"), 1, 4000000);
        if (!b || transport::LineSettings{static_cast<int>(*b)}.baudCode() < 0)
            return usage("--baud " + value("baud") +
                         ": not a rate of the serial library "
                         "(1200 2400 4800 9600 19200 38400 57600 115200 ...)");
        line.baud = static_cast<int>(*b);
    } else {
        line.baud = savedBaud();
    }
    if (isSet("parity")) {
        const auto p = transport::parseParity(value("parity"));
        if (!p)
            return usage("--parity " + value("parity") +
                         ": expected none, odd, even, mark or space");
        line.parity = *p;
    }
    if (isSet("stop-bits")) {
        const auto s = integer(value("stop-bits"), 1, 2);
        if (!s)
            return usage("--stop-bits " + value("stop-bits") + ": expected 1 or 2");
        line.stopBits = static_cast<int>(*s);
    }
    // monitor takes a list of stations and reads it itself.
    if (isSet("address") &&
        !(command == "monitor" && value("address").find(',') != std::string::npos)) {
        const auto a = integer(value("address"), device::kBroadcastStation, device::kLastStation);
        if (!a)
            return usage("--address " + value("address") + ": expected a station 0..247");
        station = static_cast<std::uint8_t>(*a);
    }
    if (isSet("timeout")) {
        const auto t = integer(value("timeout"), 1, 600000);
        if (!t)
            return usage("--timeout " + value("timeout") + ": expected milliseconds 1..600000");
        timing.firstByteTimeoutMs = static_cast<int>(*t);
    }
    if (isSet("retries")) {
        const auto n = integer(value("retries"), 0, 100);
        if (!n)
            return usage("--retries " + value("retries") + ": expected 0..100");
        timing.retries = static_cast<int>(*n);
    }
    return ExitOk;
}

int Cli::run(const std::vector<std::string> &arguments)
{
    parser = cliutil::CommandLine();
    // A negative value ("write offset -1.5") is no option.
    parser.setNegativeNumbersArePositional(true);
    parser.addOption({"h", "help"});
    parser.addOption({"V", "version"});
    const char *valued[] = {"port",    "baud",    "parity",   "stop-bits", "address",
                            "timeout", "retries", "interval", "count",     "plot",
                            "report",  "first",   "last"};
    for (const char *name : valued)
        parser.addValueOption(name);
#ifdef TMX_HAVE_RECORDS
    // The records database's options (Records.cpp).
    for (const char *name : {"db", "batch", "from", "to"})
        parser.addValueOption(name);
#endif
    const char *flags[] = {"verbose", "json", "raw",     "no-verify", "wait",
                           "check",   "save", "restart", "force",     "reset-comm",
                           "reuse-own-address"};
    for (const char *name : flags)
        parser.addFlag(name);

    if (!parser.parse(arguments))
        return usage(parser.errorText());
    const std::vector<std::string> &positional = parser.positionalArguments();
    command = positional.empty() ? std::string() : positional.front();
    args.assign(positional.begin() + (positional.empty() ? 0 : 1), positional.end());
    if (parser.isSet("version")) {
        out << "tmx27k-cli " << TMX_VERSION << "\n";
        return ExitOk;
    }
    if (command.empty()) {
        if (parser.isSet("help")) {
            out << mainHelp();
            return ExitOk;
        }
        err << mainHelp();
        return ExitUsage;
    }
    const CommandRow *row = findCommand(command);
    if (!row) {
        const std::string unknown = command;
        command.clear();
        return usage("unknown command '" + unknown + "'");
    }
    if (parser.isSet("help")) {
        out << commandHelp(*row);
        return ExitOk;
    }
    for (const std::string &name : parser.optionNames()) {
        const bool allowed = contains(row->options, name) ||
                             (row->usesLine && contains(kLineOptions, name)) ||
                             (!row->usesLine && (name == "json" || name == "verbose"));
        if (!allowed)
            return usage("option --" + name + " does not apply to " + command);
    }
    // Only these drive several ports at once; the others would take one of them silently.
    if (parser.values("port").size() > 1 && command != "apply" && command != "monitor")
        return usage(command + " takes one --port");
    // scan searches the line settings itself, but reads the rest of the line options.
    if (row->usesLine || command == "scan")
        if (const int r = checkLineOptions(); r != ExitOk)
            return r;
    installStopHandlers();
    const int code = row->run(*this);
    // A request that went unanswered may still be answered: let that reply come and go here,
    // not in the next program that opens the port. A user who stopped the tool does not wait.
    if (m_master && !stopRequested())
        m_master->settle();
    return code;
}

} // namespace cli
