// What the line delivers never makes the window show a wrong value: every single-bit flip of a
// good reply, truncated replies, garbage in front, and a flood larger than the receive buffer are
// dropped without decoding or logging, and the window goes on working.

#include "WindowFixture.h"
#include "support/Frames.h"

#include "codec/CodecQt.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace {

const QByteArray kReply = frame("01 03 02 00 FD"); // 25.3

} // namespace

TEST_F(WindowFixture, NoSingleBitFlipOfATemperatureReplyIsShown)
{
    openPort();
    const QString monitorBefore = window->monitorText();
    for (int bit = 0; bit < kReply.size() * 8; ++bit) {
        QByteArray flipped = kReply;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        ui().Command8->click();
        deliver(flipped);
        EXPECT_EQ(ui().CH1->text(), " ") << "bit " << bit;
    }
    EXPECT_EQ(window->monitorText().count("receive: "), monitorBefore.count("receive: "));
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(WindowFixture, TruncatedAndPrefixedRepliesAreDropped)
{
    openPort();
    for (qsizetype n = 0; n < kReply.size(); ++n) {
        ui().Command8->click();
        if (n == 0) {
            // Nothing arrives: nothing is reported, the field stays cleared.
            window->comm()->poll();
            EXPECT_FALSE(window->Timer1->isActive());
        } else {
            deliver(kReply.left(n));
        }
        EXPECT_EQ(ui().CH1->text(), " ") << n;
    }
    ui().Command8->click();
    deliver(QByteArray("\xFF\x00", 2) + kReply); // garbage in front breaks the CRC of the whole
    EXPECT_EQ(ui().CH1->text(), " ");
    EXPECT_EQ(window->monitorText().count("receive: "), 0);
}

TEST_F(WindowFixture, AFloodBeyondTheBufferIsDroppedAndTheNextReplyShown)
{
    openPort();
    ui().Command8->click();
    QByteArray flood(30000, '\x55');
    lib.readQueue.append(flood);
    for (int i = 0; i < 40; ++i) // 1024 bytes a poll
        window->comm()->poll();
    ticks.now += 200;
    window->comm()->poll();
    QMetaObject::invokeMethod(window->Timer1, "timeout");
    EXPECT_EQ(ui().CH1->text(), " ");
    EXPECT_EQ(window->comm()->DataLen(), 0);

    ui().Command8->click();
    deliver(kReply);
    EXPECT_EQ(ui().CH1->text(), "25.3");
}

// A write that does not go out (adapter pulled between polls) is not logged as sent; the window
// says so once, closes the port and shows the panel closed, so that Open works again.
TEST_F(WindowFixture, AWriteThatFailsIsNotLoggedAndClosesThePortWithOneMessage)
{
    openPort();
    lib.results["sio_write"] = SIO_IOERROR;
    const QString before = window->monitorText();
    ui().Command8->click();
    ui().Command20->click(); // a second click before the report: still one message
    QCoreApplication::processEvents();
    EXPECT_EQ(window->monitorText(), before);
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].text.toStdString(),
              "COM1: the serial port stopped working (input/output error; the adapter may have "
              "been removed). Check the cable and open it again.");
    EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::Warning);
    EXPECT_FALSE(window->comm()->PortOpen());
    EXPECT_TRUE(ui().cmdOpenPort->isEnabled());
    EXPECT_TRUE(ui().ComboPort->isEnabled());
    EXPECT_FALSE(ui().cmdClosePort->isEnabled());
    EXPECT_TRUE(ui().Combt->isEnabled());

    // Polls of the closed port report nothing more.
    lib.readError = SIO_IOERROR;
    for (int i = 0; i < 5; ++i)
        window->comm()->poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.shown.size(), 1);

    // The adapter is back: Open works and the line is live again.
    lib.results.remove("sio_write");
    lib.readError = 0;
    messages.shown.clear();
    ui().cmdOpenPort->click();
    ASSERT_TRUE(window->comm()->PortOpen());
    ui().Command8->click();
    EXPECT_TRUE(window->monitorText().endsWith("sending: \r\n00 03 00 00 00 01 85 DB\r\n"));
    EXPECT_TRUE(messages.shown.isEmpty());
}
