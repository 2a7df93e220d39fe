// Modbus RTU framing: the request goes out as it is, CRC and all, after 3.5 characters of
// silence; a reply is found by its shape (station, function, the length the request or the byte
// count gives) and its CRC, wherever it starts in what came.

#include "transport/Framing.h"

#include <algorithm>

namespace transport {

namespace {

using Bytes = std::span<const std::uint8_t>;

// No Modbus RTU frame is longer (see rtu::kMaxFrame).
constexpr std::size_t kMaxFrame = rtu::kMaxFrame;

// Checks a frame with a good CRC against the request it answers.
ReplySearch judge(Bytes request, Bytes frame)
{
    ReplySearch r;
    r.state = ReplySearch::State::Found;
    r.frame.assign(frame.begin(), frame.end());
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];
    const std::uint8_t replyFunction = frame[1];
    if (station != 0 && frame[0] != station) {
        r.error = Error::WrongStation;
    } else if (replyFunction == (function | rtu::kExceptionBit) &&
               frame.size() == rtu::kExceptionReplyLength) {
        r.error = Error::Exception;
        r.exceptionCode = frame[2];
    } else if (replyFunction != function) {
        r.error = Error::WrongFunction;
    } else if (function == rtu::function::ReadHolding) {
        // A request too short to name a count asks for none: only an empty reply fits it.
        const std::size_t expected = rtu::replyLength(request);
        if (rtu::readReplyLength(frame[2]) != std::max(expected, rtu::kReadReplyOverhead))
            r.error = Error::WrongLength;
    } else if (function == rtu::function::WriteSingle) {
        if (frame.size() != rtu::kWriteLength || request.size() < 6 ||
            !std::equal(frame.begin() + 1, frame.begin() + 6, request.begin() + 1))
            r.error = Error::EchoMismatch;
    }
    return r;
}

} // namespace

ReplySearch findReply(Bytes request, Bytes received)
{
    ReplySearch result;
    if (request.size() < 2)
        return result;
    const std::uint8_t function = request[1];
    const std::size_t n = received.size();
    bool waiting = false; // some candidate still lacks bytes
    for (std::size_t off = 0; off + 1 < n; ++off) {
        const std::uint8_t f = received[off + 1];
        std::size_t length = 0;
        if (f == (function | rtu::kExceptionBit)) {
            length = rtu::kExceptionReplyLength;
        } else if (f == function && function == rtu::function::ReadHolding) {
            if (off + 2 >= n) {
                waiting = true;
                continue;
            }
            length = rtu::readReplyLength(received[off + 2]);
        } else if (f == function && function == rtu::function::WriteSingle) {
            length = rtu::kWriteLength;
        } else {
            // Another function: only a frame with a good CRC up to the end of what came says so.
            // No Modbus RTU frame is longer than kMaxFrame, so longer stretches are not checked.
            const std::size_t rest = n - off;
            if (rest >= 4 && rest <= kMaxFrame && rtu::crcOk(received.subspan(off, rest))) {
                ReplySearch other = judge(request, received.subspan(off, rest));
                other.end = n;
                if (other.error != Error::None)
                    return other;
            }
            continue;
        }
        if (off + length > n) {
            waiting = true;
            continue;
        }
        if (rtu::crcOk(received.subspan(off, length))) {
            ReplySearch found = judge(request, received.subspan(off, length));
            found.end = off + length;
            return found;
        }
        result.badCrcSeen = true;
        if (result.frame.empty())
            result.frame.assign(received.begin() + static_cast<std::ptrdiff_t>(off),
                                received.begin() + static_cast<std::ptrdiff_t>(off + length));
    }
    if (!waiting && n > 0 && !result.badCrcSeen)
        result.state = ReplySearch::State::Garbage;
    if (result.frame.empty())
        result.frame.assign(received.begin(), received.end());
    return result;
}

namespace {

class RtuFraming final : public Framing
{
public:
    rtu::Frame wrap(const rtu::Frame &request) override { return request; }
    ReplySearch find(Bytes request, Bytes received) const override
    {
        return findReply(request, received);
    }
    Micros gap(const serial::LineSettings &line) const override { return line.t35(); }
    Micros wireTime(const serial::LineSettings &line, std::size_t bytes) const override
    {
        return line.wireTime(static_cast<long long>(bytes));
    }
    bool numbersReplies() const override { return false; }
};

} // namespace

std::unique_ptr<Framing> rtuFraming()
{
    return std::make_unique<RtuFraming>();
}

} // namespace transport
