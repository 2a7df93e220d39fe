// `write` refuses every text that the window refuses, with a usage error that names the range,
// before the port is touched: the port named does not exist, so exit 2 (not 3) shows that nothing
// was opened or sent.

#include "CliRunner.h"

#include <gtest/gtest.h>

TEST(CliBadValues, WriteRefusesBadTextBeforeTouchingThePort)
{
    const QStringList badForAll = {
        "",   "   ", "abc", "1e10", "0x10", "NaN", "inf", "1,5", "+-1", QString(5000, '9'),
        QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92"), // fullwidth digits
        QString::fromUtf8("\xd9\xa1\xd9\xa2"),         // Arabic-Indic digits
    };
    const struct
    {
        const char *name;
        QStringList justPastRange;
        const char *range;
    } registers[] = {
        {"update-time", {"32768", "-32769", "32767.5"}, "-32768 to 32767"},
        {"auto-send-time", {"32768", "-32769"}, "-32768 to 32767"},
        {"offset", {"3276.8", "-3276.9", "3276.75"}, "-3276.8 to 3276.7"},
        {"address", {"2147483648", "-2147483649", "2147483647.5"}, "-2147483648 to 2147483647"},
    };
    for (const auto &r : registers) {
        for (const QString &value : badForAll + r.justPastRange) {
            const CliRun run = runCli({"write", r.name, value, "--port=COM99"});
            const std::string label = std::string(r.name) + " '" + value.left(20).toStdString() + "'";
            EXPECT_EQ(run.code, 2) << label << "\n" << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(r.range)) << label << "\n" << run.err.toStdString();
        }
    }
}
