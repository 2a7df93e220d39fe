// The command line with a port map it cannot use: a FIFO in its place must not hang any command,
// and a map the user may not read is named, with the reason, by every command that needs it.

#include "CliRunner.h"
#include "support/SimHarness.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include "config/UserSettings.h"
#include "serial/SerialLibrary.h"

#include <QString>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string portMapPath()
{
    return config::UserSettings::filePath("TMX27K", "ports");
}

// Puts something in the port map's place for one test.
class OddPortMap
{
public:
    OddPortMap()
    {
        const std::string path = portMapPath();
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        ::unlink(path.c_str());
    }
    ~OddPortMap() { ::unlink(portMapPath().c_str()); }
};

} // namespace

TEST(CliSettingsFiles, APortMapThatIsAFifoStopsNoCommand)
{
    OddPortMap odd;
    ASSERT_EQ(::mkfifo(portMapPath().c_str(), 0644), 0);
    const QString said = QString::fromStdString(portMapPath() + " is a FIFO (named pipe)");
    struct Case
    {
        QStringList arguments;
        int code;
    };
    const Case cases[] = {
        {{"ports"}, 3},
        {{"read", "temperature", "--port", "/dev/null", "--timeout", "100"}, 3},
        {{"read", "temperature", "--port", "COM5", "--timeout", "100"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun r = runCli(c.arguments, 10000);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString(); // -1: it hung and was killed
        EXPECT_TRUE(r.err.contains(QStringLiteral("the port map cannot be read: ") + said))
            << r.err.toStdString();
    }
}

// An ordinary user (tests run as root, who reads anything) with the map at mode 000: the map's
// reason, not "no such device (/dev/ttyUSB4)" for the default device of the number.
TEST(CliSettingsFiles, AnUnreadablePortMapIsNamedWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the settings to another user";
    OddPortMap odd;
    const std::string path = portMapPath();
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[Ports]\nCOM5=/dev/ttyUSB7\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(::chmod(testenv::settingsDir().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const std::string reason = "the port map cannot be read: " + path + ": Permission denied";
    struct Case
    {
        QStringList arguments;
        const char *said;
    };
    const Case cases[] = {
        {{"ports"}, "ports: "},
        {{"read", "temperature", "--port", "COM5"}, "COM5: cannot open: "},
        {{"read", "temperature", "--port", "COM5", "--json"}, "\"error\":\"port-missing\""},
        {{"dump"}, "no port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto said = runUnprivileged([&c] {
            const CliRun r = runInProcess(SerialLibrary::system(), c.arguments);
            return std::to_string(r.code) + "\n" + (r.out + r.err).toStdString();
        });
        ASSERT_TRUE(said.has_value());
        EXPECT_EQ(said->substr(0, 2), "3\n") << *said;
        EXPECT_NE(said->find(c.said), std::string::npos) << *said;
        EXPECT_NE(said->find(reason), std::string::npos) << *said;
        EXPECT_EQ(said->find("/dev/ttyUSB4"), std::string::npos) << *said;
    }
}

// A port map linked to a file of other lines (a dotfile manager's link gone wrong) is no port
// map: the commands that need it, scan --save among them, say so with the line, instead of
// finding no port or no module, and the file stays as it is.
TEST(CliSettingsFiles, APortMapLinkedToAForeignFileIsNamedWithItsLine)
{
    OddPortMap odd;
    const std::string foreign = testenv::settingsDir().toStdString() + "/passwd-copy";
    const std::string text = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1\n";
    {
        FILE *f = std::fopen(foreign.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    ASSERT_EQ(::symlink(foreign.c_str(), portMapPath().c_str()), 0);
    const QString said = QString::fromStdString(
        "the port map cannot be read: " + portMapPath() +
        " line 1 (root:x:0:0:root:/root:/bin/bash) is neither a section, a key nor a comment");
    for (const QStringList &arguments :
         {QStringList{"scan", "--save"}, QStringList{"read", "id", "--port", "COM5"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun r = runCli(arguments, 20000);
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(said)) << r.err.toStdString();
    }
    FILE *f = std::fopen(foreign.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, n), text);
    ::unlink(foreign.c_str());
}

// A port map entry that is a malformed address: the command says what is wrong with it and
// sends nothing; a serial-only option on it is a usage error, as on any network line.
TEST(CliSettingsFiles, APortMappedToAMalformedAddressIsSaidNotOpened)
{
    OddPortMap odd;
    {
        FILE *f = std::fopen(portMapPath().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("[Ports]\nCOM70=tcp://127.0.0.1\n", f);
        std::fclose(f);
    }
    CliRun r = runCli({"read", "id", "--port", "COM70"});
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("bad address"))) << r.err.toStdString();
    r = runCli({"read", "id", "--port", "COM70", "--rs485", "rts"});
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--rs485 applies to local serial ports")))
        << r.err.toStdString();
}

// The guards come from module.conf: one that cannot be read is said, with the file and the
// reason, instead of a silent default that a module with another guard would refuse. A FIFO
// there blocks nothing.
TEST(CliSettingsFiles, UnreadableGuardSettingsAreSaidAndTheDefaultIsSent)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "12", "--quiet"})) << sim.error().toStdString();
    const std::string path = config::UserSettings::filePath("TMX27K", "module");
    struct Case
    {
        const char *kind;
        int (*make)(const char *);
        const char *reason;
    };
    const Case cases[] = {
        {"FIFO", [](const char *p) { return ::mkfifo(p, 0644); }, " is a FIFO"},
        {"folder", [](const char *p) { return ::mkdir(p, 0755); }, " is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(c.make(path.c_str()), 0);
        const CliRun r = runCli({"restart", "--port", "COM12"}, 10000);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        EXPECT_EQ(r.code, 0) << r.err.toStdString(); // -1: it hung and was killed
        EXPECT_TRUE(r.err.contains(QString::fromStdString(
            "warning: the guard settings cannot be read: " + path + c.reason)))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("restart 0x55AA"))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QStringLiteral("warning:")), 1) << r.err.toStdString();
    }
}
