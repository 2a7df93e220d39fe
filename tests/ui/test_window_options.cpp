// The window program's command line: parsing, the port panel's preselection, and the program's
// answers to --version, --help and bad options.

#include "WindowFixture.h"

#include "production/PortChoice.h"
#include "production/PortList.h"
#include "serial/PortMap.h"
#include "support/TestEnvironment.h"
#include "ui/WindowOptions.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

WindowOptions parse(const QStringList &options)
{
    return WindowOptions::parse(QStringList{QStringLiteral("tmx27k")} + options);
}

} // namespace

TEST(WindowOptions, PortAndRateForms)
{
    const struct
    {
        QStringList args;
        WindowOptions::Action action;
        int port, baudrate;
        const char *error; // part of the message
    } cases[] = {
        {{}, WindowOptions::Action::Run, 0, 0, ""},
        {{"--port", "COM3", "--baud", "19200"}, WindowOptions::Action::Run, 3, 19200, ""},
        {{"--port=com100"}, WindowOptions::Action::Run, 100, 0, ""},
        {{"--baud", "115200"}, WindowOptions::Action::Run, 0, 115200, ""},
        {{"--port", "/dev/ttyUSB0"}, WindowOptions::Action::Run, 1, 0, ""}, // default table
        {{"--port", "/dev/ttyS0"}, WindowOptions::Action::Run, 33, 0, ""},
        {{"--port", "COM0"}, WindowOptions::Action::Error, 0, 0, "expected COM1..COM100"},
        {{"--port", "COM101"}, WindowOptions::Action::Error, 0, 0, "expected COM1..COM100"},
        {{"--port", "ttyUSB0"}, WindowOptions::Action::Error, 0, 0, "expected COM1..COM100"},
        {{"--port", "/nonexistent/tty9"}, WindowOptions::Action::Error, 0, 0, "ports.conf"},
        {{"--baud", "12345"},
         WindowOptions::Action::Error,
         0,
         0,
         "--baud 12345: expected one of 300"},
        {{"--baud", "fast"}, WindowOptions::Action::Error, 0, 0, "--baud fast"},
        {{"--port"}, WindowOptions::Action::Error, 0, 0, "Missing value"},
        {{"--bogus"}, WindowOptions::Action::Error, 0, 0, "Unknown option 'bogus'"},
        {{"COM3"}, WindowOptions::Action::Error, 0, 0, "unexpected argument 'COM3'"},
        {{"--port", "COM3", "--help"}, WindowOptions::Action::Help, 0, 0, ""},
        {{"-platform", "offscreen", "-v"}, WindowOptions::Action::Version, 0, 0, ""},
        {{"-V"}, WindowOptions::Action::Version, 0, 0, ""},
        {{"-reverse"}, WindowOptions::Action::Error, 0, 0, "reverse"}, // not -r -e -v ...
    };
    for (const auto &c : cases) {
        const WindowOptions o = parse(c.args);
        const std::string label = c.args.join(' ').toStdString();
        EXPECT_EQ(o.action, c.action) << label;
        EXPECT_EQ(o.port, c.port) << label;
        EXPECT_EQ(o.baudrate, c.baudrate) << label;
        EXPECT_TRUE(o.error.contains(QLatin1String(c.error)))
            << label << ": " << o.error.toStdString();
    }
}

// The window and the command line take the same --port forms, refuse the same ones, and
// neither echoes a password.
TEST(WindowOptions, PortFormsAreTheCommandLines)
{
    const struct
    {
        const char *text;
        bool accepted;
    } forms[] = {
        {"COM3", true},
        {"com100", true},
        {" 7 ", true},
        {"/dev/ttyS0", true},
        {"tcp://127.0.0.1:4001", true},
        {"rfc2217://localhost:2217", true},
        {"modbus-tcp://127.0.0.1", true},
        {"modbus-tcp://[::1]:1502", true},
        {"COM0", false},
        {"COM101", false},
        {"ttyUSB0", false},
        {"tcp://127.0.0.1", false}, // a raw device server has no default port
        {"tcp://user:s3cretPW@127.0.0.1:1", false},
        {"ftp://127.0.0.1:21", false},
    };
    production::PortChoiceSetup setup;
    for (const auto &f : forms) {
        const WindowOptions o = parse({"--port", QString::fromUtf8(f.text)});
        // The command line's way: its --port list, then the port each entry stands for.
        std::vector<serial::PortName> names;
        const std::string cli =
            production::expandPorts({f.text}, SIO_MAX_PORT, production::portKey, names);
        const std::string label = f.text;
        // A form the window takes gives a port, unless no port stands for that device.
        const bool window =
            o.action == WindowOptions::Action::Run || o.error.contains(QLatin1String("ports.conf"));
        EXPECT_EQ(window, f.accepted) << label << ": " << o.error.toStdString();
        EXPECT_EQ(cli.empty(), f.accepted) << label << ": " << cli;
        EXPECT_FALSE(o.error.contains(QLatin1String("s3cretPW"))) << o.error.toStdString();
        EXPECT_EQ(cli.find("s3cretPW"), std::string::npos) << cli;
        if (o.action == WindowOptions::Action::Run && cli.empty()) {
            const production::PortChoice c = production::resolvePort(setup, names.front());
            EXPECT_TRUE(c.chosen()) << label << ": " << c.detail;
            EXPECT_EQ(o.port, c.port) << label; // one number for one name in one process
        }
    }
}

