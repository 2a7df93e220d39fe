/*
 * Tests sim::FaultInjector directly: each test sends console-style commands through command(),
 * calls shape() on a fixed reply, and checks the timed chunks that come back. joined() flattens
 * the chunks into one frame, so content checks do not depend on how the reply was split. The chunk
 * times carry the turnaround, the added delay, the split gaps and the byte pacing. "crc every N"
 * counts the replies shaped so far, so the order of shape() calls within a test matters.
 */
#include "support/Frames.h"

#include "rtu/Rtu.h"
#include "sim/FaultInjector.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using sim::Chunk;
using sim::FaultInjector;
using sim::ReplyTiming;
using sim::Shaped;

namespace {

// A complete reply whose CRC is valid; the first test expects it to come out unchanged when no
// fault is set.
const rtu::Frame kReply = asFrame(frame("01 03 02 00 FD"));

// Joins the chunk bytes in order and drops their times. A reply split into three pieces therefore
// compares equal to the unsplit frame.
rtu::Frame joined(const Shaped &shaped)
{
    rtu::Frame all;
    for (const Chunk &c : shaped.chunks)
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

// Splits the line into words the way the console does and returns only the ok flag. The optional
// text that command() returns is discarded here.
bool command(FaultInjector &faults, const char *line)
{
    bool ok = false;
    faults.command(sim::splitWords(line), ok);
    return ok;
}

bool crcGood(const rtu::Frame &bytes)
{
    return rtu::crcOk(bytes);
}

// The first `count` bytes.
rtu::Frame head(const rtu::Frame &bytes, std::size_t count)
{
    // The caller must keep count at or below bytes.size(), because nothing here checks the range.
    return rtu::Frame(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

} // namespace

TEST(FaultInjector, WithoutFaultsTheReplyGoesOutWholeAfterTheTurnaround)
{
    FaultInjector faults(1);
    // ReplyTiming holds the turnaround and the time per byte. A byte time of 0us means no pacing,
    // so the single chunk is stamped at the 3 ms turnaround.
    const Shaped shaped = faults.shape(kReply, ReplyTiming{3ms, 0us});
    ASSERT_EQ(shaped.chunks.size(), 1u);
    EXPECT_EQ(shaped.chunks[0].at, 3ms);
    EXPECT_EQ(shaped.chunks[0].bytes, kReply);
    EXPECT_TRUE(shaped.faults.empty());
    // An empty reply means the module stays silent, and shaping must not turn that silence into an
    // empty chunk.
    EXPECT_TRUE(faults.shape(rtu::Frame(), ReplyTiming{}).chunks.empty()) << "silence stays";
}

TEST(FaultInjector, BadCrcOnEveryOrEveryNthReply)
{
    FaultInjector faults(1);
    ASSERT_TRUE(command(faults, "crc every 3"));
    std::vector<bool> good;
    for (int i = 0; i < 6; ++i) {
        const rtu::Frame out = joined(faults.shape(kReply, ReplyTiming{}));
        EXPECT_EQ(head(out, kReply.size() - 2), head(kReply, kReply.size() - 2));
        good.push_back(crcGood(out));
    }
    EXPECT_EQ(good, (std::vector<bool>{true, true, false, true, true, false}));

    ASSERT_TRUE(command(faults, "crc on"));
    EXPECT_FALSE(crcGood(joined(faults.shape(kReply, ReplyTiming{}))));
    ASSERT_TRUE(command(faults, "clear"));
    EXPECT_EQ(joined(faults.shape(kReply, ReplyTiming{})), kReply);
}

TEST(FaultInjector, SplitDelayAndPacingLayOutTheReplyInTime)
{
    FaultInjector faults(1);
    ASSERT_TRUE(command(faults, "split 3 10"));
    ASSERT_TRUE(command(faults, "delay 100"));
    // Three pieces 10 ms apart, each pushed back by the 100 ms delay on top of the 2 ms
    // turnaround: 102, 112 and 122 ms.
    const Shaped plain = faults.shape(kReply, ReplyTiming{2ms, 0us});
    ASSERT_EQ(plain.chunks.size(), 3u);
    EXPECT_EQ(joined(plain), kReply);
    EXPECT_EQ(plain.chunks[0].at, 102ms);
    EXPECT_EQ(plain.chunks[1].at, 112ms);
    EXPECT_EQ(plain.chunks[2].at, 122ms);

    // Paced: each piece takes its bytes' time on the line before the gap starts.
    const std::chrono::microseconds byte = 1145us;
    const Shaped paced = faults.shape(kReply, ReplyTiming{2ms, byte});
    ASSERT_EQ(paced.chunks.size(), 3u);
    EXPECT_EQ(paced.chunks[0].byteTime, byte);
    // With pacing, the gap before the second piece starts only after the first piece's bytes have
    // taken byte × size on the line.
    EXPECT_EQ(paced.chunks[1].at,
              102ms + byte * static_cast<long long>(paced.chunks[0].bytes.size()) + 10ms);

    // More pieces than bytes: one byte a piece.
    ASSERT_TRUE(command(faults, "split 50 0"));
    // Asking for 50 pieces from a 7-byte reply gives 7 chunks, because a piece is never smaller
    // than one byte.
    EXPECT_EQ(faults.shape(kReply, ReplyTiming{}).chunks.size(), kReply.size());
}

TEST(FaultInjector, MuteGarbageExceptionAndCorruption)
{
    FaultInjector faults(7);
    ASSERT_TRUE(command(faults, "mute on"));
    EXPECT_TRUE(faults.shape(kReply, ReplyTiming{}).chunks.empty());
    ASSERT_TRUE(command(faults, "mute off"));

    // The garbage bytes go in front of the reply, which is why the reply is compared from offset
    // 4.
    ASSERT_TRUE(command(faults, "garbage 4"));
    const rtu::Frame withGarbage = joined(faults.shape(kReply, ReplyTiming{}));
    ASSERT_EQ(withGarbage.size(), kReply.size() + 4);
    EXPECT_TRUE(std::equal(kReply.begin(), kReply.end(), withGarbage.begin() + 4));
    ASSERT_TRUE(command(faults, "garbage 0"));

    ASSERT_TRUE(command(faults, "exception 4"));
    // The reply is replaced by a Modbus exception: the same station, the function code with 0x80
    // set (0x03 becomes 0x83), and the requested code 4.
    EXPECT_EQ(joined(faults.shape(kReply, ReplyTiming{})), asFrame(frame("01 83 04")));
    ASSERT_TRUE(command(faults, "exception off"));

    // At rate 1 every reply is corrupted. Twenty rounds check that each one differs from the
    // original by exactly one bit and keeps its length, whichever bit is chosen.
    ASSERT_TRUE(command(faults, "corrupt-rate 1"));
    for (int i = 0; i < 20; ++i) {
        const rtu::Frame out = joined(faults.shape(kReply, ReplyTiming{}));
        ASSERT_EQ(out.size(), kReply.size());
        int flipped = 0;
        for (std::size_t b = 0; b < out.size(); ++b)
            flipped += __builtin_popcount(static_cast<unsigned>(out[b] ^ kReply[b]));
        EXPECT_EQ(flipped, 1);
    }
}

TEST(FaultInjector, FloodIsSentOnce)
{
    FaultInjector faults(1);
    ASSERT_TRUE(command(faults, "flood 300"));
    EXPECT_TRUE(faults.floodPending());
    // takeFlood() hands over the queued bytes and clears the pending state, so the flood goes out
    // once.
    EXPECT_EQ(faults.takeFlood().size(), 300u);
    EXPECT_FALSE(faults.floodPending());
}

TEST(FaultInjector, CommandsCheckTheirArguments)
{
    struct Case
    {
        const char *line;
        bool ok;
    };
    const Case cases[] = {
        {"crc on", true},
        {"crc every 0", false},
        {"crc maybe", false},
        {"split 2 5", true},
        {"split off", true},
        {"split 0 5", false},
        {"split 2", false},
        {"delay 250", true},
        {"delay -1", false},
        {"mute on", true},
        {"mute 1", false},
        {"garbage 3", true},
        {"exception 2", true},
        {"exception 0", false},
        {"exception 256", false},
        {"flood 10", true},
        {"flood 0", false},
        {"corrupt-rate 0.25", true},
        {"corrupt-rate 1.5", false},
        {"corrupt-rate x", false},
        {"clear now", false},
    };
    for (const Case &c : cases) {
        // Each line gets a fresh injector so that a case cannot depend on the commands before it.
        // A refused line must leave the settings equal to the default FaultSettings.
        FaultInjector faults(1);
        EXPECT_EQ(command(faults, c.line), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_EQ(faults.settings(), sim::FaultSettings{}) << c.line << " changed something";
        }
    }
    FaultInjector faults(1);
    bool ok = true;
    // A "status" line is expected to return an empty optional.
    EXPECT_FALSE(faults.command({"status"}, ok).has_value());
}
