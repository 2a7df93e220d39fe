/*
 * Starts the alarm program for each alarm event with posix_spawn, with the event in its
 * environment, and keeps the child process ids. alarm() spawns a child and then collects finished
 * ones without waiting. finish() and the destructor wait up to five seconds for the rest, and any
 * child that fails is reported through the say callback.
 */
#include "AlarmExec.h"

#include "production/Text.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace monitor {

AlarmExec::AlarmExec(std::string program, std::function<void(const std::string &)> say)
    : m_program(std::move(program)), m_say(std::move(say))
{}

AlarmExec::~AlarmExec()
{
    reap(true);
}

std::vector<std::string> AlarmExec::environment(const AlarmEvent &e)
{
    return {std::string("TMX27K_ALARM=") + alarmName(e.kind),
            std::string("TMX27K_ALARM_STATE=") + (e.active ? "start" : "end"),
            "TMX27K_PORT=" + e.port,
            "TMX27K_STATION=" + std::to_string(e.station),
            "TMX27K_LIMIT=" + production::shortest(e.limit),
            "TMX27K_VALUE=" + production::fixed(e.value, 1),
            "TMX27K_TIME=" + e.time};
}

void AlarmExec::alarm(const AlarmEvent &e)
{
    // The program's environment: ours, without any TMX27K_ alarm variables, and the alarm's.
    std::vector<std::string> env;
    // Inherited TMX27K_ entries are dropped, so the program sees this event's values and never
    // ones from the environment this process was started with.
    for (char **v = environ; *v; ++v)
        if (std::strncmp(*v, "TMX27K_", 7) != 0)
            env.emplace_back(*v);
    for (std::string &v : environment(e))
        env.push_back(std::move(v));
    // envp points into the strings of env, which must stay alive until posix_spawn returns.
    std::vector<char *> envp;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = m_program;
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc goes straight to strerror; the path is
    // used as given, without a search of PATH.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    if (rc != 0) {
        m_say("tmx27k-cli: cannot run " + m_program + ": " + std::strerror(rc));
        return;
    }
    const std::lock_guard lock(m_lock);
    m_running.push_back(pid);
    reap(false);
}

void AlarmExec::reap(bool wait)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::erase_if(m_running, [this](int pid) {
            int status = 0;
            // With WNOHANG a result of 0 means still running, and the id is kept; any other result
            // drops it, and a child that did not exit with status 0 is reported.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0)
                return false;
            if (done == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                m_say("tmx27k-cli: " + m_program + " failed (" +
                      (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))) +
                      ")");
            return true;
        });
        // When waiting, it polls every 20 ms for at most five seconds; ids still running then stay
        // in the list.
        if (!wait || m_running.empty() || std::chrono::steady_clock::now() > until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool AlarmExec::finish(std::string &summary)
{
    summary.clear();
    const std::lock_guard lock(m_lock);
    reap(true);
    return true;
}

} // namespace monitor
