#include "WindowFixture.h"

#include "codec/CodecQt.h"
#include "ui/IndicatorShape.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

QByteArray hex(const QString &text)
{
    return codec::GetByteArrForHexString(text, " ");
}

QByteArray frame(const QString &text)
{
    return codec::withCrc(hex(text));
}

} // namespace

// ------------------------------------------------------------------------------------------
// Every command button: what it sends, the code it waits for and the field it clears.

struct CommandCase
{
    const char *button;
    const char *field; // field given a value first (empty: none)
    const char *value; // text, or list position as text
    const char *request;
    qint32 pendingCmd;
    const char *cleared;
};

class Commands : public WindowFixture, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(Commands, ButtonSendsItsFrame)
{
    const CommandCase &c = GetParam();
    openPort();
    ui().Slaveaddr->setText("1");
    if (*c.field) {
        QWidget *w = window->findChild<QWidget *>(c.field);
        if (auto *text = qobject_cast<QLineEdit *>(w))
            text->setText(c.value);
        else if (auto *list = qobject_cast<QComboBox *>(w))
            list->setCurrentIndex(QString(c.value).toInt());
    }
    if (*c.cleared) {
        if (auto *text = window->findChild<QLineEdit *>(c.cleared))
            text->setText("old");
        if (auto *list = window->findChild<QComboBox *>(c.cleared))
            list->setCurrentIndex(1);
    }
    window->PendingCmd = 12345;
    window->findChild<QPushButton *>(c.button)->click();

