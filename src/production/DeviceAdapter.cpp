/*
 * Derives a module's line after restart from the entries about to be written: each baud, stop-bit,
 * parity or address entry sets its field, later duplicates winning; fields with no entry stay 0 or
 * empty.
 */
#include "DeviceAdapter.h"

#include "Profile.h"

namespace production {

LineAfterRestart lineAfterRestart(const std::vector<Entry> &entries)
{
    LineAfterRestart next;
    for (const Entry &e : entries) {
        if (e.reg->address == device::reg::BaudRate)
            next.baud = device::baudForPosition(e.word);
        else if (e.reg->address == device::reg::StopBits)
            next.stopBits = device::stopBitsForPosition(e.word);
        else if (e.reg->address == device::reg::Parity)
            next.parity = device::parityForPosition(e.word);
        else if (e.reg->address == device::reg::Address)
            next.station = e.word;
    }
    return next;
}

} // namespace production
