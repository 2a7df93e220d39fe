#include "sim/SimOptions.h"

#include "device/RegisterMap.h"
#include "serial/PortMap.h"
#include "sim/Bus.h"
#include "sim/Console.h"
#include "sim/FaultInjector.h"

#include <QCommandLineParser>
#include <cmath>

namespace sim {

namespace {

std::optional<long long> integer(const QString &text, long long low, long long high)
{
    bool ok = false;
    const long long value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                ? text.mid(2).toLongLong(&ok, 16)
                                : text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

QCommandLineOption valueOption(const char *name, const char *valueName)
{
    return QCommandLineOption(QLatin1String(name), QString(), QLatin1String(valueName));
}

QCommandLineOption flagOption(const char *name)
{
    return QCommandLineOption(QLatin1String(name));
}

} // namespace

QString helpText()
{
    QString text = QStringLiteral(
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
        "Console commands (one a line on standard input):\n");
    for (const QString &line : Console::help() + Bus::help())
        text += QStringLiteral("  ") + line + QLatin1Char('\n');
    return text;
}

ParsedOptions parseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    parser.addOptions({
        help,
        version,
        valueOption("link", "PATH"),
        valueOption("com", "N"),
        flagOption("paced"),
        valueOption("turnaround", "MS"),
        valueOption("address", "N"),
        valueOption("stations", "LIST"),
        flagOption("ignore-writes"),
        valueOption("baud", "RATE"),
        valueOption("stop-bits", "N"),
        valueOption("parity", "NAME"),
        valueOption("temperature", "C"),
        flagOption("sensor-error"),
        valueOption("id", "N"),
        valueOption("set", "NAME=VALUE"),
        valueOption("seed", "N"),
        flagOption("fault-crc"),
        valueOption("fault-crc-every", "N"),
        valueOption("fault-split", "N:GAP"),
        valueOption("fault-delay", "MS"),
        flagOption("fault-mute"),
        valueOption("fault-garbage", "N"),
        valueOption("fault-exception", "CODE"),
        valueOption("fault-flood", "N"),
        valueOption("fault-corrupt-rate", "P"),
        flagOption("quiet"),
    });

    ParsedOptions result;
    auto error = [&result](const QString &text) {
        result.action = ParsedOptions::Action::Error;
        result.error = text;
        return result;
    };
    if (!parser.parse(arguments))
        return error(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return error(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));
    if (parser.isSet(help)) {
        result.action = ParsedOptions::Action::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = ParsedOptions::Action::Version;
        return result;
    }

    SimOptions &o = result.options;
    auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    auto isSet = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    auto bad = [&error](const char *name, const QString &text, const char *expected) {
        return error(QStringLiteral("--%1 %2: expected %3")
                         .arg(QLatin1String(name), text, QLatin1String(expected)));
    };

