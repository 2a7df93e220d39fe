// Output that a program takes as it stands: the comparison with a profile, sensor failures as
// failures, registers by address, values the module cannot store exactly, and every command's
// --json output checked against the published schema.

#include "CliRunner.h"
#include "support/SimHarness.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Appends the port option to the arguments, so on(21, {"read", "offset"}) becomes read offset
// --port COM21. That is the number under which the simulator started with --com 21 is reached.
QStringList on(int com, QStringList args)
{
    return args << QStringLiteral("--port") << QStringLiteral("COM%1").arg(com);
}

// The QFile closes and flushes when it goes out of scope at the return, so the whole text is on
// disk before the caller passes the path to the command line.
QString writeText(const QTemporaryDir &dir, const char *name, const QByteArray &text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

} // namespace

// The simulator starts with the raw offset 15, which the module shows as 1.5 in tenths. The first
// profile matches both registers. The second differs in offset and led-mode, and also names baud
// 9600, which matches, so 2 of 3 values differ.
TEST(CliOutput, CompareSaysEachDifferenceAndWritesNothing)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "21", "--quiet", "--set", "offset=15"}))
        << sim.error().toStdString();
    QTemporaryDir dir;
    const QString same = writeText(dir, "same.ini", "offset = 1.5\nled-mode = mode1\n");
    const QString other =
        writeText(dir, "other.ini", "offset = 0.5\nled-mode = mode2\nbaud = 9600\n");

    // A matching profile gives exit 0 and empty standard output. Each difference takes one line of
    // standard output, and the run exits with 6.
    CliRun r = runCli(on(21, {"compare", same}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());

    r = runCli(on(21, {"compare", other}));
    EXPECT_EQ(r.code, 6) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("offset: module 1.5, profile 0.5\n"
                                    "led-mode: module mode1, profile mode2\n"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("2 of 3 values differ"))) << r.err.toStdString();
    // Nothing was written: the module still holds its own values.
    EXPECT_EQ(runCli(on(21, {"read", "offset", "led-mode"})).out, QStringLiteral("1.5\nmode1\n"));

    // Under --json each difference gives both the raw word and the text for the module and the
    // profile. Here led-mode is raw 1 (mode1) against raw 2 (mode2).
    r = runCli(on(21, {"compare", other, "--json"}));
    EXPECT_EQ(r.code, 6);
    EXPECT_TRUE(r.out.contains(QStringLiteral(
        R"({"module":{"raw":1,"text":"mode1"},"profile":{"raw":2,"text":"mode2"},"register":"led-mode"})")))
        << r.out.toStdString();
}

