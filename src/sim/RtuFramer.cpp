/*
 * Collects received bytes into one pending frame and works out when it ends: each feed() pushes
 * the deadline one silence interval ahead. Once the caller sees the deadline pass, take() hands
 * over the frame and clears it.
 */
#include "sim/RtuFramer.h"

#include "rtu/Rtu.h"

#include <algorithm>

namespace sim {

namespace {
// The module measures its line in 11-bit characters whatever the parity: the longest it can be.
constexpr int kBitsPerChar = 11;
} // namespace

std::chrono::microseconds RtuFramer::byteTime(int baud)
{
    return std::chrono::microseconds(rtu::charTimeUs(baud, kBitsPerChar));
}

std::chrono::microseconds RtuFramer::silence(int baud)
{
    constexpr std::chrono::microseconds floor(2000);
    if (baud <= 0)
        return floor;
    return std::max(floor, std::chrono::microseconds(rtu::gapUs(baud, kBitsPerChar)));
}

void RtuFramer::feed(std::span<const std::uint8_t> bytes, TimePoint now, int baud)
{
    if (bytes.empty())
        return;
    // No deadline means a new frame is starting, so the overflow count left from the previous
    // frame is cleared here.
    if (!deadline_)
        dropped_ = 0;
    const std::size_t kept = std::min(bytes.size(), kMaxBytes - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
    dropped_ += bytes.size() - kept;
    deadline_ = now + silence(baud);
}

std::optional<RtuFramer::TimePoint> RtuFramer::deadline() const
{
    return deadline_;
}

rtu::Frame RtuFramer::take()
{
    rtu::Frame frame;
    frame.swap(buffer_);
    deadline_.reset();
    return frame;
}

} // namespace sim