    ASSERT_EQ(lib.written.size(), 1) << c.button;
    EXPECT_EQ(lib.written[0], frame(c.request)) << c.button;
    EXPECT_EQ(window->PendingCmd, c.pendingCmd) << c.button;
    if (*c.cleared) {
        QWidget *w = window->findChild<QWidget *>(c.cleared);
        if (auto *text = qobject_cast<QLineEdit *>(w)) {
            EXPECT_EQ(text->text(), " ");
        } else if (auto *list = qobject_cast<QComboBox *>(w)) {
            EXPECT_EQ(list->currentIndex(), -1);
        } else if (auto *shape = qobject_cast<IndicatorShape *>(w)) {
            EXPECT_EQ(shape->fillColor(), window->palette().color(QPalette::Button));
        }
    }
    EXPECT_TRUE(messages.shown.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    AllButtons, Commands,
    ::testing::Values(
        CommandCase{"Command8", "", "", "01 03 00 00 00 01", 2, "CH1"},
        CommandCase{"Command20", "", "", "01 03 00 01 00 01", 9, "fhGPRSaddr"},
        CommandCase{"Command21", "fhGPRSaddr", "31", "01 06 00 01 00 1F", 0, ""},
        CommandCase{"Command12", "", "", "01 03 00 02 00 01", 32, "zhsj"},
        CommandCase{"Command16", "zhsj", "300", "01 06 00 02 01 2C", 0, ""},
        CommandCase{"Command7", "", "", "01 03 00 03 00 01", 10, "bt"},
        CommandCase{"Command6", "bt", "5", "01 06 00 03 00 05", 0, ""},
        CommandCase{"Command2", "", "", "01 03 00 04 00 01", 31, "just1"},
        CommandCase{"Command3", "just1", "-1.5", "01 06 00 04 FF F1", 0, ""},
        CommandCase{"Command11", "", "", "01 03 00 07 00 01", 34, "LEDMS"},
        CommandCase{"Command10", "LEDMS", "2", "01 06 00 07 00 02", 0, ""},
        CommandCase{"Command65", "", "", "01 03 00 08 00 01", 50, "usart_stop"},
        CommandCase{"Command64", "usart_stop", "1", "01 06 00 08 00 01", 0, ""},
        CommandCase{"Command55", "", "", "01 03 00 09 00 01", 51, "usart_PS"},
        CommandCase{"Command60", "usart_PS", "2", "01 06 00 09 00 02", 0, ""},
        CommandCase{"Command26", "", "", "01 03 00 0F 00 01", 37, "SNEDTIME"},
        CommandCase{"Command27", "SNEDTIME", "60", "01 06 00 0F 00 3C", 0, ""},
        CommandCase{"Command29", "", "", "01 03 00 21 00 01", 8, "random_ID"},
        CommandCase{"Command38", "", "", "01 06 00 25 55 AA", 0, ""},
        CommandCase{"Command61", "", "", "01 06 01 09 AA 55", 7, ""},
        CommandCase{"Command13", "", "", "01 06 00 06 00 01", 0, ""},
        CommandCase{"Command14", "", "", "01 06 00 06 00 00", 0, ""},
        CommandCase{"Command15", "", "", "01 03 00 06 00 01", 33, "LEDEN"},
        CommandCase{"Command32", "", "", "01 06 00 0E 00 01", 0, ""},
        CommandCase{"Command31", "", "", "01 06 00 0E 00 00", 0, ""},
        CommandCase{"Command30", "", "", "01 03 00 0E 00 01", 35, "autosenden"},
        CommandCase{"Command28", "", "", "01 03 00 10 00 01", 36, "protocol"},
        CommandCase{"Command25", "protocol", "1", "01 06 00 10 00 01", 0, ""},
        CommandCase{"Command9", "", "", "01 03 00 11 00 01", 52, "sensor_TYPE"},
        CommandCase{"Command17", "sensor_TYPE", "3", "01 06 00 11 00 03", 0, ""}));

TEST_F(WindowFixture, StationPrefixIsTheAddressInHex)
{
    openPort();
    const struct
    {
        const char *address, *prefix;
    } cases[] = {{"0", "00"}, {"1", "01"}, {"31", "1F"}, {"247", "F7"}, {"2.5", "02"}};
    for (const auto &c : cases) {
        ui().Slaveaddr->setText(c.address);
        ui().Command8->click();
        EXPECT_EQ(lib.written.last(), frame(QString(c.prefix) + " 03 00 00 00 01")) << c.address;
    }
}

// ------------------------------------------------------------------------------------------
// Decoding replies into the fields.

struct ReplyCase
{
    const char *button;
    const char *valueBytes; // bytes 3 and 4 of the reply
    const char *field;
    const char *shown; // text, list text, or "#rrggbb" for shapes
};

class Replies : public WindowFixture, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(Replies, ReplyFillsTheField)
{
    const ReplyCase &c = GetParam();
    openPort();
    window->findChild<QPushButton *>(c.button)->click();
    deliver(frame(QString("01 03 02 ") + c.valueBytes));
    QWidget *w = window->findChild<QWidget *>(c.field);
    if (auto *text = qobject_cast<QLineEdit *>(w)) {
        EXPECT_EQ(text->text(), c.shown);
    } else if (auto *list = qobject_cast<QComboBox *>(w)) {
        EXPECT_EQ(list->currentText(), c.shown);
    } else if (auto *shape = qobject_cast<IndicatorShape *>(w)) {
        EXPECT_EQ(shape->fillColor().name(), c.shown);
    }
    EXPECT_TRUE(window->monitorText().endsWith("receive: \r\n" +
                                               codec::GetHEXString(frame(QString("01 03 02 ") +
                                                                         c.valueBytes)) +
                                               "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    AllDecoders, Replies,
    ::testing::Values(ReplyCase{"Command8", "00 FD", "CH1", "25.3"},
                      ReplyCase{"Command8", "F8 00", "CH1", "Err"},
                      ReplyCase{"Command8", "FF FB", "CH1", "-0.5"},
                      ReplyCase{"Command8", "00 FA", "CH1", "25"},
                      ReplyCase{"Command2", "F8 00", "just1", "-204.8"},
                      ReplyCase{"Command29", "01 02", "random_ID", "258"},
                      ReplyCase{"Command20", "01 2C", "fhGPRSaddr", "300"},
                      ReplyCase{"Command12", "01 2C", "zhsj", "44"},
                      ReplyCase{"Command26", "00 3C", "SNEDTIME", "60"},
                      ReplyCase{"Command7", "00 08", "bt", "9600"},
                      ReplyCase{"Command7", "00 0C", "bt", ""},
                      ReplyCase{"Command7", "00 00", "bt", "Not Supported"},
                      ReplyCase{"Command11", "00 01", "LEDMS", "mode1"},
                      ReplyCase{"Command65", "00 01", "usart_stop", "2.0"},
                      ReplyCase{"Command55", "00 02", "usart_PS", "EVEN"},
                      ReplyCase{"Command28", "00 01", "protocol", "协议2"},
                      ReplyCase{"Command9", "00 03", "sensor_TYPE", "SHT40"},
                      ReplyCase{"Command15", "00 01", "LEDEN", "#ff0000"},
                      ReplyCase{"Command30", "00 00", "autosenden", "#000000"}));

// ------------------------------------------------------------------------------------------
// The command channel.

TEST_F(WindowFixture, MonitorShowsSentAndReceivedFrames)
{
    openPort();
    ui().Slaveaddr->setText("1");
    ui().Command8->click();
    EXPECT_EQ(window->monitorText(), "This software does not support 43000 baud rate\r\n"
                                     "sending: \r\n01 03 00 00 00 01 84 0A\r\n");
    deliver(frame("01 03 02 00 FD"));
    EXPECT_TRUE(window->monitorText().endsWith("receive: \r\n01 03 02 00 FD 79 C5\r\n"));
    EXPECT_EQ(ui().CH1->text(), "25.3");
}

TEST_F(WindowFixture, BadCrcShortAndOneByteRepliesAreDroppedSilently)
{
    openPort();
    for (const QByteArray &reply : {hex("01 03 02 00 FD 79 C6"), hex("01"), hex("01 03")}) {
        ui().Command8->click();
        const QString before = window->monitorText();
        deliver(reply);
        EXPECT_EQ(ui().CH1->text(), " ");
        EXPECT_EQ(window->monitorText(), before);
    }
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(WindowFixture, ReplyInTwoPiecesIsProcessedOnceAsOneFrame)
{
    openPort();
    ui().Command8->click();
    const QByteArray reply = frame("01 03 02 00 FD");
    lib.readQueue.append(reply.left(3));
    window->comm()->poll();
    ticks.now += 200;
    window->comm()->poll(); // first OnComm starts the reply timer
    lib.readQueue.append(reply.mid(3));
    window->comm()->poll();
    ticks.now += 200;
    window->comm()->poll(); // second OnComm restarts it
    QMetaObject::invokeMethod(window->Timer1, "timeout");
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(ui().CH1->text(), "25.3");
    EXPECT_EQ(window->monitorText().count("receive: "), 1);
}

TEST_F(WindowFixture, ALaterFrameIsDecodedWithTheSameCode)
{
    openPort();
    ui().Command8->click();
    deliver(frame("01 03 02 00 FD"));
    deliver(frame("01 03 02 00 64"));
    EXPECT_EQ(ui().CH1->text(), "10");
    EXPECT_EQ(window->monitorText().count("receive: "), 2);
}

TEST_F(WindowFixture, DuringAutoDetectTheChannelStaysOut)
{
    openPort();
    window->PendingCmd = -1;
    lib.readQueue.append(frame("01 03 02 00 FD"));
    window->comm()->poll();
    ticks.now += 200;
    window->comm()->poll();
    EXPECT_FALSE(window->Timer1->isActive());
    window->Timer1->start();
    QMetaObject::invokeMethod(window->Timer1, "timeout");
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->comm()->DataLen(), 7); // nothing taken
}

TEST_F(WindowFixture, ClearLeavesABlankAndTheNextEntryFollowsIt)
{
    openPort();
    ui().Command23->click();
    ui().Command8->click();
    EXPECT_TRUE(window->monitorText().startsWith(" sending: \r\n00 03"));
}

TEST_F(WindowFixture, SendingWithThePortClosedShowsAMessageAndLogsNothing)
{
    load();
    const QString before = window->monitorText();
    ui().Command8->click();
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, "Serial port not open!");
    EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::Information);
    EXPECT_EQ(window->monitorText(), before);
    EXPECT_EQ(window->PendingCmd, 2);
    EXPECT_EQ(ui().CH1->text(), " ");
}

TEST_F(WindowFixture, ResetConfirmedOnlyByTheEchoOfTheGuard)
{
    openPort();
    ui().Command61->click();
    deliver(frame("00 86 03")); // exception reply
    EXPECT_TRUE(messages.shown.isEmpty());
    EXPECT_TRUE(window->monitorText().endsWith("receive: \r\n" +
                                               codec::GetHEXString(frame("00 86 03")) +
                                               "\r\nexception 03: illegal data value\r\n"));
    deliver(frame("00 06 01 09 AA 55"));
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text, "Reset successful");
    EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::None);
}

