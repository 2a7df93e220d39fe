#pragma once

// How requests and replies are framed on the line, so that the transaction engine runs the same
// way over Modbus RTU (station, PDU, CRC; a 3.5-character gap between frames) and Modbus TCP (MBAP
// header with a transaction identifier; TCP keeps frames apart). The engine builds its requests
// and judges its replies as RTU frames; a framing turns a request into the bytes that go on the
// wire and finds the reply to it in the bytes that came back.

#include "rtu/Rtu.h"
#include "serial/LineSettings.h"
#include "transport/Errors.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace transport {

// What a search through received bytes found.
struct ReplySearch
{
    enum class State
    {
        NeedMore,
        Found,
        Garbage
    } state = State::NeedMore;
    Error error = Error::None; // for Found: None or what is wrong with the frame
    rtu::Frame frame; // the frame found, as an RTU frame (Found), or the best guess of a broken one
    std::uint8_t exceptionCode = 0;
    bool badCrcSeen = false; // a complete frame of the expected shape with a wrong CRC
    // Found: where the frame ends in the received bytes. NeedMore: how many bytes in front are
    // known replies to other requests, which the caller may drop.
    std::size_t end = 0;
};

// Looks for the reply to `request` (a whole RTU frame, CRC included) in `received`, skipping
// bytes in front of it. A frame counts when its CRC is good; then its station (any station may
// answer a request to station 0), function, byte count and, for a write, echo are checked.
ReplySearch findReply(std::span<const std::uint8_t> request,
                      std::span<const std::uint8_t> received);

class Framing
{
public:
    using Micros = std::chrono::microseconds;
    virtual ~Framing() = default;

    // The bytes that go on the wire for `request`, an RTU frame with its CRC.
    virtual rtu::Frame wrap(const rtu::Frame &request) = 0;
    // The reply to the last request wrapped (`request`, as given to wrap) in what came.
    virtual ReplySearch find(std::span<const std::uint8_t> request,
                             std::span<const std::uint8_t> received) const = 0;
    // Silence the line needs before a request.
    virtual Micros gap(const serial::LineSettings &line) const = 0;
    // Time `bytes` bytes take on the wire after the library took them.
    virtual Micros wireTime(const serial::LineSettings &line, std::size_t bytes) const = 0;
    // True when every reply names the request it answers (a transaction identifier): a late
    // reply is then never taken for a later request's, so nothing need be owed, recorded for the
    // next program, or waited out before the port closes.
    virtual bool numbersReplies() const = 0;
};

std::unique_ptr<Framing> rtuFraming();
std::unique_ptr<Framing> mbapFraming();

} // namespace transport
