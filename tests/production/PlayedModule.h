#pragma once

// A module as the engine meets it, played on the fake serial library: holding registers, a
// station and a line; the communication settings written take effect at a restart.

#include "support/Frames.h"

#include "device/RegisterMap.h"
#include "transport/ModbusMaster.h"

#include <QByteArray>
#include <map>
#include <set>
#include <vector>

struct PlayedModule
{
    std::map<std::uint16_t, std::uint16_t> regs{{device::reg::RandomId, 4660},
                                                {device::reg::Temperature, 253}};
    std::uint8_t station = 1;
    transport::LineSettings line;
    std::set<std::uint16_t> notStored; // writes echoed but not kept
    bool silentAfterRestart = false;
    bool silent = false;
    bool refuseWrites = false;
    std::vector<std::uint16_t> writes; // addresses written, in order
    int restarts = 0;

    // The reply to a request heard at `heard`; empty for none.
    QByteArray answer(const QByteArray &request, std::pair<int, int> heard)
    {
        const rtu::Frame r = asFrame(request);
        if (silent || heard != std::pair{line.baudCode(), line.modeBits()} ||
            (r[0] != station && r[0] != 0))
            return {}; // station 0 reaches the one module on the line
        const std::uint16_t address = rtu::wordAt(r, 2), value = rtu::wordAt(r, 4);
        rtu::Frame reply;
        if (r[1] == 0x03) {
            reply = rtu::readReply(station, {regs[address]});
        } else if (refuseWrites) {
            reply = rtu::exceptionReply(station, 0x06, 0x02);
        } else {
            writes.push_back(address);
            reply = rtu::writeEcho(station, address, value);
            if (address == device::reg::Restart)
                restart();
            else if (!notStored.contains(address))
                regs[address] = value;
        }
        return QByteArray(reinterpret_cast<const char *>(reply.data()),
                          static_cast<qsizetype>(reply.size()));
    }

    void restart()
    {
        ++restarts;
        silent = silentAfterRestart;
        if (regs.contains(device::reg::Address))
            station = static_cast<std::uint8_t>(regs[device::reg::Address]);
        if (regs.contains(device::reg::BaudRate))
            line.baud = device::baudForPosition(regs[device::reg::BaudRate]);
        if (regs.contains(device::reg::Parity))
            line.parity =
                *transport::parseParity(device::parityForPosition(regs[device::reg::Parity]));
    }
};
