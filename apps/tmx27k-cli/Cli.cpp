/*
 * The tool's front end: two static tables, one row per option and one per command, drive parsing,
 * the main and per-command help, the check of which options a command takes, number parsing and
 * shell completion. runCommand parses the arguments and merges a --config file in front of them.
 * It answers --complete, --version and --help, then checks options, numbers, ports and line
 * settings, installs the stop handlers and runs the command row's function. Cli keeps the state
 * commands share: line settings, station, timing, the expanded port list and the ModbusMaster that
 * openMaster resolves and opens. Messages go through note, progress, printJson and failWith under
 * one lock, so threads of several ports write whole lines.
 */
#include "Cli.h"

#include "cliutil/Text.h"
#include "cliutil/Unicode.h"
#include "codec/Codec.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"
#include "production/Files.h"
#include "production/LoneModule.h"
#include "production/PortChoice.h"
#include "production/PortList.h"
#include "production/Text.h"
#include "rtu/Mbap.h"
#include "serial/NetAddress.h"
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
// Used only by --version when the build defines no version.
#define TMX_VERSION "0"
#endif

namespace cli {

#ifdef TMX_HAVE_RECORDS
// Declared only when the records database is built in; its command row exists under the same
// condition.
int cmdRecords(Cli &c); // Records.cpp
#endif

namespace {

// Shared by checkLineOptions, which takes 0..255 at parse time, and openMaster, which refuses
// above the last station except on a Modbus TCP line.
const std::string kStationRange =
    "expected a station 0..247 (a Modbus TCP unit identifier 0..255 with modbus-tcp://)";

using production::comPort;

// Every option of the tool. Parsing, --help, each command's help and the shell completion
// (--complete) all read this table and the command table below: a new option is one row here
// and its name in the rows of the commands that take it.
using Range = cliutil::NumberRange;

// One row per option; the name carries no dashes and is the same string that parser.isSet and
// value take.
struct OptionRow
{
    const char *name;
    const char *value; // the value's name in the help ("MS"); nullptr: a flag that takes none
    const char *help;  // further lines start with '\n'
    // Line options are allowed, checked and listed for every command whose row has usesLine,
    // without naming them in that row.
    bool line;         // a line option: every command that talks to the module takes it
    // What --complete offers for the value: words apart by blanks, "@ports" the ports that are
    // there, "@rates" the rates of the serial library, "@file:EXT" files; empty: nothing.
    const char *values = "";
    // A number: parsed once, before the command runs, and refused as "--NAME VALUE: " + expected.
    Range range = {};
};

// Built once on first call and kept for the program's life. Row order is the order of the help, of
// completion offers and of checkNumbers, so the first refused number in table order is the one
// reported. Rows under the build switches exist only when those features are built in.
const std::vector<OptionRow> &optionTable()
{
    // clang-format off
    static const std::vector<OptionRow> table = {
        {"port", "COMn|PATH|URL", "port number, device path or device server: tcp://HOST:PORT\n"
                                  "(raw), rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT]\n"
                                  "(default: the window's saved port)\n"
                                  "apply, monitor: several (--port again, COM1,COM3 or COM1-COM8)", true, "@ports"},
        {"baud", "RATE", "default: the window's saved rate, else 9600", true, "@rates",
         {Range::Whole, 1, 4000000, "not a rate of the serial library (1200 2400 4800 9600 19200 38400 57600 115200 ...)"}},
        {"parity", "none|odd|even|mark|space", "(default none)", true, "none odd even mark space"},
        {"stop-bits", "1|2", "(default 1)", true, "1 2", {Range::Whole, 1, 2, "expected 1 or 2"}},
        {"address", "N", "station 0..247 (default 0: reads reach any module; a change goes to\n"
                         "the one module on the line, see write --help); with modbus-tcp://\n"
                         "the unit identifier 0..255 (255: the device reached directly)\n"
                         "monitor: a list of stations (1,2,5), read in turn", true},
        {"timeout", "MS", "first-byte time-out (default 500); for tcp:// and rfc2217://\n"
                          "also the connect time-out (default 3000)", true, "",
         {Range::Whole, 1, 600000, "expected milliseconds 1..600000"}},
        {"rs485", "kernel|rts|off", "RS-485 direction: the driver's RS-485 mode, or RTS raised\n"
                                    "while sending (default: the port map's Rs485/COMn, else off)", true,
         "kernel rts off"},
        {"retries", "N", "tries after no reply or a CRC error (default 0)", true, "", {Range::Whole, 0, 100, "expected 0..100"}},
        {"verbose", nullptr, "every frame in hex with timestamps on standard error", true},
        {"json", nullptr, "results as JSON on standard output, a failure as JSON on standard error", true},
        {"raw", nullptr, "the register's number; write: a list's position", false},
        {"no-verify", nullptr, "check the echo only, do not read back", false},
        {"force", nullptr, "send a value that the register table or this computer refuses", false},
        {"round", nullptr, "send the nearest value that the module can store (offset 0.25: 0.2)", false},
        {"broadcast", nullptr, "to every module on the line (station 0), waiting for no reply", false},
        {"wait", nullptr, "repeat until a module appears (Ctrl-C stops)", false},
        {"check", nullptr, "check a whole frame's CRC instead of appending one", false},
        {"save", nullptr, "store the port and rate found as the window's", false},
        {"interval", "S", "seconds between readings (default 1, 0 = back to back)", false, "",
         {Range::Decimal, 0, 86400, "expected seconds, 0 or more"}},
        {"count", "N", "stop after N readings (monitor: rounds) or N modules", false, "",
         {Range::Whole, 1, 1e9, "expected 1 or more"}},
        {"plot", "FILE.svg", "write a trend chart", false, "@file:svg"},
        {"report", "FILE.csv", "append a row a module to this CSV report", false, "@file:csv"},
        {"restart", nullptr, "restart the module after writing and verify again", false},
        {"first", "N", "first address to give (default 2)", false, "", {Range::Whole, 1, 247, "expected an address 1..247"}},
        {"last", "N", "last address to give (default 247)", false, "", {Range::Whole, 1, 247, "expected an address 1..247"}},
        {"reset-comm", nullptr, "also send the reset of the communication settings while waiting", false},
        {"reuse-own-address", nullptr, "a module whose id the record holds gets that address back\n"
                                       "when nothing answers there", false},
        {"plot-every", "MIN", "rewrite the plot every MIN minutes while monitoring (default 5,\n"
                              "0 = at the end only)", false, "",
         {Range::Decimal, 0, 1440, "expected minutes from 0 (at the end only) to 1440"}},
        {"config", "FILE", "options from FILE, one NAME = VALUE a line with the options' names\n"
                           "(port may repeat; the command line's own options win)", false, "@file:conf"},
        {"alarm-above", "C", "an alarm while a station reads above C degrees Celsius", false, "",
         {Range::Decimal, -1000, 1000, "expected degrees Celsius", true, true}},
        {"alarm-below", "C", "an alarm while a station reads below C degrees Celsius", false, "",
         {Range::Decimal, -1000, 1000, "expected degrees Celsius", true, true}},
        {"alarm-silent", "S", "an alarm while a station has given no good reading for S seconds", false, "",
         {Range::Decimal, 0, 31536000, "expected seconds, more than 0", true}},
#ifdef TMX_HAVE_SERVICE
        {"alarm-exec", "PROGRAM", "run PROGRAM (no shell) when an alarm starts or ends, the details\n"
                                  "in its environment (TMX27K_ALARM, TMX27K_PORT, ...)", false, "@file:"},
        {"metrics", "HOST:PORT", "serve Prometheus metrics at http://HOST:PORT/metrics (PORT alone:\n"
                                 "on 127.0.0.1)", false},
        {"mqtt", "URL", "publish each reading: mqtt://[USER@]HOST[:PORT]/PREFIX (password from\n"
                        "--mqtt-password-file or TMX27K_MQTT_PASSWORD)", false},
        {"mqtt-password-file", "FILE", "the MQTT broker's password, read from FILE", false, "@file:"},
#endif
#ifdef TMX_HAVE_RECORDS
        {"db", "URI", "also record in this PostgreSQL database (libpq URI, service=NAME,\n"
                      "or '' for the PG* environment)", false},
        {"batch", "NAME", "the records' batch: a separate address space; records: this batch only", false},
        {"from", "TIME", "records from this local time on (2026-05-01T14:03)", false},
        {"to", "TIME", "records up to this local time (a date alone: that whole day)", false},
        {"readings", nullptr, "records: the bus logger's readings instead of programming results", false},
#endif
    };
    // clang-format on
    return table;
}

// A linear search by name without dashes; nullptr for a name not in the table, including names of
// features that were not built in.
const OptionRow *findOption(std::string_view name)
{
    for (const OptionRow &row : optionTable())
        if (row.name == name)
            return &row;
    return nullptr;
}

// One row per command: runCommand finds it by its first positional word and calls run.
struct CommandRow
{
    const char *name;
    const char *synopsis;
    const char *summary; // one line for the list of commands
    const char *help;
    std::vector<std::string_view> options; // command options besides the line options
    // Called with the Cli after every option has been checked; its return value is the exit code.
    int (*run)(Cli &);
    // When true, line options are allowed, checkLineOptions runs before the command, and the help
    // lists the line options after the command's own.
    bool usesLine;
    bool checksOwnOutput = false; // says itself when standard output fails
    // What --complete offers for the arguments: "@read" readable registers, "@write" a writable
    // register and then its values, "@file:EXT" files; empty: nothing.
    const char *operands = "";
};

// Exact match of a name in a row's option list.
bool contains(std::span<const std::string_view> list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Row order is the order of the main help's command list and of completed command names.
const std::vector<CommandRow> &commandTable()
{
    // clang-format off
    static const std::vector<CommandRow> table = {
        {"ports", "ports", "list the serial ports and whether each can be opened",
         "Lists the COM numbers that have a device, with the device path, the adapter's name\n"
                           "where the system gives one, and whether the port is free, busy, no permission\n"
                           "(the system refuses this user: join the device's group) or unusable.",
         {}, cmdPorts, false},
        {"read", "read NAME...", "read registers by name",
         "Reads registers by name and prints one value a line, in the order asked, as the\n"
                                 "window shows them (--raw: the register's number).",
         {"raw"}, cmdRead, true, false, "@read"},
        {"dump", "dump", "read every readable register",
         "Reads every readable register and prints name, value and meaning.",
         {"raw"}, cmdDump, true},
        {"write", "write NAME VALUE", "write a register and read it back",
         "Writes a register with the window's encodings, checks the echo, then reads the\n"
                                      "register back and compares (unless --no-verify). A value outside what the module\n"
                                      "accepts (listed below) is refused before the port is opened; --force sends it.\n"
                                      "Lists take the entry as the window shows it (9600, mode1, EVEN, 2.0);\n"
                                      "with --raw a list takes the position instead. led and auto-send take on|off.\n"
                                      "A baud rate that this computer cannot use (43000, 56000) needs --force.\n"
                                      "Without --address (or with --address 0) the change goes to the one module on\n"
                                      "the line: its identifier is read at station 0 first, and the change is sent to\n"
                                      "the station it names; when more than one module answers nothing is written.\n"
                                      "--broadcast writes to every module on the line at once and waits for no reply.",
         {"no-verify", "raw", "force", "round", "broadcast"}, cmdWrite, true, false, "@write"},
        {"restart", "restart [--broadcast]", "restart the module",
         "Restarts the module; stored address and line settings take effect.\n"
                                             "Station 0 (no --address) means the one module on the line, as for write;\n"
                                             "--broadcast restarts every module on the line and waits for no reply.",
         {"broadcast"}, cmdRestart, true},
        {"reset-comm", "reset-comm [--wait]", "restore the factory communication settings",
         "Resets address, baud rate, stop bits and parity to the factory settings. The module\n"
         "accepts this only within 2 s of power-on; it then also hears it at 9600 8N1, which\n"
         "is tried besides the given settings. With --wait the request is repeated until a\n"
         "module that is being switched on answers (Ctrl-C stops). It goes to station 0\n"
         "unless --address is given: every module on the line that was switched on in those\n"
         "2 s takes it (it is meant for a module whose settings nobody knows).",
         {"wait"}, cmdResetComm, true},
        {"frame", "frame [--check] HEX...", "append or check the CRC of a frame",
         "Prints the frame with its CRC appended (low byte first); with --check tells\n"
                                           "whether a whole frame's CRC is right. HEX: \"01 03 00 00 00 01\" or 010300000001.",
         {"check"}, cmdFrame, false},
        {"scan", "scan [--save]", "find the port, rate and parity of a module",
         "Finds the port, baud rate and parity of a module: all openable ports at once,\n"
                                  "rates in order of likelihood, parity none, even, odd. --save stores the port and\n"
                                  "rate found as the window's saved settings.",
         {"save", "address", "stop-bits"}, cmdScan, false},
        {"monitor", "monitor [--interval S] [--count N] [--plot FILE.svg [--plot-every MIN]] [--address 1,2,5]",
         "read the temperature at a steady interval",
         "Reads the temperature every S seconds (default 1, 0 = back to back) and prints\n"
         "time,value,round-trip-ms lines; statistics on standard error at the end (Ctrl-C or\n"
         "--count). Survives a pulled adapter and goes on when it returns. The plot is written\n"
         "again every MIN minutes while monitoring (default 5, 0 = at the end only).\n"
         "Bus logger: --address 1,2,5 reads each station in turn, and several ports (--port\n"
         "given again, COM1,COM2 or COM1-COM4) are read at the same time; lines are then\n"
         "time,port,station,value,round_trip_ms,status, statistics are per station, the plot has\n"
         "one line per station, and --count counts rounds (every station once).\n"
         "Alarms (--alarm-above, --alarm-below, --alarm-silent) are said on standard error once\n"
         "when they start and once when they end. --metrics serves the readings to Prometheus,\n"
         "--mqtt publishes them to a broker; --config FILE reads these options from a file (a\n"
         "service's configuration). Exit 1 when readings could not all be recorded (--db) or\n"
         "published (--mqtt).",
         {"interval", "count", "plot", "plot-every", "db", "config", "alarm-above", "alarm-below",
          "alarm-silent", "alarm-exec", "metrics", "mqtt", "mqtt-password-file"},
         cmdMonitor, true, true},
        {"apply", "apply PROFILE [--report FILE.csv] [--restart] [--port P --port Q ...]",
         "program and verify a module from a profile",
         "Production station: writes the registers of an INI profile (communication settings\n"
         "last), verifies every value, optionally restarts the module and verifies again at\n"
         "the new settings, and appends a row to the CSV report. Exit 0 pass, 6 fail.\n"
         "PROFILE - reads standard input. A baud rate that this computer cannot use needs --force.\n"
         "Gang programming: several ports (--port given again, COM1,COM3 or COM1-COM8) program\n"
         "one module each, all at once; a row per module with its port, progress per port on\n"
         "standard error, exit 0 only when all passed (else the code of the first that failed).",
         {"report", "restart", "force", "round", "db"}, cmdApply, true, false, "@file:ini"},
        {"compare", "compare PROFILE", "compare a module with a profile",
         "Reads each register that the profile gives and prints every one that differs on a\n"
         "line of its own (register: module VALUE, profile VALUE). Exit 0 when the module holds\n"
         "every value of the profile, 6 when some differ; nothing is written. PROFILE - reads\n"
         "standard input.",
         {"force", "round"}, cmdCompare, true, false, "@file:ini"},
        {"commission", "commission [PROFILE] --report FILE.csv | --db URI [--batch NAME] [--first N] [--last N] [--wait] [--count N] [--reset-comm] [--reuse-own-address]",
         "give factory-fresh modules consecutive addresses",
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
         "a module was restarted, whose own window is then open). Every module on the line that\n"
         "is switched on in those 2 s takes it.\n"
         "--db URI: the records database is the record instead, or as well as --report (the\n"
         "database is written first); stations of a line that share it and a --batch NAME\n"
         "(default \"default\") never give one address twice. Exit 1 when it cannot be reached\n"
         "(nothing is sent) or a module's result cannot be recorded (that module is FAIL).",
         {"report", "first", "last", "wait", "count", "force", "round", "reset-comm", "reuse-own-address",
          "db", "batch"},
         cmdCommission, true, false, "@file:ini"},
#ifdef TMX_HAVE_RECORDS
        {"records", "records --db URI [--batch NAME | --readings] [--from TIME] [--to TIME]",
         "export programming results or the bus logger's readings from the records database as CSV",
         "Writes programming results from the records database to standard output as CSV in\n"
         "the report's columns (time, port, id, address for commissioning, the registers read\n"
         "back, result, reason): a batch, a time span or both. With --readings, the bus\n"
         "logger's readings instead, in the monitor's columns (time, port, station, value,\n"
         "round_trip_ms, status). Times are written in local time with the offset. Cells that a\n"
         "spreadsheet would take as a formula get a ' in front. TIME is local: 2026-05-01,\n"
         "2026-05-01T14:03 or 2026-05-01T14:03:07; --to alone with a date takes in that whole\n"
         "day. --db takes a libpq connection string or URI (postgresql://user@host/db), service=NAME, or '' for\n"
         "the PG* environment; passwords from ~/.pgpass or PGPASSFILE. Exit 1 when the\n"
         "database cannot be read.",
         {"db", "batch", "from", "to", "readings"}, cmdRecords, false},
#endif
    };
    // clang-format on
    return table;
}

// nullptr for an unknown command, which runCommand reports as a usage error.
const CommandRow *findCommand(std::string_view name)
{
    for (const CommandRow &row : commandTable())
        if (row.name == name)
            return &row;
    return nullptr;
}

// Options as the help lists them: "  --name VALUE" and the help in a column, further lines under
// it.
std::string optionLines(const std::vector<const OptionRow *> &rows)
{
    // Example: "  --baud RATE" is 13 characters, so it is padded to 23 and the help starts in
    // column 24. "  --port COMn|PATH|URL" is 22, not below 22, so three blanks follow it instead.
    constexpr std::size_t column = 23;
    std::string text;
    for (const OptionRow *o : rows) {
        std::string head =
            std::string("  --") + o->name + (o->value ? std::string(" ") + o->value : "");
        // A long value name ("none|odd|even|mark|space") pushes the help along: one blank.
        head = head.size() < column - 1 ? cliutil::padRight(head, column) : head + "   ";
        std::string_view help(o->help);
        // The bound start <= size yields one line even for empty help. Each '\n' starts a new line
        // indented to the column. When find reaches the end, the last piece runs to the end and
        // start becomes size + 1, ending the loop. Example: "a\nb" gives the head with "a", then
        // 23 blanks with "b".
        for (std::size_t start = 0; start <= help.size();) {
            const std::size_t end = std::min(help.find('\n', start), help.size());
            text += (start == 0 ? head : std::string(column, ' ')) +
                    std::string(help.substr(start, end - start)) + '\n';
            start = end + 1;
        }
    }
    return text;
}

// Only rows marked line, in table order; commandHelp and mainHelp both end with this block.
std::string lineOptionsHelp()
{
    std::vector<const OptionRow *> rows;
    for (const OptionRow &o : optionTable())
        if (o.line)
            rows.push_back(&o);
    return "Line options (every command that talks to the module):\n" + optionLines(rows);
}

const char *exitCodesHelp()
{
    return ("Exit codes: 0 ok, 1 other failure, 2 usage, 3 port missing, busy, refused (no\n"
            "permission), failed or not taking the setting, 4 no reply, 5 protocol error (CRC,\n"
            "exception, mismatch), 6 verification failed or compare found a difference, 7 the\n"
            "module reports a failed sensor, 130 stopped by Ctrl-C, SIGTERM or SIGHUP.\n");
}

// Synopses under 22 characters share the line with their summary, padded to column 23. A longer
// one, such as monitor's, puts its summary on the next line at that column.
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
        text += std::string(row.summary) + '\n';
    }
    text += "\n" + lineOptionsHelp() +
            "\n  -h, --help           this text; COMMAND --help for a command\n"
            "  -V, --version        version\n\n" +
            exitCodesHelp();
    return text;
}

// The register list appears only for read and write, without write-only registers. Read-only ones
// are marked "(read)", and under write each read-write register adds its accepted values. The
// command's own options skip line options when the command uses the line, since those are listed
// in the line block. Names with no row in this build are dropped by the nullptr check.
std::string commandHelp(const CommandRow &row)
{
    std::string text =
        std::string("Usage: tmx27k-cli ") + row.synopsis + " [options]\n\n" + row.help + "\n";
    if (std::string_view(row.name) == "read" || std::string_view(row.name) == "write") {
        text += "\nRegisters:\n";
        for (const device::Register &r : device::registers())
            if (r.access != device::Access::WriteOnly)
                text += "  " + cliutil::padRight(r.name, 16) +
                        (r.access == device::Access::ReadOnly ? "(read) " : "") + r.meaning +
                        (r.access == device::Access::ReadWrite && row.name == std::string("write")
                             ? "\n" + std::string(18, ' ') + "accepts " + device::limitsText(r)
                             : std::string()) +
                        "\n";
    }
    std::vector<const OptionRow *> own;
    for (const std::string_view name : row.options)
        if (const OptionRow *o = findOption(name); o && !(o->line && row.usesLine))
            own.push_back(o);
    if (!own.empty())
        text += "\nOptions:\n" + optionLines(own);
    if (row.usesLine)
        text += "\n" + lineOptionsHelp();
    return text + "\n" + exitCodesHelp();
}

// Read by every port's thread as well as set by the handler: an atomic, and a lock-free one, which
// a signal handler may touch.
std::atomic<int> g_stop{0};
// Stops the build if the flag could take a lock, which a signal handler may not do.
static_assert(std::atomic<int>::is_always_lock_free);

// Only stores the flag; commands and the master's stop checks poll it through stopRequested.
// extern "C" gives sigaction a C function.
extern "C" void onStopSignal(int)
{
    g_stop.store(1);
}

// Commands that change a module's settings: they never go to a port nobody named.
bool changesModule(std::string_view command)
{
    // Passed to the port choice as setup.changes.
    return command == "write" || command == "restart" || command == "apply" ||
           command == "commission" || command == "reset-comm";
}

// A whole number in decimal, with an optional sign, within [low, high].
std::optional<long long> integer(std::string_view text, long long low, long long high)
{
    // Unparsable text and values outside [low, high], both ends included, give nullopt; with low
    // 0, "-1" is refused.
    const std::optional<long long> v = cliutil::parseWhole(text);
    return v && *v >= low && *v <= high ? v : std::nullopt;
}

} // namespace