    o.link = value("link");
    if (isSet("link") && o.link.isEmpty())
        return bad("link", o.link, "a path");
    if (isSet("com")) {
        const auto n = integer(value("com"), 1, PortMap::kMaxPort);
        if (!n)
            return bad("com", value("com"), "a port number 1..100");
        o.com = static_cast<int>(*n);
    }
    o.paced = isSet("paced");
    if (isSet("turnaround")) {
        const auto ms = integer(value("turnaround"), 0, 10000);
        if (!ms)
            return bad("turnaround", value("turnaround"), "milliseconds 0..10000");
        o.turnaroundMs = static_cast<int>(*ms);
    }
    if (isSet("address")) {
        const auto n = integer(value("address"), 1, 247);
        if (!n)
            return bad("address", value("address"), "a station address 1..247");
        o.module.comm.address = static_cast<quint16>(*n);
    }
    if (isSet("stations")) {
        if (isSet("address"))
            return error(QStringLiteral("--stations and --address exclude each other"));
        for (const QString &part : value("stations").split(QLatin1Char(','))) {
            const auto n = integer(part.trimmed(), 1, 247);
            if (!n || o.stations.contains(static_cast<int>(*n)))
                return bad("stations", value("stations"),
                           "different station addresses 1..247, such as 1,2,5");
            o.stations << static_cast<int>(*n);
        }
        o.module.comm.address = static_cast<quint16>(o.stations.front());
    }
    o.ignoreWrites = isSet("ignore-writes");
    if (isSet("baud")) {
        const auto rate = integer(value("baud"), 1, 1000000);
        const int position = rate ? device::positionForBaud(static_cast<qint32>(*rate)) : -1;
        if (position < 0)
            return bad("baud", value("baud"), "one of the module's rates (see --help)");
        o.module.comm.baudPosition = position;
    }
    if (isSet("stop-bits")) {
        const QString text = value("stop-bits");
        if (text != QLatin1String("1") && text != QLatin1String("2"))
            return bad("stop-bits", text, "1 or 2");
        o.module.comm.stopPosition = text == QLatin1String("2") ? 1 : 0;
    }
    if (isSet("parity")) {
        const QString text = value("parity").toLower();
        int position = -1;
        for (int p = 0; p < 3; ++p)
            if (QString::fromStdString(device::parityForPosition(p)) == text)
                position = p;
        if (position < 0)
            return bad("parity", value("parity"), "none, odd or even");
        o.module.comm.parityPosition = position;
    }
    if (isSet("temperature")) {
        bool ok = false;
        const double c = value("temperature").toDouble(&ok);
        if (!ok || !std::isfinite(c) || c < -3000 || c > 3000)
            return bad("temperature", value("temperature"), "degrees Celsius, such as 25.3");
        o.module.temperature = c;
    }
    o.module.sensorError = isSet("sensor-error");
    if (isSet("id")) {
        const auto id = integer(value("id"), 0, 0xFFFF);
        if (!id)
            return bad("id", value("id"), "0..65535");
        o.module.id = static_cast<quint16>(*id);
    }
    // Values the module itself would refuse, such as led=5, are refused here already.
    const SteadyClock clock;
    ModuleModel scratch(o.module, clock, 0);
    for (const QString &assignment : parser.values(QStringLiteral("set"))) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        const device::Register *r =
            eq > 0 ? device::findRegister(assignment.left(eq).toStdString()) : nullptr;
        const auto v = eq > 0 ? integer(assignment.mid(eq + 1), -32768, 65535) : std::nullopt;
        if (!r || r->access != device::Access::ReadWrite || !v)
            return error(QStringLiteral("--set %1: expected NAME=VALUE with a writable register "
                                        "(see --help)")
                             .arg(assignment));
        if (r->address == device::reg::Address && !o.stations.isEmpty())
            return error(QStringLiteral("--set %1: --stations gives each module its address")
                             .arg(assignment));
        if (const quint8 code = scratch.write(r->address, static_cast<quint16>(*v)))
            return error(QStringLiteral("--set %1: the module refuses it (exception %2)")
                             .arg(assignment)
                             .arg(code, 2, 10, QLatin1Char('0')));
        o.writes.append({r->address, static_cast<quint16>(*v)});
    }
    if (isSet("seed")) {
        const auto seed = integer(value("seed"), 0, 0xFFFFFFFFLL);
        if (!seed)
            return bad("seed", value("seed"), "0..4294967295");
        o.seed = static_cast<quint32>(*seed);
    }

    // The fault options are spelled as the console commands they stand for, and checked by the
    // same code.
    FaultInjector check(0);
    const QList<QPair<const char *, QStringList>> faults = {
        {"fault-crc", {QStringLiteral("crc"), QStringLiteral("on")}},
        {"fault-crc-every",
         {QStringLiteral("crc"), QStringLiteral("every"), value("fault-crc-every")}},
        {"fault-split",
         QStringList{QStringLiteral("split")} + value("fault-split").split(QLatin1Char(':'))},
        {"fault-delay", {QStringLiteral("delay"), value("fault-delay")}},
        {"fault-mute", {QStringLiteral("mute"), QStringLiteral("on")}},
        {"fault-garbage", {QStringLiteral("garbage"), value("fault-garbage")}},
        {"fault-exception", {QStringLiteral("exception"), value("fault-exception")}},
        {"fault-flood", {QStringLiteral("flood"), value("fault-flood")}},
        {"fault-corrupt-rate", {QStringLiteral("corrupt-rate"), value("fault-corrupt-rate")}},
    };
    for (const auto &[name, words] : faults) {
        if (!isSet(name))
            continue;
        bool ok = false;
        const std::optional<QString> answer = check.command(words, ok);
        if (!ok)
            return error(QStringLiteral("--%1 %2: %3")
                             .arg(QLatin1String(name), value(name), answer.value_or(QString())));
        o.faultCommands.append(words);
    }

    o.quiet = isSet("quiet");
    return result;
}

} // namespace sim
