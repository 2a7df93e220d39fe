/*
 * Tries the communication reset at each given line in turn. With `wait` set, it sweeps the lines
 * again and again until a try is answered, or until one ends with a port failure or an
 * interruption. The first answered write is decoded to see whether the reset was confirmed.
 */
#include "production/ResetComm.h"

#include "device/CommandTable.h"
#include "device/RegisterMap.h"

namespace production {

using transport::Error;

ResetCommResult resetComm(transport::ModbusMaster &master, const ResetCommSetup &setup)
{
    ResetCommResult result;
    for (;;) {
        for (const transport::LineSettings &line : setup.lines) {
            if (const Error e = master.setLine(line); e != Error::None) {
                result.error = e;
                return result;
            }
            result.last = master.writeRegister(setup.station, device::reg::ResetComm, setup.guard);
            if (result.last.ok()) {
                const auto d = device::decode(device::code::ResetCheck, result.last.frame);
                result.error = d && d->resetConfirmed ? Error::None : Error::EchoMismatch;
                result.heardAt = line;
                return result;
            }
            // An exception reply means a module is there but outside its window. Once seen, the
            // flag stays set, so the error after a full sweep reports refusal rather than the last
            // try's timeout.
            result.refused = result.refused || result.last.error == Error::Exception;
            if (transport::errorClass(result.last.error) == transport::ErrorClass::Port ||
                result.last.error == Error::Interrupted) {
                result.error = result.last.error;
                return result;
            }
        }
        if (!setup.wait) {
            result.error = result.refused ? Error::Exception : result.last.error;
            return result;
        }
    }
}

} // namespace production
