// Address commissioning and the report on the virtual bus, against what gave one address to two
// modules before: a slow occupant, a run killed after the write, a full disk, a repeated
// identifier; and runs that start together on a new report, and a report with a byte-order mark.

#include "CliRunner.h"
#include "support/SimHarness.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

QString writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QStringList fileLines(const QString &path)
{
    return QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The tool with its files limited to `bytes`: writes beyond fail as on a full disk.
CliRun runWithFullDisk(const QStringList &arguments, rlim_t bytes)
{
    QProcess p;
    p.setChildProcessModifier([bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    startCli(p, arguments);
    p.waitForFinished(15000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

const QByteArray kHeader = "time,port,id,address,result\n";

} // namespace

// A module that answers late is still there: its station is not free, with the default time-out
// (the reply comes within it) and with a shorter one (the reply comes after it). The margins are
// wide enough for the module that answers at once to do so on a busy machine.
TEST(CliCommission, ASlowOccupantKeepsItsStation)
{
    QTemporaryDir dir;
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "71", "--quiet", "--stations", "1,2", "--id", "500"}));
    bus.command(QStringLiteral("station 2"));
    EXPECT_TRUE(bus.command(QStringLiteral("delay 300")).startsWith(QStringLiteral("faults")));
    struct Case
    {
        QStringList options;
        const char *expected;
    };
    const Case cases[] = {
        {{}, "PASS id 500 address 3"},
        {{"--timeout", "200"}, "PASS id 600 address 4"}, // 3 is taken by the first now
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString report = dir.filePath(QStringLiteral("r%1.csv").arg(++n));
        const CliRun r =
            runCli(QStringList{"commission", "--port", "COM71", "--report", report} + c.options);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(), QLatin1String(c.expected)) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("station 2 already answers")))
            << r.err.toStdString();
        bus.command(QStringLiteral("add 600"));
    }
    EXPECT_EQ(runCli({"read", "id", "--port", "COM71", "--address", "2"}).out.trimmed(),
              QStringLiteral("501"));
}

// Killed right after the address was written: the report holds it as pending, and the next run
// does not give it again although nothing answers there.
TEST(CliCommission, AKilledRunLeavesItsAddressTaken)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("killed.csv"));
    SimProcess bus;
    // Slow to answer, so that the run is still busy with the module when it is killed. The one
    // at station 9 is the next module, waiting to be connected.
    ASSERT_TRUE(bus.start(
        {"--com", "72", "--quiet", "--stations", "1,9", "--id", "700", "--fault-delay", "300"}));
    QProcess run;
    startCli(run, {"commission", "--port", "COM72", "--report", report});
    QString err;
    ASSERT_TRUE(waitForError(run, err, QStringLiteral("written 1 register(s)")))
        << err.toStdString();
    ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
    run.waitForFinished(5000);
    const QStringList rows = fileLines(report);
    ASSERT_EQ(rows.size(), 2) << readFile(report).toStdString();
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral(",COM72,700,2,pending,"))) << rows[1].toStdString();

    // Its last reply, due 300 ms after the request the kill cut short, goes nowhere.
    QThread::msleep(600);
    // That module is taken off the line; the next one comes, fresh at station 1.
    for (const char *command :
         {"station 1", "remove", "station 9", "clear", "set address 1", "power-cycle"})
        EXPECT_FALSE(bus.command(QLatin1String(command)).startsWith(QStringLiteral("error")))
            << command;
    const CliRun next = runCli({"commission", "--port", "COM72", "--report", report});
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_EQ(next.out.trimmed(), QStringLiteral("PASS id 701 address 3"))
        << next.err.toStdString();
    EXPECT_TRUE(
        next.err.contains(QStringLiteral("note: station 2 was being given to module id 700 at ")))
        << next.err.toStdString();
}

