/*
 * The steady-clock implementation behind Clock::system() gives time in microseconds and sleeps
 * with sleep_for. Off Windows, it waits for input with ppoll on the serial library's descriptor
 * for the port, bounded by maxUs. Without a descriptor it sleeps at most a millisecond, and the
 * caller reads and checks the clock again.
 */
#include "transport/Clock.h"

#include "serial/sio.h"

#include <algorithm>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#include <time.h>
#endif

namespace transport {

namespace {

class SystemClock final : public Clock
{
public:
    qint64 nowUs() override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }

    void sleepUs(qint64 us) override
    {
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }

    void waitForInput(int port, qint64 maxUs) override
    {
        if (maxUs <= 0)
            return;
#ifndef _WIN32
        const int fd = sio_fileDescriptor(port);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            // maxUs is split into seconds and nanoseconds for ppoll: 2500000 us becomes {2 s,
            // 500000000 ns}.
            timespec t{static_cast<time_t>(maxUs / 1000000),
                       static_cast<long>((maxUs % 1000000) * 1000)};
            // A hang-up also ends the wait; the following read reports it.
            ::ppoll(&p, 1, &t, nullptr);
            return;
        }
#else
        (void)port;
#endif
        // Capping the sleep at 1 ms means input on a port without a descriptor is noticed within
        // about a millisecond; returning before maxUs is allowed by Clock's contract.
        sleepUs(std::min<qint64>(maxUs, 1000));
    }
};

} // namespace

Clock &Clock::system()
{
    // A function-local static is built once on the first call, and every caller shares it.
    static SystemClock clock;
    return clock;
}

} // namespace transport
