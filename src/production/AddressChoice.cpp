#include "AddressChoice.h"

namespace production {

bool answersAtRecorded(const AddressBook &record, std::uint16_t id, const AddressSearch &search)
{
    const int a = record.addressOf(id);
    return a > 0 && a != search.factoryStation &&
           search.probe(a).error != transport::Error::NoReply;
}

AddressChoice chooseAddress(AddressBook &record, std::uint16_t id, const AddressSearch &search)
{
    auto stopped = [&search] { return search.stop && search.stop(); };
    AddressChoice choice;
    const std::string module = "module id " + std::to_string(id);
    int address = record.addressOf(id);
    if (address > 0 && answersAtRecorded(record, id, search)) {
        const std::string a = std::to_string(address);
        search.progress(module + " was given " + a + " before (report), but station " + a +
                        " answers: this is another module with the same id");
        address = 0;
    } else if (address > 0) {
        search.progress(module + " was given " + std::to_string(address) +
                        " before (report); it gets it back");
    }
    if (address == 0) {
        for (int a = record.nextFree(search.first, search.last, search.factoryStation);
             a != 0 && !stopped(); a = record.nextFree(a + 1, search.last, search.factoryStation)) {
            const transport::Reply taken = search.probe(a);
            if (taken.error == transport::Error::Interrupted)
                break;
            if (transport::errorClass(taken.error) == transport::ErrorClass::Port) {
                choice.portFailure = taken;
                break;
            }
            if (taken.error != transport::Error::NoReply) {
                search.note("station " + std::to_string(a) + " already answers (" +
                            (taken.ok() ? "id " + std::to_string(taken.value())
                                        : transport::errorName(taken.error)) +
                            ") but is not in the report; skipped");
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
