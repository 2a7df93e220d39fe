#include "sim/PtyLine.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
