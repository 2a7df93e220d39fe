#include "DeviceAdapter.h"

#include "Profile.h"

#include "device/RegisterMap.h"

namespace production {

const std::vector<RegisterInfo> &registerTable()
{
    static const std::vector<RegisterInfo> table = [] {
        std::vector<RegisterInfo> t;
        for (const device::Register &r : device::registers())
            t.push_back({r.name, r.address, r.afterRestart});
        return t;
    }();
    return table;
}

const RegisterInfo *findRegister(std::string_view name)
{
    for (const RegisterInfo &r : registerTable())
        if (r.name == name)
            return &r;
    return nullptr;
}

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
