// Commands in-process against a scripted module that forgets what is written to it: the
// verification failures that no well-behaved module shows.

#include "Cli.h"
#include "CliRunner.h"
#include "support/FakeSerialLibrary.h"

#include "codec/CodecQt.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Answers reads with 0 and echoes writes without storing them.
void forgetfulModule(FakeSerialLibrary &lib)
{
    lib.onWrite = [&lib](int, const QByteArray &frame) {
        QByteArray reply;
        if (frame[1] == 0x03)
            reply = QByteArray::fromHex("0103020000");
        else
            reply = frame.left(6);
        lib.readQueue.append(codec::withCrc(reply));
    };
}

CliRun run(FakeSerialLibrary &lib, QStringList args)
{
    // At its own station: station 0 would first ask who answers there.
    return runInProcess(lib, args << "--port"
                                  << "COM1"
                                  << "--baud"
                                  << "9600"
                                  << "--address"
                                  << "1");
}

} // namespace

TEST(CliVerify, WriteReportsAValueThatDidNotStick)
{
    FakeSerialLibrary lib;
    forgetfulModule(lib);
    CliRun r = run(lib, {"write", "update-time", "5"});
    EXPECT_EQ(r.code, cli::ExitVerify);
    EXPECT_TRUE(r.err.contains(QStringLiteral("wrote 5, read back 0"))) << r.err.toStdString();
    EXPECT_EQ(lib.written.size(), 2); // the write and the read-back

    lib.written.clear();
    r = run(lib, {"write", "update-time", "5", "--no-verify"});
    EXPECT_EQ(r.code, cli::ExitOk);
    EXPECT_EQ(lib.written.size(), 1);
}

TEST(CliVerify, ApplyFailsAndSaysWhy)
{
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("p.ini"));
    const QString report = dir.filePath(QStringLiteral("r.csv"));
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("address = 5\nled-mode = Closed\nauto-send-time = 3\n");
    f.close();
    FakeSerialLibrary lib;
    forgetfulModule(lib);
    const CliRun r = run(lib, {"apply", profile, "--report", report, "--json"});
    EXPECT_EQ(r.code, cli::ExitVerify);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"result\":\"fail\"")));
    // led-mode Closed is position 0, which the forgetful module happens to read back.
    EXPECT_TRUE(r.err.contains(QStringLiteral("address is 0, expected 5"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("auto-send-time is 0, expected 3")));
    EXPECT_FALSE(r.err.contains(QStringLiteral("led-mode is")));
    // Written in the safe order: the station address last.
    ASSERT_GE(lib.written.size(), 4);
    EXPECT_EQ(static_cast<quint8>(lib.written[3][3]), 0x01);
}
