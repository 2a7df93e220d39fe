// Whatever a broken line delivers, the engine never takes it for the value: every single-bit flip
// of a good reply, every truncation, byte counts that disagree with the length, garbage around
// the frame and a flood.

#include "EngineFixture.h"
#include "support/Frames.h"

#include "transport/ModbusMaster.h"

#include <gtest/gtest.h>

using namespace transport;

namespace {

// The request that readRegister(1, 0) sends, as MasterTest's encoding check shows; frame adds two
// CRC bytes, so kReply is seven bytes long.
const QByteArray kRequest = frame("01 03 00 00 00 01");
const QByteArray kReply = frame("01 03 02 00 FD"); // 25.3 degrees

class EngineOnFake : public EngineFixture
{
protected:
    // The module answers the next request with these bytes, 5 ms after it.
    Reply readWith(const QByteArray &answer)
    {
        // Each call replaces the write hook, so a read only ever meets the answer given for it.
        lib.onWrite = [this, answer](int, const QByteArray &) {
            // An empty answer leaves the line silent for that request.
            if (!answer.isEmpty())
                clock.deliverIn(5000, answer);
        };
        return master.readRegister(1, 0);
    }
};

} // namespace

TEST(ReplySearch, NoSingleBitFlipOfAGoodReplyIsAccepted)
{
    int rejected = 0;
    // One case per bit of the seven bytes; bit 13, for example, flips mask 0x20 in byte 1.
    for (int bit = 0; bit < kReply.size() * 8; ++bit) {
        QByteArray flipped = kReply;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        const ReplySearch s = findReply(asFrame(kRequest), asFrame(flipped));
        const bool accepted = s.state == ReplySearch::State::Found && s.error == Error::None;
        EXPECT_FALSE(accepted) << "bit " << bit;
        rejected += accepted ? 0 : 1;
    }
    // 56 is 7 bytes times 8 bits, so every single flip must have been refused.
    EXPECT_EQ(rejected, 56);
}

TEST(ReplySearch, TruncatedRepliesAreNeverComplete)
{
    // Every strict prefix, from the empty buffer up to the reply without its last CRC byte.
    for (qsizetype n = 0; n < kReply.size(); ++n) {
        const ReplySearch s = findReply(asFrame(kRequest), asFrame(kReply.left(n)));
        EXPECT_FALSE(s.state == ReplySearch::State::Found && s.error == Error::None) << n;
    }
    // The whole reply is accepted, so the refusals above come from the truncation and not from a
    // search that refuses everything.
    EXPECT_EQ(findReply(asFrame(kRequest), asFrame(kReply)).error, Error::None);
}

TEST(ReplySearch, ByteCountsThatDisagreeWithTheRequestAreRefused)
{
    // The request asks for one register, so only a count of 2 fits: 04 with four data bytes agrees
    // with itself but not with the request, and 00 and 01 are too short.
    for (const char *text : {"01 03 04 00 FD 00 00", "01 03 00", "01 03 01 FD"}) {
        const ReplySearch s = findReply(asFrame(kRequest), asFrame(frame(text)));
        EXPECT_FALSE(s.state == ReplySearch::State::Found && s.error == Error::None) << text;
    }
}

TEST(ReplySearch, GarbageAroundTheFrame)
{
    // The noise ends in 01 03, the start of this station's reply, so the search must get past a
    // false start in front and must not stop early behind.
    const QByteArray noise = hex("FF 00 13 37 01 03");
    const ReplySearch lead = findReply(asFrame(kRequest), asFrame(noise + kReply));
    ASSERT_EQ(lead.state, ReplySearch::State::Found);
    EXPECT_EQ(lead.error, Error::None);
    EXPECT_EQ(lead.frame, asFrame(kReply));
    const ReplySearch trail = findReply(asFrame(kRequest), asFrame(kReply + noise));
    ASSERT_EQ(trail.state, ReplySearch::State::Found);
    EXPECT_EQ(trail.frame, asFrame(kReply));
}

