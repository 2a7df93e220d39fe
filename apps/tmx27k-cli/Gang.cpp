// Gang programming: apply over several ports at once, one module a port. Each port gets its own
// transaction engine, driven by a thread of its own: the engine is a blocking one (gap keeping,
// stale input, time-outs, stop checks and settling live inside it), and the ports share nothing
// but the output streams and the report, which are written under a lock. A port that fails,
// goes silent or is pulled out only ends its own thread.

#include "Production.h"

#include <thread>
#include <vector>

namespace cli {

namespace {

struct Slot
{
    std::string port;
    std::unique_ptr<transport::ModbusMaster> master;
    int openCode = ExitOk;
    int stationCode = ExitOk; // station 0 did not name one module: nothing was written
    Outcome outcome;
    std::string reportError;
};

} // namespace

int applyGang(Cli &c, Profile &profile, const std::vector<std::string> &ports)
{
    std::vector<Slot> jobs(ports.size());
    c.labelTrace = true;
    // Opening stays in this thread: a path is entered in the port map for the moment of opening.
    for (size_t i = 0; i < jobs.size(); ++i) {
        Slot &s = jobs[i];
        c.portOverride = ports[i];
        s.port = c.portOverride;
        s.openCode = c.openMaster();
        if (s.openCode == ExitOk) {
            s.port = c.portText();
            s.master = c.takeMaster();
        } else {
            s.outcome.failure = transport::Error::PortMissing;
            s.outcome.entries = profile.entries; // nothing read back: empty columns
            s.outcome.problems.push_back("the port did not open");
        }
    }
    c.portOverride.clear();

    Report report;
    if (const int r = openProfileReport(c, profile, report); r != ExitOk)
        return r;

    // One row a module as soon as it is done, so a stop or a crash loses none that were.
    auto finish = [&](Slot &s) {
        const std::lock_guard lock(c.outputLock());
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

    std::vector<std::thread> threads;
    for (Slot &s : jobs) {
        if (!s.master) {
            finish(s);
            continue;
        }
        c.progress(s.port + ": programming");
        threads.emplace_back([&c, &s, &profile, &finish] {
            std::uint8_t station = 0;
            std::string problem;
            s.stationCode = c.loneStation(*s.master, station, problem);
            if (s.stationCode != ExitOk) {
                s.outcome = notProgrammed(profile, s.stationCode, problem);
                c.progress(s.port + ": FAIL " + problem);
            } else {
                s.outcome = programModule(
                    *s.master, profile.entries, station, c.line, profile.restart,
                    [&c, &s](const std::string &text) { c.progress(s.port + ": " + text); }, true);
            }
            finish(s);
            // A late reply is left to come and go on this port only.
            if (!stopRequested())
                s.master->settle();
            s.master->close();
        });
    }
    for (std::thread &t : threads)
        t.join();

    int passed = 0, code = ExitOk;
    bool reportFailed = false;
    for (const Slot &s : jobs) {
        passed += s.outcome.pass() ? 1 : 0;
        reportFailed = reportFailed || !s.reportError.empty();
        if (code == ExitOk && !s.outcome.pass())
            code = !s.master                 ? s.openCode
                   : s.stationCode != ExitOk ? s.stationCode
                                             : exitFor(s.outcome.failure);
    }
    c.progress(std::to_string(passed) + " of " + std::to_string(jobs.size()) + " module(s) passed");
    return reportFailed ? int{ExitFailure} : code;
}

} // namespace cli
