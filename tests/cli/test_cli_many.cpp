// Many modules against virtual ones: gang programming over several ports, address
// commissioning of modules that appear one after the other on a bus, and the bus logger. Each
// has its failures in the cases: a mute station, a module that fails verification, a pulled port.

#include "CliRunner.h"
#include "support/SimHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

QString writeFile(const QTemporaryDir &dir, const char *name, const char *text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList fileLines(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return lines(QString::fromUtf8(f.readAll()));
}

QString finish(QProcess &p, QString &err)
{
    EXPECT_TRUE(p.waitForFinished(15000));
    err += QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(CliMany, GangProgramsEveryPortAndAFailureStaysOnItsPort)
{
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "line.ini",
                                      "offset = 0.5\nled-mode = mode2\n"
                                      "baud = 19200\n");
    const QString report = dir.filePath(QStringLiteral("gang.csv"));
    SimProcess good, mute, forgetful, good2;
    auto pulled = std::make_unique<SimProcess>();
    ASSERT_TRUE(good.start({"--com", "21", "--quiet", "--id", "2101"}));
    ASSERT_TRUE(mute.start({"--com", "22", "--quiet", "--fault-mute"}));
    ASSERT_TRUE(forgetful.start({"--com", "23", "--quiet", "--ignore-writes", "--id", "2301"}));
    ASSERT_TRUE(pulled->start({"--com", "24", "--quiet", "--fault-delay", "200"}));
    ASSERT_TRUE(good2.start({"--com", "25", "--quiet", "--id", "2501"}));

    QProcess gang;
    startCli(gang, {"apply", profile, "--report", report, "--restart", "--timeout", "300", "--baud",
                    "9600", "--port", "COM21-COM23", "--port", "COM24,COM25"});
    QString err;
    ASSERT_TRUE(waitForError(gang, err, QStringLiteral("COM24: module id"))) << err.toStdString();
    pulled.reset(); // the adapter is pulled while the module is being programmed
    const QStringList out = lines(finish(gang, err));
    EXPECT_EQ(gang.exitCode(), 4) << err.toStdString(); // the first port that failed: COM22, mute

    ASSERT_EQ(out.size(), 5) << err.toStdString();
    // The pulled port may have given its id before it went.
    for (const char *expected : {"COM21 PASS id 2101", "COM22 FAIL", "COM23 FAIL id 2301",
                                 "COM24 FAIL", "COM25 PASS id 2501"})
        EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                                [&](const QString &l) {
                                    return l == QLatin1String(expected) ||
                                           l.startsWith(QLatin1String(expected) +
                                                        QStringLiteral(" id"));
                                }))
            << expected << "\n"
            << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("COM23: FAIL after writing: offset is 0")));
    EXPECT_TRUE(err.contains(QStringLiteral("COM22: FAIL read id: no reply")));
    EXPECT_TRUE(err.contains(QStringLiteral("COM21: verified after restart")));
    EXPECT_TRUE(err.contains(QStringLiteral("2 of 5 module(s) passed")));

    const QStringList rows = fileLines(report);
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], QStringLiteral("time,port,id,offset,led-mode,baud,result"));
    for (const char *port : {",COM21,2101,0.5,mode2,19200,pass", ",COM22,,,,,fail",
                             ",COM23,2301,0,mode1,9600,fail", ",COM25,2501,0.5,mode2,19200,pass"})
        EXPECT_EQ(rows.filter(QLatin1String(port)).size(), 1) << port;
    EXPECT_EQ(rows.filter(QStringLiteral(",COM24,")).size(), 1);
    EXPECT_TRUE(rows.filter(QStringLiteral(",COM24,")).front().endsWith(QStringLiteral(",fail")));

    // A port named twice, and several ports for a command of one port, are usage errors.
    EXPECT_EQ(runCli({"apply", profile, "--port", "COM21,COM21"}).code, 2);
    EXPECT_EQ(runCli({"read", "id", "--port", "COM21", "--port", "COM25"}).code, 2);
}