// Called by runCommand just before each command runs, so a stop from an earlier run is cleared.
// The serial library's connect waits poll the same flag.
void installStopHandlers()
{
    g_stop.store(0);
    // A connection to a server ends on a signal too, not after the connect time-out.
    sio_setStopCheck(stopRequested);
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
    // With SIGPIPE ignored, a write to a reader that went away fails with an error instead of
    // ending the process, so run can report the failed standard output.
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file-size limit (ulimit -f) reached mid-row would kill the run with the row cut; ignored,
    // the write fails with EFBIG and is handled as a full disk is (the row is taken back).
    sigaction(SIGXFSZ, &ignore, nullptr);
#else
    // On Windows the console's Ctrl-C and close events go to the same handler.
    installConsoleStopHandler([] { onStopSignal(0); });
#endif
}

bool stopRequested()
{
    return g_stop.load() != 0;
}

// Maps the transport error's class to the exit codes listed in the help. A class the switch does
// not name falls through to ExitFailure.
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

// Keeps references only: both outputs and the serial library must outlive the Cli.
Cli::Cli(cliutil::Output &o, cliutil::Output &e, SerialLibrary &lib) : out(o), err(e), library(lib)
{}

std::string Cli::value(const char *name) const
{
    return parser.value(name);
}

std::vector<std::string> Cli::values(const char *name) const
{
    return parser.values(name);
}

