// apply: the production station. The profile, its write order and the report are the production
// library's; this file reads the command line, programs the module and prints the result.

#include "Production.h"
#include "Records.h"

#include "cliutil/Unicode.h"
#include "production/Compare.h"
#include "production/PortChoice.h"
#include "production/PortList.h"

#include <optional>

namespace cli {

// Reads the profile text first, with waiting messages going to progress and stopRequested able to
// end the wait, and returns the read error unparsed. It then parses with rules built from --force
// and --round. An empty result means the profile is complete; a non-empty one is the reason it was
// refused.
std::string parseProfile(Cli &c, const std::string &path, Profile &profile)
{
    std::string text;
    const std::string error = production::readProfile(
        path, text, [&c](const std::string &what) { c.progress(what); }, stopRequested);
    if (!error.empty())
        return error;
    production::ValueRules rules;
    // Every value is checked here, before the port is opened: a profile that the module would
    // refuse halfway must not program half a module.
    const bool force = c.isSet("force");
    const bool round = c.isSet("round");
    // Each value goes through encodeForWrite, with --force and --round taken once, outside the
    // lambda. The reason for a refused value is written into why. When rounding chose another
    // value, its text comes back in rounded and is shown as a note before the word is returned.
    rules.encode = [&c, force, round](const std::string &name, const std::string &value,
                                      std::string &why) -> std::optional<std::uint16_t> {
        std::string rounded;
        const auto word = encodeForWrite(name, value, false, force, &why, round, &rounded);
        if (!rounded.empty())
            c.note(rounded);
        return word;
    };
    // compare sends nothing: a rate that would cut the module off is still a value to compare.
    const bool sending = c.command != "compare";
    // The rate check is skipped with --force or when nothing is sent. A word that unusableRate
    // reports for a register is refused, for example a baud rate this computer cannot use.
    if (!c.isSet("force") && sending)
        rules.refuse = [](const std::string &name, std::uint16_t word) {
            return unusableRate(name, word);
        };
    // "-" is standard input, so messages from the parser name "<stdin>" instead of a file.
    const std::string where = path == "-" ? "<stdin>" : path;
    const std::string problem = production::parseProfile(text, where, rules, profile);
    // Only a sending command gets these notes. They cover entries outside the register's limits,
    // which with --force are sent all the same. The loop runs whether or not the parse reported a
    // problem.
    for (const Entry &e : profile.entries)
        if (sending && !device::withinLimits(*e.reg, e.word))
            c.note("--force: sending " + e.reg->name + " " + e.text + ", outside " +
                   device::limitsText(*e.reg) + "; the module may refuse it");
    return problem;
}

// Opens the CSV report before anything is sent, so a report that cannot be written stops the run
// with nothing sent. With no report named it does nothing and returns ExitOk. The header is built
// from the profile's entries. While the file is being waited for, messages go to progress and
// stopRequested can end the wait.
int openProfileReport(Cli &c, const Profile &profile, Report &report)
{
    if (profile.report.empty())
        return ExitOk;
    report.setWaiting([&c](const std::string &text) { c.progress(text); }, stopRequested);
    const std::string error =
        report.open(profile.report, production::reportHeader({}, profile.entries));
    if (!error.empty()) {
        c.progress("tmx27k-cli: " + error + "; nothing was sent");
        return ExitFailure;
    }
    return ExitOk;
}

// Packs the station, line settings, restart flag, message sink and step flag into a ModuleTarget,
// with stopRequested as its stop check, and leaves the writing and verifying to
// production::programModule.
Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries,
                      std::uint8_t station, const transport::LineSettings &line, bool restart,
                      const std::function<void(const std::string &)> &say, bool steps)
{
    production::ModuleTarget target;
    target.station = station;
    target.line = line;
    target.restart = restart;
    target.say = say;
    target.steps = steps;
    target.stop = stopRequested;
    return production::programModule(m, entries, target);
}

// Builds a failing outcome for a module that was never written, so it can still be recorded and
// reported. ExitNoReply becomes Error::NoReply; every other code, ExitUsage for several modules
// included, becomes Error::BadCrc. The given problem is the outcome's only problem.
Outcome notProgrammed(const Profile &profile, int code, const std::string &problem)
{
    Outcome o;
    o.failure = code == ExitNoReply ? transport::Error::NoReply : transport::Error::BadCrc;
    o.entries = profile.entries; // nothing read back: empty columns
    o.problems.push_back(problem);
    return o;
}

// Each key of values is a register name. id is a number only when the module's id parses as a
// whole number; an empty or non-numeric id gives null. reportError is always present and is empty
// when the row was written.
cliutil::json::Object outcomeJson(const Outcome &o, const std::string &reportError)
{
    // The values read back; null for one that was not (the module failed before).
    cliutil::json::Object values;
    for (const Entry &e : o.entries)
        values.insert(e.reg->name,
                      e.readBack ? device::jsonValue(*e.reg, *e.readBack) : cliutil::json::Value());
    cliutil::json::Array problems;
    for (const std::string &p : o.problems)
        problems.push_back(p);
    const std::optional<long long> id = cliutil::parseWhole(o.id);
    return {{"result", o.pass() ? "pass" : "fail"},
            {"id", id ? cliutil::json::Value(*id) : cliutil::json::Value()},
            {"values", values},
            {"problems", problems},
            {"reportError", reportError}};
}

