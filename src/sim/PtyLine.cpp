#include "sim/PtyLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// How many descriptors other than `own` have `path` open, from every process's /proc/PID/fd:
// `complete` is false when some process could not be looked at (another user's, as an ordinary
// user), so the count may be short.
int openersOf(const std::string &path, int own, bool &complete)
{
    complete = true;
    DIR *processes = ::opendir("/proc");
    if (!processes) {
        complete = false;
        return 0;
    }
    const std::string self = std::to_string(::getpid());
    int count = 0;
    std::array<char, 256> target{};
    while (const dirent *p = ::readdir(processes)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string folder = std::string("/proc/") + p->d_name + "/fd";
        DIR *fds = ::opendir(folder.c_str());
        if (!fds) {
            complete = complete && errno == ENOENT; // a process that has just ended
            continue;
        }
        const bool mine = self == p->d_name;
        while (const dirent *f = ::readdir(fds)) {
            if (f->d_name[0] < '0' || f->d_name[0] > '9' || (mine && std::atoi(f->d_name) == own))
                continue;
            const std::string link = folder + '/' + f->d_name;
            const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
            if (n > 0 && static_cast<std::size_t>(n) == path.size() &&
                path.compare(0, path.size(), target.data(), static_cast<std::size_t>(n)) == 0)
                ++count;
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    return count;
}

} // namespace

PtyLine::~PtyLine()
{
    closeFd(watch_);
    closeFd(ownSlave_);
    closeFd(master_);
}

bool PtyLine::open(const CommSettings &initial, std::string &error)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = systemError("posix_openpt");
        return false;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = systemError("grantpt/unlockpt");
        return false;
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master_, name.data(), name.size()) != 0) {
        error = systemError("ptsname_r");
        return false;
    }
    slavePath_ = name.data();
    ownSlave_ = ::open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ownSlave_ < 0) {
        error = systemError("open slave");
        return false;
    }
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = systemError("fcntl");
        return false;
    }
    if (!writeRawLineSettings(master_, initial.line())) {
        error = systemError("setting up the slave");
        return false;
    }

    // Our own slave is open already, so the watch sees only other programs.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && ::inotify_add_watch(watch_, name.data(), IN_OPEN | IN_CLOSE) < 0)
        closeFd(watch_);
    return true;
}

std::optional<serial::LineSettings> PtyLine::settings() const
{
    return readLineSettings(master_);
}

long PtyLine::read(void *data, std::size_t size)
{
    return ::read(master_, data, size);
}

long PtyLine::write(const void *data, std::size_t size)
{
    return ::write(master_, data, size);
}

PtyLine::WatchEvents PtyLine::readWatch()
{
    WatchEvents events;
    if (watch_ < 0)
        return events;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(watch_, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if (event.mask & IN_OPEN) {
                ++events.opened;
                ++users_;
            }
            if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                ++events.closed;
                users_ = users_ > 0 ? users_ - 1 : 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    // inotify merges an event into the one before it while that is still unread, so two opens
    // close together (a second program trying the port the tool holds, on a busy machine) count
    // as one, and the first close would seem the last. The processes' open descriptors say who
    // really has the port now, and correct the count each time it changes; when some processes
    // cannot be looked at (another user's), the events' count stands unless more are found.
    if (events.opened > 0 || events.closed > 0) {
        bool complete = false;
        const int found = openersOf(slavePath_, ownSlave_, complete);
        users_ = complete ? found : std::max(users_, found);
    }
    // Only when the port is still closed after the whole batch: a program that closed and
    // opened again in between keeps its exclusive flag and what it has not read yet.
    if (events.closed > 0 && users_ == 0) {
        release();
        events.released = true;
    }
    return events;
}

void PtyLine::release()
{
    ::ioctl(ownSlave_, TIOCNXCL);
    ::tcflush(ownSlave_, TCIFLUSH);
}

} // namespace sim