// In JSON mode the usage error becomes a failWith record named "usage". Otherwise it prints the
// message and a hint that names the command once one is known, so runCommand clears an unknown
// command first. Returns ExitUsage either way.
int Cli::usage(const std::string &message)
{
    if (json())
        return failWith("usage", message, ExitUsage);
    err << "tmx27k-cli: " << message << "\n"
        << "Try 'tmx27k-cli " << (command.empty() ? std::string() : command + ' ') << "--help'.\n";
    err.flush();
    return ExitUsage;
}

// Returns the given code so callers can write return failWith(...). With --json the error is one
// compact object on standard error with its name, message and exit code.
int Cli::failWith(const std::string &name, const std::string &message, int code)
{
    const std::lock_guard lock(m_outputLock);
    if (json())
        err << cliutil::json::compact(
                   cliutil::json::Object{{"error", name}, {"message", message}, {"exit", code}})
            << "\n";
    else
        err << "tmx27k-cli: " << message << "\n";
    err.flush();
    return code;
}

// Each line is flushed at once, so notes show up in order with progress from other threads.
void Cli::note(const std::string &text)
{
    const std::lock_guard lock(m_outputLock);
    err << "note: " << text << "\n";
    err.flush();
}

// Flushed per line under the lock, so lines from threads of several ports never interleave
// mid-line.
void Cli::progress(const std::string &text)
{
    const std::lock_guard lock(m_outputLock);
    err << text << "\n";
    err.flush();
}

