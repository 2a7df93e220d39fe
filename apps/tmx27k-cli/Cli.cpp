#include "Cli.h"

#include "cliutil/Text.h"
#include "codec/CodecQt.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "device/WindowSettings.h"
#include "serial/PortMap.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <atomic>
#include <csignal>

#ifndef TMX_VERSION
#define TMX_VERSION "0"
#endif

namespace cli {

namespace {

struct CommandRow
{
    const char *name;
    const char *synopsis;
    const char *help;
    QStringList options; // command options besides the line options
    int (*run)(Cli &);
    bool usesLine;
};

const QStringList kLineOptions = {"port",    "baud",    "parity",  "stop-bits", "address",
                                  "timeout", "retries", "verbose", "json"};

const QList<CommandRow> &commandTable()
{
    // clang-format off
    static const QList<CommandRow> table = {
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
         {"interval", "count", "plot"}, cmdMonitor, true},
        {"apply", "apply PROFILE [--report FILE.csv] [--restart] [--port P --port Q ...]",
         "Production station: writes the registers of an INI profile (communication settings\n"
         "last), verifies every value, optionally restarts the module and verifies again at\n"
         "the new settings, and appends a row to the CSV report. Exit 0 pass, 6 fail.\n"
         "PROFILE - reads standard input. A baud rate that this computer cannot use needs --force.\n"
         "Gang programming: several ports (--port given again, COM1,COM3 or COM1-COM8) program\n"
         "one module each, all at once; a row per module with its port, progress per port on\n"
         "standard error, exit 0 only when all passed (else the code of the first that failed).",
         {"report", "restart", "force"}, cmdApply, true},
        {"commission", "commission [PROFILE] --report FILE.csv [--first N] [--last N] [--wait] [--count N] [--reset-comm]",
         "Address commissioning: factory-fresh modules (station 1 at 9600 8N1, or --address and\n"
         "line options) get consecutive addresses from --first (default 2) to --last (default\n"
         "247). For each module: read its id, write the next free address (and the profile's\n"
         "registers), restart, verify at the new address, append id,address,... to the report.\n"
         "The report is the record: an address in it is never given again, and a module whose\n"
         "id it holds gets its address back. --wait waits for each next module to appear\n"
         "(Ctrl-C ends, or --count modules); without it the module there now is commissioned.\n"
         "--reset-comm: while waiting, also send the reset of the communication settings at\n"
         "9600 8N1 to station 0, so a module with other settings that is switched on comes to\n"
         "the factory settings within its 2 s (not in the first 2.1 s of the run, nor 2.1 s after\n"
         "a module was restarted, whose own window is then open).",
         {"report", "first", "last", "wait", "count", "force", "reset-comm"}, cmdCommission, true},
    };
    // clang-format on
    return table;
}

const CommandRow *findCommand(const QString &name)
{
    for (const CommandRow &row : commandTable())
        if (QLatin1String(row.name) == name)
            return &row;
    return nullptr;
}

QString lineOptionsHelp()
{
    return QStringLiteral(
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

QString exitCodesHelp()
{
    return QStringLiteral(
        "Exit codes: 0 ok, 1 other failure, 2 usage, 3 port missing, busy, refused (no\n"
        "permission), failed or not taking the setting, 4 no reply, 5 protocol error (CRC,\n"
        "exception, mismatch), 6 verification failed, 130 stopped by Ctrl-C, SIGTERM or SIGHUP.\n");
}

// One line a command for the list in --help (and its manual page's list).
QString commandSummary(const CommandRow &row)
{
    static const QHash<QString, QString> summaries = {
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
    };
    const QString summary = summaries.value(QLatin1String(row.name));
    if (!summary.isEmpty())
        return summary;
    const std::string_view help(row.help);
    return QString::fromStdString(std::string(help.substr(0, help.find_first_of(".\n"))));
}

QString mainHelp()
{
    QString text = QStringLiteral("Usage: tmx27k-cli COMMAND [options]\n\n"
                                  "Configuration and test tool for the TMX27K temperature "
                                  "transmitter (Modbus RTU).\n\nCommands:\n");
    // The options' column; a longer synopsis puts its summary on the next line.
    constexpr qsizetype column = 23;
    for (const CommandRow &row : commandTable()) {
        const QString synopsis = QStringLiteral("  ") + QLatin1String(row.synopsis);
        text += synopsis.size() < column - 1
                    ? synopsis.leftJustified(column)
                    : synopsis + QLatin1Char('\n') + QString(column, QLatin1Char(' '));
        text += commandSummary(row) + QLatin1Char('\n');
    }
    text += QStringLiteral("\n") + lineOptionsHelp() +
            QStringLiteral("\n  -h, --help           this text; COMMAND --help for a command\n"
                           "  -V, --version        version\n\n") +
            exitCodesHelp();
    return text;
}

QString commandHelp(const CommandRow &row)
{
    QString text = QStringLiteral("Usage: tmx27k-cli %1 [options]\n\n%2\n")
                       .arg(QLatin1String(row.synopsis), QLatin1String(row.help));
    if (QLatin1String(row.name) == QLatin1String("read") ||
        QLatin1String(row.name) == QLatin1String("write")) {
        text += QStringLiteral("\nRegisters:\n");
        for (const device::Register &r : device::registers())
            if (r.access != device::Access::WriteOnly)
                text += QStringLiteral("  %1%2%3\n")
                            .arg(QString::fromStdString(r.name), -16)
                            .arg(r.access == device::Access::ReadOnly ? QStringLiteral("(read) ")
                                                                      : QString())
                            .arg(QString::fromStdString(r.meaning));
    }
    if (row.usesLine)
        text += QStringLiteral("\n") + lineOptionsHelp();
    return text + QStringLiteral("\n") + exitCodesHelp();
}

// Read by every port's thread as well as set by the handler: an atomic, and a lock-free one, which
// a signal handler may touch.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int)
{
    g_stop.store(1);
}

std::optional<long long> integer(const QString &text, long long low, long long high)
{
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < low || v > high)
        return std::nullopt;
    return v;
}

} // namespace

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
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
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

Cli::Cli(QTextStream &o, QTextStream &e, SerialLibrary &lib) : out(o), err(e), library(lib) {}

QString Cli::value(const char *name) const
{
    if (!portOverride.isEmpty() && qstrcmp(name, "port") == 0)
        return portOverride;
    return QString::fromStdString(parser.value(name));
}

QStringList Cli::values(const char *name) const
{
    QStringList list;
    for (const std::string &v : parser.values(name))
        list << QString::fromStdString(v);
    return list;
}

int Cli::usage(const QString &message)
{
    err << "tmx27k-cli: " << message << "\n"
        << "Try 'tmx27k-cli " << (command.isEmpty() ? QString() : command + QLatin1Char(' '))
        << "--help'.\n";
    err.flush();
    return ExitUsage;
}

void Cli::note(const QString &text)
{
    const std::lock_guard lock(m_outputLock);
    err << "note: " << text << "\n";
    err.flush();
}

void Cli::progress(const QString &text)
{
    const std::lock_guard lock(m_outputLock);
    err << text << "\n";
    err.flush();
}

void Cli::printJson(const cliutil::json::Object &object)
{
    const std::lock_guard lock(m_outputLock);
    out << QString::fromStdString(cliutil::json::compact(object)) << "\n";
    out.flush();
}

namespace {

cliutil::json::Value fromQt(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        // Whole numbers are kept as such; they are written without a fraction either way.
        if (v.toVariant().typeId() == QMetaType::LongLong)
            return static_cast<std::int64_t>(v.toInteger());
        return v.toDouble();
    case QJsonValue::String:
        return v.toString().toStdString();
    case QJsonValue::Array: {
        cliutil::json::Array items;
        for (const QJsonValue &item : v.toArray())
            items.push_back(fromQt(item));
        return items;
    }
    case QJsonValue::Object: {
        cliutil::json::Object members;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            members.insert(it.key().toStdString(), fromQt(it.value()));
        return members;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return nullptr;
}

} // namespace

void Cli::printJson(const QJsonObject &object)
{
    printJson(fromQt(object).toObject());
}

int Cli::failError(const QString &what, transport::Error error, const QString &detail)
{
    const QString message =
        detail.isEmpty() ? QString::fromStdString(transport::errorText(error)) : detail;
    if (json()) {
        printJson({{QStringLiteral("error"), QString::fromStdString(transport::errorName(error))},
                   {QStringLiteral("message"), what + QStringLiteral(": ") + message}});
    }
    err << "tmx27k-cli: " << what << ": " << message << "\n";
    err.flush();
    return exitFor(error);
}

int Cli::fail(const QString &what, const transport::Reply &reply)
{
    QString detail = QString::fromStdString(reply.describe());
    if (!reply.frame.empty() && reply.error != transport::Error::Exception)
        detail += QStringLiteral(" [") + codec::GetHEXString(codec::toByteArray(reply.frame)) +
                  QLatin1Char(']');
    if (reply.error == transport::Error::NoReply)
        detail += QStringLiteral(" from station %1 on %2 at %3")
                      .arg(station)
                      .arg(m_portText, QString::fromStdString(line.describe()));
    return failError(what, reply.error, detail);
}

const QList<int> &Cli::windowRates()
{
    static const QList<int> rates(device::windowBaudRates().begin(),
                                  device::windowBaudRates().end());
    return rates;
}

int Cli::savedBaud()
{
    namespace ws = device::windowSettings;
    const auto k = SettingsStore::system().index(ws::kApplication, ws::kSection, ws::kBaudrate);
    if (k && *k >= 0 && *k < windowRates().size())
        return windowRates()[*k];
    return 9600;
}

QList<int> Cli::openablePorts()
{
    QList<int> ports;
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        if (library.sio_open(p) == SIO_OK) {
            ports << p;
            library.sio_close(p);
        }
    }
    return ports;
}

namespace {

// COMn or n: the number n, else 0.
int numberOfPort(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        t = t.mid(3);
    return static_cast<int>(integer(t, 1, SIO_MAX_PORT).value_or(0));
}

// The port number the port map gives for a device (compared by its canonical path), else 0.
int mappedPort(const QString &canonicalPath)
{
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const QString path = QString::fromStdString(PortMap::devicePath(p));
        if (!path.isEmpty() && QFileInfo(path).canonicalFilePath() == canonicalPath)
            return p;
    }
    return 0;
}

} // namespace

