// Command line, usage errors and the frame command: no module needed. Usage errors must come
// before the port is touched, so they are run against a port that does not exist: exit 2, not 3.

#include "CliRunner.h"

#include <gtest/gtest.h>

namespace {

// One run of the tool: its arguments, the exit status it must end with, and a piece of text that
// standard output and standard error must each contain.
struct Case
{
    QStringList args;
    // Exit status expected. The table uses 0 for help, version and good frames, 2 for usage
    // errors, 3 when the port cannot be opened and 5 when a frame's CRC does not match.
    int code;
    const char *inOut; // expected in standard output ("" for none)
    const char *inErr; // expected in standard error
};

} // namespace

TEST(CliUsage, ExitCodesAndMessages)
{
    // COM99 passes the COM1..COM100 check but names no port here. A wrong argument therefore gives
    // 2 only if it is caught before the port is opened. The one valid read gives 3.
    const QString p = QStringLiteral("--port=COM99");
    // The largest frames --check takes (32767 bytes and the CRC), and one byte less: sizes whose
    // count does not fit the codec's 16-bit signed count.
    const QString largest = QString(32767 * 2, QLatin1Char('1')) + QStringLiteral("FFFF");
    // 32766 bytes are 65532 hex digits. With its own CRC appended, this frame is one byte shorter
    // than the largest.
    const QString nextLargest = QString(32766 * 2, QLatin1Char('1')) + QStringLiteral("45FE");
    // Each case runs in its own process through runCli, so no case depends on another. "largest"
    // holds 32767 * 2 = 65534 hex digits before its CRC. Replacing four characters at index 65534
    // rewrites exactly the CRC, from FFFF to FFFE, so the tool must exit 5 and name the FF FF it
    // computed.
    const Case cases[] = {
        {{"--help"}, 0, "Exit codes", ""},
        {{"--version"}, 0, "tmx27k-cli ", ""},
        {{"read", "--help"}, 0, "sensor-type", ""},
        {{"monitor", "--help"}, 0, "--interval", ""},
        {{"commission", "--help"}, 0, "--first N", ""},
        {{"--help"}, 0, "give factory-fresh modules consecutive addresses\n", ""},
        {{}, 2, "", "Usage"},
        {{"bogus"}, 2, "", "unknown command"},
        {{"read", p}, 2, "", "at least one"},
        {{"read", "nosuch", p}, 2, "", "unknown register"},
        {{"read", "restart", p}, 2, "", "cannot be read"},
        {{"write", "offset", "abc", p}, 2, "", "offset 'abc': must be a number from -12.8 to 12.7"},
        {{"write", "offset", p}, 2, "", "name and a value"},
        {{"write", "temperature", "5", p}, 2, "", "cannot be written"},
        {{"write", "baud", "1000", p}, 2, "", "9600"},
        {{"write", "led", "maybe", p}, 2, "", "on or off"},
        {{"write", "restart", "1", p}, 2, "", "restart command"},
        {{"read", "temperature", "--check", p}, 2, "", "does not apply"},
        {{"read", "temperature", "--baud", "1234", p}, 2, "", "--baud 1234"},
        {{"read", "temperature", "--parity", "sometimes", p}, 2, "", "--parity"},
        {{"read", "temperature", "--address", "300", p}, 2, "", "0..247"},
        {{"read", "temperature", "--port", "LPT1"}, 2, "", "COM1..COM100"},
        {{"read", "temperature", p}, 3, "", "COM99"},
        {{"frame", "zz"}, 2, "", "frame"},
        {{"frame", "01", "03", "00", "00", "00", "01"}, 0, "01 03 00 00 00 01 84 0A", ""},
        {{"frame", "000300000005"}, 0, "00 03 00 00 00 05 84 18", ""},
        {{"frame", "--check", "01 03 00 00 00 01 84 0A"}, 0, "CRC ok", ""},
        {{"frame", "--check", "01 03 00 00 00 01 0A 84"}, 5, "expected 84 0A", ""},
        {{"frame", "--check", largest}, 0, "CRC ok", ""},
        {{"frame", "--check", nextLargest}, 0, "CRC ok", ""},
        {{"frame", "--check", QString(largest).replace(65534, 4, "FFFE")}, 5, "expected FF FF", ""},
        {{"frame", "--json", "01 03 00 00 00 01"}, 0, "\"frame\":\"01 03 00 00 00 01 84 0A\"", ""},
    };
    for (const Case &c : cases) {
        const CliRun r = runCli(c.args);
        // The largest arguments run past 65000 characters, so the label keeps only the first 80.
        const std::string label = c.args.join(QLatin1Char(' ')).left(80).toStdString();
        // On a wrong status, standard error is printed under the label, since it holds the tool's
        // message.
        EXPECT_EQ(r.code, c.code) << label << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.inOut))) << label << "\n"
                                                                << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.inErr))) << label << "\n"
                                                                << r.err.toStdString();
    }
}

// The shell's completion asks the tool itself (--complete), which answers from its tables.
TEST(CliUsage, CompletionComesFromTheTables)
{
    const struct
    {
        QStringList words; // the last is being typed
        QStringList offers;
    } cases[] = {
        {{""},
         {"ports", "read", "dump", "write", "restart", "reset-comm", "frame", "scan", "monitor",
          "apply", "commission", "compare", "records"}},
        {{"--first", "5", "re"}, {"read", "records", "restart", "reset-comm"}},
        {{"--rs485", ""}, {"kernel", "off", "rts"}},
        {{"read", "te"}, {"temperature"}},
        {{"write", "led-mode", ""}, {"Closed", "mode1", "mode2"}},
        {{"write", "led", ""}, {"on", "off"}},
        {{"write", "baud", "4"}, {"4800"}}, // 43000 is no rate a port can take
        {{"write", "offset", ""}, {}},
        {{"--parity", "e"}, {"even"}},
        {{"--parity=o"}, {"--parity=odd"}},
        {{"--stop-bits", ""}, {"1", "2"}},
        {{"commission", "--fi"}, {"--first"}},
        {{"apply", "--re"}, {"--report", "--restart", "--retries"}},
        {{"write", "--ro"}, {"--round"}},
        {{"write", "protocol", ""}, {"协议1", "协议2"}},
        {{"frame", "--"}, {"--help", "--check", "--verbose", "--json"}},
        {{"apply", ""}, {"@file:ini"}},
        {{"monitor", "--plot", ""}, {"@file:svg"}},
    };
    for (const auto &c : cases) {
        // The words come after "--", so ones that look like options, such as "--fi" or
        // "--parity=o", reach the completer as text to complete and not as options of this call.
        const CliRun r = runCli(QStringList{"--complete", "--"} + c.words);
        EXPECT_EQ(r.code, 0);
        // The tool gives one offer per line and empty lines are dropped. The "offset" case
        // therefore passes only when nothing but blank lines is printed.
        QStringList got = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList want = c.offers;
        // Offers are compared as a set: both lists are sorted, so the order the tool prints in
        // does not matter.
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << c.words.join(' ').toStdString() << ": " << r.out.toStdString();
    }
}
