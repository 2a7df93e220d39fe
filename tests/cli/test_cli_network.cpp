// The command line against a real serial device server: ser2net in front of the virtual module's
// pty, with one raw TCP accepter and one Telnet COM-port-control (RFC 2217) accepter on
// loopback, started and stopped by the test itself.

#include "CliRunner.h"
#include "support/FakeSerialLibrary.h"
#include "support/Ser2net.h"
#include "support/SimHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Server
{
    SimProcess sim;
    int raw = freePort();
    int rfc = freePort();
    std::unique_ptr<Ser2net> ser2net;
    QString tcp() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(raw); }
    QString rfc2217() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc); }
};

// The virtual module at `baud` behind ser2net (raw accepter at the same rate).
void start(Server &s, int baud)
{
    ASSERT_TRUE(s.sim.start({"--quiet", "--baud", QString::number(baud)}))
        << s.sim.error().toStdString();
    s.ser2net = std::make_unique<Ser2net>(s.sim.device(), s.raw, s.rfc, baud);
    ASSERT_TRUE(s.ser2net->start()) << "ser2net did not start";
}

} // namespace

TEST(CliNetwork, ReadWriteDumpApplyOverRawTcpAndRfc2217)
{
    // One server and module for each kind of line. A session of one accepter that is still
    // closing holds the device beside a new session of the other accepter, and ser2net puts the
    // line back as it lets go: the new session's request then met another rate and went
    // unanswered, about one run in ten on a busy machine. A real line has one client at a time.
    Server s, rfcServer;
    start(s, 19200);
    start(rfcServer, 19200);
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("p.ini"));
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[registers]\noffset = 0.5\n");
    }
    for (const QStringList &port :
         {QStringList{"--port", s.tcp()},
          QStringList{"--port", rfcServer.rfc2217(), "--baud", "19200"}}) {
        SCOPED_TRACE(port.join(' ').toStdString());
        CliRun r = runCli(port + QStringList{"read", "temperature", "baud"});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts).value(1), QStringLiteral("19200"));
        r = runCli(port + QStringList{"write", "offset", "-1.5"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(runCli(port + QStringList{"read", "offset"}).out.trimmed(),
                  QStringLiteral("-1.5"));
        r = runCli(port + QStringList{"dump", "--json"});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("\"temperature\""))) << r.out.toStdString();
        r = runCli(port + QStringList{"apply", profile});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(runCli(port + QStringList{"read", "offset"}).out.trimmed(),
                  QStringLiteral("0.5"));
    }
    // On a raw line the rate is the server's: a given --baud is not sent, and the user is told.
    CliRun r = runCli({"--port", s.tcp(), "--baud", "9600", "read", "temperature"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("not sent"))) << r.err.toStdString();
}

TEST(CliNetwork, Rfc2217SetsTheRemoteRate)
{
    Server s;
    start(s, 19200);
    // The server's own line is at 9600: only a client that sets 19200 reaches the module. The
    // server applies its own line settings to the device as it opens it, and on a busy machine a
    // first request can still meet the rate the module set on its terminal: a few tries, of
    // which one at least must go unanswered.
    CliRun r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = runCli(
            {"--port", s.rfc2217(), "--baud", "9600", "--timeout", "200", "read", "temperature"});
        if (r.code == 4)
            break;
    }
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    r = runCli({"--port", s.rfc2217(), "--baud", "19200", "read", "temperature"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // A raw port is no Telnet server: refused at open, naming it, instead of hanging.
    r = runCli({"--port", QStringLiteral("rfc2217://127.0.0.1:%1").arg(s.raw), "--timeout", "300",
                "read", "temperature"});
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM-port control"))) << r.err.toStdString();
}

TEST(CliNetwork, ScanFindsAMappedNetworkPort)
{
    // A server and module for each accepter used, as in the test above: one accepter's closing
    // session must not meet the other's new one on a shared device.
    Server s, rfcServer;
    start(s, 19200);
    start(rfcServer, 19200);
    QTemporaryDir dir;
    // COM9 of the port map is the raw accepter; scan and a plain COM9 reach it.
    ASSERT_EQ(runCli({"read", "temperature", "--port", "COM9", "--timeout", "100"}).code, 3);
    const QString conf =
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("TMX27K/ports.conf");
    QDir().mkpath(QFileInfo(conf).path());
    QFile backup(conf);
    const QByteArray before = backup.open(QIODevice::ReadOnly) ? backup.readAll() : QByteArray();
    backup.close();
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM9=" + s.tcp().toUtf8() + "\nCOM65=" + rfcServer.rfc2217().toUtf8() +
                "\n");
    }
    CliRun r = runCli({"read", "temperature", "--port", "COM9"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = runCli({"read", "temperature", "--port", "COM65", "--baud", "19200"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The scan maps the accepter whose rate it must set: it finds the module by setting 19200.
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM65=" + rfcServer.rfc2217().toUtf8() + "\n");
    }
    r = runCli({"scan"}, 60000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("COM65 "))) << r.out.toStdString();
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before);
}

