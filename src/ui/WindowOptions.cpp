/*
 * Turns the window program's command line into a WindowOptions. Help and version take precedence,
 * then parse errors, stray arguments, the port and the baud rate. The port is a COM number, an
 * address given a number by serial::portForAddress, or a device path looked up in the port map.
 * The rate must be in the port panel's list. withoutToolkitOptions strips Qt's own options first,
 * because parse runs before QApplication exists; applyTo later selects the result in a loaded
 * window.
 */
#include "ui/WindowOptions.h"

#include "device/RegisterMap.h"
#include "serial/NetLine.h"
#include "serial/PortMap.h"
#include "serial/PortName.h"
#include "ui/frmMain.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

// Space-separated accepted rates for --baud's help and error text; rates 9600 and 19200 give "9600
// 19200".
QString rateList()
{
    QStringList names;
    for (int rate : WindowOptions::rates())
        names << QString::number(rate);
    return names.join(QLatin1Char(' '));
}

// Holds a parser with the four options registered; parse and helpText each build one, so the
// option objects they query belong to that parser.
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this text and exit.")};
    QCommandLineOption version{
        QStringList{QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
        QStringLiteral("Show the version and exit.")};
    QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("Select this port in the port panel: COM1 to COM100, or a device path "
                       "that the port map gives a COM number (for example /dev/ttyUSB0 is "
                       "COM1)."),
        QStringLiteral("COMn|PATH")};
    QCommandLineOption baud{
        QStringLiteral("baud"),
        QStringLiteral("Select this baud rate in the port panel: %1.").arg(rateList()),
        QStringLiteral("RATE")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Configuration and test tool for the TMX27K temperature transmitter "
                           "(Modbus RTU over RS-485): opens a serial port, reads the "
                           "temperature, reads and writes the module's parameters and shows "
                           "every frame in hexadecimal."));
        // "-reverse" and the like must not read as a bundle of one-letter options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, port, baud});
    }
};

// The COM number that the port map gives the device at path, or 0. A path matches an entry
// literally (an adapter that is unplugged now) or by the device both lead to.
int portForPath(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist, so only a literal match against a
    // map entry can succeed then.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const std::vector<std::string> devices = PortMap::devicePaths();
    // The map is indexed by COM number from 1 to kMaxPort, and the lowest matching number wins
    // when two entries lead to the same device.
    for (int n = 1; n <= PortMap::kMaxPort; ++n) {
        const QString device = QString::fromStdString(devices[static_cast<std::size_t>(n)]);
        if (device.isEmpty())
            continue;
        if (device == path ||
            (!wanted.isEmpty() && QFileInfo(device).canonicalFilePath() == wanted))
            return n;
    }
    return 0;
}

// An Error result; the port and rate stay 0.
WindowOptions failed(const QString &error)
{
    WindowOptions o;
    o.action = WindowOptions::Action::Error;
    o.error = error;
    return o;
}

} // namespace

const QList<int> &WindowOptions::rates()
{
    // Built once, on first use, in the order device::windowBaudRates gives.
    static const QList<int> rates(device::windowBaudRates().begin(),
                                  device::windowBaudRates().end());
    return rates;
}

QStringList WindowOptions::withoutToolkitOptions(const QStringList &arguments)
{
    // QGuiApplication's, QApplication's and the X11 platform's options.
    static const QStringList withValue =
        QStringLiteral("platform platformpluginpath platformtheme plugin qwindowgeometry "
                       "qwindowicon qwindowtitle session style stylesheet display geometry name "
                       "title icon visual ncols cmap")
            .split(QLatin1Char(' '));
    static const QStringList flags =
        QStringLiteral("reverse widgetcount sync nograb dograb testability")
            .split(QLatin1Char(' '));
    // Example: {"tmx27k", "-style", "fusion", "--port", "COM3"} keeps {"tmx27k", "--port",
    // "COM3"}; "-style=fusion" is dropped as one argument.
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (i == 0 || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("--")) {
            kept << arg;
            continue;
        }
        // One or two leading dashes and any "=value" are stripped, so -reverse, --reverse and
        // --reverse=1 all give "reverse".
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool valueAttached = equals >= 0;
        name.truncate(valueAttached ? equals : name.size());
        if (name == QLatin1String("qmljsdebugger") || flags.contains(name) ||
            (valueAttached && withValue.contains(name)))
            continue;
        // A value-taking option with its value in the next argument drops both; as the last
        // argument it has no value and is kept.
        if (withValue.contains(name) && i + 1 < arguments.size()) {
            ++i; // and its value
            continue;
        }
        kept << arg;
    }
    return kept;
}

