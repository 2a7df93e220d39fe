// The port list follows the devices while the port is closed: pseudo-terminals stand in for USB
// adapters plugged in and pulled, through the real serial library and the real port map, with the
// window's event loop running as it does for a user.

#include "WindowFixture.h"

#include "config/UserSettings.h"
#include "serial/PortMap.h"
#include "support/PtyPair.h"
#include "support/SimHarness.h"
#include "support/TestEnvironment.h"
#include "ui/PortWatcher.h"

#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <functional>

namespace {

// Ports without a default device, so that only the entries made here name them.
constexpr int kFirst = 91;
constexpr int kSecond = 92;
constexpr int kLater = 93;
constexpr int kModule = 95;
constexpr int kOtherModule = 96;

// Waits, with the event loop running, until the condition holds; generous, for a busy machine.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

class PortFollow : public ::testing::Test
{
protected:
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    std::unique_ptr<frmMain> window;

    void TearDown() override
    {
        window.reset();
        for (int port : {kFirst, kSecond, kLater, kModule, kOtherModule})
            PortMap::removeEntry(port);
    }

    void load(const QString &application)
    {
        frmMain::Services s;
        s.messages = &messages;
        s.settings = &settings;
        s.applicationName = application;
        window = std::make_unique<frmMain>(s);
    }

    Ui::frmMain &ui() { return *window->controls(); }
    bool listed(int port)
    {
        return ui().ComboPort->findText(QStringLiteral("COM%1").arg(port)) >= 0;
    }
    QString adapterOf(int port, int role = Qt::ToolTipRole)
    {
        const int i = ui().ComboPort->findText(QStringLiteral("COM%1").arg(port));
        return i < 0 ? QString() : ui().ComboPort->itemData(i, role).toString();
    }
};

} // namespace

TEST_F(PortFollow, AdaptersComeAndGoTheSelectionStaysAndAGoneSelectionIsSaid)
{
    auto first = std::make_unique<PtyPair>();
    ASSERT_TRUE(first->valid());
    ASSERT_TRUE(PortMap::setEntry(kFirst, first->slavePath()));
    // An entry for an adapter not plugged in yet, in a folder that does not exist yet either,
    // as /dev/serial/by-id before the first USB adapter.
    const QString byId = testenv::settingsDir() + QStringLiteral("/serial/by-id");
    const QString link = byId + QStringLiteral("/usb-Example_Adapter-if00");
    ASSERT_TRUE(PortMap::setEntry(kLater, link.toStdString()));

    load(QStringLiteral("tmx27k-follow"));
    ASSERT_TRUE(listed(kFirst));
    EXPECT_FALSE(listed(kLater));
    ui().ComboPort->setCurrentIndex(ui().ComboPort->findText(QStringLiteral("COM%1").arg(kFirst)));
    // Its device, as tool tip and as what assistive technology reads.
    EXPECT_EQ(adapterOf(kFirst), QString::fromStdString(first->slavePath()));
    EXPECT_EQ(adapterOf(kFirst, Qt::AccessibleDescriptionRole),
              QString::fromStdString(first->slavePath()));
    const QString selected = QStringLiteral("COM%1").arg(kFirst);

    // Plugged in: appears, and the selection stays.
    PtyPair second;
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(PortMap::setEntry(kSecond, second.slavePath()));
    ASSERT_TRUE(waitFor([&] { return listed(kSecond); }));
    EXPECT_EQ(adapterOf(kSecond), QString::fromStdString(second.slavePath()));
    EXPECT_EQ(ui().ComboPort->currentText(), selected);

    // The awaited device arrives under its mapped name.
    PtyPair later;
    ASSERT_TRUE(later.valid());
    ASSERT_TRUE(QDir().mkpath(byId));
    ASSERT_TRUE(QFile::link(QString::fromStdString(later.slavePath()), link));
    ASSERT_TRUE(waitFor([&] { return listed(kLater); }));
    EXPECT_EQ(adapterOf(kLater), link);
    EXPECT_EQ(ui().ComboPort->currentText(), selected);

    // Pulled: goes, and the selection stays.
    second.closeMaster();
    ASSERT_TRUE(waitFor([&] { return !listed(kSecond); }));
    EXPECT_EQ(ui().ComboPort->currentText(), selected);
    // The system hands a freed terminal number to the next pair: without its entry, the pairs
    // made below cannot bring this port back under the old name.
    ASSERT_TRUE(PortMap::removeEntry(kSecond));

    // The selected adapter pulled: nothing else is selected in its place, and the panel says so.
    first->closeMaster();
    ASSERT_TRUE(waitFor([&] { return !listed(kFirst); }));
    EXPECT_EQ(ui().ComboPort->currentIndex(), -1);
    // Its terminal number is free for any other program's next pair too (tests running beside
    // this one): without the entry, such a pair cannot bring the port back before the click.
    ASSERT_TRUE(PortMap::removeEntry(kFirst));
    EXPECT_EQ(ui().ComboPort->placeholderText(), selected + QLatin1Char('?'));
    const QString said = ui().ComboPort->accessibleDescription();
    EXPECT_TRUE(said.startsWith(selected + QStringLiteral(" is gone: ") +
                                QString::fromStdString(first->slavePath()) +
                                QStringLiteral(" was removed.")))
        << said.toStdString();
    ui().cmdOpenPort->click();
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, said);
    EXPECT_FALSE(window->comm()->PortOpen());

    // Plugged in again: selected again, and it opens.
    first = std::make_unique<PtyPair>();
    ASSERT_TRUE(first->valid());
    ASSERT_TRUE(PortMap::setEntry(kFirst, first->slavePath()));
    ASSERT_TRUE(waitFor([&] { return listed(kFirst); }));
    EXPECT_EQ(ui().ComboPort->currentText(), selected);
    EXPECT_TRUE(ui().ComboPort->placeholderText().isEmpty());
    EXPECT_TRUE(ui().ComboPort->accessibleDescription().startsWith(QStringLiteral("/dev/")));
    ui().cmdOpenPort->click();
    ASSERT_TRUE(window->comm()->PortOpen());

    // While the port is open the list stays as it is; Close brings it up to date.
    PtyPair meanwhile;
    ASSERT_TRUE(meanwhile.valid());
    ASSERT_TRUE(PortMap::setEntry(kSecond, meanwhile.slavePath()));
    QTest::qWait(2 * PortWatcher::kSettleMs + 300);
    EXPECT_FALSE(listed(kSecond));
    ui().cmdClosePort->click();
    EXPECT_TRUE(listed(kSecond));
    EXPECT_EQ(ui().ComboPort->currentText(), selected);
}

