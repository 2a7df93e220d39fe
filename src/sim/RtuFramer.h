#pragma once

// Cuts the received byte stream into Modbus RTU frames: a frame ends when the line has been
// silent for the RTU frame gap at the line's rate (rtu::gapUs, 11 bits a character), but never
// less than 2 ms, because a pty delivers a frame in bursts whose spacing has nothing to do with
// the rate.

#include "rtu/Rtu.h"
#include "sim/Clock.h"

#include <QByteArray>
#include <chrono>
#include <optional>

namespace sim {

class RtuFramer
{
public:
    // Bytes kept for one frame; more cannot be a Modbus RTU frame and are counted, not stored.
    static constexpr qsizetype kMaxBytes = qsizetype{rtu::kMaxFrame};

    static std::chrono::microseconds byteTime(qint32 baud);
    static std::chrono::microseconds silence(qint32 baud);

    void feed(const QByteArray &bytes, TimePoint now, qint32 baud);

    // When the frame being received ends if nothing more arrives; empty when nothing is pending.
    std::optional<TimePoint> deadline() const;

    // The received frame (at most kMaxBytes) and a clean start for the next one.
    QByteArray take();
    // Bytes of the last frame that did not fit; valid from take() to the next feed().
    qsizetype dropped() const { return dropped_; }

private:
    QByteArray buffer_;
    qsizetype dropped_ = 0;
    std::optional<TimePoint> deadline_;
};

} // namespace sim
