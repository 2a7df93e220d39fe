// commission: factory-fresh modules, one after the other, get consecutive station addresses.
// The report is the record of addresses given: an address in it is never given again, also not
// by a later run, and a module whose identifier it holds gets its own address back when nothing
// answers there (identifiers are random 16-bit numbers and repeat: a module answering at the
// recorded address means the one at the factory station is another). Runs on other ports may
// share the report: each assignment holds a lock beside it and reads the record afresh. Each module
// is programmed like apply does it (profile registers, address last, restart, read back at the
// new address).

#include "Production.h"
#include "device/RegisterMap.h"
#include "production/AddressChoice.h"
#include "production/FileLock.h"
#include "production/PortList.h"

#include <optional>
#include <set>
#include <thread>

namespace cli {

namespace {

constexpr int kWaitTimeoutMs = 100; // a module that is there answers at once
constexpr int kWaitPauseMs = 200;   // between looks for the next module
// A module this run restarted listens for a reset of its settings for 2 s after: none is sent
// to the bus until then, or the module just commissioned would be reset again.
constexpr std::int64_t kResetHoldOffUs = 2100000;

// Holds the lock beside the report while one address is chosen and given, so that runs on other
// ports never choose the same one. Empty when held; otherwise why not (stopped while another run
// held it, or the lock cannot be made at all).
std::string lockRecord(production::FileLock &lock, const std::string &report, Cli &c)
{
    bool told = false;
    for (;;) {
        std::string why;
        switch (lock.tryLock(&why)) {
        case production::FileLock::Result::Locked:
            return {};
        case production::FileLock::Result::Failed:
            return "cannot make the lock " + lock.path() + " beside the report: " + why;
        case production::FileLock::Result::Busy:
            break;
        }
        if (!told) {
            told = true;
            c.progress("another commission run is giving an address from " + report + " (lock " +
                       lock.path() + "): waiting for it");
        }
        for (int slept = 0; slept < 200; slept += 50) {
            if (stopRequested())
                return "stopped";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

void pause(int ms)
{
    for (int slept = 0; slept < ms && !stopRequested(); slept += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace

int cmdCommission(Cli &c)
{
    if (c.args.size() > 1)
        return c.usage("commission takes at most one profile");
    if (!c.isSet("report"))
        return c.usage("commission needs --report FILE.csv: it is the record of the addresses "
                       "given");
    auto number = [&c](const char *name, int low, int high, int fallback) -> std::optional<int> {
        if (!c.isSet(name))
            return fallback;
        const auto v = production::wholeNumber(c.value(name));
        if (!v || *v < low || *v > high)
            return std::nullopt;
        return static_cast<int>(*v);
    };
    const auto first = number("first", device::kFirstStation, device::kLastStation, 2);
    const auto last =
        number("last", device::kFirstStation, device::kLastStation, device::kLastStation);
    const auto count = number("count", 1, 1000000, 0);
    if (!first || !last || *first > *last)
        return c.usage("--first and --last: addresses 1..247, first not above last");
    if (!count)
        return c.usage("--count " + c.value("count") + ": expected 1 or more");
    const bool wait = c.isSet("wait");
    const bool resetComm = c.isSet("reset-comm");
    if (resetComm && !wait)
        return c.usage("--reset-comm goes with --wait (the module is switched on while the tool "
                       "waits)");
    if (*count > 0 && !wait)
        return c.usage("--count goes with --wait");

    Profile profile;
    if (c.args.size() == 1) {
        if (const std::string error = parseProfile(c, c.args[0], profile); !error.empty())
            return stopRequested() ? ExitInterrupted : c.usage(error);
        for (const Entry &e : profile.entries)
            if (e.reg->address == device::reg::Address)
                return c.usage(c.args[0] + " sets the address, which commission gives");
    }
    // Modules arrive at the factory settings: station 1 at 9600 8N1 unless told otherwise.
    if (!c.isSet("baud"))
        c.line.baud = 9600;
    const std::uint8_t station = c.isSet("address") ? c.station : std::uint8_t{1};
    if (station == 0)
        return c.usage("--address 0 would reach every module on the bus: give the station the "
                       "new modules answer at");
    c.station = station; // the station that messages about the wait name
    const transport::LineSettings factoryLine = c.line;

    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    transport::ModbusMaster &m = c.master();
    const std::string reportPath = c.value("report");
    Report report;
    if (const std::string error =
            report.open(reportPath, production::reportHeader({"address"}, profile.entries));
        !error.empty()) {
        c.progress("tmx27k-cli: " + error + "; nothing was sent");
        return ExitFailure;
    }
    std::string readError;
    production::AddressBook record = production::AddressBook::fromReport(reportPath, &readError);
    if (!readError.empty()) {
        c.progress("tmx27k-cli: " + readError + "; nothing was sent");
        return ExitFailure;
    }
    const transport::Timing timing = c.timing;
    transport::Timing waiting = timing;
    if (!c.isSet("timeout"))
        waiting.firstByteTimeoutMs = kWaitTimeoutMs;

    // Only silence says that nothing is at a station: a reply, an exception or the garbled bytes
    // of two colliding modules all mean something is there.
    auto silentAt = [&m, &waiting, &timing](int a) {
        m.setTiming(waiting);
        const transport::Reply r =
            m.readRegister(static_cast<std::uint8_t>(a), device::reg::RandomId);
        m.setTiming(timing);
        return r;
    };
    // modules of this run: one still on the line is not taken again, unless something answers at
    // the address it was given (then the one at the factory station has the same id by chance)
    std::set<std::uint16_t> handled;
    production::AddressSearch search;
    search.factoryStation = station;
    search.first = *first;
    search.last = *last;
    search.probe = silentAt;
    search.progress = [&c](const std::string &text) { c.progress(text); };
    search.note = [&c](const std::string &text) { c.note(text); };
    search.stop = stopRequested;
    auto answersAtRecorded = [&](std::uint16_t id) {
        return production::answersAtRecorded(record, id, search);
    };
    transport::Clock &clock = transport::Clock::system();
    // A module that the last run restarted may still be in its window: wait that out as well.
    std::int64_t resetAllowedUs = clock.nowUs() + kResetHoldOffUs;
    bool resetting = false;
    transport::LineSettings resetLine; // the factory line, which the reset window also hears
    resetLine.baud = 9600;
    int done = 0, passed = 0, code = ExitOk;
    auto say = [&c](const std::string &text) { c.progress(text); };
    while (!stopRequested()) {
        // A module to commission: the one answering at the factory station.
        std::optional<std::uint16_t> id;
        bool toldWaiting = false;
        std::uint16_t toldStillThere = 0;
        m.setTiming(wait ? waiting : timing);
        while (!stopRequested()) {
            if (resetComm && clock.nowUs() >= resetAllowedUs) {
                if (!resetting)
                    c.progress("resetting modules switched on from now to the factory settings "
                               "(station 0, 9600 8N1)");
                resetting = true;
                // Broadcast: modules outside their window answer with an exception, and their
                // answers may collide; only the effect matters, not the reply.
                if (m.setLine(resetLine) == transport::Error::None)
                    m.writeRegister(0, device::reg::ResetComm, device::resetGuard());
                m.setLine(factoryLine);
            }
            const transport::Reply r = m.readRegister(station, device::reg::RandomId);
            if (r.ok() && (!handled.contains(r.value()) || answersAtRecorded(r.value()))) {
                id = r.value();
                break;
            }
            if (r.ok() && toldStillThere != r.value()) {
                toldStillThere = r.value();
                c.progress("module id " + std::to_string(r.value()) + " is still at station " +
                           std::to_string(station) + ": take it off the line to go on");
            }
            if (!wait && !r.ok())
                return c.fail("read id", r);
            if (r.error == transport::Error::Interrupted)
                break;
            if (transport::errorClass(r.error) == transport::ErrorClass::Port) {
                c.fail("waiting for a module", r);
                return done > 0 && code != ExitOk ? code : exitFor(r.error);
            }
            if (!toldWaiting) {
                toldWaiting = true;
                c.progress("waiting for a module at station " + std::to_string(station) + ", " +
                           factoryLine.describe() + " (Ctrl-C ends)");
            }
            pause(kWaitPauseMs);
        }
        if (!id)
            break;
        m.setTiming(timing);

        // The address: its own again, or the next one that is neither recorded nor answering.
        production::FileLock lock(reportPath + ".lock");
        if (const std::string why = lockRecord(lock, reportPath, c); !why.empty()) {
            if (stopRequested())
                break;
            c.progress("tmx27k-cli: " + why + "; stopping, so that no address is given twice");
            return ExitFailure;
        }
        record = production::AddressBook::fromReport(reportPath, &readError);
        if (!readError.empty()) {
            c.progress("tmx27k-cli: " + readError +
                       "; stopping, so that no address is given twice");
            return ExitFailure;
        }
        const production::AddressChoice choice = production::chooseAddress(record, *id, search);
        if (choice.portFailure.error != transport::Error::None) {
            c.fail("looking for a free address", choice.portFailure);
            return code != ExitOk ? code : exitFor(choice.portFailure.error);
        }
        const int address = choice.address;
        if (stopRequested())
            break;
        if (address == 0) {
            c.progress("tmx27k-cli: no free address left from " + std::to_string(*first) + " to " +
                       std::to_string(*last) + " (the report " + reportPath +
                       " holds the ones given)");
            return ExitFailure;
        }
        c.progress("module id " + std::to_string(*id) + ": giving it station " +
                   std::to_string(address));
        std::vector<Entry> entries = profile.entries;
        entries.push_back({production::findRegister("address"),
                           std::to_string(address),
                           static_cast<std::uint16_t>(address),
                           {}});
        Outcome o = programModule(m, production::inWriteOrder(entries), station, factoryLine, true,
                                  say, true);
        resetAllowedUs = clock.nowUs() + kResetHoldOffUs;
        resetting = false;
        if (o.id.empty())
            o.id = std::to_string(*id);
        handled.insert(*id);
        record.give(*id, address);
        // The report's columns: the address apart, then the profile's registers.
        Outcome row = o;
        std::erase_if(row.entries,
                      [](const Entry &e) { return e.reg->address == device::reg::Address; });
        // Another run may have written the header meanwhile.
        report.headerMayBeThere();
        const std::string reportError = report.append(
            production::reportRow(c.portText(), row, row.pass(), {std::to_string(address)}));
        lock.unlock();
        if (!reportError.empty()) {
            c.progress("tmx27k-cli: " + reportError +
                       "; stopping, so that no address is given twice");
            return ExitFailure;
        }
        ++done;
        passed += o.pass() ? 1 : 0;
        if (code == ExitOk && !o.pass())
            code = exitFor(o.failure);
        if (c.json()) {
            cliutil::json::Object j = outcomeJson(o, reportError);
            j.insert("address", address);
            c.printJson(j);
        } else {
            c.out << (o.pass() ? "PASS" : "FAIL") << " id " << o.id << " address " << address
                  << "\n";
            c.out.flush();
        }
        // Back to the factory settings for the next module.
        m.setLine(factoryLine);
        if (!wait || (*count > 0 && done >= *count))
            break;
    }
    if (wait)
        c.progress(std::to_string(passed) + " of " + std::to_string(done) +
                   " module(s) commissioned");
    // Ctrl-C is how an open-ended --wait ends; before --count modules it is a stop.
    if (stopRequested() && code == ExitOk && (done == 0 || (*count > 0 && done < *count)))
        return ExitInterrupted;
    return code;
}

} // namespace cli