// A full disk: no part of a row is left in the report, and the user learns which module has which
// address when its row cannot be written.
TEST(CliCommission, AFullDiskLeavesNoFragmentAndNamesTheModuleAndItsAddress)
{
    QTemporaryDir dir;
    const QString report = writeFile(dir, "full.csv", kHeader);
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "73", "--quiet", "--id", "660"}));
    const QStringList args{"commission", "--port", "COM73", "--report", report};

    // No room for the pending row: nothing is written to the module.
    CliRun r = runWithFullDisk(args, kHeader.size() + 10);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("module id 660 was given no address (nothing was "
                                              "written to it)")))
        << r.err.toStdString();
    EXPECT_EQ(readFile(report), kHeader);
    EXPECT_EQ(runCli({"read", "address", "--port", "COM73", "--address", "1"}).out.trimmed(),
              QStringLiteral("1"));

    // Room for the pending row (time stamp with its offset, COM73, 660, 2, pending; this report
    // has the older columns, without the reason) and 10 bytes of the result.
    const qsizetype pendingRow = 25 + QByteArray(",COM73,660,2,pending\n").size();
    r = runWithFullDisk(args, static_cast<rlim_t>(kHeader.size() + pendingRow + 10));
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("PASS id 660 address 2"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("File too large; write it down: module id 660 has "
                                              "station 2 (pass)")))
        << r.err.toStdString();
    const QByteArray text = readFile(report);
    EXPECT_EQ(text.size(), kHeader.size() + pendingRow) << text.toStdString();
    EXPECT_TRUE(text.endsWith(",COM73,660,2,pending\n")) << text.toStdString();
}

// Identifiers are random 16-bit numbers: a module with a recorded one gets a new address, and its
// own one back only when asked. The report was saved by a spreadsheet program with a
// byte-order mark, which stays.
TEST(CliCommission, AKnownIdGetsANewAddressUnlessItsOwnIsAskedFor)
{
    QTemporaryDir dir;
    const QByteArray bom = "\xEF\xBB\xBF";
    const QString report =
        writeFile(dir, "bom.csv", bom + kHeader + "2026-12-01T10:00:00,COM5,4242,2,pass\n");
    SimProcess bus;
    ASSERT_TRUE(bus.start({"--com", "74", "--quiet", "--id", "4242"}));
    const QStringList args{"commission", "--port", "COM74", "--report", report};

    CliRun r = runCli(args + QStringList{"--reuse-own-address"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("PASS id 4242 address 2")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("module id 4242 was given 2 before (report); it "
                                              "gets it back")))
        << r.err.toStdString();

    bus.command(QStringLiteral("add 4242"));
    r = runCli(args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("PASS id 4242 address 3")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("module id 4242 is in the report already, at "
                                              "station 2: identifiers repeat, so it gets a new "
                                              "address")))
        << r.err.toStdString();
    const QByteArray text = readFile(report);
    EXPECT_TRUE(text.startsWith(bom + kHeader)) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 6);
}

// Two runs that start together on a new report write one header between them.
TEST(CliCommission, RunsStartingTogetherOnANewReportWriteOneHeader)
{
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "p.ini", "led-mode = mode2\n");
    SimProcess a, b;
    ASSERT_TRUE(a.start({"--com", "75", "--quiet", "--id", "75"}));
    ASSERT_TRUE(b.start({"--com", "76", "--quiet", "--id", "76"}));
    for (int round = 0; round < 5; ++round) {
        const QString report = dir.filePath(QStringLiteral("gang%1.csv").arg(round));
        QProcess one, two;
        startCli(one, {"apply", profile, "--port", "COM75", "--report", report});
        startCli(two, {"apply", profile, "--port", "COM76", "--report", report});
        ASSERT_TRUE(one.waitForFinished(15000) && two.waitForFinished(15000));
        EXPECT_EQ(one.exitCode(), 0) << one.readAllStandardError().toStdString();
        EXPECT_EQ(two.exitCode(), 0) << two.readAllStandardError().toStdString();
        const QStringList rows = fileLines(report);
        EXPECT_EQ(rows.count(QStringLiteral("time,port,id,led-mode,result,reason")), 1) << round;
        EXPECT_EQ(rows.size(), 3) << round;
    }
}