TEST_F(WindowFixture, WriteWithNoListSelectionAsksToChooseAndSendsNothing)
{
    openPort();
    window->PendingCmd = 2;
    for (const char *button : {"Command64", "Command6", "Command10", "Command25"}) {
        messages.shown.clear();
        window->findChild<QPushButton *>(button)->click();
        ASSERT_EQ(messages.shown.size(), 1) << button;
        EXPECT_EQ(messages.shown[0].text, "Please choose first\r\n");
        EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::None);
    }
    // Typed text in an editable list is no selection either.
    ui().LEDMS->setCurrentIndex(1);
    ui().LEDMS->setEditText("mode9");
    messages.shown.clear();
    ui().Command10->click();
    EXPECT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(lib.written.isEmpty());
    EXPECT_EQ(window->PendingCmd, 2);
}

TEST_F(WindowFixture, BaudListNeverShows43000)
{
    load();
    ui().bt->setCurrentIndex(8);
    EXPECT_EQ(ui().bt->currentText(), "9600");
}

TEST_F(WindowFixture, OffsetResetButtonSetsZeroAndSendsNothing)
{
    openPort();
    ui().just1->setText("3.5");
    ui().Command24->click();
    EXPECT_EQ(ui().just1->text(), "0");
    EXPECT_TRUE(lib.written.isEmpty());
}