QString Cli::portKey(const QString &text)
{
    if (const int n = numberOfPort(text))
        return QStringLiteral("COM%1").arg(n);
    if (!text.contains(QLatin1Char('/')))
        return {};
    const QString canonical = QFileInfo(text).canonicalFilePath();
    if (canonical.isEmpty())
        return text.trimmed(); // not there now: opening it says so
    const int n = mappedPort(canonical);
    return n > 0 ? QStringLiteral("COM%1").arg(n) : canonical;
}

int Cli::resolvePort(const QString &text, int *port, QString *temporaryPath)
{
    if (text.isEmpty()) {
        // The window saves the index of its port in its list of ports that open, in order.
        namespace ws = device::windowSettings;
        const auto k = SettingsStore::system().index(ws::kApplication, ws::kSection, ws::kComPort);
        const QList<int> ports = openablePorts();
        const int index = k.value_or(0);
        if (ports.isEmpty()) {
            // Ports that are there but refuse this user look like no ports; say how to get in.
            for (int p = 1; p <= SIO_MAX_PORT; ++p)
                if (const SioFailure why = library.sio_lastFailure(p); why.code == SIO_NOPERMISSION)
                    return failError(QStringLiteral("no port opens"),
                                     transport::Error::PortPermission,
                                     QString::fromStdString(sio_failureText(why)));
        }
        if (index < 0 || index >= ports.size())
            return failError(QStringLiteral("no port"), transport::Error::PortMissing,
                             ports.isEmpty()
                                 ? QStringLiteral("no port opens; give one with --port")
                                 : QStringLiteral("the window's saved port is not there; give "
                                                  "one with --port"));
        *port = ports[index];
        return ExitOk;
    }
    if (const int n = numberOfPort(text)) {
        *port = n;
        return ExitOk;
    }
    if (!text.contains(QLatin1Char('/')))
        return usage(QStringLiteral("--port %1: expected COM1..COM100 or a device path").arg(text));
    // A path: the port that the port map gives for it, or a free number mapped for this process
    // only. Nothing is written to the user's port map: a read must not change settings, and the
    // mapping stays for the whole run so that monitor can reopen the path after a pull.
    const QString wanted = QFileInfo(text).canonicalFilePath();
    if (wanted.isEmpty())
        return failError(text, transport::Error::PortMissing, QStringLiteral("no such device"));
    if (const int p = mappedPort(wanted)) {
        *port = p;
        return ExitOk;
    }
    for (int p = PortMap::kMaxPort; p >= 1; --p) {
        if (PortMap::devicePath(p).empty()) {
            PortMap::setProcessEntry(p, text.toStdString());
            *port = p;
            *temporaryPath = text;
            return ExitOk;
        }
    }
    return failError(text, transport::Error::PortMissing, QStringLiteral("no free port number"));
}

