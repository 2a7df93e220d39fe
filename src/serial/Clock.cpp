#include "serial/Clock.h"

#include "serial/sio.h"

#include <algorithm>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <time.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, whose types it uses
#include <timeapi.h>
#endif

namespace serial {

std::int64_t Clock::nowUs() const
{
    return std::chrono::duration_cast<Duration>(now().time_since_epoch()).count();
}

Clock &Clock::system()
{
#ifdef _WIN32
    // Windows wakes sleeping threads at the system timer's tick, 15.6 ms unless a program asks
    // for less: the 4 ms gap between frames at 9600 bit/s, and every 1 ms wait for input, would
    // each take a whole tick. One millisecond for as long as this process runs; the system goes
    // back to its own tick when the process ends.
    static const bool fineTimer = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)fineTimer;
#endif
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