TEST_F(EngineOnFake, EveryBitFlipEndsInANamedErrorNeverAValue)
{
    for (int bit = 0; bit < kReply.size() * 8; ++bit) {
        QByteArray flipped = kReply;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        const Reply r = readWith(flipped);
        EXPECT_FALSE(r.ok()) << "bit " << bit;
        EXPECT_FALSE(errorName(r.error).empty());
    }
    // and the engine is still in step afterwards
    const Reply good = readWith(kReply);
    // A good reply right after 56 failures shows that nothing left over from them spoils the next
    // transaction; 253 is 0x00FD.
    ASSERT_TRUE(good.ok()) << good.describe();
    EXPECT_EQ(good.value(), 253);
}

TEST_F(EngineOnFake, AFloodIsNotAReplyAndTheNextReadWorks)
{
    QByteArray flood(30000, '\x55');
    const Reply r = readWith(flood);
    EXPECT_FALSE(r.ok());
    const Reply good = readWith(kReply);
    ASSERT_TRUE(good.ok()) << good.describe();
    EXPECT_EQ(good.value(), 253);
}

TEST(MbapFraming, OnlyTheReplyWithTheRequestsTransactionIdCounts)
{
    const auto framing = mbapFraming();
    const rtu::Frame request = asFrame(kRequest);
    // wrap drops the CRC and puts a header in front: transaction id, protocol id 0, and a length
    // of 6 for the unit byte and the five PDU bytes.
    EXPECT_EQ(framing->wrap(request), asFrame(hex("00 01 00 00 00 06 01 03 00 00 00 01")));
    // Each wrap takes the next transaction id, so 2 is now the id find must match; every case
    // below depends on this second call.
    EXPECT_EQ(framing->wrap(request), asFrame(hex("00 02 00 00 00 06 01 03 00 00 00 01")));
    struct Case
    {
        const char *received;
        ReplySearch::State state;
        Error error;
        const char *frame;     // the RTU frame it stands for, when found
        std::size_t stale = 0; // not found: the bytes in front that answer other requests
    };
    const Case cases[] = {
        {"00 02 00 00 00 05 01 03 02 00 FD", ReplySearch::State::Found, Error::None,
         "01 03 02 00 FD"},
        // Another transaction's reply is skipped; the right one after it counts.
        {"00 01 00 00 00 05 01 03 02 01 00", ReplySearch::State::NeedMore, Error::None, "", 11},
        {"00 01 00 00 00 05 01 03 02 01 00 00 02 00 00 00 05 01 03 02 00 FD",
         ReplySearch::State::Found, Error::None, "01 03 02 00 FD"},
        {"00 02 00 00 00 05 01 03 02", ReplySearch::State::NeedMore, Error::None, ""},
        {"00 02 00 00 00 03 01 83 0B", ReplySearch::State::Found, Error::Exception, "01 83 0B"},
        {"00 02 00 00 00 05 02 03 02 00 FD", ReplySearch::State::Found, Error::WrongStation, ""},
        // The header's length and the byte count disagree.
        {"00 02 00 00 00 06 01 03 02 00 FD 00", ReplySearch::State::Found, Error::WrongLength, ""},
        {"00 02 00 07 00 05 01 03 02 00 FD", ReplySearch::State::Garbage, Error::None, ""},
        {"00 02 00 00 01 00 01 03 02 00 FD", ReplySearch::State::Garbage, Error::None, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.received);
        const ReplySearch s = framing->find(request, asFrame(hex(c.received)));
        EXPECT_EQ(s.state, c.state);
        if (c.state != ReplySearch::State::Found) {
            // When nothing is found, end is how many leading bytes can be dropped: 11 for one
            // stale reply, a 6-byte header and 5 bytes.
            EXPECT_EQ(s.end, c.stale);
            continue;
        }
        EXPECT_EQ(s.error, c.error);
        // When found, end covers all of the input, including a stale reply in front of it: 22
        // bytes in the third case.
        EXPECT_EQ(s.end, static_cast<std::size_t>(hex(c.received).size()));
        // An empty frame string leaves the frame unchecked, as in the error cases.
        if (*c.frame) {
            EXPECT_EQ(s.frame, asFrame(frame(c.frame)));
        }
    }
}
