// The virtual module's --com with a port map that is not an ordinary settings file, and its stop
// signals while it writes the map.

#include "support/SimHarness.h"

#include "config/UserSettings.h"
#include "serial/PortMap.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string portMapPath()
{
    return config::UserSettings::filePath("TMX27K", "ports");
}

QByteArray readAll(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const std::string &path, const QByteArray &bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The port map's place, emptied before and after each test.
class SimSettingsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string path = portMapPath();
        m_folder = path.substr(0, path.rfind('/'));
        ::mkdir(m_folder.c_str(), 0755);
        ::unlink(path.c_str());
    }
    void TearDown() override { ::unlink(portMapPath().c_str()); }

    // Runs the module with --com 7 until it ends by itself (5 s at most).
    static QProcess *runToTheEnd(QProcess &sim)
    {
        sim.start(QStringLiteral(TMX_SIM_PATH), {QStringLiteral("--com"), QStringLiteral("7")});
        if (!sim.waitForFinished(5000)) {
            sim.kill();
            sim.waitForFinished(2000);
            return nullptr;
        }
        return &sim;
    }

    std::string m_folder;
};

// Whether the process has SIGTERM blocked, as the module has from its set-up on.
bool blocksSigterm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigBlk:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

} // namespace

TEST_F(SimSettingsFiles, APortMapThatIsAFifoIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(portMapPath().c_str(), 0644), 0);
    QProcess sim;
    ASSERT_NE(runToTheEnd(sim), nullptr) << "hung on the FIFO";
    EXPECT_EQ(sim.exitCode(), 1);
    const std::string err = sim.readAllStandardError().toStdString();
    EXPECT_NE(err.find("--com 7: the port map cannot be read: " + portMapPath() +
                       " is a FIFO (named pipe)"),
              std::string::npos)
        << err;
}

TEST_F(SimSettingsFiles, APortMapLinkedToAFileThatHoldsNoSettingsIsNotWrittenInto)
{
    const std::string passwd = m_folder + "/passwd-copy";
    const QByteArray text =
        "root:x:0:0:root:/root:/bin/bash\nbin:x:2:2:bin:/bin:/usr/sbin/nologin\n";
    writeAll(passwd, text);
    ASSERT_EQ(::symlink(passwd.c_str(), portMapPath().c_str()), 0);
    QProcess sim;
    ASSERT_NE(runToTheEnd(sim), nullptr);
    EXPECT_EQ(sim.exitCode(), 1);
    const std::string err = sim.readAllStandardError().toStdString();
    EXPECT_NE(err.find(portMapPath() + " line 1 (root:x:0:0:root:/root:/bin/bash) is neither"),
              std::string::npos)
        << err;
    EXPECT_EQ(readAll(passwd), text);
    ::unlink(passwd.c_str());
}

TEST_F(SimSettingsFiles, APortMapLinkedToASettingsFileIsWrittenThroughAndStaysALink)
{
    const std::string real = m_folder + "/dotfiles-ports.conf";
    writeAll(real, "[Ports]\nCOM1=/dev/ttyUSB3\n");
    ASSERT_EQ(::symlink(real.c_str(), portMapPath().c_str()), 0);
    SimProcess sim;
    ASSERT_TRUE(
        sim.start({QStringLiteral("--com"), QStringLiteral("7"), QStringLiteral("--quiet")}))
        << sim.error().toStdString();
    EXPECT_EQ(readAll(real), "[Ports]\nCOM1=/dev/ttyUSB3\nCOM7=" + sim.device().toUtf8() + "\n");
    ::kill(static_cast<pid_t>(sim.process().processId()), SIGTERM);
    ASSERT_TRUE(sim.process().waitForFinished(5000));
    EXPECT_EQ(sim.process().exitCode(), 0);
    EXPECT_EQ(readAll(real), "[Ports]\nCOM1=/dev/ttyUSB3\n");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(portMapPath())).isSymLink());
    ::unlink(real.c_str());
}

// Another program holds the port map's lock (its own process, alive): the module waits for it,
// and a SIGTERM meanwhile is a clean stop, not a wait to the end and then a failure.
TEST_F(SimSettingsFiles, StopsOnSigtermWhileWaitingToWriteThePortMap)
{
    const std::string lock = portMapPath() + ".lock";
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    writeAll(lock,
             QByteArray::number(static_cast<qint64>(::getpid())) + "\ntmx27k\n" + host + "\n");
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    QProcess sim;
    sim.start(QStringLiteral(TMX_SIM_PATH), {QStringLiteral("--com"), QStringLiteral("7")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    QElapsedTimer waited;
    waited.start();
    while (!blocksSigterm(sim.processId()) && waited.elapsed() < 5000)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(blocksSigterm(sim.processId()));
    std::this_thread::sleep_for(200ms); // into the wait for the lock, on a slow machine too
    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    const bool ended = sim.waitForFinished(10000);
    ::close(held);
    ::unlink(lock.c_str());
    ASSERT_TRUE(ended);
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    const std::string err = sim.readAllStandardError().toStdString();
    EXPECT_EQ(sim.exitCode(), 0) << err;
    EXPECT_NE(err.find("stopping on TERM"), std::string::npos) << err;
    EXPECT_EQ(err.find("cannot write the port map"), std::string::npos) << err;
    EXPECT_TRUE(PortMap::entry(7).empty());
}