TEST_F(WindowFixture, BadFieldValuesAreRefusedWithTheFieldAndRange)
{
    openPort();
    const struct
    {
        const char *field, *button, *value, *caption, *range;
    } cases[] = {{"zhsj", "Command16", "40000", "Update time", "-32768 to 32767"},
                 {"SNEDTIME", "Command27", "abc", "AUTO Send time", "-32768 to 32767"},
                 {"just1", "Command3", "3276.8", "Offset Value Setting", "-3276.8 to 3276.7"},
                 {"fhGPRSaddr", "Command21", "1e10", "Device address SET", "1 to 247"},
                 {"Slaveaddr", "Command8", "", "ADDR", "0 to 247"}};
    for (const auto &c : cases) {
        ui().Slaveaddr->setText("1");
        window->findChild<QLineEdit *>(c.field)->setText(c.value);
        ui().CH1->setText("kept");
        window->PendingCmd = 31;
        messages.shown.clear();
        window->findChild<QPushButton *>(c.button)->click();
        ASSERT_EQ(messages.shown.size(), 1) << c.field;
        EXPECT_TRUE(messages.shown[0].text.startsWith(c.caption)) << messages.shown[0].text.toStdString();
        EXPECT_TRUE(messages.shown[0].text.contains(c.range)) << messages.shown[0].text.toStdString();
        EXPECT_TRUE(lib.written.isEmpty()) << c.field;
        EXPECT_EQ(window->PendingCmd, 31);
        EXPECT_EQ(window->findChild<QLineEdit *>(c.field)->text(), c.value);
        EXPECT_EQ(ui().CH1->text(), "kept");
    }
}