QString WindowOptions::helpText()
{
    Parser p;
    // Parsing just the program name is enough for helpText to be produced.
    p.parser.parse({QStringLiteral("tmx27k")});
    // Qt's first line names the program only when an application object exists.
    QString text = p.parser.helpText();
    // If Qt's text had no line break, indexOf gives -1 and the whole text is kept after the new
    // usage line.
    text = QStringLiteral("Usage: tmx27k [options]\n\n") +
           text.mid(text.indexOf(QLatin1Char('\n')) + 1);
    return text +
           QStringLiteral(
               "\nWithout options the port panel shows the port and the rate saved at the last "
               "Open.\nOn Linux the port map (~/.config/TMX27K/ports.conf, group [Ports], keys "
               "COM1 to COM100)\ndecides which device a COM number stands for.\n");
}

WindowOptions WindowOptions::parse(const QStringList &arguments)
{
    Parser p;
    const bool parsed = p.parser.parse(arguments);
    WindowOptions o;
    // Help and version are tested before the parse result, so they are reported ahead of any parse
    // error.
    if (p.parser.isSet(p.help)) {
        o.action = Action::Help;
        return o;
    }
    if (p.parser.isSet(p.version)) {
        o.action = Action::Version;
        return o;
    }
    if (!parsed)
        return failed(p.parser.errorText());
    if (!p.parser.positionalArguments().isEmpty())
        return failed(QStringLiteral("unexpected argument '%1'")
                          .arg(p.parser.positionalArguments().constFirst()));

    if (p.parser.isSet(p.port)) {
        // portText keeps the argument untrimmed for messages; parsing uses the trimmed text.
        o.portText = p.parser.value(p.port);
        const QString text = o.portText.trimmed();
        // The forms the command line takes (serial/PortName.h), parsed by the same code.
        std::string why;
        const auto name = serial::parsePortName(text.toStdString(), &why);
        if (!name)
            return failed(
                QStringLiteral("--port %1: %2")
                    .arg(QString::fromStdString(serial::withoutPassword(text.toStdString())),
                         QString::fromStdString(why)));
        if (name->kind == serial::PortName::Kind::Number) {
            o.port = name->number;
        } else if (name->kind == serial::PortName::Kind::Address) {
            // A number for this process only, as the command line gives one.
            o.port = serial::portForAddress(name->address);
            // 0 means no number could be given to the address.
            if (o.port == 0)
                return failed(QStringLiteral("--port %1: no free port number").arg(text));
        } else {
            // Any other kind is taken as a device path and resolved through the port map.
            o.port = portForPath(text);
            if (o.port == 0)
                return failed(QStringLiteral("--port %1: no COM port stands for this device; "
                                             "map one in ~/.config/TMX27K/ports.conf, for "
                                             "example [Ports] COM65=%1")
                                  .arg(text));
        }
    }
    if (p.parser.isSet(p.baud)) {
        bool ok = false;
        // "abc" fails toInt; a number such as 12345 also fails unless rates() contains it.
        o.baudrate = p.parser.value(p.baud).trimmed().toInt(&ok);
        if (!ok || !rates().contains(o.baudrate))
            return failed(QStringLiteral("--baud %1: expected one of %2")
                              .arg(p.parser.value(p.baud), rateList()));
    }
    return o;
}

QString WindowOptions::applyTo(frmMain &window) const
{
    // Port 0 and rate 0 ask for nothing, so preselect succeeds and no warning is returned.
    if (window.preselect(port, baudrate))
        return {};
    // The warning names the COM number and its port-map device, or "no device" when the map gives
    // that number none.
    return QStringLiteral("COM%1 (%2) did not open when the port list was made (missing, busy or "
                          "not permitted); choose a port in the window")
        .arg(port)
        .arg(PortMap::devicePath(port).empty() ? QStringLiteral("no device")
                                               : QString::fromStdString(PortMap::devicePath(port)));
}
