/*
 * Tests of the port panel of frmMain through WindowFixture, which fakes the serial library,
 * settings store and message boxes, so each test sets the fakes, then calls load() to build the
 * window and reads back controls, recorded library calls, saved settings and shown messages. Port
 * and rate are saved as list positions under keys that start with the application name, and the
 * saved port name is preferred to its position when restored. A failed or impossible open must
 * leave the line settings editable and show exactly one warning.
 */
#include "WindowFixture.h"

#include <QComboBox>
#include <QPushButton>

namespace {

// Item texts in list order, so one comparison checks both which ports were found and their order;
// an empty list gives an empty QStringList.
QStringList entries(const QComboBox *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

} // namespace

TEST_F(WindowFixture, FirstRunSelectsFirstPortAnd300Baud)
{
    load();
    EXPECT_EQ(entries(ui().ComboPort), (QStringList{"COM1", "COM3"}));
    EXPECT_EQ(ui().ComboPort->currentText(), "COM1");
    EXPECT_EQ(ui().Combt->currentText(), "300");
    EXPECT_EQ(ui().StopBit->currentText(), "1");
    EXPECT_EQ(ui().Parity->currentText(), "None");
    EXPECT_TRUE(ui().cmdOpenPort->isEnabled());
    EXPECT_TRUE(ui().ComboPort->isEnabled());
    EXPECT_FALSE(ui().cmdClosePort->isEnabled());
    EXPECT_TRUE(window->AllowMonitor);
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(WindowFixture, OpenSavesPositionsAndAReloadRestoresThem)
{
    // Three ports make position 2 the entry COM12, whose port number differs from its position.
    lib.presentPorts = {1, 3, 12};
    load();
    ui().ComboPort->setCurrentIndex(2);
    ui().Combt->setCurrentIndex(5);
    ui().StopBit->setCurrentIndex(1);
    ui().Parity->setCurrentIndex(2);
    ui().cmdOpenPort->click();
    EXPECT_TRUE(lib.calls.contains("sio_open(12)")); // the entry COM12 opens port 12
    EXPECT_TRUE(lib.calls.contains("sio_ioctl(12,12,31)"));
    // Settings hold list positions, not texts: rate position 5 is saved as "5" and restores as
    // 9600 after the reload below.
    EXPECT_EQ(settings.values["tmx27k/Config/ComPort"], "2");
    EXPECT_EQ(settings.values["tmx27k/Config/Baudrate"], "5");
    for (QWidget *w : {static_cast<QWidget *>(ui().Combt), static_cast<QWidget *>(ui().StopBit),
                       static_cast<QWidget *>(ui().Parity), static_cast<QWidget *>(ui().Command1),
                       static_cast<QWidget *>(ui().ComboPort),
                       static_cast<QWidget *>(ui().cmdOpenPort)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(ui().cmdClosePort->isEnabled());

    // Destroying the window must close the port in the fake library before the second load reads
    // the saved values back.
    window.reset(); // closing the window closes the port
    EXPECT_TRUE(lib.openPorts.isEmpty());
    load();
    EXPECT_EQ(ui().ComboPort->currentText(), "COM12");
    EXPECT_EQ(ui().Combt->currentText(), "9600");
}

TEST_F(WindowFixture, CloseUnlocksTheLineSettings)
{
    openPort();
    ui().cmdClosePort->click();
    EXPECT_FALSE(window->comm()->PortOpen());
    for (QWidget *w : {static_cast<QWidget *>(ui().Combt), static_cast<QWidget *>(ui().StopBit),
                       static_cast<QWidget *>(ui().Parity), static_cast<QWidget *>(ui().Command1),
                       static_cast<QWidget *>(ui().ComboPort),
                       static_cast<QWidget *>(ui().cmdOpenPort)})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(ui().cmdClosePort->isEnabled());
}

TEST_F(WindowFixture, AFailedOpenSaysWhyOnceSavesAndLeavesTheLineSettingsEditable)
{
    SioFailure denied;
    denied.code = SIO_NOPERMISSION;
    denied.device = "/dev/ttyUSB0";
    denied.group = "uucp";
    denied.groupMayOpen = true;
    const struct
    {
        const char *rate;
        int openResult, ioctlResult;
        const char *says;
    } cases[] = {
        {"56000", 0, 0, "the port cannot take 56000 bit/s"}, // no baud code at all
        {"43000", 0, 0, "the port cannot take 43000 bit/s"},
        {"9600", 0, SIO_NOTSUPPORTED, "the port cannot take 9600 bit/s"}, // refused by the driver
        {"9600", SIO_BUSY, 0, "held by another program"},
        {"9600", SIO_NODEVICE, 0, "no such device"},
        {"9600", SIO_NOPERMISSION, 0,
         "permission denied on /dev/ttyUSB0. Join the group uucp: sudo usermod -aG uucp $USER, "
         "then log out and in again."},
    };
    load();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        lib.results["sio_open"] = c.openResult;
        lib.results["sio_ioctl"] = c.ioctlResult;
        // The fake library looks up the failure details by port number 1, the COM1 entry; removing
        // them otherwise stops one case's details leaking into the next.
        if (c.openResult == SIO_NOPERMISSION)
            lib.failures[1] = denied;
        else
            lib.failures.remove(1);
        messages.shown.clear();
        ui().Combt->setCurrentIndex(ui().Combt->findText(c.rate));
        ui().cmdOpenPort->click();
        EXPECT_FALSE(window->comm()->PortOpen());
        EXPECT_TRUE(ui().Combt->isEnabled());
        EXPECT_TRUE(ui().cmdOpenPort->isEnabled());
        EXPECT_FALSE(ui().cmdClosePort->isEnabled());
        // The chosen rate is saved even though the open fails.
        EXPECT_EQ(settings.values["tmx27k/Config/Baudrate"],
                  std::to_string(ui().Combt->currentIndex()));
        ASSERT_EQ(messages.shown.size(), 1);
        EXPECT_TRUE(messages.shown[0].text.startsWith("COM1: the serial port cannot be opened: "))
            << messages.shown[0].text.toStdString();
        EXPECT_TRUE(messages.shown[0].text.contains(QString::fromUtf8(c.says)))
            << messages.shown[0].text.toStdString();
        EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::Warning);
    }
}

TEST_F(WindowFixture, NoPortsBecauseEveryPortIsDeniedNamesTheGroupToJoin)
{
    lib.presentPorts.clear();
    // Ports that are not present answer the open with a permission error, which the startup scan
    // turns into a message naming the device and group.
    lib.absentResult = SIO_NOPERMISSION;
    SioFailure denied;
    denied.code = SIO_NOPERMISSION;
    denied.device = "/dev/ttyS0";
    denied.group = "dialout";
    denied.groupMayOpen = true;
    lib.failures[1] = denied; // the first port refused is named
    load();
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text.toStdString(),
              "Serial port not found!\nPermission denied on /dev/ttyS0. Join the group dialout: "
              "sudo usermod -aG dialout $USER, then log out and in again.");
    EXPECT_EQ(messages.shown[0].title, "warn");
    // With no port listed, Open repeats the startup message word for word rather than trying a
    // port.
    ui().cmdOpenPort->click(); // Open says the same
    ASSERT_EQ(messages.shown.size(), 2);
    EXPECT_EQ(messages.shown[1].text, messages.shown[0].text);
}

TEST_F(WindowFixture, NoPortsShowsWarningAndKeepsSavedRate)
{
    lib.presentPorts.clear();
    // Position 7 is 38400, and the rate is restored even when no port is found.
    settings.values["tmx27k/Config/Baudrate"] = "7";
    load();
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, "Serial port not found!");
    EXPECT_EQ(messages.shown[0].title, "warn");
    EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::Information);
    EXPECT_EQ(ui().ComboPort->count(), 0);
    EXPECT_EQ(ui().Combt->currentText(), "38400");
    ui().cmdOpenPort->click(); // nothing to open, nothing saved; the message again says why
    // With an empty list there is no current entry, and it must not become an open of port 0 or a
    // saved port position.
    EXPECT_FALSE(lib.calls.contains("sio_open(0)"));
    EXPECT_FALSE(settings.values.contains("tmx27k/Config/ComPort"));
    ASSERT_EQ(messages.shown.size(), 2);
    EXPECT_EQ(messages.shown[1].text, "Serial port not found!");
    EXPECT_EQ(messages.shown[1].title, "warn");
}

