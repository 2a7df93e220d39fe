// Gang programming: apply over several ports at once, one module a port. The ports are opened
// here, one after another; production::runGang drives each in a thread of its own. The output
// streams and the report are what the ports share, written under the output lock.

#include "Production.h"
#include "Records.h"

#include "production/GangRun.h"

#include <vector>

namespace cli {

int applyGang(Cli &c, Profile &profile, const std::vector<serial::PortName> &ports)
{
    // --db: connected while the ports open, checked before anything is sent, written before the
    // report.
    RecordsSink records;
    records.begin(c, profile.entries.size());
    std::vector<production::GangPort> jobs(ports.size());
    c.labelTrace = true;
    // Opening stays in this thread: a path is entered in the port map for the moment of opening.
    for (size_t i = 0; i < jobs.size(); ++i) {
        production::GangPort &s = jobs[i];
        s.port = ports[i].given;
        s.code = c.openMaster(ports[i]);
        if (s.code == ExitOk) {
            s.port = c.portText();
            s.master = c.takeMaster();
        } else {
            s.outcome.failure = transport::Error::PortMissing;
            s.outcome.entries = profile.entries; // nothing read back: empty columns
            s.outcome.problems.push_back("the port did not open");
        }
    }
    if (const int r = records.open(c); r != ExitOk)
        return r;

    Report report;
    if (const int r = openProfileReport(c, profile, report); r != ExitOk)
        return r;

    production::GangSetup setup;
    setup.program = [&c, &profile](production::GangPort &s) {
        std::uint8_t station = 0;
        std::string problem;
        s.code = c.loneStation(*s.master, station, problem);
        if (s.code != ExitOk) {
            // Station 0 did not name one module: nothing was written.
            s.outcome = notProgrammed(profile, s.code, problem);
            c.progress(s.port + ": FAIL " + problem);
        } else {
            s.outcome = programModule(
                *s.master, profile.entries, station, c.line, profile.restart,
                [&c, &s](const std::string &text) { c.progress(s.port + ": " + text); }, true);
        }
    };
    setup.finished = [&c, &profile, &report, &records](production::GangPort &s) {
        const std::lock_guard lock(c.outputLock());
        s.recordError = records.record(s.port, s.outcome, s.outcome.pass());
        if (!s.recordError.empty()) {
            c.progress("tmx27k-cli: " + s.recordError);
            s.outcome.markUnrecorded(kNotRecorded);
        }
        if (!profile.report.empty()) {
            s.reportError =
                report.append(production::reportRow(s.port, s.outcome, s.outcome.pass(), {}));
            if (!s.reportError.empty())
                c.progress("tmx27k-cli: " + s.port + ": " + s.reportError +
                           "; this module's result is not recorded");
        }
        if (c.json()) {
            cliutil::json::Object o = outcomeJson(s.outcome, s.reportError);
            o.insert("port", s.port);
            c.printJson(o);
        } else {
            c.out << s.port << ' ' << (s.outcome.pass() ? "PASS" : "FAIL")
                  << (s.outcome.id.empty() ? "" : " id " + s.outcome.id) << "\n";
            c.out.flush();
        }
        c.progress(s.port + ": " + (s.outcome.pass() ? "PASS" : "FAIL"));
    };
    setup.progress = [&c](const std::string &text) { c.progress(text); };
    setup.stopped = stopRequested;
    const int passed = production::runGang(setup, jobs);

    int code = ExitOk;
    bool reportFailed = false;
    for (const production::GangPort &s : jobs) {
        reportFailed = reportFailed || !s.reportError.empty() || !s.recordError.empty();
        if (code == ExitOk && !s.outcome.pass())
            code = s.code != ExitOk ? s.code : exitFor(s.outcome.failure);
    }
    c.progress(std::to_string(passed) + " of " + std::to_string(jobs.size()) + " module(s) passed");
    return reportFailed ? int{ExitFailure} : code;
}

} // namespace cli