// One compact JSON object per line on standard output, written and flushed under the lock.
void Cli::printJson(const cliutil::json::Object &object)
{
    const std::lock_guard lock(m_outputLock);
    std::string text = cliutil::json::compact(object);
    text += '\n';
    out << text;
    out.flush();
}

// The detail replaces the generic error text when given. For a missing port, the port map's read
// failure is appended unless the message already holds it. The JSON error name and exit code come
// from the transport error.
int Cli::failError(const std::string &what, transport::Error error, const std::string &detail)
{
    std::string message = detail.empty() ? transport::errorText(error) : detail;
    // Without a readable port map no number has a device: a missed port says why.
    if (const std::string map =
            error == transport::Error::PortMissing ? PortMap::readFailure() : std::string();
        !map.empty() && message.find(map) == std::string::npos)
        message += "; " + map;
    return failWith(transport::errorName(error), what + ": " + message, exitFor(error));
}

// Adds the hex frame except for a Modbus exception. For no reply it adds the station, the port and
// the line settings, for example "from station 1 on COM3 at " followed by the line description.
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

namespace {

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// A register's values that can be typed for it: a list's entries, on and off.
std::vector<std::string> registerValues(const device::Register &r)
{
    if (r.kind == device::ValueKind::OnOff)
        return {"on", "off"};
    std::vector<std::string> list;
    for (int i = 0; i < static_cast<int>(r.entries.size()); ++i)
        if (device::selectable(r, i))
            list.push_back(r.entries[static_cast<std::size_t>(i)]);
    return list;
}

} // namespace

