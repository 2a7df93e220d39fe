#include "sim/RtuFramer.h"

#include <algorithm>

namespace sim {

std::chrono::microseconds RtuFramer::byteTime(qint32 baud)
{
    if (baud <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(11LL * 1000000 / baud);
}

std::chrono::microseconds RtuFramer::silence(qint32 baud)
{
    constexpr std::chrono::microseconds floor(2000);
    if (baud <= 0)
        return floor;
    return std::max(floor, std::chrono::microseconds(385LL * 100000 / baud)); // 3.5 x 11 bits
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
