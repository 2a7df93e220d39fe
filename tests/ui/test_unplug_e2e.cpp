// Pulling the adapter while the window polls, through the real serial library on
// pseudo-terminals: closing the master hangs the slave up, exactly like a USB adapter that goes
// away (reads fail with EIO or report a hang-up). Twenty times in a row the window must keep
// running without spinning, say once that the port stopped working, close it, and open a fresh
// line again.

#include "WindowFixture.h"

#include "serial/PortMap.h"
#include "support/PtyPair.h"

#include <QElapsedTimer>
#include <QTest>
#include <iostream>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kPort = 91; // no default device, so only our map entry names it

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes that arrive at the master within timeoutMs.
QByteArray readMaster(int fd, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QTest::qWait(10);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            if (got.size() >= 8)
                break;
        }
    }
    return got;
}

class Unplug : public ::testing::Test
{
protected:
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<PtyPair> pty;

    void TearDown() override
    {
        window.reset();
        PortMap::removeEntry(kPort);
    }

    Ui::frmMain &ui() { return *window->controls(); }

    // A new line under the same port number, as when the adapter is plugged in again.
    void plugIn()
    {
        pty = std::make_unique<PtyPair>();
        ASSERT_TRUE(pty->valid());
        PortMap::setEntry(kPort, pty->slavePath());
    }
};

} // namespace

TEST_F(Unplug, TwentyHangUpsWhilePollingNeitherCrashNorSpinAndThePortReopens)
{
    plugIn();
    frmMain::Services s;
    s.messages = &messages;
    s.settings = &settings;
    s.applicationName = QStringLiteral("tmx27k-unplug");
    window = std::make_unique<frmMain>(s);
    const int index = ui().ComboPort->findText(QStringLiteral("COM%1").arg(kPort));
    ASSERT_GE(index, 0);
    ui().ComboPort->setCurrentIndex(index);
    ui().Combt->setCurrentIndex(ui().Combt->findText(QStringLiteral("9600")));
    ui().Slaveaddr->setText(QStringLiteral("1"));

    double deadCpu = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        if (round > 0)
            plugIn();
        ASSERT_TRUE(ui().cmdOpenPort->isEnabled());
        ui().cmdOpenPort->click();
        ASSERT_TRUE(window->comm()->PortOpen());
        EXPECT_FALSE(window->comm()->lineFailed());
        EXPECT_FALSE(ui().cmdOpenPort->isEnabled());
        EXPECT_TRUE(ui().cmdClosePort->isEnabled());

        // The line is live: a Read reaches the far end.
        ui().Command8->click();
        EXPECT_EQ(readMaster(pty->master(), 2000).toHex(' '),
                  QByteArray("01 03 00 00 00 01 84 0a"));

        pty->closeMaster(); // the adapter is gone

        // The window keeps polling; within a few ticks it tells the user once, closes the port
        // and shows the panel closed.
        QElapsedTimer t;
        t.start();
        while (messages.shown.isEmpty() && t.elapsed() < 2000)
            QTest::qWait(20);
        ASSERT_EQ(messages.shown.size(), 1);
        const QString text = messages.shown[0].text;
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("COM%1: the serial port stopped working (").arg(kPort)))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("Check the cable and open it again.")));
        EXPECT_FALSE(window->comm()->PortOpen());
        EXPECT_TRUE(ui().cmdOpenPort->isEnabled());
        EXPECT_FALSE(ui().cmdClosePort->isEnabled());
        EXPECT_TRUE(ui().Combt->isEnabled());

        // Once, a full second of polling after the pull, timed in CPU seconds.
        if (round == 0) {
            const double before = cpuSeconds();
            QTest::qWait(1000);
            deadCpu = cpuSeconds() - before;
        } else {
            QTest::qWait(60);
        }
        EXPECT_EQ(messages.shown.size(), 1); // no message storm

        // A click now meets a closed port: the usual message, nothing logged as sent.
        const QString monitor = window->monitorText();
        ui().Command8->click();
        ASSERT_EQ(messages.shown.size(), 2);
        EXPECT_EQ(messages.shown[1].text, QStringLiteral("Serial port not open!"));
        EXPECT_EQ(window->monitorText(), monitor);
        messages.shown.clear();
    }
    std::cout << "[ figure ] CPU time during 1 s of polling a hung-up port: " << deadCpu * 1000
              << " ms\n";
    // Twenty polls a second cost next to nothing; a loop spinning on POLLHUP would use the whole
    // second.
    EXPECT_LT(deadCpu, 0.3);

    // After the twentieth pull the window still works on a fresh line.
    plugIn();
    ui().cmdOpenPort->click();
    ASSERT_TRUE(window->comm()->PortOpen());
    ui().Command8->click();
    EXPECT_EQ(readMaster(pty->master(), 2000).size(), 8);
}