TEST(CliMany, CommissioningGivesConsecutiveAddressesNeverTwiceAcrossRuns)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("addresses.csv"));
    const QString profile = writeFile(dir, "p.ini", "led-mode = mode2\n");
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "26", "--quiet", "--id", "11"}));

    QProcess run;
    startCli(run, {"commission", profile, "--port", "COM26", "--report", report, "--first", "10",
                   "--wait", "--count", "3"});
    QString err;
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("waiting for a module")))
        << err.toStdString();
    EXPECT_EQ(bus.command(QStringLiteral("add 22")).left(5), QStringLiteral("added"));
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("id 22: giving it station 11")));
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("verified after restart at station 11")));
    // The third one does not keep what it is told.
    // In one write, so that the tool cannot find it before it is faulty.
    bus.process().write("add 33\nignore-writes on\n");
    bus.process().waitForBytesWritten(1000);
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("FAIL after writing: address is 1")));
    QStringList out = lines(finish(run, err));
    EXPECT_EQ(run.exitCode(), 6) << err.toStdString();
    EXPECT_EQ(out, (QStringList{"PASS id 11 address 10", "PASS id 22 address 11",
                                "FAIL id 33 address 12"}));

    // The next run reads the record: 10..12 are given (also the one that failed). The failed one
    // is taken off the line first.
    bus.command(QStringLiteral("remove"));
    bus.command(QStringLiteral("add 44"));
    CliRun next =
        runCli({"commission", profile, "--port", "COM26", "--report", report, "--first", "10"});
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_EQ(next.out.trimmed(), QStringLiteral("PASS id 44 address 13"));
    EXPECT_EQ(runCli({"read", "led-mode", "--port", "COM26", "--address", "13"}).out.trimmed(),
              QStringLiteral("mode2"));

    // A module with settings nobody remembers is switched on while the tool waits: the reset at
    // 9600 8N1 within its 2 s brings it to station 1.
    QProcess resetting;
    startCli(resetting, {"commission", profile, "--port", "COM26", "--report", report, "--first",
                         "10", "--wait", "--count", "1", "--reset-comm"});
    err.clear();
    ASSERT_TRUE(waitForError(resetting, err, QStringLiteral("resetting modules switched on")));
    bus.process().write("add 66\nset address 9\nset baud 7\npower-cycle\n");
    bus.process().waitForBytesWritten(1000);
    EXPECT_EQ(finish(resetting, err).trimmed(), QStringLiteral("PASS id 66 address 14"))
        << err.toStdString();
    EXPECT_EQ(resetting.exitCode(), 0);

    // Each address was recorded as pending before it was written, then the result.
    QStringList rows = fileLines(report);
    ASSERT_EQ(rows.size(), 11);
    for (const int pending : {1, 3, 5, 7, 9})
        EXPECT_TRUE(rows[pending].endsWith(QStringLiteral(",,pending")))
            << rows[pending].toStdString();
    rows = rows.filter(QRegularExpression(QStringLiteral("(pass|fail|result)$")));
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], QStringLiteral("time,port,id,address,led-mode,result"));
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral(",COM26,11,10,mode2,pass")))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[3].endsWith(QStringLiteral(",COM26,33,12,mode1,fail")))
        << rows[3].toStdString();
    EXPECT_TRUE(rows[4].endsWith(QStringLiteral(",COM26,44,13,mode2,pass")))
        << rows[4].toStdString();

    // Nobody at station 1 and no waiting: no reply, nothing recorded.
    CliRun none =
        runCli({"commission", profile, "--port", "COM26", "--report", report, "--timeout", "100"});
    EXPECT_EQ(none.code, 4) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("no reply from station 1 on COM26")))
        << none.err.toStdString();
    EXPECT_EQ(fileLines(report).size(), 11);
    EXPECT_EQ(runCli({"commission", "--port", "COM26"}).code, 2); // the report is the record
}

