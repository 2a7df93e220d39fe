// The command line over Modbus TCP (modbus-tcp://): against the virtual module's own Modbus TCP
// server (mbpoll reads the same server), a pymodbus server, and small servers in the test that
// answer wrongly on purpose (another transaction's reply, gateway exceptions, a hang-up). Also
// what every network line shares: Ctrl-C during a connect that hangs, and no password echoed.

#include "CliRunner.h"
#include "support/LoopbackServer.h"
#include "support/Ser2net.h"
#include "support/SimHarness.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString modbusTcp(int port)
{
    return QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port);
}

// One whole request ADU from the socket, or empty when the client went.
std::string readAdu(int c)
{
    std::string adu;
    char b[260];
    while (adu.size() < 6 || adu.size() < 6u + static_cast<unsigned char>(adu[5])) {
        const auto n = ::recv(c, b, sizeof b, 0);
        if (n <= 0)
            return {};
        adu.append(b, static_cast<std::size_t>(n));
    }
    return adu;
}

// The reply ADU to `request` with `pdu`, under the request's transaction id plus `shift`.
std::string replyTo(const std::string &request, const std::string &pdu, int shift = 0)
{
    const int transaction =
        ((static_cast<unsigned char>(request[0]) << 8) | static_cast<unsigned char>(request[1])) +
        shift;
    std::string adu;
    adu += static_cast<char>((transaction >> 8) & 0xFF);
    adu += static_cast<char>(transaction & 0xFF);
    adu += std::string(2, '\0');
    adu += '\0';
    adu += static_cast<char>(pdu.size() + 1);
    adu += request[6];
    return adu + pdu;
}

// Sends, then keeps the connection until the client goes: only a hang-up on purpose closes it.
void sendAll(int c, const std::string &bytes)
{
    ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (!readAdu(c).empty()) {
    }
}

} // namespace

TEST(CliModbusTcp, ReadWriteDumpAgainstTheVirtualModuleAndMbpollReadsItToo)
{
    const int port = freePort();
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet", "--temperature", "21.5", "--modbus-tcp",
                           QStringLiteral("127.0.0.1:%1").arg(port)}))
        << sim.error().toStdString();
    const QStringList line{"--port", modbusTcp(port), "--address", "1"};
    CliRun r = runCli(line + QStringList{"read", "temperature", "address"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList values = r.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_NEAR(values.value(0).toDouble(), 21.5, 0.5) << r.out.toStdString();
    EXPECT_EQ(values.value(1), QStringLiteral("1"));
    r = runCli(line + QStringList{"write", "offset", "1.5"}); // verified by reading it back
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(runCli(line + QStringList{"read", "offset"}).out.trimmed(), QStringLiteral("1.5"));
    r = runCli(line + QStringList{"dump", "--json"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"update-time\""))) << r.out.toStdString();
    // Unit 255 stands for the device itself; a unit nobody has stays unanswered.
    r = runCli({"--port", modbusTcp(port), "--address", "7", "--timeout", "300", "read", "offset"});
    EXPECT_EQ(r.code, 4) << r.err.toStdString();
    r = runCli({"--port", modbusTcp(port), "--address", "255", "read", "address"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("1"));
    // Unit identifiers past the stations are Modbus TCP's alone: refused before any connection.
    for (const QStringList &wrong :
         {QStringList{"--port", modbusTcp(port), "--address", "256"},
          QStringList{"--port", QStringLiteral("tcp://127.0.0.1:%1").arg(port), "--address",
                      "248"}}) {
        r = runCli(wrong + QStringList{"read", "offset"});
        EXPECT_EQ(r.code, 2) << wrong.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("unit identifier 0..255 with modbus-tcp://")))
            << r.err.toStdString();
    }

    // An independent master reads the same server: the offset register (4, counted from 1 by
    // mbpoll's -r) holds 15 tenths.
    QProcess mbpoll;
    mbpoll.start(QStringLiteral("mbpoll"),
                 {"-m", "tcp", "-p", QString::number(port), "-a", "1", "-t", "4", "-r", "5", "-c",
                  "1", "-1", "-q", "127.0.0.1"});
    ASSERT_TRUE(mbpoll.waitForFinished(10000));
    const QString out = QString::fromUtf8(mbpoll.readAllStandardOutput());
    EXPECT_EQ(mbpoll.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[5]: \t15"))) << out.toStdString();
}

TEST(CliModbusTcp, ThroughAGatewayInFrontOfTheModuleOnItsLine)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet", "--address", "3"})) << sim.error().toStdString();
    const int port = freePort();
    QProcess gateway;
    gateway.start(QStringLiteral(TMX_GATEWAY_PATH), {QString::number(port), sim.device(), "9600"});
    ASSERT_TRUE(gateway.waitForReadyRead(10000)) << gateway.readAllStandardError().toStdString();
    ASSERT_TRUE(gateway.readAllStandardOutput().startsWith("ready"));

    const QStringList line{"--port", modbusTcp(port), "--address", "3"};
    CliRun r = runCli(line + QStringList{"read", "address"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("3"));
    r = runCli(line + QStringList{"write", "update-time", "30"}); // read back by the tool
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(runCli(line + QStringList{"read", "update-time"}).out.trimmed(),
              QStringLiteral("30"));
    // Nobody at station 9 behind the gateway: the gateway says so, and the tool names it.
    r = runCli({"--port", modbusTcp(port), "--address", "9", "read", "offset"});
    EXPECT_EQ(r.code, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("gateway-target-failed-to-respond")))
        << r.err.toStdString();
    gateway.kill();
    gateway.waitForFinished(5000);
}

