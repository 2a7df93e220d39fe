// The window's automatic search against the virtual module on a pseudo-terminal mapped to COM2,
// through the real serial library, timers and clock: the selected port and rate are the module's.

#include "WindowFixture.h"

#include "support/SimHarness.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

class AutoDetectOnSim : public ::testing::TestWithParam<int>
{
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QTest::qWait(20);
    return done();
}

} // namespace

TEST_P(AutoDetectOnSim, FindsTheModulesPortAndRate)
{
    const int rate = GetParam();
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", "2", "--quiet", "--baud", QString::number(rate)}))
        << sim.error().toStdString();
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    frmMain::Services s;
    s.messages = &messages;
    s.settings = &settings;
    s.applicationName = QStringLiteral("tmx27k-e2e");
    frmMain window(s);
    Ui::frmMain &ui = *window.controls();
    ASSERT_GE(ui.ComboPort->findText("COM2"), 0);
    ui.ComboPort->setCurrentIndex(ui.ComboPort->findText("COM2") == 0 ? -1 : 0);
    ui.Combt->setCurrentIndex(0);

    ui.Command1->click();
    EXPECT_FALSE(ui.Command1->isEnabled());
    ASSERT_TRUE(waitFor([&] { return window.monitorText().contains("检测完成!"); }, 20000))
        << window.monitorText().toStdString();

    EXPECT_EQ(ui.ComboPort->currentText(), "COM2");
    EXPECT_EQ(ui.Combt->currentText(), QString::number(rate));
    EXPECT_TRUE(window.monitorText().contains(
        QStringLiteral("完成检测: COM-2, 波特率 = %1, 通讯正常").arg(rate)))
        << window.monitorText().toStdString();
    EXPECT_EQ(window.monitorText().count("通讯正常"), 1);
    // 56000, which no port can take, is skipped on the port that opened, not counted a timeout.
    if (rate > 56000) {
        EXPECT_TRUE(window.monitorText().contains(
            QStringLiteral("完成检测: COM-2, 波特率 = 56000, 端口不支持此波特率")));
        EXPECT_FALSE(window.monitorText().contains(QStringLiteral("波特率 = 56000, 通讯超时")));
    }
    // The reply timer has the window's 300 ms again.
    EXPECT_EQ(window.Timer1->interval(), 300);
    EXPECT_FALSE(window.comm()->PortOpen());
    EXPECT_TRUE(ui.Command1->isEnabled());
    EXPECT_EQ(window.PendingCmd, -1);
}

// 300 and 600 bit/s are rates the search tries but not rates the module can be set to.
INSTANTIATE_TEST_SUITE_P(ModuleRates, AutoDetectOnSim,
                         ::testing::Values(1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200));

// A search that runs out of ports leaves the reply timer at the window's 300 ms, not at the 10 ms
// between tries: a reply arriving in pieces more than 10 ms apart would otherwise be cut.
TEST_F(WindowFixture, ASearchThatFindsNothingGivesTheReplyTimerItsIntervalBack)
{
    lib.presentPorts.clear();
    load();
    messages.shown.clear();
    ui().Command1->click();
    ASSERT_TRUE(waitFor([&] { return window->monitorText().contains("检测完成!"); }, 10000));
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 300);
}