TEST_F(WindowFixture, TheSavedPortIsRestoredByNameWhenListedAndByPositionOtherwise)
{
    lib.presentPorts = {1, 3, 12};
    const struct
    {
        const char *name, *position, *selected;
    } cases[] = {{"COM12", "0", "COM12"}, // the name wins over a position that moved
                 {"COM5", "1", "COM3"},   // not listed: the position
                 {"", "1", "COM3"}};      // a file from before names were saved
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings.values["tmx27k/Config/ComPortName"] = c.name;
        settings.values["tmx27k/Config/ComPort"] = c.position;
        load();
        EXPECT_EQ(ui().ComboPort->currentText(), c.selected);
        window.reset();
    }
    load();
    ui().ComboPort->setCurrentIndex(1);
    ui().cmdOpenPort->click();
    // Opening saves both the name and the position of the chosen entry.
    EXPECT_EQ(settings.values["tmx27k/Config/ComPortName"], "COM3");
    EXPECT_EQ(settings.values["tmx27k/Config/ComPort"], "1");
}

TEST_F(WindowFixture, SavedValuesOutsideTheListsOrNotNumbersAreIgnored)
{
    const struct
    {
        const char *comPort, *baudrate;
        const char *port, *rate;
    } cases[] = {{"1", "11", "COM3", "115200"}, // in range
                 {"5", "3", "", "2400"},        // more ports saved than present: no selection
                 {"abc", "12", "COM1", "300"},
                 {"1.5", "-1", "COM1", "300"},
                 {"", "99999999999", "COM1", "300"},
                 {"-1", "1e1", "", "300"}};
    for (const auto &c : cases) {
        settings.values["tmx27k/Config/ComPort"] = c.comPort;
        settings.values["tmx27k/Config/Baudrate"] = c.baudrate;
        load();
        EXPECT_EQ(ui().ComboPort->currentText(), c.port) << c.comPort;
        EXPECT_EQ(ui().Combt->currentText(), c.rate) << c.baudrate;
        window.reset();
    }
}

TEST_F(WindowFixture, ASettingsApplicationOfItsOwnPerProgramName)
{
    settings.values["tmx27k/Config/Baudrate"] = "5";
    frmMain::Services s;
    s.library = &lib;
    s.ticks = &ticks;
    s.messages = &messages;
    s.settings = &settings;
    // The settings keys start with the application name, so the rate saved under tmx27k is not
    // read and the default 300 stays.
    s.applicationName = "renamed";
    frmMain renamed(s);
    EXPECT_EQ(renamed.controls()->Combt->currentText(), "300");
}
