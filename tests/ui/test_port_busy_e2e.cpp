// A port held by one program is refused to a second one, against the virtual module through the
// real serial library. The second program is played by this process under another port number
// mapped to the same device: the library keeps its state by port number, so that number is as
// new to it as it would be to another process, and the lock on the device is what refuses it.

#include "WindowFixture.h"

#include "serial/PortMap.h"
#include "serial/sio.h"
#include "support/SimHarness.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

constexpr int kSimPort = 8;
constexpr int kSecondPort = 92;

struct Window
{
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> w;

    explicit Window(const QString &name)
    {
        frmMain::Services s;
        s.messages = &messages;
        s.settings = &settings;
        s.applicationName = name;
        w = std::make_unique<frmMain>(s);
    }
    Ui::frmMain &ui() { return *w->controls(); }
    bool select(int port)
    {
        const int i = ui().ComboPort->findText(QStringLiteral("COM%1").arg(port));
        ui().ComboPort->setCurrentIndex(i);
        ui().Combt->setCurrentIndex(ui().Combt->findText(QStringLiteral("9600")));
        return i >= 0;
    }
    // A loaded machine can stretch the module's reply past the window's 100 ms silence rule, and
    // the window then drops it, as it should: the point here is whether the port works, so a
    // read is tried several times (two busy cores can stretch several replies in a row).
    bool readTemperature()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const qsizetype before = w->monitorText().count(QStringLiteral("receive: "));
            ui().Command8->click();
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 3000) {
                QTest::qWait(20);
                if (w->monitorText().count(QStringLiteral("receive: ")) > before)
                    return true;
            }
        }
        return false;
    }
};

} // namespace

TEST(PortBusy, SecondOpenerOfAHeldPortIsRefusedAndTheFirstKeepsWorking)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--com", QString::number(kSimPort), "--quiet", "--address", "1"}))
        << sim.error().toStdString();
    PortMap::setEntry(kSecondPort, sim.device().toStdString());

    // Both programs start while the port is free, so both list it.
    Window first(QStringLiteral("tmx27k-busy-1"));
    Window second(QStringLiteral("tmx27k-busy-2"));
    ASSERT_TRUE(first.select(kSimPort));
    ASSERT_TRUE(second.select(kSecondPort));

    first.ui().cmdOpenPort->click();
    ASSERT_TRUE(first.w->comm()->PortOpen());

    EXPECT_EQ(sio_open(kSecondPort), SIO_BUSY);
    EXPECT_EQ(sio_fileDescriptor(kSecondPort), -1) << "a refused open keeps nothing";

    second.ui().cmdOpenPort->click();
    EXPECT_FALSE(second.w->comm()->PortOpen());
    EXPECT_TRUE(second.ui().cmdOpenPort->isEnabled());
    EXPECT_FALSE(second.ui().cmdClosePort->isEnabled());
    EXPECT_TRUE(second.ui().Combt->isEnabled()) << "the user may pick another port and retry";

    // The refused attempt did not disturb the holder.
    EXPECT_TRUE(first.readTemperature()) << first.w->monitorText().toStdString();

    // Once the first lets go, the second gets the port.
    first.ui().cmdClosePort->click();
    second.ui().cmdOpenPort->click();
    EXPECT_TRUE(second.w->comm()->PortOpen());
    EXPECT_TRUE(second.readTemperature());

    second.w.reset();
    first.w.reset();
    PortMap::removeEntry(kSecondPort);
}