// Every port in a list is checked before any opens: one named twice in two forms, or one that is
// no port at all, is a usage error and nothing is sent to any.
TEST(CliMany, PortListsAreCheckedWholeBeforeAnyPortOpens)
{
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "p.ini", "led-mode = mode2\n");
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "33", "--quiet"}));
    const QString lists[] = {QStringLiteral("COM33,33"), QStringLiteral("COM33,") + bus.device(),
                             QStringLiteral("com33,COM33"), QStringLiteral("COM33,CMO42")};
    for (const QString &list : lists) {
        for (const char *command : {"apply", "monitor"}) {
            QStringList args{QLatin1String(command), "--port", list, "--count", "1"};
            if (QLatin1String(command) == QLatin1String("apply"))
                args = QStringList{QLatin1String(command), profile, "--port", list};
            const CliRun r = runCli(args);
            EXPECT_EQ(r.code, 2) << command << ' ' << list.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        }
    }
    EXPECT_EQ(runCli({"read", "led-mode", "--port", "COM33"}).out.trimmed(),
              QStringLiteral("mode1"));
}

// With several ports, one not there at the start is waited for like a pulled one, its rounds
// are counted (so --count ends), and with --verbose each trace line names its port.
TEST(CliMany, BusLoggerWaitsForAPortMissingAtTheStartAndStillEndsAtItsCount)
{
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "34", "--quiet"}));
    const CliRun r = runCli({"monitor", "--port", "COM34,COM35", "--address", "1", "--interval",
                             "0.05", "--count", "3", "--timeout", "100", "--verbose"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral(",COM34,1,")), 3) << r.out.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral(",COM35,1,")), 3) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM35: waiting for it to appear")))
        << r.err.toStdString();
    const QStringList traced = lines(r.err).filter(QRegularExpression(QStringLiteral("^\\[")));
    ASSERT_FALSE(traced.isEmpty()) << r.err.toStdString();
    for (const QString &l : traced)
        EXPECT_TRUE(l.contains(QStringLiteral(" ms] COM34 "))) << l.toStdString();

    // A port alone that is not there ends the logger as before.
    EXPECT_EQ(runCli({"monitor", "--port", "COM35", "--count", "1"}).code, 3);
}

// Identifiers are random 16-bit numbers and repeat: a module with the id of one already given an
// address is another module when something answers at that address.
TEST(CliMany, CommissioningTellsModulesWithTheSameIdApart)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("addresses.csv"));
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "30", "--quiet", "--id", "500"}));
    CliRun first = runCli({"commission", "--port", "COM30", "--report", report});
    EXPECT_EQ(first.out.trimmed(), QStringLiteral("PASS id 500 address 2"))
        << first.err.toStdString();
    bus.command(QStringLiteral("add 500"));
    CliRun second = runCli({"commission", "--port", "COM30", "--report", report});
    EXPECT_EQ(second.out.trimmed(), QStringLiteral("PASS id 500 address 3"))
        << second.err.toStdString();

    // Within one run: the second module with a repeated id is taken too.
    QProcess run;
    startCli(run, {"commission", "--port", "COM30", "--report", report, "--wait", "--count", "3"});
    QString err;
    bus.command(QStringLiteral("add 600"));
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("id 600: giving it station 4")))
        << err.toStdString();
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("verified after restart at station 4")));
    bus.command(QStringLiteral("add 600"));
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("id 600: giving it station 5")))
        << err.toStdString();
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("verified after restart at station 5")));
    // Stopped before the third: that is a stop, not a success.
    ::kill(static_cast<pid_t>(run.processId()), SIGINT);
    EXPECT_EQ(lines(finish(run, err)),
              (QStringList{"PASS id 600 address 4", "PASS id 600 address 5"}));
    EXPECT_EQ(run.exitCode(), 130) << err.toStdString();
}

