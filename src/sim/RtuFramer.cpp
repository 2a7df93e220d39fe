#include "sim/RtuFramer.h"

#include "rtu/Rtu.h"

#include <algorithm>

namespace sim {

namespace {
// The module measures its line in 11-bit characters whatever the parity: the longest it can be.
constexpr int kBitsPerChar = 11;
} // namespace

std::chrono::microseconds RtuFramer::byteTime(qint32 baud)
{
    return std::chrono::microseconds(rtu::charTimeUs(baud, kBitsPerChar));
}

std::chrono::microseconds RtuFramer::silence(qint32 baud)
{
    constexpr std::chrono::microseconds floor(2000);
    if (baud <= 0)
        return floor;
    return std::max(floor, std::chrono::microseconds(rtu::gapUs(baud, kBitsPerChar)));
}

void RtuFramer::feed(const QByteArray &bytes, TimePoint now, qint32 baud)
{
    if (bytes.isEmpty())
        return;
    if (!deadline_)
        dropped_ = 0;
    const qsizetype room = kMaxBytes - buffer_.size();
    buffer_.append(bytes.left(room));
    dropped_ += std::max<qsizetype>(0, bytes.size() - room);
    deadline_ = now + silence(baud);
}

std::optional<TimePoint> RtuFramer::deadline() const
{
    return deadline_;
}

QByteArray RtuFramer::take()
{
    QByteArray frame;
    frame.swap(buffer_);
    deadline_.reset();
    return frame;
}

} // namespace sim