// Takes the positional words of the command line, the last being the word under the cursor. It
// returns the offers that start with what is typed there. A "@file:EXT" offer is passed through
// unfiltered, and the shell's completion script lists the files itself.
std::vector<std::string> Cli::completions(const std::vector<std::string> &words)
{
    if (words.empty())
        return {};
    const std::string current = words.back();
    // What the words before it are: the command, its arguments, and the option whose value is
    // being typed, if any (options that take a value take the next word).
    const CommandRow *row = nullptr;
    std::vector<std::string> operands;
    const OptionRow *valueOf = nullptr;
    bool onlyArguments = false;
    // Every word but the last is scanned. valueOf is reset for each word, so only a value option
    // directly before the current word makes the current word its value.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string &w = words[i];
        valueOf = nullptr;
        if (!onlyArguments && w == "--") {
            onlyArguments = true;
        } else if (!onlyArguments && startsWith(w, "--")) {
            const OptionRow *o = findOption(w.substr(2));
            // An option that takes a value and has no '=' consumes the next word. When that word
            // is the current one, its value is completed. Example: "apply --port CO" completes
            // "CO" from the port list.
            if (o && o->value && w.find('=') == std::string::npos) {
                if (i + 2 == words.size())
                    valueOf = o;
                else
                    ++i;
            }
        } else if (!onlyArguments && startsWith(w, "-") && w.size() > 1 &&
                   !(w[1] >= '0' && w[1] <= '9') && w[1] != '.') {
            // -h, -V and -name forms of the flags
        } else if (!row) {
            row = findCommand(w);
        } else {
            operands.push_back(w);
        }
    }
    std::string prefix; // --name= in front of a value typed in the same word
    std::string typed = current;
    // "--baud=96" as the current word completes the value "96" against the baud offers. The
    // matches get "--baud=" back in front, so the shell replaces the whole word.
    if (!valueOf && startsWith(current, "--") && current.find('=') != std::string::npos) {
        valueOf = findOption(current.substr(2, current.find('=') - 2));
        prefix = current.substr(0, current.find('=') + 1);
        typed = current.substr(prefix.size());
    }
    std::vector<std::string> offers;
    const auto from = [&offers](std::string_view spec, std::vector<std::string> list) {
        if (startsWith(spec, "@file:"))
            offers.push_back(std::string(spec)); // the shell lists the files
        else
            offers.insert(offers.end(), list.begin(), list.end());
    };
    if (valueOf) {
        const std::string_view spec = valueOf->values;
        std::vector<std::string> list;
        if (spec == "@ports") {
            // A typed path also offers files, since a device path is a valid port.
            if (startsWith(typed, "/"))
                from("@file:", {});
            // Only numbers that currently have a device are offered.
            for (int p = 1; p <= SIO_MAX_PORT; ++p)
                if (production::portPresent(library, p))
                    list.push_back(comPort(p));
        } else if (spec == "@rates") {
            // The window's rates, less those the serial library cannot encode (baudCode below 0).
            for (const int rate : device::windowBaudRates())
                if (transport::LineSettings{rate}.baudCode() >= 0)
                    list.push_back(std::to_string(rate));
        } else {
            // Values are split at single blanks; an empty spec adds nothing.
            for (std::size_t at = 0; at < spec.size();) {
                const std::size_t end = std::min(spec.find(' ', at), spec.size());
                list.emplace_back(spec.substr(at, end - at));
                at = end + 1;
            }
        }
        from(spec, list);
    } else if (startsWith(current, "-")) {
        std::vector<std::string> list{"--help"};
        // Before a command, every option is offered. After one, it gets its own options, line
        // options if it uses the line, and json and verbose otherwise; runCommand allows exactly
        // these. --version is offered only before a command.
        for (const OptionRow &o : optionTable())
            if (!row || contains(row->options, o.name) || (o.line && row->usesLine) ||
                (!row->usesLine &&
                 (std::string_view(o.name) == "json" || std::string_view(o.name) == "verbose")))
                list.push_back(std::string("--") + o.name);
        if (!row)
            list.emplace_back("--version");
        from({}, list);
    } else if (!row) {
        std::vector<std::string> list;
        for (const CommandRow &r : commandTable())
            list.emplace_back(r.name);
        from({}, list);
    } else {
        // "@read" offers readable registers for every operand. "@write" offers writable registers
        // for the first operand, then the values of the register named there for the second, and
        // nothing after that.
        const std::string_view spec = row->operands;
        std::vector<std::string> list;
        const bool readable = spec == "@read";
        if (readable || (spec == "@write" && operands.empty())) {
            for (const device::Register &r : device::registers())
                if (readable ? r.access != device::Access::WriteOnly
                             : r.access == device::Access::ReadWrite)
                    list.push_back(r.name);
        } else if (spec == "@write" && operands.size() == 1) {
            if (const device::Register *r = device::findRegister(operands.front()))
                list = registerValues(*r);
        }
        from(spec == "@read" || spec == "@write" ? std::string_view() : spec, list);
    }
    std::vector<std::string> matching;
    for (const std::string &o : offers)
        if (startsWith(o, "@file:"))
            matching.push_back(o);
        else if (startsWith(o, typed))
            matching.push_back(prefix + o);
    return matching;
}