TEST(CliModbusTcp, ServersThatAnswerWronglyAreNamedAndNeverTakenForTheValue)
{
    struct Case
    {
        const char *name;
        std::function<void(int)> serve;
        int code;
        const char *said;
    };
    const std::string value = std::string("\x03\x02\x01\x02", 4); // 258
    const Case cases[] = {
        // Only another transaction's reply comes: stale, so no reply at all.
        {"stale", [&](int c) { sendAll(c, replyTo(readAdu(c), value, 7)); }, 4, "no reply"},
        // A stale one first, then the right one: the right one counts.
        {"stale first",
         [&](int c) {
             const std::string request = readAdu(c);
             sendAll(c, replyTo(request, value, -1) + replyTo(request, value));
         },
         0, ""},
        {"gateway path", [](int c) { sendAll(c, replyTo(readAdu(c), "\x83\x0A")); }, 5,
         "gateway-path-unavailable"},
        {"gateway target", [](int c) { sendAll(c, replyTo(readAdu(c), "\x83\x0B")); }, 5,
         "gateway-target-failed-to-respond"},
        {"hang-up", [](int c) { readAdu(c); }, 3, "the server closed the connection"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LoopbackServer server(k.serve);
        const CliRun r = runCli({"--port", modbusTcp(server.port), "--address", "1", "--timeout",
                                 "500", "read", "--raw", "temperature"});
        EXPECT_EQ(r.code, k.code) << r.err.toStdString();
        if (k.code == 0) {
            EXPECT_EQ(r.out.trimmed(), QStringLiteral("258"));
        } else {
            EXPECT_FALSE(r.out.contains(QStringLiteral("258"))) << r.out.toStdString();
        }
        EXPECT_TRUE(r.err.contains(QLatin1String(k.said))) << r.err.toStdString();
    }
}

TEST(CliModbusTcp, ReadsAPymodbusServer)
{
    const int port = freePort();
    QProcess server;
    // Holding registers from address 0: temperature 23.4 (234 tenths), then 1..4.
    server.start(QStringLiteral("/usr/bin/python3"),
                 {"-c", QStringLiteral(
                            "from pymodbus.server import StartTcpServer\n"
                            "from pymodbus.datastore import ModbusSequentialDataBlock, "
                            "ModbusSlaveContext, ModbusServerContext\n"
                            "hr = ModbusSequentialDataBlock(0, [234, 1, 2, 3, 4] + [0] * 60)\n"
                            "StartTcpServer(context=ModbusServerContext(slaves=ModbusSlaveContext("
                            "hr=hr, zero_mode=True), single=True), address=('127.0.0.1', %1))\n")
                            .arg(port)});
    ASSERT_TRUE(server.waitForStarted(5000));
    CliRun r;
    QElapsedTimer t;
    t.start();
    do { // the interpreter takes a moment to listen
        r = runCli({"--port", modbusTcp(port), "--address", "1", "read", "temperature"});
    } while (r.code == 3 && t.elapsed() < 15000 && (QThread::msleep(200), true));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("23.4"));
    server.kill();
    server.waitForFinished(5000);
}

TEST(CliNetwork, CtrlCEndsAConnectThatHangs)
{
    // Nobody accepts and the queue is full: the next connect hangs until its time-out.
    LoopbackServer full(nullptr, 0, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(full.port));
        ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(s);
    }
    QProcess cli;
    startCli(cli, {"--port", QStringLiteral("tcp://127.0.0.1:%1").arg(full.port), "--timeout",
                   "60000", "read", "temperature"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    QThread::msleep(500);
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(cli.exitCode(), 130) << cli.readAllStandardError().toStdString();
    for (const int s : fillers)
        ::close(s);
}

TEST(CliNetwork, AUsageErrorDoesNotEchoThePassword)
{
    const CliRun r = runCli({"--port", "tcp://user:s3cretPW@127.0.0.1:4001", "read", "offset"});
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(r.err.contains(QStringLiteral("s3cretPW"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("tcp://user:***@127.0.0.1:4001")))
        << r.err.toStdString();
}

TEST(CliModbusTcp, MonitorReconnectsWhenTheServerStopsAndComesBack)
{
    const int port = freePort();
    const QStringList serve{"--quiet", "--modbus-tcp", QStringLiteral("127.0.0.1:%1").arg(port)};
    auto sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim->start(serve)) << sim->error().toStdString();
    QProcess monitor;
    startCli(monitor, {"--port", modbusTcp(port), "--address", "1", "monitor", "--interval", "0.05",
                       "--timeout", "200"});
    QString err;
    const auto readUntil = [&](const QString &text) {
        QElapsedTimer t;
        t.start();
        while (!err.contains(text) && t.elapsed() < 10000) {
            monitor.waitForReadyRead(100);
            err += QString::fromUtf8(monitor.readAllStandardError());
            monitor.readAllStandardOutput();
        }
        return err.contains(text);
    };
    QThread::msleep(300);
    sim.reset(); // the server goes away: its connections close
    EXPECT_TRUE(readUntil(QStringLiteral("the server closed the connection"))) << err.toStdString();
    sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim->start(serve)) << sim->error().toStdString();
    EXPECT_TRUE(readUntil(QStringLiteral("is back"))) << err.toStdString();
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    ASSERT_TRUE(monitor.waitForFinished(5000));
    err += QString::fromUtf8(monitor.readAllStandardError());
    EXPECT_EQ(monitor.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("port lost 1"))) << err.toStdString();
}
