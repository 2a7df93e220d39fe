/*
 * Picks an address for a newly found module. chooseAddress first weighs the address the record
 * holds for its identifier, and keeps it only when reuse is asked for and nothing answers there.
 * Otherwise it walks the record's free addresses and probes each through search.probe. A station
 * that answers is marked taken and skipped, and the first silent one is chosen. An interruption, a
 * stop or a port failure ends the walk with address 0. probeStation makes the probes, using the
 * given timing and a listening trace for its own call only.
 */
#include "AddressChoice.h"

#include "device/RegisterMap.h"

namespace production {

std::string StationProbe::describe() const
{
    // A late reply is only known when the read itself got no reply, so it is checked after a good
    // reply.
    if (reply.ok())
        return "id " + std::to_string(reply.value());
    if (reply.error == transport::Error::NoReply && late)
        return "a late reply";
    return transport::errorName(reply.error);
}

StationProbe probeStation(transport::ModbusMaster &m, std::uint8_t station,
                          const transport::Timing &timing)
{
    // Letting the line settle first lets any late reply to an earlier request pass, so its bytes
    // are not counted for this station.
    m.settle();
    const transport::Timing before = m.timing();
    m.setTiming(timing);
    StationProbe p;
    p.reply = m.readRegister(station, device::reg::RandomId);
    // Only silence gets the extra listen; any other error already counts as an answer.
    if (p.reply.error == transport::Error::NoReply) {
        // The engine drops what comes late as stale; here it is heard, and passed on to whoever
        // traces the line.
        const auto forward = m.traceHandler();
        bool heard = false;
        // heard is sticky: one dropped event carrying bytes during this settle marks the station
        // as answering.
        m.setTrace([&heard, &forward](const transport::TraceEvent &e) {
            heard = heard || (e.kind == transport::TraceEvent::Kind::Dropped && !e.bytes.empty());
            if (forward)
                forward(e);
        });
        m.settle();
        // The caller's trace is restored before returning; the lambda captures locals by reference
        // and must not outlive this call.
        m.setTrace(forward);
        p.late = heard;
    }
    // The caller's timing is restored on both paths.
    m.setTiming(before);
    return p;
}

bool answersAtRecorded(const AddressBook &record, std::uint16_t id, const AddressSearch &search)
{
    const int a = record.addressOf(id);
    // An address of 0 (none recorded) and the factory station, where the module itself answers,
    // are never probed.
    return a > 0 && a != search.factoryStation && search.probe(a).answered();
}

AddressChoice chooseAddress(AddressBook &record, std::uint16_t id, const AddressSearch &search)
{
    // An unset stop never stops.
    auto stopped = [&search] { return search.stop && search.stop(); };
    AddressChoice choice;
    const std::string module = "module id " + std::to_string(id);
    int address = record.addressOf(id);
    if (address > 0) {
        const std::string a = std::to_string(address);
        if (!search.reuseOwnAddress) {
            search.progress(module + " is in the report already, at station " + a +
                            ": identifiers repeat, so it gets a new address "
                            "(--reuse-own-address gives it " +
                            a + " back when nothing answers there)");
            address = 0;
        } else if (answersAtRecorded(record, id, search)) {
            search.progress(module + " was given " + a + " before (report), but station " + a +
                            " answers: this is another module with the same id");
            address = 0;
        } else {
            search.progress(module + " was given " + a + " before (report); it gets it back");
        }
    }
    if (address == 0) {
        // Each step resumes after the last address tried. For example, from 2 with station 2
        // answering and 3 silent, 2 is marked taken and 3 is chosen.
        for (int a = record.nextFree(search.first, search.last, search.factoryStation);
             a != 0 && !stopped(); a = record.nextFree(a + 1, search.last, search.factoryStation)) {
            const StationProbe taken = search.probe(a);
            // An interruption or a stop leaves address 0, not the station being probed.
            if (taken.reply.error == transport::Error::Interrupted || stopped())
                break;
            // A failing port says nothing about the station, so the search ends without marking it
            // taken or choosing it.
            if (transport::errorClass(taken.reply.error) == transport::ErrorClass::Port) {
                choice.portFailure = taken.reply;
                break;
            }
            if (taken.answered()) {
                search.note("station " + std::to_string(a) + " already answers (" +
                            taken.describe() + ") but is not in the report; skipped");
                record.markTaken(a);
                continue;
            }
            address = a;
            break;
        }
    }
    choice.address = address;
    return choice;
}

} // namespace production