TEST(CliNetwork, RefusedConnectionAndBadAddresses)
{
    const int nobody = freePort();
    QElapsedTimer t;
    t.start();
    CliRun r =
        runCli({"--port", QStringLiteral("tcp://127.0.0.1:%1").arg(nobody), "read", "temperature"});
    EXPECT_EQ(r.code, 3);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(r.err.contains(QStringLiteral("host 127.0.0.1 port %1").arg(nobody)))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("refused"))) << r.err.toStdString();
    r = runCli({"--port", "tcp://no-such-host.invalid:4001", "read", "temperature"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(QStringLiteral("cannot resolve host no-such-host.invalid")))
        << r.err.toStdString();

    struct Case
    {
        const char *address;
        const char *complaint;
    };
    const Case cases[] = {
        {"tcp://user@127.0.0.1:4001", "user information"},
        {"tcp://127.0.0.1:4001/path", "a path"},
        {"tcp://127.0.0.1:4001?x=1", "a query"},
        {"tcp://127.0.0.1:4001#f", "a fragment"},
        {"tcp://127.0.0.1", "port is missing"},
        {"tcp://127.0.0.1:0", "not a port"},
        {"tcp://127.0.0.1:65536", "not a port"},
        {"tcp://127.0.0.1:+40", "not a port"},
        {"tcp://:4001", "not a host"},
        {"tcp://a;rm -rf:4001", "spaces"},
        {"tcp://$(id):1", "not a host"},
        {"rfc2217://::1:4001", "brackets"},
        {"tcp://%31%32:1", "percent"},
    };
    for (const Case &c : cases) {
        r = runCli({"--port", c.address, "read", "temperature"});
        EXPECT_EQ(r.code, 2) << c.address;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.complaint)))
            << c.address << ": " << r.err.toStdString();
    }
}

TEST(CliNetwork, MonitorReconnectsAfterTheServerStops)
{
    Server s;
    start(s, 9600);
    QProcess monitor;
    startCli(monitor, {"--port", s.tcp(), "monitor", "--interval", "0.05", "--timeout", "200"});
    QThread::msleep(500);
    s.ser2net->stop(); // the device server goes away
    QThread::msleep(500);
    s.ser2net = std::make_unique<Ser2net>(s.sim.device(), s.raw, s.rfc, 9600);
    ASSERT_TRUE(s.ser2net->start());
    QElapsedTimer t;
    t.start();
    QString err;
    while (!err.contains(QStringLiteral("is back")) && t.elapsed() < 8000) {
        monitor.waitForReadyRead(100);
        err += QString::fromUtf8(monitor.readAllStandardError());
    }
    QThread::msleep(300);
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    ASSERT_TRUE(monitor.waitForFinished(5000));
    err += QString::fromUtf8(monitor.readAllStandardError());
    EXPECT_EQ(monitor.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("is back"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("port lost 1"))) << err.toStdString();
}

TEST(CliNetwork, Rs485OptionReachesTheLibraryBeforeThePortOpens)
{
    FakeSerialLibrary lib;
    lib.onWrite = [&lib](int, const QByteArray &) {
        lib.readQueue.append(QByteArray::fromHex("01030200FBF9C7"));
    };
    CliRun r = runInProcess(lib, {"--port", "COM1", "--rs485", "rts", "read", "temperature"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const qsizetype set = lib.calls.indexOf(QStringLiteral("sio_setRs485(1,2)"));
    ASSERT_GE(set, 0) << lib.calls.join(' ').toStdString();
    EXPECT_LT(set, lib.calls.indexOf(QStringLiteral("sio_open(1)")));
    r = runInProcess(lib, {"--port", "COM1", "--rs485", "sideways", "read", "temperature"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("expected kernel, rts or off")));
}
