// The window on a port that the port map gives a device server's address: COM9=tcp://... lists,
// opens and reads through ser2net in front of the virtual module, as a local adapter does.

#include "WindowFixture.h"

#include "serial/PortMap.h"
#include "support/Ser2net.h"
#include "support/SimHarness.h"

#include <QElapsedTimer>
#include <QTest>

TEST(WindowNetwork, APortMappedToADeviceServerOpensAndReads)
{
    constexpr int kPort = 9;
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet", "--temperature", "21.7"})) << sim.error().toStdString();
    const int raw = freePort();
    Ser2net server(sim.device(), raw, freePort(), 9600);
    ASSERT_TRUE(server.start()) << "ser2net did not start";
    ASSERT_TRUE(PortMap::setEntry(kPort, "tcp://127.0.0.1:" + std::to_string(raw)));

    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    frmMain::Services s;
    s.messages = &messages;
    s.settings = &settings;
    s.applicationName = QStringLiteral("tmx27k-network");
    auto window = std::make_unique<frmMain>(s);
    Ui::frmMain &ui = *window->controls();
    const int index = ui.ComboPort->findText(QStringLiteral("COM%1").arg(kPort));
    ASSERT_GE(index, 0) << "COM9 is not listed";
    ui.ComboPort->setCurrentIndex(index);
    ui.Combt->setCurrentIndex(ui.Combt->findText(QStringLiteral("9600")));
    ui.cmdOpenPort->click();
    ASSERT_TRUE(window->comm()->PortOpen())
        << (messages.shown.isEmpty() ? std::string() : messages.shown.back().text.toStdString());

    // A loaded machine may stretch a reply past the window's reply time: a few tries.
    bool read = false;
    for (int attempt = 0; attempt < 5 && !read; ++attempt) {
        ui.Command8->click();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000 && !read) {
            QTest::qWait(20);
            read = ui.CH1->text() == QStringLiteral("21.7");
        }
    }
    EXPECT_TRUE(read) << window->monitorText().toStdString();

    ui.cmdClosePort->click();
    window.reset();
    PortMap::removeEntry(kPort);
}