int Cli::openMaster()
{
    m_port = 0; // nothing resolved yet
    m_master.reset();
    int port = 0;
    QString temporary;
    if (const int r = resolvePort(value("port"), &port, &temporary); r != ExitOk)
        return r;
    m_port = port;
    m_portText = temporary.isEmpty() ? QStringLiteral("COM%1").arg(port) : temporary;
    m_master = std::make_unique<transport::ModbusMaster>(library, transport::Clock::system());
    m_master->setTiming(timing);
    m_master->setStopCheck(stopRequested);
    if (isSet("verbose")) {
        // With several ports at once, each line says which port it is from.
        const QString label = labelTrace ? m_portText + QLatin1Char(' ') : QString();
        m_master->setTrace([this, label](const transport::TraceEvent &e) {
            const std::lock_guard lock(m_outputLock);
            const double ms = static_cast<double>(m_started.nsecsElapsed()) / 1e6;
            const char *arrow = e.kind == transport::TraceEvent::Kind::Sent       ? ">"
                                : e.kind == transport::TraceEvent::Kind::Received ? "<"
                                                                                  : "x";
            err << "[" << cliutil::padLeft(cliutil::fixed(ms, 3), 10).c_str() << " ms] " << label
                << arrow << ' ' << QString::fromStdString(codec::GetHEXString(e.bytes));
            if (!e.note.empty())
                err << (e.bytes.empty() ? "" : "  ") << "(" << QString::fromStdString(e.note)
                    << ")";
            err << "\n";
            err.flush();
        });
    }
    const transport::Error e = m_master->open(port, line);
    if (e != transport::Error::None) {
        // The library's reason names the device, the refused setting, or the group to join.
        const SioFailure why = library.sio_lastFailure(port);
        QString detail = why.code != SIO_OK ? QString::fromStdString(sio_failureText(why))
                                            : QString::fromStdString(transport::errorText(e));
        if (e != transport::Error::PortPermission)
            detail += QStringLiteral(" (%1)").arg(QString::fromStdString(line.describe()));
        return failError(m_portText, e, detail);
    }
    if (isSet("verbose")) {
        // A path given directly names the device itself; a number is followed by its device.
        const QString device =
            QStringLiteral(" (%1)").arg(QString::fromStdString(sio_devicePath(port)));
        progress(QStringLiteral("%1%2 open at %3, station %4")
                     .arg(m_portText, m_portText.contains(QLatin1Char('/')) ? QString() : device,
                          QString::fromStdString(line.describe()))
                     .arg(station));
    }
    return ExitOk;
}

