// commission: factory-fresh modules, one after the other, get consecutive station addresses.
// The engine (claiming an address in the report, programming the module, recording its result)
// is the production library's; this file reads the command line, calls it and prints.

#include "Production.h"
#include "Records.h"
#include "cliutil/Unicode.h"
#include "device/RegisterMap.h"
#include "production/Commissioning.h"
#include "production/PortList.h"

#include <optional>

namespace cli {

namespace {

constexpr int kWaitTimeoutMs = 100; // a module that is there answers at once
// The batch of --db without --batch: one address space for the whole database.
constexpr const char *kDefaultBatch = "default";

} // namespace

int cmdCommission(Cli &c)
{
    if (c.args.size() > 1)
        return c.usage("commission takes at most one profile");
    if (!c.isSet("report") && !c.isSet("db"))
        return c.usage("commission needs --report FILE.csv or --db URI: it is the record of the "
                       "addresses given");
    if (c.isSet("batch") && !c.isSet("db"))
        return c.usage("--batch goes with --db: batches are the records database's address "
                       "spaces");
    const std::string batch = c.isSet("batch") ? c.value("batch") : kDefaultBatch;
    if (batch.empty())
        return c.usage("--batch '': give the batch a name, or leave --batch out for \"" +
                       std::string(kDefaultBatch) + "\"");
    const auto first = static_cast<int>(c.number("first", 2));
    const auto last = static_cast<int>(c.number("last", device::kLastStation));
    const auto count = static_cast<int>(c.number("count", 0));
    if (first > last)
        return c.usage("--first and --last: addresses 1..247, first not above last");
    const bool wait = c.isSet("wait");
    const bool resetComm = c.isSet("reset-comm");
    if (resetComm && !wait)
        return c.usage("--reset-comm goes with --wait (the module is switched on while the tool "
                       "waits)");
    if (count > 0 && !wait)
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

    // --db: reached and its tables checked before anything is sent to a module.
    RecordsSink records;
    if (const int r = records.open(c, profile.entries.size() + 1, true); r != ExitOk)
        return r;
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    production::ReportAddressRecord report(profile.entries);
    if (c.isSet("report")) {
        if (const std::string error = report.open(
                c.value("report"), [&c](const std::string &text) { c.progress(text); },
                stopRequested);
            !error.empty()) {
            c.progress("tmx27k-cli: " + error + "; nothing was sent");
            return ExitFailure;
        }
    }
    // The database first, then the report when both are given.
    const std::unique_ptr<production::AddressRecord> database =
        records.addressRecord(batch, c.portText(), c.isSet("report") ? &report : nullptr);
    production::AddressRecord &record = database ? *database : report;

    production::CommissionSetup s;
    s.master = &c.master();
    s.record = &record;
    s.profile = profile.entries;
    s.portText = c.portText();
    s.factoryStation = station;
    s.factoryLine = c.line;
    s.timing = c.timing;
    s.lookTimeoutMs = c.isSet("timeout") ? c.timing.firstByteTimeoutMs : kWaitTimeoutMs;
    s.first = first;
    s.last = last;
    s.wait = wait;
    s.count = count;
    s.resetComm = resetComm;
    s.reuseOwnAddress = c.isSet("reuse-own-address");
    s.stop = stopRequested;
    s.progress = [&c](const std::string &text) { c.progress(text); };
    s.note = [&c](const std::string &text) { c.note(text); };
    s.problem = [&c](const std::string &text) { c.progress("tmx27k-cli: " + text); };
    s.failed = [&c](const std::string &what, const transport::Reply &r) { c.fail(what, r); };
    const bool databaseRecord = database != nullptr;
    s.done = [&c, databaseRecord](const Outcome &o, int address, const std::string &recordError) {
        // With --db, a module whose result is not in the database is never said to pass (the
        // report alone keeps its PASS: the module did pass, and the error says where its row is
        // missing).
        const bool passed = o.pass() && (recordError.empty() || !databaseRecord);
        if (c.json()) {
            cliutil::json::Object j = outcomeJson(o, recordError);
            j.insert("result", passed ? "pass" : "fail");
            j.insert("address", address);
            c.printJson(j);
        } else {
            c.out << (passed ? "PASS" : "FAIL") << " id " << o.id << " address " << address << "\n";
            c.out.flush();
        }
    };
    const production::CommissionResult r = production::commission(s);

    const int code = r.firstFailure != transport::Error::None ? exitFor(r.firstFailure) : ExitOk;
    if (r.recordFailed)
        return ExitFailure;
    if (r.lineError != transport::Error::None)
        return code != ExitOk ? code : exitFor(r.lineError);
    if (wait)
        c.progress(std::to_string(r.passed) + " of " + std::to_string(r.done) +
                   " module(s) commissioned");
    // Ctrl-C is how an open-ended --wait ends; before --count modules it is a stop.
    if (stopRequested() && code == ExitOk && (r.done == 0 || (count > 0 && r.done < count)))
        return ExitInterrupted;
    return code;
}

} // namespace cli
