#include "production/LoneModule.h"

#include "device/RegisterMap.h"

#include <algorithm>

namespace production {

namespace {

using transport::Error;

constexpr int kIdReplyLength = 7; // station, function, byte count, one word, CRC

// After a clean reply, whether more bytes come while another module may still answer: for as
// long as the engine waits for a first reply (--timeout), and the time that reply takes to cross
// the wire. A second module may answer any time within its own delay, later than the first.
bool moreBytesCome(const LoneModuleSetup &setup)
{
    transport::ModbusMaster &m = *setup.master;
    serial::Clock &clock = setup.clock ? *setup.clock : serial::Clock::system();
    const auto listen = std::max<serial::Clock::Duration>(
        m.interByteTimeout(), std::chrono::milliseconds(m.timing().firstByteTimeoutMs) +
                                  m.line().wireTime(kIdReplyLength) + m.line().t35());
    const auto until = clock.now() + listen;
    char buffer[64];
    for (;;) {
        const int n = setup.library->sio_read(m.port(), buffer, sizeof buffer);
        if (n > 0)
            return true;
        const auto now = clock.now();
        if (n < 0 || now >= until)
            return false;
        clock.waitForInput(m.port(), std::chrono::ceil<serial::Clock::Duration>(until - now));
    }
}

} // namespace

LoneModule findLoneModule(const LoneModuleSetup &setup)
{
    LoneModule result;
    result.reply = setup.master->readRegister(device::kBroadcastStation, device::reg::RandomId);
    const Error e = result.reply.error;
    if (e == Error::NoReply) {
        result.found = LoneModule::Found::None;
    } else if (e == Error::Interrupted || transport::errorClass(e) == transport::ErrorClass::Port) {
        result.found = LoneModule::Found::Failed;
    } else if ((e == Error::None || e == Error::Exception) && !result.reply.frame.empty() &&
               result.reply.frame[0] >= device::kFirstStation &&
               result.reply.frame[0] <= device::kLastStation && !moreBytesCome(setup)) {
        // A module answers station 0 with its own station: that is where the change goes.
        result.found = LoneModule::Found::One;
        result.station = result.reply.frame[0];
    } else {
        // Two replies on an RS-485 line overlap into bytes that fail their CRC or their shape.
        result.found = LoneModule::Found::Several;
    }
    return result;
}

transport::Error broadcastWrite(transport::ModbusMaster &master, std::uint16_t address,
                                std::uint16_t value)
{
    const transport::Timing saved = master.timing();
    transport::Timing once = saved;
    once.firstByteTimeoutMs = 1; // the least the engine takes: no reply is waited for
    once.retries = 0;
    master.setTiming(once);
    const transport::Reply r = master.writeRegister(device::kBroadcastStation, address, value);
    master.setTiming(saved);
    const bool failed = r.error == Error::Interrupted ||
                        transport::errorClass(r.error) == transport::ErrorClass::Port;
    return failed ? r.error : Error::None;
}

std::string severalModulesText()
{
    return "more than one module answers station 0: give --address N (the station of the "
           "module meant; 'tmx27k-cli monitor --address 1,2,3 --count 1' shows which of the "
           "stations listed answer, 'tmx27k-cli scan' the line's port, rate and parity)";
}

} // namespace production