int Cli::checkLineOptions()
{
    if (isSet("baud")) {
        const auto b = integer(value("baud"), 1, 4000000);
        if (!b || transport::LineSettings{static_cast<int>(*b)}.baudCode() < 0)
            return usage(QStringLiteral("--baud %1: not a rate of the serial library "
                                        "(1200 2400 4800 9600 19200 38400 57600 115200 ...)")
                             .arg(value("baud")));
        line.baud = static_cast<int>(*b);
    } else {
        line.baud = savedBaud();
    }
    if (isSet("parity")) {
        const auto p = transport::parseParity(value("parity").toStdString());
        if (!p)
            return usage(QStringLiteral("--parity %1: expected none, odd, even, mark or space")
                             .arg(value("parity")));
        line.parity = *p;
    }
    if (isSet("stop-bits")) {
        const auto s = integer(value("stop-bits"), 1, 2);
        if (!s)
            return usage(QStringLiteral("--stop-bits %1: expected 1 or 2").arg(value("stop-bits")));
        line.stopBits = static_cast<int>(*s);
    }
    // monitor takes a list of stations and reads it itself.
    if (isSet("address") &&
        !(command == QLatin1String("monitor") && value("address").contains(QLatin1Char(',')))) {
        const auto a = integer(value("address"), device::kBroadcastStation, device::kLastStation);
        if (!a)
            return usage(
                QStringLiteral("--address %1: expected a station 0..247").arg(value("address")));
        station = static_cast<quint8>(*a);
    }
    if (isSet("timeout")) {
        const auto t = integer(value("timeout"), 1, 600000);
        if (!t)
            return usage(QStringLiteral("--timeout %1: expected milliseconds 1..600000")
                             .arg(value("timeout")));
        timing.firstByteTimeoutMs = static_cast<int>(*t);
    }
    if (isSet("retries")) {
        const auto n = integer(value("retries"), 0, 100);
        if (!n)
            return usage(QStringLiteral("--retries %1: expected 0..100").arg(value("retries")));
        timing.retries = static_cast<int>(*n);
    }
    return ExitOk;
}

