/*
 * Runs a function in a forked child that switches to user and group kNobody. It returns the string
 * the function produced, sent back through a pipe. The parent reads until end of file or the
 * deadline, then reaps the child. A setup failure, a non-zero exit, or a child still alive 200 ms
 * after reading stops all give nullopt.
 */
#include "support/Unprivileged.h"

#include <chrono>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::optional<std::string> runUnprivileged(const std::function<std::string()> &body, int timeoutMs)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(fds[0]);
        // The group first: once the user is nobody, it may no longer change groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::getuid() != kNobody)
            ::_exit(2);
        // body runs only after the ids have been checked. Exit codes 2 and 3 mark a failed switch
        // and a failed write, and the parent turns both into nullopt.
        const std::string result = body();
        const char *p = result.data();
        size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                ::_exit(3);
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0); // no destructors or atexit handlers of the parent's objects
    }
    ::close(fds[1]);
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // read returns 0 once the child has exited and its write end is closed, which ends the
        // loop.
        if (n <= 0)
            break;
        result.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // WNOHANG returns 0 while the child still runs. It gets 200 ms more before SIGKILL, and a
    // killed child yields nullopt.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}
