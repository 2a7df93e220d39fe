// The virtual module's request handling on arbitrary frames: the RTU framer cuts the bytes, the
// model answers or stays silent. A reply is always a well-formed frame from the module's own
// station, and no request can leave the module with line settings it cannot run at.

#include "FuzzCheck.h"

#include "codec/CodecQt.h"
#include "sim/ModuleModel.h"
#include "sim/RtuFramer.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

class StepClock final : public sim::Clock
{
public:
    sim::TimePoint now() const override { return now_; }
    void sleepFor(Duration duration) override { now_ += duration; }
    void waitForInput(int, Duration longest) override { now_ += longest; }
    void advance(std::chrono::milliseconds step) { now_ += step; }

private:
    sim::TimePoint now_{std::chrono::hours(1)};
};

quint16 word(const QByteArray &b, int at)
{
    return static_cast<quint16>((static_cast<quint8>(b[at]) << 8) | static_cast<quint8>(b[at + 1]));
}

void checkReply(const QByteArray &request, const QByteArray &reply, quint16 station)
{
    if (reply.isEmpty())
        return;
    FUZZ_CHECK(reply.size() >= 5 && reply.size() <= 256);
    FUZZ_CHECK(codec::CheckCRC(reply, static_cast<qint16>(reply.size())));
    FUZZ_CHECK(static_cast<quint8>(reply[0]) == station);
    const auto function = static_cast<quint8>(request[1]);
    const auto answered = static_cast<quint8>(reply[1]);
    if (answered == (function | 0x80)) {
        FUZZ_CHECK(reply.size() == 5);
        FUZZ_CHECK(reply[2] >= 1 && reply[2] <= 4);
        return;
    }
    FUZZ_CHECK(answered == function);
    if (function == 0x03) {
        const quint16 count = word(request, 4);
        FUZZ_CHECK(static_cast<quint8>(reply[2]) == 2 * count);
        FUZZ_CHECK(reply.size() == 5 + 2 * count);
    } else {
        FUZZ_CHECK(function == 0x06 && reply.size() == 8);
        FUZZ_CHECK(reply.mid(2, 4) == request.mid(2, 4));
    }
}

} // namespace

// Records: [control][length][length bytes]. Control bits: 0 append the right CRC, 1 speak at
// another rate than the module's, 2-3 let 0/1/3/10 s pass first, 4 switch the module off and
// on first, 5-7 deliver the frame to the framer in that many + 1 pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 8192)
        return 0;
    StepClock clock;
    sim::ModuleConfig config;
    config.id = 0x1234;
    config.restartGuard = 0x1234;
    config.resetGuard = 0xBEEF;
    sim::ModuleModel model(config, clock, 1);
    sim::RtuFramer framer;

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        QByteArray bytes(reinterpret_cast<const char *>(data + at + 2),
                         static_cast<qsizetype>(length));
        at += 2 + length;
        if (control & 0x01)
            bytes = codec::withCrc(bytes);

        static const int kPauseMs[] = {0, 1000, 3000, 10000};
        clock.advance(std::chrono::milliseconds(kPauseMs[(control >> 2) & 0x03]));
        if (control & 0x10)
            model.powerCycle();

        const sim::CommSettings active = model.activeComm();
        sim::LineSettings line{active.baud(), active.stopBits(), active.parityPosition == 1};
        if (control & 0x02)
            line.baud = line.baud == 9600 ? 19200 : 9600;

        const int pieces = ((control >> 5) & 0x07) + 1;
        const qsizetype step = bytes.size() / pieces + 1;
        for (qsizetype i = 0; i < bytes.size(); i += step)
            framer.feed(bytes.mid(i, step), clock.now(), line.baud);
        const QByteArray frame = framer.take();
        FUZZ_CHECK(frame.size() <= sim::RtuFramer::kMaxBytes);
        // dropped() tells about the last frame fed; with nothing fed there is none.
        if (!bytes.isEmpty())
            FUZZ_CHECK(frame.size() + framer.dropped() == bytes.size());

        const sim::ModuleModel::Result result = model.handle(frame, line);
        if (!result.reply.isEmpty())
            checkReply(frame, result.reply, active.address);

        // Whatever was written, the module still runs at a rate, a stop bit count and a station
        // that exist.
        const sim::CommSettings now = model.activeComm();
        FUZZ_CHECK(now.baud() > 0);
        FUZZ_CHECK(now.stopBits() == 1 || now.stopBits() == 2);
        FUZZ_CHECK(now.address >= 1 && now.address <= 247);
        FUZZ_CHECK(model.storedComm().baud() > 0);
    }
    FUZZ_CHECK(!model.describe().isEmpty());
    return 0;
}
