/*
 * Drives the transaction engine end to end on the fake serial library: what a read puts on the
 * wire, how reply bytes that arrive in pieces or behind garbage are put together, which field of a
 * reply each named error stands for, how long silence and broken frames take, and that late or
 * stale bytes never answer a later request. Each test scripts the module through lib.onWrite,
 * which schedules reply bytes on the fake clock relative to the write. The engine's waits move
 * that same clock, so timings are read from clock.nowUs and waitedUs. LineSettings is checked on
 * its own for character timing, parity names and library codes.
 */
#include "EngineFixture.h"
#include "support/Frames.h"

#include "transport/ModbusMaster.h"

#include <gtest/gtest.h>

using namespace transport;

namespace {

class MasterTest : public EngineFixture
{
protected:
    // The module answers each request with the next of these, `delayUs` after the request.
    void answerWith(QList<QList<QByteArray>> replies, qint64 delayUs = 2000, qint64 gapUs = 0)
    {
        // mutable lets takeFirst consume the lambda's own copy: each write takes the next list, an
        // empty list answers nothing, and once all lists are used every later request meets
        // silence.
        lib.onWrite = [this, replies, delayUs, gapUs](int, const QByteArray &) mutable {
            if (replies.isEmpty())
                return;
            // Chunks arrive at delayUs, delayUs + gapUs and so on; with 2000 and 5000 that is 2, 7
            // and 12 ms after the write.
            qint64 at = delayUs;
            for (const QByteArray &chunk : replies.takeFirst()) {
                clock.deliverIn(at, chunk);
                at += gapUs;
            }
        };
    }
};

} // namespace

