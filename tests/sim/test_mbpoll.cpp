// An independent Modbus master (Debian's mbpoll, on libmodbus) against the virtual module: what
// the module answers is Modbus as others read it, not only as this project reads it.

#include "support/SimHarness.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A fixed install path; the test skips itself when nothing is found there.
const QString kMbpoll = QStringLiteral("/usr/bin/mbpoll");

struct MbpollRun
{
    // Stays -1 when mbpoll does not finish in time, because the default-constructed run is
    // returned.
    int exitCode = -1;
    QString output;
};

// One poll: RTU, station 1, parity none, holding registers, 0-based references.
MbpollRun mbpoll(const QString &device, const QStringList &options, const QStringList &values = {})
{
    QStringList args = {QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-a"),
                        QStringLiteral("1"),  QStringLiteral("-P"),  QStringLiteral("none"),
                        QStringLiteral("-t"), QStringLiteral("4"),   QStringLiteral("-0"),
                        QStringLiteral("-1")};
    // Options come before the device and values to write come after it, as mbpoll takes them.
    // Passing values turns the poll into a write.
    args << options << device << values;
    QProcess p;
    // Merges stderr into stdout so that timeout messages and errors land in output, where the
    // assertions look for them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kMbpoll, args);
    if (!p.waitForFinished(15000))
        return {};
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
}

// The value mbpoll printed for a reference, such as "[2]: 	30".
std::optional<int> shown(const QString &output, int reference)
{
    // \s+ takes the tab mbpoll prints after the colon, and -? accepts negative values. A reference
    // that is not printed, as after a timeout, yields nullopt.
    const QRegularExpression re(QStringLiteral("\\[%1\\]:\\s+(-?\\d+)").arg(reference));
    const QRegularExpressionMatch m = re.match(output);
    return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
}

} // namespace

TEST(Mbpoll, ReadsAndWritesTheModuleAndIsIgnoredAtAnotherRate)
{
    if (!QFileInfo::exists(kMbpoll))
        GTEST_SKIP() << "mbpoll is not installed";
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {QStringLiteral("--temperature"), QStringLiteral("25.3"), QStringLiteral("--quiet")}))
        << sim.error().toStdString();
    const QString dev = sim.device();
    const QStringList at9600 = {QStringLiteral("-b"), QStringLiteral("9600")};

    const MbpollRun temperature =
        mbpoll(dev, at9600 + QStringList{QStringLiteral("-r"), QStringLiteral("0")});
    ASSERT_TRUE(shown(temperature.output, 0)) << temperature.output.toStdString();
    // The register holds tenths of a degree, so 25.3 reads close to 253. The tolerance allows for
    // the reading wandering.
    EXPECT_NEAR(*shown(temperature.output, 0), 253, 3);

    const QStringList reg2 = at9600 + QStringList{QStringLiteral("-r"), QStringLiteral("2")};
    // Writes 30 to reference 2, then reads it back on a separate run to show the value was stored
    // and not only echoed.
    const MbpollRun written = mbpoll(dev, reg2, {QStringLiteral("30")});
    EXPECT_EQ(written.exitCode, 0) << written.output.toStdString();
    EXPECT_TRUE(written.output.contains(QLatin1String("Written 1 references")))
        << written.output.toStdString();
    const MbpollRun readBack = mbpoll(dev, reg2);
    EXPECT_EQ(shown(readBack.output, 2), 30) << readBack.output.toStdString();

    // The module listens at 9600, so a master at 4800 gets no answer. The half-second timeout
    // keeps the silent run short.
    const MbpollRun wrongRate =
        mbpoll(dev, {QStringLiteral("-b"), QStringLiteral("4800"), QStringLiteral("-o"),
                     QStringLiteral("0.5"), QStringLiteral("-r"), QStringLiteral("0")});
    EXPECT_FALSE(shown(wrongRate.output, 0)) << wrongRate.output.toStdString();
    EXPECT_TRUE(wrongRate.output.contains(QLatin1String("timed out")))
        << wrongRate.output.toStdString();
}
