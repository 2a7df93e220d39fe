// What the tool refuses before it sends anything, and what it accepts where it used to fail:
// profile sources (pipes, standard input, FIFOs; not folders or devices), [apply] values, rates
// this computer cannot use, frames too long for the codec, negative option values in messages,
// reports and plots in a folder the user may not write to. COM99 has no device, so a command that
// gets past its checks ends with exit 3 (port missing) and one that is refused with exit 2.

#include "Cli.h"
#include "CliRunner.h"
#include "cliutil/Unicode.h"
#include "support/FakeSerialLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QStringList kNoPort = {"--port", "COM99", "--baud", "9600"};

CliRun runWithInput(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    startCli(p, args);
    p.write(input);
    p.closeWriteChannel();
    CliRun r;
    if (!p.waitForFinished(15000))
        p.kill();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

} // namespace

TEST(CliGuards, ProfilesAreReadAsStreamsAndCheckedLineByLine)
{
    QTemporaryDir dir;
    struct Case
    {
        QByteArray profile; // on standard input ("-")
        QStringList extra;
        int code;
        const char *inErr;
    };
    const Case cases[] = {
        {"offset = 0.5\n", {}, 3, ""},
        {"offset = 0.5\r\n[apply]\r\nrestart = yes; restart afterwards\r\n", {}, 3, ""},
        {"offset = 0.5\n[apply]\nrestart = maybe\n",
         {},
         2,
         "<stdin>:3: restart = 'maybe': expected yes or no"},
        {"offset = 0.5\n[apply]\nreport = a.csv\nreport = b.csv\n",
         {},
         2,
         "<stdin>:4: report given twice"},
        {"offset = 0.5\n[apply]\nrestart =\n", {}, 2, "<stdin>:3: restart = ''"},
        {"baud = 56000\n", {}, 2, "<stdin>:1: baud 56000: this computer's serial ports cannot use"},
        {"baud = 56000\n", {"--force"}, 3, ""},
        {"offset = 0.5\n" + QByteArray(70 * 1024, ';') + "\n", {}, 2, "larger than 64 KiB"},
        {"", {}, 2, "<stdin> names no register"},
    };
    for (const Case &c : cases) {
        const CliRun r = runWithInput(QStringList{"apply", "-"} + c.extra + kNoPort, c.profile);
        const std::string label = c.profile.left(60).toStdString();
        EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.inErr))) << label << "\n"
                                                                << r.err.toStdString();
    }

    // A shell's <(...) and a named pipe with a writer.
    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"),
                QStringList{"-c", "\"$0\" apply <(printf 'offset = 0.5\\n') \"$@\"", TMX_CLI_PATH} +
                    kNoPort);
    ASSERT_TRUE(shell.waitForFinished(15000));
    EXPECT_EQ(shell.exitCode(), 3) << shell.readAllStandardError().toStdString();

    const QString fifo = dir.filePath(QStringLiteral("profile.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The writer never blocks in open(): should the tool end without opening the pipe, the
    // test fails instead of hanging.
    std::atomic<bool> ended = false;
    std::thread writer([&] {
        const QByteArray name = QFile::encodeName(fifo);
        for (int i = 0; i < 1500 && !ended; ++i) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK); // ENXIO: no reader yet
            if (fd >= 0) {
                const char text[] = "offset = 0.5\n";
                EXPECT_EQ(::write(fd, text, sizeof text - 1),
                          static_cast<ssize_t>(sizeof text - 1));
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the tool never opened the pipe";
    });
    CliRun r = runCli(QStringList{"apply", fifo} + kNoPort);
    ended = true;
    writer.join();
    EXPECT_EQ(r.code, 3) << r.err.toStdString();

    // What is neither a file nor a pipe is refused at once, without reading it.
    for (const QString &path : {dir.path(), QStringLiteral("/dev/zero")}) {
        r = runCli(QStringList{"apply", path} + kNoPort);
        EXPECT_EQ(r.code, 2) << path.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("not a profile"))) << r.err.toStdString();
    }
}

