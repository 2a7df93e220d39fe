// The window against the virtual module on a pseudo-terminal, through the real serial library,
// real timers and the real clock.

#include "WindowFixture.h"

#include "device/CommandTable.h"
#include "support/SimHarness.h"
#include "ui/IndicatorShape.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <iostream>

namespace {

class WindowOnSim : public ::testing::Test
{
protected:
    SimProcess sim;
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> window;

    void SetUp() override
    {
        ASSERT_TRUE(sim.start({"--com", "7", "--quiet", "--address", "1", "--temperature", "25.3"}))
            << sim.error().toStdString();
        frmMain::Services s;
        s.messages = &messages;
        s.settings = &settings;
        s.applicationName = QStringLiteral("tmx27k-e2e");
        window = std::make_unique<frmMain>(s);
        Ui::frmMain &ui = *window->controls();
        const int port = ui.ComboPort->findText("COM7");
        ASSERT_GE(port, 0);
        ui.ComboPort->setCurrentIndex(port);
        ui.Combt->setCurrentIndex(ui.Combt->findText("9600"));
        ui.cmdOpenPort->click();
        ASSERT_TRUE(window->comm()->PortOpen());
    }

    Ui::frmMain &ui() { return *window->controls(); }

    // Clicks and waits until the monitor has one more "receive: " entry (or the time is up).
    bool clickAndWaitForReply(QPushButton *button, int timeoutMs = 3000)
    {
        const qsizetype before = window->monitorText().count("receive: ");
        button->click();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            QTest::qWait(20);
            if (window->monitorText().count("receive: ") > before)
                return true;
        }
        return false;
    }
};

} // namespace

TEST_F(WindowOnSim, ReadSetAndReadBackResetAndDropBadCrc)
{
    // Temperature, broadcast station: the exact entries of one exchange.
    ASSERT_TRUE(clickAndWaitForReply(ui().Command8));
    EXPECT_TRUE(window->monitorText().contains("sending: \r\n00 03 00 00 00 01 85 DB\r\nreceive: \r\n01 03 02 "))
        << window->monitorText().toStdString();
    bool ok = false;
    const double t = ui().CH1->text().toDouble(&ok);
    EXPECT_TRUE(ok) << ui().CH1->text().toStdString();
    EXPECT_NEAR(t, 25.3, 1.0);

    // Update time: set, then read back.
    ui().zhsj->setText("30");
    ASSERT_TRUE(clickAndWaitForReply(ui().Command16));
    ASSERT_TRUE(clickAndWaitForReply(ui().Command12));
    EXPECT_EQ(ui().zhsj->text(), "30");

    // Offset: set, then read back.
    ui().just1->setText("-1.5");
    ASSERT_TRUE(clickAndWaitForReply(ui().Command3));
    EXPECT_TRUE(window->monitorText().contains("sending: \r\n00 06 00 04 FF F1"));
    ASSERT_TRUE(clickAndWaitForReply(ui().Command2));
    EXPECT_EQ(ui().just1->text(), "-1.5");

    // Reset of the communication parameters, within 2 s of the module's power-on.
    sim.command("power-cycle");
    ASSERT_TRUE(clickAndWaitForReply(ui().Command61));
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, "Reset successful");

    // A reply with a bad CRC is dropped: no field, no entry.
    sim.command("crc on");
    EXPECT_FALSE(clickAndWaitForReply(ui().Command8, 1500));
    EXPECT_EQ(ui().CH1->text(), " ");
    sim.command("clear");
    ASSERT_TRUE(clickAndWaitForReply(ui().Command8));
    EXPECT_NE(ui().CH1->text(), " ");
}

TEST_F(WindowOnSim, ClickToFilledFieldTakesAboutFourHundredFiftyMilliseconds)
{
    // Figures for the docs: the 100 ms silence, polled every 50 ms, plus the 300 ms reply timer.
    QList<qint64> samples;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(clickAndWaitForReply(ui().Command8));
        samples << t.elapsed();
    }
    std::sort(samples.begin(), samples.end());
    std::cout << "[ figure ] Read click to filled field, median of 5: " << samples[2] << " ms\n";
    // Order only: the field cannot be filled before the reply timer ran.
    EXPECT_GE(samples[0], 300);
}

TEST_F(WindowOnSim, ExceptionRepliesAreLoggedAndNamedButDecodedByNobody)
{
    sim.command("exception 2");
    for (const device::Command &command : device::commands()) {
        if (!command.request.starts_with(" 03"))
            continue;
        SCOPED_TRACE(command.button);
        auto *button = window->findChild<QPushButton *>(QString::fromStdString(command.button));
        ASSERT_TRUE(button);
        ASSERT_TRUE(clickAndWaitForReply(button));
        EXPECT_TRUE(window->monitorText().endsWith(
            "receive: \r\n01 83 02 C0 F1\r\nexception 02: illegal data address\r\n"))
            << window->monitorText().right(120).toStdString();
        // The field stays as the button cleared it: no CRC bytes shown as a value.
        QWidget *field = window->findChild<QWidget *>(QString::fromStdString(command.clearedField));
        if (auto *text = qobject_cast<QLineEdit *>(field)) {
            EXPECT_EQ(text->text(), " ");
        } else if (auto *list = qobject_cast<QComboBox *>(field)) {
            EXPECT_EQ(list->currentIndex(), -1);
        } else if (auto *shape = qobject_cast<IndicatorShape *>(field)) {
            EXPECT_EQ(shape->fillColor(), window->palette().color(QPalette::Button));
        }
    }

    // The reset check keeps its rule: no confirmation for a refusal.
    sim.command("power-cycle");
    ASSERT_TRUE(clickAndWaitForReply(ui().Command61));
    EXPECT_TRUE(window->monitorText().endsWith("exception 02: illegal data address\r\n"));
    EXPECT_TRUE(messages.shown.isEmpty());
}
