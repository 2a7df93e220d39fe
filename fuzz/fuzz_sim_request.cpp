// The virtual module's request handling on arbitrary frames: the RTU framer cuts the bytes, the
// model answers or stays silent. A reply is always a well-formed frame from the module's own
// station, and no request can leave the module with line settings it cannot run at.

#include "FuzzCheck.h"

#include "rtu/Rtu.h"
#include "sim/ModuleModel.h"
#include "sim/RtuFramer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

class StepClock final : public serial::Clock
{
public:
    TimePoint now() const override { return now_; }
    void sleepFor(Duration duration) override { now_ += duration; }
    void waitForInput(int, Duration longest) override { now_ += longest; }
    void advance(std::chrono::milliseconds step) { now_ += step; }

private:
    TimePoint now_{std::chrono::hours(1)};
};

void checkReply(const rtu::Frame &request, const rtu::Frame &reply, std::uint16_t station)
{
    if (reply.empty())
        return;
    FUZZ_CHECK(reply.size() >= 5 && reply.size() <= 256);
    FUZZ_CHECK(rtu::crcOk(reply));
    FUZZ_CHECK(reply[0] == station);
    const std::uint8_t function = request[1];
    const std::uint8_t answered = reply[1];
    if (answered == (function | 0x80)) {
        FUZZ_CHECK(reply.size() == 5);
        FUZZ_CHECK(reply[2] >= 1 && reply[2] <= 4);
        return;
    }
    FUZZ_CHECK(answered == function);
    if (function == 0x03) {
        const std::uint16_t count = rtu::wordAt(request, 4);
        FUZZ_CHECK(reply[2] == 2 * count);
        FUZZ_CHECK(reply.size() == 5u + 2u * count);
    } else {
        FUZZ_CHECK(function == 0x06 && reply.size() == 8);
        FUZZ_CHECK(std::equal(reply.begin() + 2, reply.begin() + 6, request.begin() + 2));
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
        rtu::Frame bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (control & 0x01)
            bytes = rtu::withCrc(bytes);

        static const int kPauseMs[] = {0, 1000, 3000, 10000};
        clock.advance(std::chrono::milliseconds(kPauseMs[(control >> 2) & 0x03]));
        if (control & 0x10)
            model.powerCycle();

        const sim::CommSettings active = model.activeComm();
        // The line as the pty shows it: odd parity is seen (PARODD), even is not.
        serial::LineSettings line = active.line();
        if (line.parity != serial::Parity::Odd)
            line.parity = serial::Parity::None;
        if (control & 0x02)
            line.baud = line.baud == 9600 ? 19200 : 9600;

        const std::size_t pieces = ((control >> 5) & 0x07) + 1u;
        const std::size_t step = bytes.size() / pieces + 1;
        for (std::size_t i = 0; i < bytes.size(); i += step)
            framer.feed(std::span(bytes).subspan(i, std::min(step, bytes.size() - i)), clock.now(),
                        line.baud);
        const rtu::Frame frame = framer.take();
        FUZZ_CHECK(frame.size() <= sim::RtuFramer::kMaxBytes);
        // dropped() tells about the last frame fed; with nothing fed there is none.
        if (!bytes.empty())
            FUZZ_CHECK(frame.size() + framer.dropped() == bytes.size());

        const sim::ModuleModel::Result result = model.handle(frame, line);
        if (!result.reply.empty())
            checkReply(frame, result.reply, active.address);

        // Whatever was written, the module still runs at a rate, a stop bit count and a station
        // that exist.
        const sim::CommSettings now = model.activeComm();
        FUZZ_CHECK(now.baud() > 0);
        FUZZ_CHECK(now.stopBits() == 1 || now.stopBits() == 2);
        FUZZ_CHECK(now.address >= 1 && now.address <= 247);
        FUZZ_CHECK(model.storedComm().baud() > 0);
    }
    FUZZ_CHECK(!model.describe().empty());
    return 0;
}
