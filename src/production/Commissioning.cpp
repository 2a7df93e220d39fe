#include "Commissioning.h"

#include "device/RegisterMap.h"

#include <algorithm>
#include <optional>
#include <set>

namespace production {

namespace {

class Commissioner
{
public:
    explicit Commissioner(const CommissionSetup &s)
        : m_s(s), m_m(*s.master), m_clock(s.clock ? *s.clock : serial::Clock::system())
    {
        m_search.factoryStation = s.factoryStation;
        m_search.first = s.first;
        m_search.last = s.last;
        m_search.reuseOwnAddress = s.reuseOwnAddress;
        m_search.probe = [this](int a) {
            return probeStation(m_m, static_cast<std::uint8_t>(a), m_s.timing);
        };
        m_search.progress = s.progress;
        m_search.note = s.note;
        m_search.stop = s.stop;
        m_looking = s.timing;
        m_looking.firstByteTimeoutMs = s.lookTimeoutMs;
        m_resetLine.baud = 9600; // the factory line, which the reset window also hears
    }

    CommissionResult run();

private:
    bool stopped() const { return m_s.stop && m_s.stop(); }
    void pause(std::int64_t us);
    std::optional<std::uint16_t> nextModule();
    // Holds the record, reads it afresh, chooses and records the address as pending. 0 when
    // none was given (the result says why).
    int claim(std::uint16_t id);
    void endWith(const std::string &why)
    {
        m_s.problem(why);
        m_result.recordFailed = true;
    }