TEST(WindowOptions, APathSelectsThePortMappedToItsDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyFAKE0"));
    QFile(device).open(QIODevice::WriteOnly);
    const QString link = dir.filePath(QStringLiteral("usb-Maker_Adapter-if00-port0"));
    ASSERT_TRUE(QFile::link(device, link));
    PortMap::setEntry(70, device.toStdString());
    PortMap::setEntry(71, "/dev/serial/by-id/unplugged-adapter");

    EXPECT_EQ(parse({"--port", link}).port, 70);   // a link to the mapped device
    EXPECT_EQ(parse({"--port", device}).port, 70); // the device itself
    EXPECT_EQ(parse({"--port", "/dev/serial/by-id/unplugged-adapter"}).port, 71); // as mapped
    PortMap::removeEntry(70);
    PortMap::removeEntry(71);
    EXPECT_EQ(parse({"--port", link}).action, WindowOptions::Action::Error);
}

TEST_F(WindowFixture, PortAndRateOptionsPreselectThePortPanel)
{
    settings.values["tmx27k/Config/ComPort"] = "0";  // saved: COM1
    settings.values["tmx27k/Config/Baudrate"] = "5"; // saved: 9600
    load();
    const WindowOptions options = parse({"--port", "COM3", "--baud", "19200"});
    EXPECT_EQ(options.applyTo(*window), QString());
    EXPECT_EQ(ui().ComboPort->currentText(), "COM3");
    EXPECT_EQ(ui().Combt->currentText(), "19200");
    EXPECT_EQ(settings.values["tmx27k/Config/ComPort"], "0"); // saved only by Open

    ui().cmdOpenPort->click();
    EXPECT_TRUE(lib.calls.contains("sio_open(3)"));
    EXPECT_TRUE(lib.calls.contains("sio_ioctl(3,13,3)")) << lib.calls.join(' ').toStdString();
    EXPECT_EQ(settings.values["tmx27k/Config/ComPort"], "1");
    EXPECT_EQ(settings.values["tmx27k/Config/Baudrate"], "6");
}

TEST_F(WindowFixture, APortThatDidNotOpenLeavesNoPortSelected)
{
    load();
    const QString warning = parse({"--port", "COM5", "--baud", "4800"}).applyTo(*window);
    EXPECT_TRUE(warning.startsWith("COM5 (/dev/ttyUSB4) did not open")) << warning.toStdString();
    EXPECT_EQ(ui().ComboPort->currentIndex(), -1);
    EXPECT_EQ(ui().Combt->currentText(), "4800");
    ui().cmdOpenPort->click(); // nothing is opened in place of COM5
    EXPECT_FALSE(window->comm()->PortOpen());
}

TEST_F(WindowFixture, TheOptionsRatesAreThePortPanelsList)
{
    load();
    QList<int> listed;
    for (int i = 0; i < ui().Combt->count(); ++i)
        listed << ui().Combt->itemText(i).toInt();
    EXPECT_EQ(listed, WindowOptions::rates());
}

TEST(WindowProgram, VersionHelpAndUsageErrors)
{
    const struct
    {
        QStringList args;
        int exitCode;
        QString out, err; // beginnings
        bool display;     // needs a platform
    } cases[] = {
        {{"--version"}, 0, QStringLiteral("tmx27k %1\n").arg(TMX_VERSION), "", false},
        {{"--help"}, 0, "Usage: tmx27k [options]\n\nConfiguration", "", false},
        {{"--baud", "12345"}, 2, "", "tmx27k: --baud 12345: expected one of", false},
        {{"--port", "COM0"}, 2, "", "tmx27k: --port COM0: expected COM1..COM100", false},
        // Unknown to the window and to Qt: reported without a display too, past Qt's own
        // options and their values.
        {{"--bogus"}, 2, "", "tmx27k: Unknown option 'bogus'", false},
        {{"-style", "fusion", "--platform=xcb", "-reverse", "--bogus"},
         2,
         "",
         "tmx27k: Unknown option 'bogus'",
         false},
        {{"-platform", "offscreen", "--bogus"}, 2, "", "tmx27k: Unknown option 'bogus'", true},
    };
    for (const auto &c : cases) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (c.display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TMX_WINDOW_PATH), c.args);
        ASSERT_TRUE(program.waitForFinished(30000)) << c.args.join(' ').toStdString();
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_EQ(out.left(c.out.size()), c.out); // (a null string starts with nothing)
        EXPECT_TRUE(err.contains(c.err)) << err.toStdString(); // after Qt's own warnings
        if (c.args.first() == "--help") {
            for (const char *option : {"--port <COMn|PATH>", "--baud <RATE>", "--version"})
                EXPECT_TRUE(out.contains(QLatin1String(option))) << option;
        }
    }
}