// The simulator reports the temperature as a sensor failure. The error text gives its raw word,
// -2048.
TEST(CliOutput, ASensorFailureIsAFailureThatNamesItsRawValue)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "22", "--quiet", "--sensor-error"}))
        << sim.error().toStdString();
    // The failed reading is no value; the registers after it are still read.
    CliRun r = runCli(on(22, {"read", "temperature", "baud"}));
    EXPECT_EQ(r.code, 7);
    // The failed reading prints an empty line, so 9600 still lands on the second line: one output
    // line per requested register.
    EXPECT_EQ(r.out, QStringLiteral("\n9600\n"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("sensor-error")) &&
                r.err.contains(QStringLiteral("raw -2048")))
        << r.err.toStdString();

    r = runCli(on(22, {"read", "temperature", "--json"}));
    EXPECT_EQ(r.code, 7);
    EXPECT_TRUE(r.out.contains(
        QStringLiteral(R"("status":{"temperature":"sensor-error"},"values":{"temperature":null})")))
        << r.out.toStdString();
    // Only the start of the error object is checked, so its other fields may follow in any form.
    EXPECT_TRUE(r.err.contains(QStringLiteral(R"({"error":"sensor-error","exit":7,)")))
        << r.err.toStdString();

    // The monitor goes on, leaves the value empty and counts these readings apart.
    r = runCli(on(22, {"monitor", "--count", "2", "--interval", "0"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Two readings plus one more line come to three non-empty lines. The failed reading leaves its
    // value field empty before the status, as the ",,sensor-error" ending shows.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",,sensor-error"))) << lines[1].toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("good 0, sensor errors 2, timeouts 0")))
        << r.err.toStdString();
}

// With protocol set to raw 1, reading by address 0x10 and by its decimal form 16 gives the same
// raw word 1. Address 3 gives 5.
TEST(CliOutput, RegistersByAddressRawWordsAndValuesTheModuleCannotStore)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "23", "--quiet", "--set", "protocol=1"}))
        << sim.error().toStdString();
    // By address: the raw word, whatever the register's own text.
    EXPECT_EQ(runCli(on(23, {"read", "0x10", "16", "3"})).out, QStringLiteral("1\n1\n5\n"));
    // The dump range from 0x03 to 0x0010 starts its output at the first address, written as four
    // hex digits, followed by the register's description.
    CliRun r = runCli(on(23, {"dump", "--raw", "0x03", "0x0010"}));
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("0x0003"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("protocol of automatic sending")));

    struct Case
    {
        QStringList args;
        int code;
        const char *said; // on standard error
    };
    // The cases run in order against one simulator, so the successful writes change its state. The
    // --round case leaves offset at 0.2, since 0.25 lies between the tenths 0.2 and 0.3. Protocol
    // is written as raw 1, once by name and once by forced address. That is why the read after the
    // loop gives 0.2 and 协议2.
    const Case cases[] = {
        // No limits can be checked for an address: --force says the user knows.
        {{"write", "0x10", "0"}, 2, "add --force"},
        {{"write", "offset", "0.25"}, 2, "offset 0.25: the module stores tenths: 0.2 or 0.3"},
        {{"write", "offset", "-1.25"}, 2, "-1.3 or -1.2"},
        {{"write", "update-time", "2.5"}, 2, "whole numbers: 2 or 3"},
        {{"write", "protocol", "third"}, 2, "协议1, 协议2 (with --raw: one of 0, 1)"},
        {{"write", "offset", "0.25", "--round"}, 0, "--round: offset 0.25 sent as 0.2"},
        {{"write", "protocol", "1"}, 0, ""},
        {{"write", "0x10", "1", "--force"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        r = runCli(on(23, c.args));
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
    }
    EXPECT_EQ(runCli(on(23, {"read", "offset", "protocol"})).out, QStringLiteral("0.2\n协议2\n"));
    // A protocol name is accepted in any letter case and in its localised form. Each write must
    // exit 0.
    for (const char *name : {"protocol1", "PROTOCOL2", "协议1"})
        EXPECT_EQ(runCli(on(23, {"write", "protocol", name})).code, 0) << name;
}

// Every command's --json objects, on standard output and (failures) on standard error, checked by
// an independent validator against the schema that docs/cli.md describes.
TEST(CliOutput, EveryCommandsJsonMatchesThePublishedSchema)
{
    // One simulator answers normally on COM24. The other reports sensor errors on COM25, so the
    // failure cases have a module to talk to.
    SimProcess sim, failing;
    ASSERT_TRUE(sim.start({"--com", "24", "--quiet"})) << sim.error().toStdString();
    ASSERT_TRUE(failing.start({"--com", "25", "--quiet", "--sensor-error"}))
        << failing.error().toStdString();
    QTemporaryDir dir;
    const QString profile = writeText(dir, "p.ini", "offset = 0.5\nled-mode = mode2\n");
    const QString other = writeText(dir, "o.ini", "offset = 1\nbaud = 19200\n");

    struct Case
    {
        const char *definition; // of the objects on standard output
        QStringList args;
        int code;
        bool fails; // an error object on standard error too
    };
    // definition names the schema definition that the standard output objects must match. A null
    // definition means no object may appear on standard output. fails means at least one JSON
    // error object must appear on standard error.
    const Case cases[] = {
        {"ports", {"ports"}, 0, false},
        {"read", on(24, {"read", "temperature", "baud", "led", "offset", "id", "0x10"}), 0, false},
        {"read", on(24, {"read", "temperature", "parity", "--raw"}), 0, false},
        {"read", on(25, {"read", "temperature", "update-time"}), 7, true},
        {"dump", on(24, {"dump"}), 0, false},
        {"dump", on(24, {"dump", "--raw", "0x00", "0x21"}), 0, false},
        {"frame", {"frame", "01 03 00 00 00 01"}, 0, false},
        {"frame", {"frame", "--check", "01 03 00 00 00 01 84 0B"}, 5, false},
        {"write", on(24, {"write", "update-time", "3"}), 0, false},
        {"write", on(24, {"write", "baud", "9600"}), 0, false},
        {"write", on(24, {"write", "0x11", "2", "--force"}), 0, false},
        {"apply", on(24, {"apply", profile}), 0, false},
        {"compare", on(24, {"compare", profile}), 0, false},
        {"compare", on(24, {"compare", other}), 6, false},
        {"monitor", on(25, {"monitor", "--count", "2", "--interval", "0"}), 0, false},
        {"monitor", on(24, {"monitor", "--count", "2", "--interval", "0"}), 0, false},
        {"scan", {"scan"}, 0, false},
        {"restart", on(24, {"restart"}), 0, false},
        {"commission", on(24, {"commission", "--report", dir.filePath("c.csv"), "--first", "9"}), 0,
         false},
        // Failures: usage, no reply, a refused value, a command that writes CSV only.
        {nullptr, on(24, {"read", "nothing"}), 2, true},
        {nullptr, on(24, {"read", "temperature", "--address", "200", "--timeout", "50"}), 4, true},
        {nullptr, on(24, {"write", "offset", "0.25"}), 2, true},
        {nullptr, {"records", "--db", "postgresql://127.0.0.1:1/none"}, 2, true},
        {nullptr, {"--json", "--bogus"}, 2, true},
    };
    QString lines;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // --json is appended last to every command, and each run may take up to 30000 ms.
        const CliRun r = runCli(c.args + QStringList{"--json"}, 30000);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        int objects = 0;
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Every object is written as "definition, tab, JSON" into one text, so a single
            // validator run checks all the cases. A case with a null definition tags its lines
            // "none".
            lines += QLatin1String(c.definition ? c.definition : "none") + '\t' + line + '\n';
            ++objects;
        }
        // Standard output must carry objects exactly when a definition is given.
        EXPECT_EQ(objects > 0, c.definition != nullptr) << r.out.toStdString();
        // Under --json a failure is one object a line on standard error; progress stays text.
        int errors = 0;
        for (const QString &line : r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Progress text on standard error is skipped. Only lines opening with a brace are
            // counted, and they are validated under the tag "error".
            if (!line.startsWith(QLatin1Char('{')))
                continue;
            lines += QStringLiteral("error\t") + line + '\n';
            ++errors;
        }
        EXPECT_EQ(errors > 0, c.fails) << r.err.toStdString();
    }
    // A program takes a value as it stands: jq adds to the temperature.
    QProcess jq;
    // sh receives the CLI path as $0 and runs the pipeline. jq adds 1 to values.temperature, which
    // works only if that value is a JSON number and not a string.
    jq.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                    QStringLiteral("\"$0\" --json read temperature --port COM24 | "
                                                   "jq '.values.temperature + 1'"),
                                    QStringLiteral(TMX_CLI_PATH)});
    ASSERT_TRUE(jq.waitForFinished(30000));
    EXPECT_EQ(jq.exitCode(), 0) << jq.readAllStandardError().toStdString();
    const QByteArray sum = jq.readAllStandardOutput().trimmed();
    bool isNumber = false;
    sum.toDouble(&isNumber);
    EXPECT_TRUE(isNumber) << sum.toStdString(); // a string would have made jq fail

    // This is the same path that writeText returns on the next line. It is kept here so the
    // validator can be given the file name.
    const QString file = dir.filePath(QStringLiteral("lines.txt"));
    writeText(dir, "lines.txt", lines.toUtf8());
    // The lambda runs at once. It runs check_json.py with the schema and the lines file, waits up
    // to 60000 ms, and returns the exit code and both outputs as a CliRun.
    const CliRun check = [&] {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(TMX_SOURCE_DIR "/tests/cli/check_json.py"),
                 QStringLiteral(TMX_SOURCE_DIR "/docs/tmx27k-cli.schema.json"), file});
        p.waitForFinished(60000);
        return CliRun{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                      QString::fromUtf8(p.readAllStandardError())};
    }();
    EXPECT_EQ(check.code, 0) << check.out.toStdString() << check.err.toStdString();
    // Beyond exit 0, the validator's summary must report " 0 failures".
    EXPECT_TRUE(check.out.contains(QStringLiteral(" 0 failures"))) << check.out.toStdString();
}