TEST(CliGuards, RefusedBeforeAnythingIsSent)
{
    const QString hex32768 = QString(32768 * 2, QLatin1Char('1'));
    const QString hex40002 = QString(40002 * 2, QLatin1Char('1'));
    struct Case
    {
        QStringList args;
        int code;
        const char *inErr;
    };
    const Case cases[] = {
        {{"write", "baud", "43000"}, 2, "cannot use 43000 bit/s"},
        {{"write", "baud", "56000"}, 2, "Add --force"},
        {{"write", "baud", "43000", "--force"}, 3, "--force"},
        {{"write", "baud", "8", "--raw"}, 2, "cannot use 43000 bit/s"},
        {{"frame", hex32768}, 2, "32768 bytes are too many"},
        {{"frame", "--check", hex40002}, 2, "40000 bytes are too many"},
        {{"monitor", "--interval", "-1"}, 2, "--interval -1: expected seconds"},
        {{"read", "id", "--timeout", "-5"}, 2, "--timeout -5: expected milliseconds"},
        // Every number option is read by one parser, with its range from the option table.
        {{"monitor", "--count", "1.5"}, 2, "--count 1.5: expected 1 or more"},
        {{"monitor", "--plot-every", "nan"}, 2, "--plot-every nan: expected minutes"},
        {{"monitor", "--alarm-silent", "0"}, 2, "--alarm-silent 0: expected seconds, more than 0"},
        {{"monitor", "--alarm-above", "1e3"}, 2, "--alarm-above 1e3: expected degrees Celsius"},
        {{"commission", "--first", "0"}, 2, "--first 0: expected an address 1..247"},
        {{"read", "id", "--retries", "101"}, 2, "--retries 101: expected 0..100"},
        {{"read", "id", "--stop-bits", "1.0"}, 2, "--stop-bits 1.0: expected 1 or 2"},
    };
    for (const Case &c : cases) {
        const QStringList args =
            c.args.first() == QLatin1String("frame") ? c.args : c.args + kNoPort;
        const CliRun r = runCli(args);
        const std::string label = c.args.join(' ').left(40).toStdString();
        EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.left(300).toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.inErr))) << label << "\n"
                                                            << r.err.left(300).toStdString();
        EXPECT_FALSE(r.err.contains(QChar(0x1))) << label; // no hidden control character
    }
}

TEST(CliGuards, PadsByTerminalColumns)
{
    EXPECT_EQ(cliutil::displayWidth("mode1"), 5);
    EXPECT_EQ(cliutil::displayWidth("协议1"), 5);
    EXPECT_EQ(cliutil::padded("协议1", 10), "协议1     ");
    EXPECT_EQ(cliutil::padded("longer than six", 6), "longer than six");
    // A byte that starts no character takes one column, as the terminal's replacement sign does.
    EXPECT_EQ(cliutil::displayWidth("\xff\xe5\x8d"), 2);
}

TEST(CliGuards, AFolderTheUserMayNotWriteIsFoundBeforeAnythingIsSent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString profile = writeFile(dir, QStringLiteral("p.ini"), "offset = 0.5\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString plot = writeFile(dir, QStringLiteral("locked/trend.svg"), "<svg>good</svg>");
    ASSERT_EQ(::chmod(QFile::encodeName(plot).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0555),
              0);

    struct Case
    {
        QStringList command;
        bool refused; // before anything is sent; otherwise it runs
    };
    const Case cases[] = {
        {{"apply", profile, "--report", dir.filePath(QStringLiteral("locked/report.csv"))}, true},
        {{"monitor", "--count", "1", "--plot", dir.filePath(QStringLiteral("locked/new.svg"))},
         true},
        // A plot file the user may write, in a folder that takes no temporary file: written
        // directly once the chart is finished.
        {{"monitor", "--count", "1", "--timeout", "50", "--plot", plot}, false},
    };
    for (const Case &c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The user "nobody": root would write anywhere.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            FakeSerialLibrary lib;
            const int code =
                runInProcess(lib, c.command + QStringList{"--port", "COM1", "--baud", "9600"}).code;
            ::_exit(code + (lib.written.isEmpty() ? 0 : 64));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string label = c.command.join(' ').toStdString();
        if (c.refused)
            EXPECT_EQ(WEXITSTATUS(status), cli::ExitFailure)
                << label << " (64 and more: something was sent)";
        else
            EXPECT_EQ(WEXITSTATUS(status), cli::ExitNoReply + 64) << label; // the fake is silent
    }
    QFile written(plot);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray chart = written.readAll();
    EXPECT_TRUE(chart.startsWith("<?xml") && chart.endsWith("</svg>\n"))
        << chart.left(100).toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("locked/new.svg"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("locked/report.csv"))));
}