TEST_F(PortFollow, VirtualModulesStartedAndStoppedWhileTheWindowIsOpen)
{
    SimProcess module;
    ASSERT_TRUE(module.start(
        {"--com", QString::number(kModule), "--quiet", "--address", "1", "--temperature", "25.3"}))
        << module.error().toStdString();
    load(QStringLiteral("tmx27k-follow-e2e"));
    const QString selected = QStringLiteral("COM%1").arg(kModule);
    ui().ComboPort->setCurrentIndex(ui().ComboPort->findText(selected));
    ASSERT_EQ(ui().ComboPort->currentText(), selected);
    {
        SimProcess other;
        ASSERT_TRUE(other.start({"--com", QString::number(kOtherModule), "--quiet"}))
            << other.error().toStdString();
        ASSERT_TRUE(waitFor([&] { return listed(kOtherModule); }));
        EXPECT_EQ(adapterOf(kOtherModule), other.device());
        EXPECT_EQ(adapterOf(kOtherModule, Qt::AccessibleDescriptionRole), other.device());
        EXPECT_EQ(ui().ComboPort->currentText(), selected);
    } // stopped
    ASSERT_TRUE(waitFor([&] { return !listed(kOtherModule); }));
    EXPECT_EQ(ui().ComboPort->currentText(), selected);

    // The kept selection is the first module's line: it answers there.
    ui().Combt->setCurrentIndex(ui().Combt->findText(QStringLiteral("9600")));
    ui().cmdOpenPort->click();
    ASSERT_TRUE(window->comm()->PortOpen());
    ui().Command8->click();
    EXPECT_TRUE(
        waitFor([&] { return window->monitorText().contains(QStringLiteral("receive: ")); }));
    EXPECT_NEAR(ui().CH1->text().toDouble(), 25.3, 1.0);
    EXPECT_TRUE(messages.shown.isEmpty());
}

// A line appended to the port map in place (`>>`) changes the file, not its folder: the list
// follows it as it follows the tool's own saves.
TEST_F(PortFollow, ALineAppendedToThePortMapInPlaceIsFollowed)
{
    PtyPair first, second;
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(PortMap::setEntry(kFirst, first.slavePath()));
    load(QStringLiteral("tmx27k-follow-append"));
    ASSERT_TRUE(listed(kFirst));
    ASSERT_FALSE(listed(kSecond));
    QFile map(QString::fromStdString(config::UserSettings::filePath("TMX27K", "ports")));
    ASSERT_TRUE(map.open(QIODevice::Append));
    map.write(QStringLiteral("COM%1=%2\n")
                  .arg(kSecond)
                  .arg(QString::fromStdString(second.slavePath()))
                  .toUtf8());
    map.close();
    EXPECT_TRUE(waitFor([&] { return listed(kSecond); }));
    EXPECT_EQ(adapterOf(kSecond), QString::fromStdString(second.slavePath()));
}
