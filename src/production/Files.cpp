#include "Files.h"

#include <cstdlib>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#endif

namespace production {

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

#ifdef _WIN32
constexpr int kOpenFlags = O_BINARY;
#else
constexpr int kOpenFlags = O_CLOEXEC;
#endif

#ifdef _WIN32
std::wstring wide(const std::string &text)
{
    return widePath(text);
}
#endif

// A name beside `path` that nothing has yet, created empty; -1 with errno when the folder takes
// no new file.
int createTemporary(const std::string &path, std::string &name)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + '.';
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        // 0666 less the umask: the mode a newly written file gets anyway.
        const int fd = openFile(name, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool isWritable(const std::string &path)
{
#ifndef _WIN32
    return ::access(path.c_str(), W_OK) == 0;
#else
    return ::_waccess(wide(path).c_str(), 2) == 0;
#endif
}

} // namespace

bool syncFile(int fd)
{
#ifndef _WIN32
    // A device or pipe cannot be synced (EINVAL): its bytes are gone already.
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
#else
    return ::_commit(fd) == 0;
#endif
}

#ifdef _WIN32
std::wstring widePath(const std::string &path)
{
    if (path.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
    return out;
}
#endif

int openFile(const std::string &path, int flags, int mode)
{
#ifdef _WIN32
    return ::_wopen(wide(path).c_str(), flags, mode);
#else
    return ::open(path.c_str(), flags, mode);
#endif
}

int statFile(const std::string &path, struct stat *st)
{
#ifdef _WIN32
    return ::wstat(wide(path).c_str(), st);
#else
    return ::stat(path.c_str(), st);
#endif
}

int removeFile(const std::string &path)
{
#ifdef _WIN32
    return ::_wunlink(wide(path).c_str());
#else
    return ::unlink(path.c_str());
#endif
}

std::FILE *openStream(const std::string &path, const char *mode)
{
#ifdef _WIN32
    return ::_wfopen(wide(path).c_str(), wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string systemError(int error)
{
    return std::strerror(error);
}

FileKind fileKind(const std::string &path)
{
    struct stat st = {};
    const int result = path == "-" ? ::fstat(0, &st) : statFile(path, &st);
    if (result != 0)
        return FileKind::Missing;
    if (S_ISREG(st.st_mode))
        return FileKind::Regular;
    if (S_ISDIR(st.st_mode))
        return FileKind::Folder;
#ifndef _WIN32
    if (S_ISFIFO(st.st_mode))
        return FileKind::Pipe;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return FileKind::Device;
#else
    if (st.st_mode & _S_IFIFO)
        return FileKind::Pipe;
    if (st.st_mode & _S_IFCHR)
        return FileKind::Device;
#endif
    return FileKind::Other;
}

std::string readLimited(const std::string &path, std::size_t limit, std::string &text,
                        [[maybe_unused]] const std::function<bool()> &stopped)
{
    const bool standardInput = path == "-";
    int flags = O_RDONLY | kOpenFlags;
#ifndef _WIN32
    // With a stop check, a named pipe is opened without waiting for its writer, and every wait
    // below is made in slices that look at the check: a stop signal that came just before a
    // blocking open or read would not interrupt it, and the wait would last until the writer
    // came. Standard input keeps its flags: they are shared with the processes around.
    if (stopped && !standardInput)
        flags |= O_NONBLOCK;
#endif
    Descriptor file(standardInput ? -1 : openFile(path, flags));
    const int fd = standardInput ? 0 : file.fd;
    if (fd < 0)
        return systemError(errno);
    char buffer[4096];
    for (;;) {
#ifndef _WIN32
        if (stopped) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (stopped())
                return systemError(EINTR);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            if (ready < 0)
                return systemError(errno);
        }
#endif
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return {};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue; // the pipe's writer has not written yet
        // A signal ends the read too (EINTR): the stop signals have handlers that do not restart
        // calls, so that a profile waited for on a pipe can be given up with Ctrl-C.
        if (n < 0)
            return systemError(errno);
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit)
            return {};
    }
}

std::string writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), static_cast<unsigned>(data.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string linkTarget(const std::string &given)
{
    std::string path = given;
#ifndef _WIN32
    struct stat link = {};
    if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        if (char *real = ::realpath(given.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
#endif
    return path;
}

bool saveFile(const std::string &given, std::string_view data, bool probe, std::string &error,
              bool followLink)
{
    // A link that is followed is kept: what it points to is replaced (the temporary file goes
    // beside the target, so the rename stays within one file system).
    const std::string path = followLink ? linkTarget(given) : given;
    FileKind kind = fileKind(path);
    bool isLink = false;
#ifndef _WIN32
    // Not followed, a link is replaced like a regular file, whatever it points to.
    struct stat link = {};
    isLink = !followLink && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink)
        kind = FileKind::Regular;
#endif
    auto direct = [&](int flags) {
        Descriptor f(openFile(path, O_WRONLY | flags | kOpenFlags, 0666));
        if (f.fd < 0) {
            error = systemError(errno);
            return false;
        }
        if (probe)
            return true;
        error = writeAll(f.fd, data);
        if (error.empty() && !syncFile(f.fd))
            error = systemError(errno);
        if (error.empty() && ::close(f.release()) != 0)
            error = systemError(errno);
        return error.empty();
    };
    if (kind != FileKind::Missing && kind != FileKind::Regular)
        return direct(0);

    std::string temporary;
    Descriptor f(createTemporary(path, temporary));
    if (f.fd < 0) {
        const int why = errno;
        error = systemError(why);
        // The folder takes no new file, but the file is there and ours to write: written in place
        // once the content is whole (the probe must not empty it).
        if (why != EACCES || kind != FileKind::Regular || isLink || !isWritable(path) ||
            isWritable(folderOf(path)))
            return false;
        return probe || direct(O_TRUNC);
    }
    if (probe) {
        ::close(f.release());
        removeFile(temporary);
        return true;
    }
#ifndef _WIN32
    // An existing file keeps its permissions.
    struct stat old = {};
    if (kind == FileKind::Regular && ::stat(path.c_str(), &old) == 0)
        ::fchmod(f.fd, old.st_mode & 07777);
#endif
    error = writeAll(f.fd, data);
    if (error.empty() && !syncFile(f.fd))
        error = systemError(errno);
    if (error.empty() && ::close(f.release()) != 0)
        error = systemError(errno);
#ifdef _WIN32
    if (error.empty() &&
        !::MoveFileExW(wide(temporary).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING))
        error = "cannot replace the file (error " + std::to_string(::GetLastError()) + ")";
#else
    if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = systemError(errno);
#endif
    if (!error.empty()) {
        removeFile(temporary);
        return false;
    }
    return true;
}

std::string resolvedPath(const std::string &path)
{
    if (std::string real = canonicalPath(path); !real.empty())
        return real;
#ifndef _WIN32
    // Not there yet: a dangling link names the file that creating it makes.
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
            break;
        std::string next(target, static_cast<std::size_t>(n));
        if (next.front() != '/')
            next = folderOf(current) + '/' + next;
        current = std::move(next);
    }
    const std::size_t slash = current.find_last_of('/');
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    const std::string folder = canonicalPath(folderOf(current));
    if (folder.empty() || name.empty())
        return current;
    return folder == "/" ? "/" + name : folder + '/' + name;
#else
    char buffer[_MAX_PATH];
    return ::_fullpath(buffer, path.c_str(), sizeof buffer) ? std::string(buffer) : path;
#endif
}

std::string canonicalPath(const std::string &path)
{
    if (path.empty())
        return {};
#ifdef _WIN32
    char buffer[_MAX_PATH];
    if (!::_fullpath(buffer, path.c_str(), sizeof buffer) || fileKind(buffer) == FileKind::Missing)
        return {};
    return buffer;
#else
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string text(resolved);
    std::free(resolved);
    return text;
#endif
}

} // namespace production
