// `write` refuses every text that the window refuses, with a usage error that names the range,
// before the port is touched: the port named does not exist, so exit 2 (not 3) shows that nothing
// was opened or sent.

#include "CliRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CliBadValues, WriteRefusesBadTextBeforeTouchingThePort)
{
    const QStringList badForAll = {
        "",
        "   ",
        "abc",
        "1e10",
        "0x10",
        "NaN",
        "inf",
        "1,5",
        "+-1",
        QString(5000, '9'),
        QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92"), // fullwidth digits
        QString::fromUtf8("\xd9\xa1\xd9\xa2"),         // Arabic-Indic digits
    };
    const struct
    {
        const char *name;
        QStringList justPastRange;
        const char *range;
    } registers[] = {
        // The register table's limits, which the module enforces too (exception 03).
        {"update-time", {"256", "-1", "255.5", "32768", "-32769"}, "0 to 255 s"},
        {"auto-send-time", {"256", "-1", "65535"}, "0 to 255 s"},
        {"offset", {"12.8", "-12.9", "12.75", "20", "3276.8"}, "-12.8 to 12.7 degrees Celsius"},
        // A station is 1..247: anything else would wrap to another module's address or the
        // broadcast (300 -> 44, 65537 -> 1, 256 -> 0).
        {"address", {"0", "248", "247.5", "256", "300", "65537", "-255", "-1"}, "1 to 247"},
    };
    for (const auto &r : registers) {
        for (const QString &value : badForAll + r.justPastRange) {
            const CliRun run = runCli({"write", r.name, value, "--port=COM99"});
            const std::string label =
                std::string(r.name) + " '" + value.left(20).toStdString() + "'";
            EXPECT_EQ(run.code, 2) << label << "\n" << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(r.range)) << label << "\n" << run.err.toStdString();
        }
    }
}

TEST(CliBadValues, ApplyChecksTheWholeProfileBeforeTheFirstWrite)
{
    QTemporaryDir dir;
    // The bad line comes after good ones: nothing at all may be written.
    const struct
    {
        const char *line;
        const char *range;
    } cases[] = {
        {"address = -255", "1 to 247"},   {"address = 0", "1 to 247"},
        {"address = 248", "1 to 247"},    {"address = 65537", "1 to 247"},
        {"offset = 20", "-12.8 to 12.7"}, {"update-time = -1", "0 to 255 s"},
    };
    for (const auto &c : cases) {
        const QString profile = dir.filePath(QStringLiteral("p.ini"));
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("led-mode = mode2\nauto-send-time = 5\n") + c.line + "\n");
        f.close();
        const CliRun run = runCli({"apply", profile, "--port=COM99"});
        EXPECT_EQ(run.code, 2) << c.line << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.range)) << c.line << "\n" << run.err.toStdString();
    }
}
