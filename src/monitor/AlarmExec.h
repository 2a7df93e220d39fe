#pragma once

// --alarm-exec: a program run when an alarm starts and when it ends, with the alarm's details in
// its environment (TMX27K_ALARM above/below/silent, TMX27K_ALARM_STATE start/end, TMX27K_PORT,
// TMX27K_STATION, TMX27K_LIMIT, TMX27K_VALUE, TMX27K_TIME). It is started directly, never through
// a shell, so nothing in a port's name can become a command; the monitor does not wait for it,
// and at the end waits a few seconds for those still running.

#include "ReadingSink.h"

#include <mutex>
#include <string>
#include <vector>

namespace monitor {

class AlarmExec : public ReadingSink
{
public:
    // `say` gets a line when the program cannot be started or fails.
    AlarmExec(std::string program, std::function<void(const std::string &)> say);
    ~AlarmExec() override;

    void reading(const Reading &) override {}
    void alarm(const AlarmEvent &event) override;
    bool finish(std::string &summary) override;

    // The environment the program gets for `event`, as NAME=VALUE.
    static std::vector<std::string> environment(const AlarmEvent &event);

private:
    void reap(bool wait);

    std::string m_program;
    std::function<void(const std::string &)> m_say;
    std::mutex m_lock;
    std::vector<int> m_running;
};

} // namespace monitor
