/*
 * Programs each opened port in a thread of its own and passes every port's end, opened or not,
 * through one mutex to the finished callback. Passes are counted only after every thread has
 * joined.
 */
#include "GangRun.h"

#include <mutex>
#include <thread>

namespace production {

int runGang(const GangSetup &setup, std::vector<GangPort> &ports)
{
    std::mutex finishing;
    auto finish = [&](GangPort &p) {
        const std::lock_guard lock(finishing);
        if (setup.finished)
            setup.finished(p);
    };
    auto progress = [&](const std::string &text) {
        if (setup.progress)
            setup.progress(text);
    };

    std::vector<std::thread> threads;
    for (GangPort &p : ports) {
        if (!p.master) {
            finish(p);
            continue;
        }
        progress(p.port + ": programming");
        // The thread holds references to setup, the port and finish, so all must outlive it; the
        // joins below ensure that.
        threads.emplace_back([&setup, &p, &finish] {
            setup.program(p);
            finish(p);
            // A late reply is left to come and go on this port only.
            if (!(setup.stopped && setup.stopped()))
                p.master->settle();
            p.master->close();
        });
    }
    for (std::thread &t : threads)
        t.join();

    int passed = 0;
    for (const GangPort &p : ports)
        passed += p.outcome.pass() ? 1 : 0;
    return passed;
}

} // namespace production