// An explicit station, or station 0 with --broadcast, is used as given. Station 0 alone asks
// findLoneModule which single module answers there, and found gets its station. Several answering
// gives ExitUsage and none gives ExitNoReply, each with a problem text. A failed read gives the
// code of its error. Nothing is printed here; callers decide.
int Cli::loneStation(transport::ModbusMaster &m, std::uint8_t &found, std::string &problem)
{
    found = station;
    if (station != device::kBroadcastStation || broadcast())
        return ExitOk;
    const production::LoneModule lone =
        production::findLoneModule({&m, &library, &transport::Clock::system()});
    using Found = production::LoneModule::Found;
    switch (lone.found) {
    case Found::One:
        found = lone.station;
        return ExitOk;
    case Found::Several:
        problem = production::severalModulesText();
        return ExitUsage;
    case Found::None:
        problem = "read id: no reply at station 0 at " + m.line().describe() +
                  ": no module answers, nothing was written (check the line settings, or give "
                  "--address N)";
        return ExitNoReply;
    case Found::Failed:
        break;
    }
    problem = lone.reply.describe();
    return exitFor(lone.reply.error);
}

int Cli::useLoneStation()
{
    std::string problem;
    // On success the found station replaces this->station for the rest of the command.
    const int code = loneStation(*m_master, station, problem);
    if (code == ExitOk)
        return ExitOk;
    // ExitUsage, ExitNoReply and ExitPort get their own error names; every other code is labelled
    // interrupted.
    return failWith(code == ExitUsage     ? "several-modules"
                    : code == ExitNoReply ? "no-reply"
                    : code == ExitPort    ? "port-failed"
                                          : "interrupted",
                    m_portText + ": " + problem, code);
}

// The window stores an index into its rate list. A missing, negative or past-the-end index falls
// back to 9600; index 0 gives the list's first rate.
int Cli::savedBaud()
{
    namespace ws = device::windowSettings;
    const std::vector<int> &rates = device::windowBaudRates();
    const auto k = SettingsStore::system().index(ws::kApplication, ws::kSection, ws::kBaudrate);
    if (k && *k >= 0 && static_cast<std::size_t>(*k) < rates.size())
        return rates[static_cast<std::size_t>(*k)];
    return 9600;
}

int Cli::resolvePort(const std::optional<serial::PortName> &given, int *port,
                     std::string *temporaryPath)
{
    // The choice between the given port and the window's saved one is production's. This call
    // supplies the saved port, the saved settings' read failure and whether the command changes a
    // module.
    production::PortChoiceSetup setup;
    setup.library = &library;
    setup.saved = [] {
        namespace ws = device::windowSettings;
        SettingsStore &store = SettingsStore::system();
        return production::SavedPort{
            store.value(ws::kApplication, ws::kSection, ws::kComPortName, std::string()),
            store.index(ws::kApplication, ws::kSection, ws::kComPort)};
    };
    setup.savedUnreadable = [] {
        return SettingsStore::system().readFailure(device::windowSettings::kApplication);
    };
    setup.changes = changesModule(command);
    const production::PortChoice choice = production::resolvePort(setup, given);
    // A failed choice is reported with its own detail and exit code. A message from the choice,
    // when there is one, is shown as progress.
    if (!choice.chosen())
        return failError(choice.what, choice.error, choice.detail);
    if (!choice.said.empty())
        progress(choice.said);
    *port = choice.port;
    *temporaryPath = choice.temporaryPath;
    return ExitOk;
}

