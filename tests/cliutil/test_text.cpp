// Numbers and columns against QString::number and QString::arg, which wrote them before.

#include "cliutil/Text.h"

#include <QString>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

// Ours must give the same text as Qt's 'f' format at the same number of decimals.
void expectFixedAsQt(double v, int decimals)
{
    EXPECT_EQ(cliutil::fixed(v, decimals), QString::number(v, 'f', decimals).toStdString())
        << v << " with " << decimals;
}

} // namespace

TEST(Text, FixedAsQt)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Ties and near-ties such as 0.125, 2.5, 1.005 and 999.995 test rounding against Qt. Small
    // negatives like -0.04 test the sign of results that round to zero. Values from 1e21 to 1e300
    // test long digit strings, and the table ends with infinities and NaN.
    const double table[] = {0,
                            -0.0,
                            25.3,
                            -0.5,
                            -0.04,
                            -0.0004,
                            9.95,
                            99.95,
                            -99.96,
                            0.5,
                            0.125,
                            0.375,
                            2.5,
                            3.5,
                            -2.5,
                            0.05,
                            0.15,
                            1.005,
                            12.345,
                            999.995,
                            1e-7,
                            123456789.987654321,
                            1e21,
                            1e22,
                            1e300,
                            -1e300,
                            std::numeric_limits<double>::denorm_min(),
                            inf,
                            -inf,
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double v : table)
        for (const int decimals : {0, 1, 2, 3, 6})
            expectFixedAsQt(v, decimals);
    // Fixed seed 3, with decimals from 0 to 3. The first value is random() % 100000000 divided by
    // 1000, so 0.000 to 99999.999; the second is uniform in -3000 to 3000.
    std::mt19937_64 random(3);
    for (int i = 0; i < 20000; ++i) {
        const int decimals = static_cast<int>(random() % 4);
        // Round trips in milliseconds, seconds of a scan, temperatures.
        expectFixedAsQt(static_cast<double>(random() % 100000000) / 1000.0, decimals);
        expectFixedAsQt(std::uniform_real_distribution<double>(-3000, 3000)(random), decimals);
    }
}

TEST(Text, PaddedAsQt)
{
    // At width 10, shorter text is padded with spaces, and the 20-character text comes back
    // unchanged, as Qt leaves it.
    for (const char *text : {"", "1.5", "12345.678", "much longer than ten"}) {
        const QString q = QString::fromUtf8(text);
        EXPECT_EQ(cliutil::padLeft(text, 10), QStringLiteral("%1").arg(q, 10).toStdString());
        // A negative field width makes Qt pad on the right, which is what padRight must match.
        EXPECT_EQ(cliutil::padRight(text, 10), QStringLiteral("%1").arg(q, -10).toStdString());
    }
    // The trace's timestamp column.
    EXPECT_EQ(cliutil::padLeft(cliutil::fixed(12.3456, 3), 10),
              QStringLiteral("%1").arg(12.3456, 10, 'f', 3).toStdString());
}