// Only silence frees an address: two modules answering at once at a station (their replies
// collide into bytes with a bad CRC) mean it is taken.
TEST(CliMany, CommissioningSkipsAStationWhereRepliesCollide)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("addresses.csv"));
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "36", "--quiet", "--id", "500"}));
    for (const char *id : {"10", "11"}) {
        bus.command(QStringLiteral("add %1").arg(QLatin1String(id)));
        bus.command(QStringLiteral("set address 2"));
        bus.command(QStringLiteral("power-cycle"));
    }
    const CliRun r = runCli({"commission", "--port", "COM36", "--report", report});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("PASS id 500 address 3")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("station 2 already answers"))) << r.err.toStdString();
}

// Two runs on two ports share one report: they never give the same address.
TEST(CliMany, CommissioningRunsSharingAReportNeverGiveOneAddressTwice)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("addresses.csv"));
    SimProcess a, b;
    ASSERT_TRUE(a.start({"--com", "31", "--quiet", "--id", "71"}));
    ASSERT_TRUE(b.start({"--com", "32", "--quiet", "--id", "72"}));
    QProcess one, two;
    startCli(one, {"commission", "--port", "COM31", "--report", report});
    startCli(two, {"commission", "--port", "COM32", "--report", report});
    QString err1, err2;
    const QString out = finish(one, err1) + finish(two, err2);
    EXPECT_EQ(one.exitCode(), 0) << err1.toStdString();
    EXPECT_EQ(two.exitCode(), 0) << err2.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(" address 2\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral(" address 3\n"))) << out.toStdString();
    const QStringList rows = fileLines(report);
    ASSERT_EQ(rows.size(), 5); // a pending row and a result for each
    EXPECT_EQ(rows[0], QStringLiteral("time,port,id,address,result"));
}

TEST(CliMany, BusLoggerReadsEveryStationAndGoesOnPastAMuteOneAndAPulledPort)
{
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("bus.svg"));
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "27", "--quiet", "--stations", "1,2,5"}));
    bus.command(QStringLiteral("station 5"));
    bus.command(QStringLiteral("mute on"));
    CliRun r = runCli({"monitor", "--port", "COM27", "--address", "1,2,5", "--interval", "0",
                       "--count", "3", "--timeout", "100", "--plot", svg});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList out = lines(r.out);
    ASSERT_EQ(out.size(), 10);
    EXPECT_EQ(out[0], QStringLiteral("time,port,station,value,round_trip_ms,status"));
    for (int i = 1; i < 10; ++i) {
        const QStringList f = out[i].split(QLatin1Char(','));
        ASSERT_EQ(f.size(), 6);
        EXPECT_EQ(f[1], QStringLiteral("COM27"));
        EXPECT_EQ(f[2], QString::number(QList<int>{1, 2, 5}[(i - 1) % 3])); // in turn
        EXPECT_EQ(f[5],
                  f[2] == QLatin1String("5") ? QStringLiteral("no-reply") : QStringLiteral("ok"));
    }
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM27 station 2: requests 3, good 3")));
    EXPECT_EQ(r.err.count(QStringLiteral("COM27 station 5: no-reply; read again each round")), 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("COM27 station 5: requests 3, good 0, timeouts 3")));
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString chart = QString::fromUtf8(f.readAll());
    // The muted station never answered: listed, not drawn.
    EXPECT_EQ(chart.count(QStringLiteral("<polyline")), 2);
    EXPECT_TRUE(chart.contains(QStringLiteral(">COM27 station 5: no reply</text>")));

    // Two ports at once; one is pulled and the other goes on.
    auto other = std::make_unique<SimProcess>();
    ASSERT_TRUE(other->start({"--com", "28", "--quiet", "--stations", "3,4"}));
    other->command(QStringLiteral("station 4"));
    other->command(QStringLiteral("mute on"));
    QProcess logger;
    startCli(logger, {"monitor", "--port", "COM27,COM28", "--address", "1,2,3,4", "--interval",
                      "0.05", "--timeout", "100"});
    QString err;
    QString text;
    QElapsedTimer t;
    t.start();
    while (!text.contains(QStringLiteral(",COM28,4,")) && t.elapsed() < 5000) {
        logger.waitForReadyRead(50);
        text += QString::fromUtf8(logger.readAllStandardOutput());
    }
    other.reset();
    ASSERT_TRUE(waitForError(logger, err, QStringLiteral("COM28 lost"))) << err.toStdString();
    const qsizetype before = text.count(QStringLiteral(",COM27,1,"));
    t.restart();
    while (text.count(QStringLiteral(",COM27,1,")) < before + 3 && t.elapsed() < 5000) {
        logger.waitForReadyRead(50);
        text += QString::fromUtf8(logger.readAllStandardOutput());
    }
    EXPECT_GE(text.count(QStringLiteral(",COM27,1,")), before + 3);
    ::kill(static_cast<pid_t>(logger.processId()), SIGINT);
    text += finish(logger, err);
    EXPECT_EQ(logger.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("COM28 station 3: requests"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("port lost 1")));
    // The pull says nothing about the stations behind the port: the mute one is not "back".
    EXPECT_TRUE(err.contains(QStringLiteral("COM28 station 4: no-reply"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("answers again"))) << err.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(",COM27,1,")) && text.contains(QStringLiteral(",ok")));
}