    const CommissionSetup &m_s;
    transport::ModbusMaster &m_m;
    serial::Clock &m_clock;
    AddressSearch m_search;
    AddressBook m_book;
    transport::Timing m_looking;
    transport::LineSettings m_resetLine;
    // modules of this run: one still on the line is not taken again, unless something answers at
    // the address it was given (then the one at the factory station has the same id by chance)
    std::set<std::uint16_t> m_handled;
    std::int64_t m_resetAllowedUs = 0;
    bool m_resetting = false;
    bool m_ended = false; // a failure ended the run
    CommissionResult m_result;
};

void Commissioner::pause(std::int64_t us)
{
    constexpr std::int64_t kSliceUs = 50000;
    for (std::int64_t slept = 0; slept < us && !stopped(); slept += kSliceUs)
        m_clock.sleepUs(std::min(kSliceUs, us - slept));
}

// The module to commission: the one answering at the factory station. Empty when stopped or
// when the run ends (m_ended).
std::optional<std::uint16_t> Commissioner::nextModule()
{
    bool toldWaiting = false;
    std::uint16_t toldStillThere = 0;
    m_m.setTiming(m_s.wait ? m_looking : m_s.timing);
    while (!stopped()) {
        if (m_s.resetComm && m_clock.nowUs() >= m_resetAllowedUs) {
            if (!m_resetting)
                m_s.progress("resetting modules switched on from now to the factory settings "
                             "(station 0, 9600 8N1)");
            m_resetting = true;
            // Broadcast: modules outside their window answer with an exception, and their
            // answers may collide; only the effect matters, not the reply.
            if (m_m.setLine(m_resetLine) == transport::Error::None)
                m_m.writeRegister(0, device::reg::ResetComm, device::resetGuard());
            m_m.setLine(m_s.factoryLine);
        }
        const transport::Reply r = m_m.readRegister(m_s.factoryStation, device::reg::RandomId);
        if (r.ok() &&
            (!m_handled.contains(r.value()) || answersAtRecorded(m_book, r.value(), m_search)))
            return r.value();
        if (r.ok() && toldStillThere != r.value()) {
            toldStillThere = r.value();
            m_s.progress("module id " + std::to_string(r.value()) + " is still at station " +
                         std::to_string(m_s.factoryStation) + ": take it off the line to go on");
        }
        if ((!m_s.wait && !r.ok()) ||
            transport::errorClass(r.error) == transport::ErrorClass::Port) {
            m_s.failed(m_s.wait ? "waiting for a module" : "read id", r);
            m_result.lineError = r.error;
            m_ended = true;
            return std::nullopt;
        }
        if (r.error == transport::Error::Interrupted)
            return std::nullopt;
        if (!toldWaiting) {
            toldWaiting = true;
            m_s.progress("waiting for a module at station " + std::to_string(m_s.factoryStation) +
                         ", " + m_s.factoryLine.describe() + " (Ctrl-C ends)");
        }
        pause(kLookPauseUs);
    }
    return std::nullopt;
}

int Commissioner::claim(std::uint16_t id)
{
    const std::string stopping = "; stopping, so that no address is given twice";
    AddressRecord &record = *m_s.record;
    bool told = false;
    for (;;) {
        std::string why;
        const AddressRecord::Hold h = record.hold(why);
        if (h == AddressRecord::Hold::Held)
            break;
        if (h == AddressRecord::Hold::Failed) {
            endWith(why + stopping);
            return 0;
        }
        if (!told) {
            told = true;
            m_s.progress("another commission run is giving an address from " + record.name() +
                         ": waiting for it" + (why.empty() ? "" : " (" + why + ")"));
        }
        pause(200000);
        if (stopped())
            return 0;
    }
    struct Release
    {
        AddressRecord &r;
        ~Release() { r.release(); }
    } release{record};

    if (const std::string error = record.read(m_book); !error.empty()) {
        endWith(error + stopping);
        return 0;
    }
    const AddressChoice choice = chooseAddress(m_book, id, m_search);
    if (choice.portFailure.error != transport::Error::None) {
        m_s.failed("looking for a free address", choice.portFailure);
        m_result.lineError = choice.portFailure.error;
        m_ended = true;
        return 0;
    }
    if (stopped())
        return 0;
    if (choice.address == 0) {
        endWith("no free address left from " + std::to_string(m_s.first) + " to " +
                std::to_string(m_s.last) + " (" + record.name() + " holds the ones given)");
        return 0;
    }
    // Recorded before the module hears of it: a run that ends at any moment from here on leaves
    // the address taken.
    if (const std::string error = record.markPending({id, choice.address, m_s.portText});
        !error.empty()) {
        endWith(error + "; module id " + std::to_string(id) +
                " was given no address (nothing was written to it)");
        return 0;
    }
    m_book.give(id, choice.address);
    return choice.address;
}

CommissionResult Commissioner::run()
{
    // A module that the last run restarted may still be in its window: wait that out as well.
    m_resetAllowedUs = m_clock.nowUs() + kResetHoldOffUs;
    if (const std::string error = m_s.record->read(m_book); !error.empty()) {
        endWith(error + "; nothing was sent");
        return m_result;
    }
    for (const AddressBook::Pending &p : m_book.pending())
        m_s.note("station " + std::to_string(p.address) + " was being given to module id " +
                 std::to_string(p.id) + (p.time.empty() ? "" : " at " + p.time) +
                 " when that run ended; it stays taken");
    while (!stopped()) {
        const std::optional<std::uint16_t> id = nextModule();
        if (!id)
            break;
        m_m.setTiming(m_s.timing);
        const int address = claim(*id);
        if (address == 0)
            break;
        m_s.progress("module id " + std::to_string(*id) + ": giving it station " +
                     std::to_string(address));
        std::vector<Entry> entries = m_s.profile;
        entries.push_back({findRegister("address"),
                           std::to_string(address),
                           static_cast<std::uint16_t>(address),
                           {}});
        ModuleTarget target;
        target.station = m_s.factoryStation;
        target.line = m_s.factoryLine;
        target.restart = true;
        target.say = m_s.progress;
        target.steps = true;
        target.stop = m_s.stop;
        target.clock = &m_clock;
        Outcome o = programModule(m_m, inWriteOrder(entries), target);
        m_resetAllowedUs = m_clock.nowUs() + kResetHoldOffUs;
        m_resetting = false;
        if (o.id.empty())
            o.id = std::to_string(*id);
        m_handled.insert(*id);
        const std::string recordError =
            m_s.record->resolve({*id, address, m_s.portText}, o, o.pass());
        ++m_result.done;
        m_result.passed += o.pass() ? 1 : 0;
        if (m_result.firstFailure == transport::Error::None && !o.pass())
            m_result.firstFailure = o.failure;
        if (!recordError.empty())
            // The module has its address whatever the report says: the user must know which.
            m_s.problem(recordError + "; write it down: module id " + o.id + " has station " +
                        std::to_string(address) + " (" + (o.pass() ? "pass" : "fail") +
                        "); stopping, so that no address is given twice");
        m_s.done(o, address, recordError);
        if (!recordError.empty()) {
            m_result.recordFailed = true;
            break;
        }
        // Back to the factory settings for the next module.
        m_m.setLine(m_s.factoryLine);
        if (!m_s.wait || (m_s.count > 0 && m_result.done >= m_s.count))
            break;
    }
    return m_result;
}

} // namespace

CommissionResult commission(const CommissionSetup &setup)
{
    return Commissioner(setup).run();
}

} // namespace production
