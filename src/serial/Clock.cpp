#include "serial/Clock.h"

#include "serial/sio.h"

#include <algorithm>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <time.h>
#endif

namespace serial {

std::int64_t Clock::nowUs() const
{
    return std::chrono::duration_cast<Duration>(now().time_since_epoch()).count();
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

void SystemClock::sleepFor(Duration duration)
{
    if (duration > Duration::zero())
        std::this_thread::sleep_for(duration);
}

void SystemClock::waitForInput(int port, Duration longest)
{
    if (longest <= Duration::zero())
        return;
#ifndef _WIN32
    if (const int fd = sio_fileDescriptor(port); fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const auto us = longest.count();
        timespec t{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
        // A hang-up also ends the wait; the following read reports it.
        ::ppoll(&p, 1, &t, nullptr);
        return;
    }
#else
    (void)port;
#endif
    sleepFor(std::min<Duration>(longest, std::chrono::milliseconds(1)));
}

} // namespace serial