int Cli::openMaster(const std::optional<serial::PortName> &given)
{
    // Cleared first, so a failed open leaves no master and no port number from an earlier open.
    m_port = 0; // nothing resolved yet
    m_master.reset();
    int port = 0;
    std::string temporary;
    // An explicit port wins; otherwise the first of --port's list; otherwise nullopt, which lets
    // the saved port be chosen.
    const std::optional<serial::PortName> wanted = given ? given
                                                   : m_ports.empty()
                                                       ? std::nullopt
                                                       : std::optional(m_ports.front());
    if (const int r = resolvePort(wanted, &port, &temporary); r != ExitOk)
        return r;
    m_port = port;
    m_portText = temporary.empty() ? comPort(port) : temporary;
    const std::string target = sio_devicePath(port);
    // What the number stands for now. A malformed address in the port map is a network entry all
    // the same (no serial option applies), and the open says what is wrong with it.
    const std::optional<serial::PortName> mapped = serial::parseDevice(target);
    const auto address = mapped && mapped->kind == serial::PortName::Kind::Address
                             ? std::optional(mapped->address)
                             : std::nullopt;
    // What fails to parse counts as a network entry too, so serial-only options are refused for
    // it.
    const bool network = !mapped || address;
    // Stations above the last serial station pass checkLineOptions only as Modbus TCP unit
    // identifiers; here every other line refuses them.
    if (station > device::kLastStation &&
        !(address && address->kind == serial::NetAddress::Kind::ModbusTcp))
        return usage("--address " + std::to_string(station) + " on " + m_portText + ": " +
                     kStationRange);
    if (address && address->kind == serial::NetAddress::Kind::Tcp &&
        (isSet("baud") || isSet("parity") || isSet("stop-bits")))
        note(m_portText + ": a raw TCP line keeps the device server's own settings; --baud, "
                          "--parity and --stop-bits are not sent (rfc2217:// sends them)");
    // Direction control is set in the library for this port before the master opens it.
    if (isSet("rs485")) {
        if (network)
            return usage("--rs485 applies to local serial ports, not to " + m_portText);
        library.sio_setRs485(port, sio_rs485Mode(value("rs485")));
    }
    m_master = std::make_unique<transport::ModbusMaster>(library, transport::Clock::system());
    m_master->setTiming(timing);
    m_master->setStopCheck(stopRequested);
    // The reply window of every request is kept for the next program on this port (its late
    // reply is then never taken for another request's), and one left there is waited out.
    // Modbus TCP replies carry their request's transaction identifier: nothing to keep.
    if (!(address && address->kind == serial::NetAddress::Kind::ModbusTcp))
        m_master->setPendingRecord(transport::pendingReplyPath(target));
    if (isSet("verbose")) {
        // With several ports at once, each line says which port it is from.
        const std::string label = labelTrace ? m_portText + ' ' : std::string();
        m_master->setTrace([this, label](const transport::TraceEvent &e) {
            const std::lock_guard lock(m_outputLock);
            // Milliseconds since m_started with three decimals, right-aligned in 10 columns; ">"
            // is sent, "<" received, "x" any other event.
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
    transport::Error e = m_master->open(port, line);
    if (e != transport::Error::None && stopRequested())
        e = transport::Error::Interrupted; // Ctrl-C while connecting
    if (e != transport::Error::None) {
        // The library's reason names the device, the refused setting, or the group to join.
        const SioFailure why = library.sio_lastFailure(port);
        std::string detail = why.code != SIO_OK ? sio_failureText(why) : transport::errorText(e);
        if (e != transport::Error::PortPermission && why.message.empty())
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

// Every set option that has a range is parsed once, before the command runs, in table order. The
// values are kept in m_numbers for number(). The first refused value ends the run with a usage
// error.
int Cli::checkNumbers()
{
    m_numbers.clear();
    for (const OptionRow &row : optionTable()) {
        if (row.range.kind == Range::None || !isSet(row.name))
            continue;
        const std::string text = value(row.name);
        const std::optional<double> v = row.range.parse(text);
        if (!v)
            return usage(std::string("--") + row.name + " " + text + ": " + row.range.expected);
        m_numbers.emplace(row.name, *v);
    }
    return ExitOk;
}

// The fallback is returned for an option that was not set or has no range, since only those are in
// m_numbers.
double Cli::number(std::string_view name, double fallback) const
{
    const auto it = m_numbers.find(name);
    return it == m_numbers.end() ? fallback : it->second;
}

// Fills line, station and timing from the options. Values not given keep what the Cli already
// holds, except the baud rate, which comes from the window's saved settings. Must run after
// checkNumbers, whose parsed values it reads. A value the range passed can still be refused here,
// such as a baud rate the library cannot encode.
int Cli::checkLineOptions()
{
    if (isSet("baud")) {
        line.baud = static_cast<int>(number("baud", 0));
        if (transport::LineSettings{line.baud}.baudCode() < 0)
            return usage("--baud " + value("baud") + ": " + findOption("baud")->range.expected);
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
    line.stopBits = static_cast<int>(number("stop-bits", line.stopBits));
    // monitor takes a list of stations and reads it itself.
    if (isSet("address") &&
        !(command == "monitor" && value("address").find(',') != std::string::npos)) {
        // Up to 255 as a Modbus TCP unit identifier; openMaster refuses it on any other line.
        const auto a = integer(value("address"), device::kBroadcastStation, mbap::kLastUnit);
        if (!a)
            return usage("--address " + value("address") + ": " + kStationRange);
        station = static_cast<std::uint8_t>(*a);
    }
    if (isSet("timeout")) {
        timing.firstByteTimeoutMs = static_cast<int>(number("timeout", 0));
        sio_setConnectTimeout(timing.firstByteTimeoutMs);
    }
    // Only checked here; openMaster applies the mode when the port opens.
    if (isSet("rs485") && sio_rs485Mode(value("rs485")) < 0)
        return usage("--rs485 " + value("rs485") + ": expected kernel, rts or off");
    timing.retries = static_cast<int>(number("retries", timing.retries));
    return ExitOk;
}

namespace {

// --config FILE: the options of a long-running command (a service's monitor) from a file. They
// go in front of the command line's, so that an option given there wins; an option the command
// line names is not taken from the file at all (so --port there replaces the file's ports).
// Empty when fine, else the usage error.
std::string configArguments(const std::string &path, const cliutil::CommandLine &given,
                            std::vector<std::string> &arguments, std::vector<std::string> &names)
{
    // Reads at most 64 kB and refuses a longer file. Only names in the option table are accepted,
    // except config itself, so a file cannot name another file. A flag has a null value name.
    // Returns the usage error or empty, and fills the file's arguments and the option names taken
    // from it.
    std::string text;
    if (const std::string e = production::readLimited(path, 65536, text); !e.empty())
        return "--config " + path + ": " + e;
    if (text.size() > 65536)
        return "--config " + path + ": larger than 64 kB: no options file";
    return cliutil::optionsFromFile(
        text, path,
        [](const std::string &name) {
            const OptionRow *o = findOption(name);
            return o && name != "config" ? cliutil::FileOption{true, o->value}
                                         : cliutil::FileOption{};
        },
        given, arguments, names);
}

} // namespace

// Only fails the run for standard output when the command does not check its own output. A failed
// flush turns ExitOk into ExitFailure and leaves any other exit code as it was.
int Cli::run(const std::vector<std::string> &arguments)
{
    const int code = runCommand(arguments);
    // Every result a script reads goes to standard output: a write that failed there (a full
    // disk, /dev/full, a reader that went away) is no success. monitor says so itself, and takes
    // a reader that went away as its end.
    if (out.flush() || m_outputChecked)
        return code;
    err << "tmx27k-cli: cannot write to standard output: " << out.errorString() << "\n";
    err.flush();
    return code == ExitOk ? int{ExitFailure} : code;
}

int Cli::runCommand(const std::vector<std::string> &arguments)
{
    m_outputChecked = false;
    // The parser is rebuilt on every call, so options from an earlier run never carry over.
    parser = cliutil::CommandLine();
    // A negative value ("write offset -1.5") is no option.
    parser.setNegativeNumbersArePositional(true);
    parser.addOption({"h", "help"});
    parser.addOption({"V", "version"});
    for (const OptionRow &o : optionTable()) {
        if (o.value)
            parser.addValueOption(o.name);
        else
            parser.addFlag(o.name);
    }
    parser.addFlag("complete"); // for the shell's completion; not in the help

    // A command line that does not parse still answers in JSON when --json was asked for.
    m_jsonAsked = std::find(arguments.begin(), std::find(arguments.begin(), arguments.end(), "--"),
                            "--json") != arguments.end();
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    m_configured.clear();
    // The first argument stays in front, the file's options follow, and then the rest of the
    // command line, which is parsed again. An option given on the command line is therefore never
    // also taken from the file.
    if (parser.isSet("config") && !arguments.empty()) {
        std::vector<std::string> merged{arguments.front()};
        if (const std::string e =
                configArguments(parser.value("config"), parser, merged, m_configured);
            !e.empty())
            return usage(e);
        merged.insert(merged.end(), arguments.begin() + 1, arguments.end());
        if (!parser.parse(merged))
            return usage(parser.errorText());
    }
    const std::vector<std::string> &positional = parser.positionalArguments();
    command = positional.empty() ? std::string() : positional.front();
    // args holds the positional words after the command, so a missing command leaves it empty.
    args.assign(positional.begin() + (positional.empty() ? 0 : 1), positional.end());
    if (parser.isSet("complete")) {
        for (const std::string &word : completions(positional))
            out << word << "\n";
        return ExitOk;
    }
    if (parser.isSet("version")) {
        out << "tmx27k-cli " << TMX_VERSION << "\n";
        return ExitOk;
    }
    // With no command, the help goes to standard output only when asked for; otherwise to standard
    // error with ExitUsage.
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
        // Cleared so that the usage hint does not suggest "--help" for the unknown command.
        command.clear();
        return usage("unknown command '" + unknown + "'");
    }
    if (parser.isSet("help")) {
        out << commandHelp(*row);
        return ExitOk;
    }
    // Uses the same rule as completion: the row's own options, line options for a command that
    // uses the line, and json and verbose for one that does not.
    for (const std::string &name : parser.optionNames()) {
        const bool allowed = contains(row->options, name) ||
                             (row->usesLine && findOption(name) && findOption(name)->line) ||
                             (!row->usesLine && (name == "json" || name == "verbose"));
        if (!allowed)
            return usage("option --" + name + " does not apply to " + command);
    }
    if (const int r = checkNumbers(); r != ExitOk)
        return r;
    // Every port's form is checked, and each named once, before anything opens.
    if (const std::string e = production::expandPorts(parser.values("port"), SIO_MAX_PORT,
                                                      production::portKey, m_ports);
        !e.empty())
        return usage(e);
    // Only these drive several ports at once; the others would take one of them silently.
    if (m_ports.size() > 1 && command != "apply" && command != "monitor")
        return usage(command + " takes one --port");
    // scan searches the line settings itself, but reads the rest of the line options.
    if (row->usesLine || command == "scan")
        if (const int r = checkLineOptions(); r != ExitOk)
            return r;
    // Checked after checkLineOptions, so station already holds --address.
    if (isSet("broadcast") && station != device::kBroadcastStation)
        return usage(
            "--broadcast goes to station 0, every module on the line: leave out --address");
    installStopHandlers();
    // Set only now, so a usage error before the command still gets the standard-output check in
    // run.
    m_outputChecked = row->checksOwnOutput;
    const int code = row->run(*this);
    // A request that went unanswered may still be answered: let that reply come and go here,
    // not in the next program that opens the port. A user who stopped the tool waits a moment
    // at most; what is still owed then stays in the port's record for the next opener.
    if (m_master)
        m_master->settle();
    return code;
}

} // namespace cli