// Station 0 reaches every module on a line: a change without --address goes to the one module
// there, at its own station, or to none at all; --broadcast reaches all of them on purpose.
TEST(CliMany, StationZeroChangesOnlyTheOneModuleOnTheLine)
{
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "p.ini", "update-time = 35\n");
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "61", "--quiet", "--stations", "1,2"}));
    SimProcess lone;
    ASSERT_TRUE(lone.start({"--com", "62", "--quiet", "--address", "7"}));
    const auto updateTimeAt = [](const char *port, const char *station) {
        return runCli({"read", "update-time", "--port", port, "--address", station}).out.trimmed();
    };

    for (const QStringList &change :
         {QStringList{"write", "update-time", "33"}, QStringList{"restart"},
          QStringList{"apply", profile},
          QStringList{"write", "update-time", "33", "--address", "0"}}) {
        const CliRun r = runCli(change + QStringList{"--port", "COM61"});
        EXPECT_EQ(r.code, 2) << change.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("more than one module answers station 0: give --address N"))
            << r.err.toStdString();
    }
    EXPECT_EQ(updateTimeAt("COM61", "1"), QStringLiteral("1"));
    EXPECT_EQ(updateTimeAt("COM61", "2"), QStringLiteral("1"));

    // The lone module is written at its own station; reads at station 0 stay as they were.
    CliRun r = runCli({"write", "update-time", "34", "--port", "COM62", "--verbose"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("> 07 06 00 02 00 22")) << r.err.toStdString();
    EXPECT_EQ(updateTimeAt("COM62", "0"), QStringLiteral("34"));

    // Gang programming: the bus is refused, the lone module programmed.
    r = runCli({"apply", profile, "--port", "COM61,COM62"});
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("COM61 FAIL")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("COM62 PASS")) << r.out.toStdString();
    EXPECT_EQ(updateTimeAt("COM61", "1"), QStringLiteral("1"));
    EXPECT_EQ(updateTimeAt("COM62", "7"), QStringLiteral("35"));

    // On purpose: every module takes it.
    r = runCli({"write", "update-time", "33", "--port", "COM61", "--broadcast"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(updateTimeAt("COM61", "1"), QStringLiteral("33"));
    EXPECT_EQ(updateTimeAt("COM61", "2"), QStringLiteral("33"));
    EXPECT_EQ(
        runCli({"write", "led", "on", "--port", "COM61", "--broadcast", "--address", "2"}).code, 2);
}
