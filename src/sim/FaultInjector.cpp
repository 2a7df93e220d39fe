/*
 * Holds the fault settings typed on the console and applies them to each reply the module
 * produces. The result is the reply as timed chunks, plus the names of the faults for the log.
 * shape applies the faults in a fixed order: mute, exception substitution, random bit flip, CRC
 * damage, garbage prefix, then splitting and timing. Each later fault works on what the earlier
 * ones built. A single seeded mt19937 supplies the garbage, the flood and the corruption, so the
 * same seed and the same calls give the same bytes. command turns the console's fault verbs into
 * settings, and describe reads them back in the same words.
 */
#include "sim/FaultInjector.h"

#include "sim/ModuleModel.h"

#include <cstdio>

#include <algorithm>

namespace sim {

namespace {

// Whole number in [low, high], or empty.
std::optional<int> number(const std::string &text, int low, int high)
{
    // The range is tested on the long long, so the cast to int only sees values already within
    // [low, high].
    const std::optional<long long> value = parseInteger(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<bool> onOff(const std::string &text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

// Caps on console arguments: 256 pieces, 600000 ms (ten minutes) of delay or gap, 65536 bytes of
// garbage, ten million flood bytes.
constexpr int kMaxPieces = 256;
constexpr int kMaxMs = 600000;
constexpr int kMaxGarbage = 65536;
constexpr int kMaxFlood = 10000000;

} // namespace

// The seed fixes every random byte and every random choice made later.
FaultInjector::FaultInjector(std::uint32_t seed) : random_(seed) {}

rtu::Frame FaultInjector::randomBytes(int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    // A count of 0 gives an empty frame.
    rtu::Frame bytes(static_cast<std::size_t>(count));
    for (std::uint8_t &b : bytes)
        b = static_cast<std::uint8_t>(byte(random_));
    return bytes;
}

rtu::Frame FaultInjector::takeFlood()
{
    // The request is cleared before the bytes are drawn, so one request gives one flood.
    const int count = floodBytes_;
    floodBytes_ = 0;
    return randomBytes(count);
}

Shaped FaultInjector::shape(const rtu::Frame &reply, const ReplyTiming &timing)
{
    Shaped shaped;
    // An empty reply means the module stays silent. It is not counted, and no fault is logged.
    if (reply.empty())
        return shaped;
    // Mute returns before replies_ is counted, so muted replies do not advance the "crc every N"
    // counter.
    if (settings_.mute) {
        shaped.faults.push_back("mute");
        return shaped;
    }
    // replies_ counts the replies that reach shaping. With "crc every 3", the 3rd, 6th, 9th and
    // later multiples get the bad CRC.
    ++replies_;
    rtu::Frame out = reply;
    if (settings_.exceptionCode > 0 && out.size() >= 2) {
        // The exception reply keeps the station byte and function code of the real reply. The
        // exception bit is masked off first, so a reply that is already an exception is not marked
        // twice.
        out = rtu::exceptionReply(out[0], static_cast<std::uint8_t>(out[1] & ~rtu::kExceptionBit),
                                  static_cast<std::uint8_t>(settings_.exceptionCode));
        shaped.faults.push_back("exception " + std::to_string(settings_.exceptionCode));
    }
    // One draw in [0, 1) is compared with the rate: at 0.25, about one reply in four gets a flip.
    // The byte and the bit are drawn uniformly over the whole frame, CRC bytes included.
    if (settings_.corruptRate > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(random_) < settings_.corruptRate) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(random_);
        const int bit = std::uniform_int_distribution<int>(0, 7)(random_);
        out[at] = static_cast<std::uint8_t>(out[at] ^ (1 << bit));
        shaped.faults.push_back("corrupted byte " + std::to_string(at));
    }
    if (settings_.crcEvery > 0 && replies_ % static_cast<std::uint64_t>(settings_.crcEvery) == 0) {
        // XOR with 0xFF changes all eight bits of the last byte of the frame.
        out.back() = static_cast<std::uint8_t>(out.back() ^ 0xFF);
        shaped.faults.push_back("bad CRC");
    }
    // The garbage is added to the front of the first piece only. It is neither split, corrupted
    // nor touched by the CRC fault.
    rtu::Frame prefix;
    if (settings_.garbage > 0) {
        prefix = randomBytes(settings_.garbage);
        shaped.faults.push_back(std::to_string(settings_.garbage) + " garbage byte(s)");
    }
    if (settings_.delayMs > 0)
        shaped.faults.push_back("delay " + std::to_string(settings_.delayMs) + " ms");

    // The piece count is capped at the frame length, so no piece is empty: a 5-byte exception
    // reply split in 8 goes out as 5 one-byte pieces.
    const auto pieces =
        std::min<std::size_t>(static_cast<std::size_t>(settings_.splitPieces), out.size());
    if (pieces > 1)
        shaped.faults.push_back("split in " + std::to_string(pieces) + ", " +
                                std::to_string(settings_.splitGapMs) + " ms apart");
    const std::chrono::microseconds gap = std::chrono::milliseconds(settings_.splitGapMs);
    // The first piece starts after the turnaround plus any extra delay, counted from the end of
    // the request.
    std::chrono::microseconds cursor =
        timing.turnaround + std::chrono::milliseconds(settings_.delayMs);
    for (std::size_t i = 0; i < pieces; ++i) {
        // The integer boundaries i*n/pieces spread the bytes evenly. For 8 bytes in 3 pieces they
        // are 0, 2, 5 and 8, which gives pieces of 2, 3 and 3 bytes.
        const std::size_t from = i * out.size() / pieces;
        const std::size_t to = (i + 1) * out.size() / pieces;
        rtu::Frame piece = i == 0 ? prefix : rtu::Frame();
        piece.insert(piece.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                     out.begin() + static_cast<std::ptrdiff_t>(to));
        const auto length = static_cast<long long>(piece.size());
        shaped.chunks.push_back({cursor, std::move(piece), timing.byteTime});
        // The next piece starts after this one has been paced out at byteTime per byte, garbage
        // included, plus the gap. With byteTime 0, only the gap separates the pieces.
        cursor += timing.byteTime * length + gap;
    }
    return shaped;
}

std::optional<std::string> FaultInjector::command(const Words &words, bool &ok)
{
    // ok starts false, so a verb this code does not handle returns empty with ok false.
    ok = false;
    if (words.empty())
        return std::nullopt;
    const std::string &verb = words.front();
    const std::string arg1 = wordAt(words, 1);
    const std::string arg2 = wordAt(words, 2);
    const std::size_t args = words.size() - 1;
    auto usage = [](const char *text) { return std::string("usage: ") + text; };

    if (verb == "crc") {
        if (args == 1 && onOff(arg1)) {
            // onOff is called again because the test only proved that the word parses. "crc on"
            // sets the same value as "crc every 1".
            settings_.crcEvery = *onOff(arg1) ? 1 : 0;
        } else if (args == 2 && arg1 == "every" && number(arg2, 1, 1000000)) {
            settings_.crcEvery = *number(arg2, 1, 1000000);
        } else {
            return usage("crc on|off|every N");
        }
    } else if (verb == "split") {
        // "split off" resets both the piece count and the gap. "split 1 G" keeps the gap but sends
        // a single piece.
        if (args == 1 && arg1 == "off") {
            settings_.splitPieces = 1;
            settings_.splitGapMs = 0;
        } else if (args == 2 && number(arg1, 1, kMaxPieces) && number(arg2, 0, kMaxMs)) {
            settings_.splitPieces = *number(arg1, 1, kMaxPieces);
            settings_.splitGapMs = *number(arg2, 0, kMaxMs);
        } else {
            return usage("split PIECES GAP_MS (PIECES 1..256) | split off");
        }
    } else if (verb == "delay") {
        if (args != 1 || !number(arg1, 0, kMaxMs))
            return usage("delay MS (0 turns it off)");
        settings_.delayMs = *number(arg1, 0, kMaxMs);
    } else if (verb == "mute") {
        if (args != 1 || !onOff(arg1))
            return usage("mute on|off");
        settings_.mute = *onOff(arg1);
    } else if (verb == "garbage") {
        if (args != 1 || !number(arg1, 0, kMaxGarbage))
            return usage("garbage N (0 turns it off)");
        settings_.garbage = *number(arg1, 0, kMaxGarbage);
    } else if (verb == "exception") {
        if (args == 1 && arg1 == "off")
            settings_.exceptionCode = 0;
        else if (args == 1 && number(arg1, 1, 255))
            settings_.exceptionCode = *number(arg1, 1, 255);
        else
            return usage("exception CODE|off (CODE 1..255)");
    } else if (verb == "flood") {
        if (args != 1 || !number(arg1, 1, kMaxFlood))
            return usage("flood N (1..10000000)");
        // A new flood replaces a flood still pending rather than adding to it.
        requestFlood(*number(arg1, 1, kMaxFlood));
    } else if (verb == "corrupt-rate") {
        const std::optional<double> p = parseReal(arg1);
        // The negated range test also refuses NaN, since every comparison with NaN is false.
        if (args != 1 || !p || !(*p >= 0.0 && *p <= 1.0))
            return usage("corrupt-rate P (0 to 1)");
        settings_.corruptRate = *p;
    } else if (verb == "clear") {
        if (args != 0)
            return usage("clear");
        // clear() resets only the settings, so the pending flood is dropped separately here;
        // replies_ keeps its count.
        clear();
        floodBytes_ = 0;
    } else {
        // Not a fault verb, so the result is empty and the console tries its own commands.
        return std::nullopt;
    }
    ok = true;
    // An accepted command answers with the whole fault list, not just the fault it changed.
    return "faults: " + describe();
}

std::string FaultInjector::describe() const
{
    Words parts;
    const FaultSettings &s = settings_;
    // A fault is listed only when it differs from its default. crcEvery 1 reads back as the "crc
    // on" that sets it.
    if (s.crcEvery == 1)
        parts.push_back("crc on");
    else if (s.crcEvery > 1)
        parts.push_back("crc every " + std::to_string(s.crcEvery));
    if (s.splitPieces > 1)
        parts.push_back("split " + std::to_string(s.splitPieces) + " " +
                        std::to_string(s.splitGapMs) + " ms");
    if (s.delayMs > 0)
        parts.push_back("delay " + std::to_string(s.delayMs) + " ms");
    if (s.mute)
        parts.push_back("mute");
    if (s.garbage > 0)
        parts.push_back("garbage " + std::to_string(s.garbage));
    if (s.exceptionCode > 0)
        parts.push_back("exception " + std::to_string(s.exceptionCode));
    if (s.corruptRate > 0)
        parts.push_back("corrupt-rate " + shortReal(s.corruptRate));
    // The pending flood is listed too, although it is not part of FaultSettings.
    if (floodBytes_ > 0)
        parts.push_back("flood " + std::to_string(floodBytes_) + " pending");
    return parts.empty() ? std::string("none") : join(parts, ", ");
}

Words FaultInjector::commandHelp()
{
    return {
        "crc on|off|every N     wrong CRC on every reply / every Nth reply",
        "split PIECES GAP_MS    send each reply in pieces, GAP_MS apart (split off)",
        "delay MS               wait MS more before replying (delay 0)",
        "mute on|off            do not reply at all",
        "garbage N              N random bytes in front of every reply (garbage 0)",
        "exception CODE|off     answer every request with this exception code",
        "flood N                N random bytes, once (now if the port is open,",
        "                       otherwise when the next request arrives)",
        "corrupt-rate P         flip one bit of a reply with probability P (0..1)",
        "clear                  all faults off",
    };
}

} // namespace sim