int Cli::run(const QStringList &arguments)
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
    const char *flags[] = {"verbose", "json", "raw",     "no-verify", "wait",
                           "check",   "save", "restart", "force",     "reset-comm"};
    for (const char *name : flags)
        parser.addFlag(name);

    std::vector<std::string> list;
    for (const QString &a : arguments)
        list.push_back(a.toStdString());
    if (!parser.parse(list))
        return usage(QString::fromStdString(parser.errorText()));
    QStringList positional;
    for (const std::string &a : parser.positionalArguments())
        positional << QString::fromStdString(a);
    command = positional.value(0);
    args = positional.mid(1);
    if (parser.isSet("version")) {
        out << "tmx27k-cli " << TMX_VERSION << "\n";
        return ExitOk;
    }
    if (command.isEmpty()) {
        if (parser.isSet("help")) {
            out << mainHelp();
            return ExitOk;
        }
        const QString text = mainHelp();
        err << text;
        return ExitUsage;
    }
    const CommandRow *row = findCommand(command);
    if (!row) {
        const QString unknown = command;
        command.clear();
        return usage(QStringLiteral("unknown command '%1'").arg(unknown));
    }
    if (parser.isSet("help")) {
        out << commandHelp(*row);
        return ExitOk;
    }
    for (const std::string &option : parser.optionNames()) {
        const QString name = QString::fromStdString(option);
        const bool allowed =
            row->options.contains(name) || (row->usesLine && kLineOptions.contains(name)) ||
            (!row->usesLine && (name == QLatin1String("json") || name == QLatin1String("verbose")));
        if (!allowed)
            return usage(QStringLiteral("option --%1 does not apply to %2").arg(name, command));
    }
    // Only these drive several ports at once; the others would take one of them silently.
    if (parser.values("port").size() > 1 && command != QLatin1String("apply") &&
        command != QLatin1String("monitor"))
        return usage(QStringLiteral("%1 takes one --port").arg(command));
    // scan searches the line settings itself, but reads the rest of the line options.
    if (row->usesLine || command == QLatin1String("scan"))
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
