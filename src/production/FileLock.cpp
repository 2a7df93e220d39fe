#include "FileLock.h"

#include "Files.h"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace production {

FileLock::FileLock(std::string path) : m_path(std::move(path)) {}

std::string FileLock::holder() const
{
    std::string text;
    if (!readLimited(m_path, 32, text).empty())
        return {};
    std::string pid;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            break;
        pid += ch;
    }
    return pid.empty() ? std::string() : "held by PID " + pid;
}

FileLock::~FileLock()
{
    unlock();
}

#ifndef _WIN32

FileLock::Result FileLock::tryLock(std::string *error)
{
    if (m_fd >= 0)
        return Result::Locked;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK || why == EINTR)
            return Result::Busy;
        if (error)
            *error = systemError(why);
        return Result::Failed;
    }
    // The holder before us removes the file on unlock: a lock on a file no longer at the path
    // locks nothing that others see.
    struct stat held = {}, named = {};
    if (::fstat(fd, &held) != 0 || ::stat(m_path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        ::close(fd);
        return Result::Busy;
    }
    // For people looking: who holds it.
    const std::string pid = std::to_string(::getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)writeAll(fd, pid);
    m_fd = fd;
    return Result::Locked;
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so nobody locks the file that is going away.
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

bool FileLock::isLocked() const
{
    return m_fd >= 0;
}

#else

FileLock::Result FileLock::tryLock(std::string *error)
{
    if (m_handle)
        return Result::Locked;
    const std::wstring name = widePath(m_path);
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        // A lock file that its holder is just deleting is refused with "access denied" as well;
        // without a file there, that refusal is the folder's and waiting would not end it.
        if (why == ERROR_SHARING_VIOLATION ||
            (why == ERROR_ACCESS_DENIED &&
             ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES))
            return Result::Busy;
        if (error)
            *error = "cannot create the lock file (error " + std::to_string(why) + ")";
        return Result::Failed;
    }
    m_handle = h;
    return Result::Locked;
}

void FileLock::unlock()
{
    if (!m_handle)
        return;
    ::CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

bool FileLock::isLocked() const
{
    return m_handle != nullptr;
}

#endif

} // namespace production
