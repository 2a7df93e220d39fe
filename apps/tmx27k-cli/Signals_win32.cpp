#include "Signals_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

namespace {

std::atomic<void (*)()> g_stop{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (void (*stop)() = g_stop.load())
        stop();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE; // handled: the command stops at its next wait and ends as it would on POSIX
    default:
        // Closing the window, logging off, shutting down: the system ends the process as soon
        // as this returns (or after a few seconds). Waiting here gives the command that time to
        // finish its report row or statistics; ending main() ends the process and this thread.
        ::Sleep(10000);
        return TRUE;
    }
}

} // namespace

void installConsoleStopHandler(void (*stop)())
{
    g_stop.store(stop);
    static const bool installed = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
    (void)installed;
}