TEST_F(MasterTest, ReadsOneRegisterAndStopsAtTheExpectedLength)
{
    answerWith({{frame("01 03 02 00 FD")}});
    const Reply r = master.readRegister(1, 0);
    EXPECT_EQ(r.error, Error::None);
    EXPECT_EQ(r.value(), 253);
    // Station 01, function 03, address 0, count 1, followed by its CRC.
    EXPECT_EQ(lib.written.value(0), frame("01 03 00 00 00 01"));
    // Length-aware: done long before any time-out could have run out.
    EXPECT_LT(clock.waitedUs, 100'000);
}

TEST_F(MasterTest, AssemblesSplitRepliesAndSkipsGarbageInFront)
{
    const QByteArray reply = frame("01 03 02 01 2C");
    // First the reply in pieces of 2, 2 and 3 bytes, then four garbage bytes ahead of the reply
    // split 3 and 4; both reads must give 300, which is 0x012C.
    answerWith({{reply.left(2), reply.mid(2, 2), reply.mid(4)},
                {hex("FF 03 7E 01"), reply.left(3), reply.mid(3)}},
               2000, 5000);
    for (int i = 0; i < 2; ++i) {
        const Reply r = master.readRegister(1, 0);
        EXPECT_EQ(r.error, Error::None) << i << " " << errorName(r.error);
        EXPECT_EQ(r.value(), 300);
        EXPECT_EQ(r.frame, asFrame(reply));
    }
}

TEST_F(MasterTest, ChecksEveryFieldOfTheReply)
{
    struct Case
    {
        const char *name;
        QByteArray request; // without CRC
        QByteArray reply;
        Error expected;
        // The expected exception code, 0 where the reply is not an exception.
        quint8 exception;
    };
    const Case cases[] = {
        {"station 0 is answered by any", hex("00 03 00 00 00 01"), frame("07 03 02 00 01"),
         Error::None, 0},
        {"other station", hex("01 03 00 00 00 01"), frame("02 03 02 00 01"), Error::WrongStation,
         0},
        {"other function", hex("01 03 00 00 00 01"), frame("01 04 02 00 01"), Error::WrongFunction,
         0},
        {"byte count", hex("01 03 00 00 00 01"), frame("01 03 04 00 01 00 02"), Error::WrongLength,
         0},
        {"exception by name", hex("01 03 00 99 00 01"), frame("01 83 02"), Error::Exception, 2},
        {"write echo", hex("01 06 00 04 00 05"), frame("01 06 00 04 00 05"), Error::None, 0},
        {"write echo differs", hex("01 06 00 04 00 05"), frame("01 06 00 04 00 06"),
         Error::EchoMismatch, 0},
        {"write refused", hex("01 06 01 09 AA 55"), frame("01 86 04"), Error::Exception, 4},
    };
    for (const Case &c : cases) {
        answerWith({{c.reply}});
        const Reply r = master.transact(asFrame(c.request));
        EXPECT_EQ(r.error, c.expected) << c.name << ": " << errorName(r.error);
        EXPECT_EQ(r.exceptionCode, c.exception) << c.name;
    }
    EXPECT_EQ(exceptionName(2), "illegal-data-address");
    // A code with no name falls back to its hex digits.
    EXPECT_EQ(exceptionName(0x0C), "exception-0C");
    EXPECT_EQ(exceptionText(0x0C), "exception exception-0C (0c)");
}

TEST_F(MasterTest, BadCrcAndSilenceEndInNamedErrorsAfterTheirTimeOuts)
{
    // A 100 ms first-byte time-out, and each of the three reads below is a single request.
    master.setTiming({100, 30, 0});
    QByteArray bad = frame("01 03 02 00 FD");
    // Flips the low bit of byte 6, the last CRC byte, so the data stays intact and only the check
    // fails.
    bad[6] = static_cast<char>(bad[6] ^ 0x01);
    // One reply per read: a bad CRC, silence, and the first four of seven bytes.
    answerWith({{bad}, {}, {frame("01 03 02 00 FD").left(4)}});

    Reply r = master.readRegister(1, 0);
    EXPECT_EQ(r.error, Error::BadCrc);

    const qint64 before = clock.nowUs();
    r = master.readRegister(1, 0);
    EXPECT_EQ(r.error, Error::NoReply);
    // The wait covers the request's wire time and the first-byte time-out, not much more.
    EXPECT_GE(clock.nowUs() - before, 100'000);
    // Under 200 ms: the wait ends soon after the time-out runs out.
    EXPECT_LT(clock.nowUs() - before, 200'000);

    r = master.readRegister(1, 0);
    // Bytes did come, so this is not NoReply, but the frame never completed.
    EXPECT_EQ(r.error, Error::Incomplete);
    EXPECT_EQ(master.stats().requests, 3);
    EXPECT_EQ(master.stats().crcErrors, 1);
    // The silence and the truncated reply both count as time-outs; the CRC failure is counted on
    // its own.
    EXPECT_EQ(master.stats().timeouts, 2);
}

TEST_F(MasterTest, LateReplyIsNeverTakenForTheNextRequest)
{
    master.setTiming({50, 0, 0});
    // First request: the module answers after 80 ms, when the master has given up already, and
    // that late reply comes while the second request is being prepared.
    int requests = 0;
    lib.onWrite = [&](int, const QByteArray &) {
        ++requests;
        // The first answer comes 30 ms after the 50 ms time-out has already ended that
        // transaction.
        clock.deliverIn(requests == 1 ? 80'000 : 2'000,
                        frame(requests == 1 ? "01 03 02 00 11" : "01 03 02 00 22"));
    };
    EXPECT_EQ(master.readRegister(1, 0).error, Error::NoReply);
    const Reply second = master.readRegister(1, 0);
    EXPECT_EQ(second.error, Error::None);
    EXPECT_EQ(second.value(), 0x22);

    // Stale bytes already waiting before a request are dropped too.
    lib.readQueue.append(frame("01 03 02 00 33"));
    // The frame queued just above is already waiting when this request goes out, so reading 0x44
    // shows that it was dropped.
    answerWith({{frame("01 03 02 00 44")}});
    EXPECT_EQ(master.readRegister(1, 0).value(), 0x44);
}

TEST_F(MasterTest, ASilentStationDelaysTheNextStationByOneTimeOutNotTwo)
{
    master.setTiming({200, 0, 0});
    QList<qint64> writes;
    lib.onWrite = [&](int, const QByteArray &request) {
        writes << clock.nowUs();
        // Station 1 stays silent; only station 2 answers.
        if (request.at(0) == 2)
            clock.deliverIn(2'000, frame("02 03 02 00 22"));
    };
    EXPECT_EQ(master.readRegister(1, 0).error, Error::NoReply);
    const Reply second = master.readRegister(2, 0);
    EXPECT_EQ(second.value(), 0x22);
    ASSERT_EQ(writes.size(), 2);
    // The silence of the time-out already counts as the quiet the line needs.
    EXPECT_GE(writes[1] - writes[0], 200'000);
    // Under 300 ms: the 200 ms of silence is not followed by a second full wait.
    EXPECT_LT(writes[1] - writes[0], 300'000);
}

TEST_F(MasterTest, RetriesTransientFailuresButNotExceptions)
{
    master.setTiming({50, 0, 2});
    // The first request goes unanswered and the retry gets the reply, so two attempts.
    answerWith({{}, {frame("01 03 02 00 05")}});
    Reply r = master.readRegister(1, 0);
    EXPECT_EQ(r.error, Error::None);
    EXPECT_EQ(r.attempts, 2);

    // An exception is an answer, so no retry follows and the second reply is never asked for.
    answerWith({{frame("01 83 02")}, {frame("01 03 02 00 05")}});
    r = master.readRegister(1, 0);
    EXPECT_EQ(r.error, Error::Exception);
    EXPECT_EQ(r.attempts, 1);
}

TEST_F(MasterTest, KeepsTheGapBetweenFrames)
{
    // At 9600 8N1 3.5 characters take about 3.65 ms.
    answerWith({{frame("01 03 02 00 01")}, {frame("01 03 02 00 02")}});
    master.readRegister(1, 0);
    // The first read returns once its reply is complete, so this marks the end of that reply.
    const qint64 replyEnd = clock.nowUs();
    std::optional<qint64> secondWrite;
    lib.onWrite = [&](int, const QByteArray &) { secondWrite = clock.nowUs(); };
    master.readRegister(1, 0);
    ASSERT_TRUE(secondWrite);
    EXPECT_GE(*secondWrite - replyEnd, LineSettings{}.t35().count());
}

TEST_F(MasterTest, PortErrorsAreNamed)
{
    ModbusMaster other(lib, clock);
    EXPECT_EQ(other.open(7, LineSettings{}), Error::PortMissing);
    // Frees port 1 for `other`.
    master.close();
    // 43000 has no library baud code, as the last LineSettings test shows, so the open is refused
    // and the port stays closed.
    EXPECT_EQ(other.open(1, LineSettings{43000, Parity::None, 1}), Error::BadSetting);
    EXPECT_FALSE(other.isOpen());
    ASSERT_EQ(other.open(1, LineSettings{}), Error::None);
    lib.readError = SIO_IOERROR;
    EXPECT_EQ(other.readRegister(1, 0).error, Error::PortFailed);
}

TEST(LineSettingsTest, FrameTiming)
{
    const LineSettings l9600{};
    EXPECT_EQ(l9600.bitsPerChar(), 10);
    // 3.5 characters of 10 bits at 9600 baud is 35 / 9600 s, about 3645.8 µs, rounded to 3646.
    EXPECT_EQ(l9600.t35().count(), 3646);
    // 3.5 × 11 bits at 115200 baud would be about 334 µs; 1750 shows a fixed floor at high rates.
    EXPECT_EQ((LineSettings{115200, Parity::Even, 1}).t35().count(), 1750);
    // 15 characters of 11 bits (start, 8 data, parity, stop) at 9600 baud: 165 / 9600 s is 17187.5
    // µs, rounded up.
    EXPECT_EQ((LineSettings{9600, Parity::Odd, 1}).wireTime(15).count(), 17188);
    EXPECT_EQ((LineSettings{19200, Parity::Even, 2}).describe(), "19200 8E2");
}

TEST(LineSettingsTest, ParityNamesAndLibraryCodes)
{
    const struct
    {
        const char *text;
        std::optional<Parity> parity;
        int modeBits; // at 8 data bits, 1 stop bit
    } cases[] = {
        {"none", Parity::None, BIT_8 | P_NONE},
        {"ODD", Parity::Odd, BIT_8 | P_ODD},
        {"Even", Parity::Even, BIT_8 | P_EVEN},
        {"mark", Parity::Mark, BIT_8 | P_MRK},
        {"space", Parity::Space, BIT_8 | P_SPC},
        {"evens", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    // Matching ignores case but takes whole words only: "evens" and the empty string parse to
    // nothing.
    for (const auto &c : cases) {
        EXPECT_EQ(parseParity(c.text), c.parity) << c.text;
        if (!c.parity)
            continue;
        EXPECT_EQ(parseParity(parityName(*c.parity)), c.parity) << c.text;
        EXPECT_EQ((LineSettings{9600, *c.parity, 1}).modeBits(), c.modeBits) << c.text;
    }
    // 7 data bits and 2 stop bits, with no parity.
    EXPECT_EQ((LineSettings{9600, Parity::None, 2, 7}).modeBits(), BIT_7 | STOP_2);
    EXPECT_EQ((LineSettings{9600, Parity::None, 2, 7}).describe(), "9600 7N2");
    EXPECT_EQ(LineSettings{9600}.baudCode(), 12);
    EXPECT_EQ(LineSettings{921600}.baudCode(), 19);
    EXPECT_EQ(LineSettings{43000}.baudCode(), -1); // the module offers it, no serial port does
}