// Steps run in a fixed order. The profile is parsed before any port opens. --restart and --report
// then override the profile, and several ports go to applyGang. One port goes through these steps:
// records begin, the port opens, the database opens, the report opens, the station is found, the
// module is programmed, and the outcome is recorded, appended to the report and printed.
int cmdApply(Cli &c)
{
    if (c.args.size() != 1)
        return c.usage("apply takes one profile");
    Profile profile;
    // During a Ctrl-C the read error is no usage error, so the interrupt's own exit code is
    // returned.
    if (const std::string error = parseProfile(c, c.args[0], profile); !error.empty())
        return stopRequested() ? ExitInterrupted : c.usage(error);
    if (c.isSet("restart"))
        profile.restart = true;
    if (c.isSet("report"))
        profile.report = c.value("report");
    // Gang programming takes over the whole run, including records and report, for the list of
    // ports.
    if (c.ports().size() > 1)
        return applyGang(c, profile, c.ports());
    // --db: connected while the port opens, checked before anything is sent (its failure said
    // first), written before the report.
    RecordsSink records;
    records.begin(c, profile.entries.size());
    // A list of one.
    const int opened = c.openMaster();
    if (const int r = records.open(c); r != ExitOk)
        return r;
    if (opened != ExitOk)
        return opened;
    Report report;
    if (const int r = openProfileReport(c, profile, report); r != ExitOk)
        return r;
    std::uint8_t station = 0;
    std::string problem;
    // With station 0 and no --broadcast, this finds the one module on the line; any other station
    // is taken as given.
    const int stationCode = c.loneStation(c.master(), station, problem);
    Outcome o;
    // A module that could not be addressed still yields an outcome, so it gets a database record,
    // a report row and a FAIL line like any other.
    if (stationCode != ExitOk) {
        o = notProgrammed(profile, stationCode, problem);
        c.progress("FAIL " + problem);
    } else {
        o = programModule(
            c.master(), profile.entries, station, c.line, profile.restart,
            [&c](const std::string &text) { c.progress(text); }, false);
    }
    // A failed record marks the outcome with kNotRecorded before the report row and the printed
    // result are built from it.
    const std::string recordError = records.record(c.portText(), o, o.pass());
    if (!recordError.empty()) {
        c.progress("tmx27k-cli: " + recordError);
        o.markUnrecorded(kNotRecorded);
    }
    std::string reportError;
    if (!profile.report.empty()) {
        reportError = report.append(production::reportRow(c.portText(), o, o.pass(), {}));
        if (!reportError.empty())
            c.progress("tmx27k-cli: " + reportError + "; this module's result is not recorded");
    }
    if (c.json())
        c.printJson(outcomeJson(o, reportError));
    else
        c.out << (o.pass() ? "PASS" : "FAIL") << (o.id.empty() ? "" : " id " + o.id) << "\n";
    // Precedence: a record or report failure gives ExitFailure even for a passed module. Otherwise
    // the station search's code wins, and then the code of the programming failure; a pass maps to
    // ExitOk through exitFor.
    if (!reportError.empty() || !recordError.empty())
        return ExitFailure;
    return stationCode != ExitOk ? stationCode : exitFor(o.failure);
}

} // namespace cli

namespace cli {

// Reads at c.station exactly as given; there is no search for a lone module. parseProfile applies
// no rate refusal here because nothing is sent. The first register that cannot be read ends the
// run with its failure. Otherwise only differing values are printed, and the exit code is
// ExitVerify when any differ.
int cmdCompare(Cli &c)
{
    if (c.args.size() != 1)
        return c.usage("compare takes one profile");
    Profile profile;
    if (const std::string error = parseProfile(c, c.args[0], profile); !error.empty())
        return stopRequested() ? ExitInterrupted : c.usage(error);
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    const production::Comparison found =
        production::compareModule(c.master(), c.station, profile.entries);
    if (!found.complete())
        return c.fail("read " + found.failedRegister->name, found.failure);
    const int differing = found.differing();
    if (c.json()) {
        cliutil::json::Array differences;
        for (const production::ValueComparison &v : found.values)
            if (!v.same())
                differences.push_back(
                    cliutil::json::Object{{"register", v.reg->name},
                                          {"module", device::jsonValue(*v.reg, v.moduleWord)},
                                          {"profile", device::jsonValue(*v.reg, v.profileWord)}});
        c.printJson({{"match", found.match()},
                     {"compared", found.values.size()},
                     {"differences", differences}});
    } else {
        for (const production::ValueComparison &v : found.values)
            if (!v.same())
                c.out << production::differenceText(v) << "\n";
        // Standard output is flushed before the summary goes to standard error, so the differences
        // are out before the count.
        c.out.flush();
    }
    c.progress(differing == 0 ? "the module holds every value of the profile (" +
                                    std::to_string(found.values.size()) + ")"
                              : std::to_string(differing) + " of " +
                                    std::to_string(found.values.size()) + " values differ");
    return differing == 0 ? ExitOk : ExitVerify;
}

} // namespace cli
