#include "config/UserSettings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace config {

namespace {

using namespace std::chrono_literals;

// QSettings waits for its lock without a limit; we give up after this and say who holds it.
constexpr auto kLockPatience = 5s;
// QLockFile's own rule: a lock file this old is left over, whoever wrote it.
constexpr auto kStaleLockAge = 30s;

std::atomic<bool (*)()> g_stopCheck{nullptr};

std::string systemError(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

std::string configHome()
{
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config";
}

std::array<std::int64_t, 7> signatureOf(const struct stat &st)
{
    return {
        static_cast<std::int64_t>(st.st_dev),          static_cast<std::int64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// What a file that is not a regular one is, for messages.
const char *kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

std::string cannotRead(const std::string &path, int error)
{
    std::string text = systemError(path, error);
    if (error == EACCES || error == EPERM)
        return text + "; give your user read and write access to it (chmod u+rw " + path +
               ", and u+rwx on its folder)";
    if (error == ENOTDIR)
        return text + " (a folder of that path is a file); move that file away";
    return text + "; correct or remove the file";
}

// The whole file; an absent file reads as empty, as QSettings treats it. It is opened without
// blocking and read only when it is a regular file: open() and read() on a FIFO wait for a writer
// that may never come, and a device or folder holds no settings.
bool readWhole(const std::string &path, std::string &text, std::string *error)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = cannotRead(path, errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int statError = errno;
        ::close(fd);
        if (error)
            *error = st.st_mode == 0
                         ? cannotRead(path, statError)
                         : path + " is " + kindOf(st.st_mode) +
                               ", not a settings file; remove it, and the next save makes it again "
                               "as an ordinary file";
        return false;
    }
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError && error)
        *error = cannotRead(path, readError);
    return readError == 0;
}

bool makeFolders(const std::string &dir, std::string *error)
{
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            if (error)
                *error = systemError("cannot create " + part, errno);
            return false;
        }
    }
    return true;
}

std::string ownProgramName()
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

// The lock QSettings takes around a write (QLockFile "<file>.lock": the holder's process id,
// program name and host, one per line), so that the window and the command line saving at the
// same moment do not lose each other's change. A lock whose holder is gone is taken over, as
// QLockFile does.
class WriteLock
{
public:
    explicit WriteLock(std::string path) : m_path(std::move(path)) {}
    ~WriteLock()
    {
        if (m_fd >= 0) {
            ::unlink(m_path.c_str());
            ::close(m_fd);
        }
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

    bool acquire(std::string *error)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
        for (;;) {
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                char host[256] = {};
                ::gethostname(host, sizeof host - 1);
                const std::string content =
                    std::to_string(::getpid()) + '\n' + ownProgramName() + '\n' + host + '\n';
                const bool written = ::write(m_fd, content.data(), content.size()) ==
                                     static_cast<ssize_t>(content.size());
                (void)::flock(m_fd, LOCK_EX | LOCK_NB);
                if (written)
                    return true;
                if (error)
                    *error = systemError("cannot write " + m_path, errno);
                return false;
            }
            if (errno != EEXIST) {
                if (error)
                    *error = systemError("cannot create " + m_path, errno);
                return false;
            }
            struct stat st
            {
            };
            if (::lstat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
                if (error)
                    *error = m_path + " is " + kindOf(st.st_mode) + ", not a lock file; remove it";
                return false;
            }
            const long holder = holderIfLive();
            if (holder == 0 && removeStaleLock())
                continue;
            if (std::chrono::steady_clock::now() >= giveUp) {
                if (error)
                    *error = m_path + ": the settings are being saved by process " +
                             std::to_string(holder) + "; try again when it has finished";
                return false;
            }
            if (const auto stopRequested = g_stopCheck.load(); stopRequested && stopRequested()) {
                if (error)
                    *error = "stopped while waiting for " + m_path;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    // Removes a left-over lock, unless another program took it over meanwhile: two programs that
    // both found the same lock stale must not remove each other's fresh one. Every holder keeps
    // an flock on its lock file (ours above, and Qt's lock files), so a lock that takes the flock
    // and is still the file at the path is no one's.
    bool removeStaleLock() const
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return errno == ENOENT; // gone already: try to create it again
        bool removed = false;
        struct stat held
        {
        }, atPath{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(m_path.c_str(), &atPath) == 0 && held.st_dev == atPath.st_dev &&
            held.st_ino == atPath.st_ino)
            removed = ::unlink(m_path.c_str()) == 0;
        ::close(fd);
        return removed;
    }

    // The process holding the lock, or 0 when the lock is left over.
    long holderIfLive() const
    {
        std::string text;
        if (!readWhole(m_path, text, nullptr))
            return -1;
        struct stat st
        {
        };
        if (::stat(m_path.c_str(), &st) == 0 &&
            std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime) >
                kStaleLockAge)
            return 0;
        const long pid = std::strtol(text.c_str(), nullptr, 10);
        if (pid <= 0)
            return text.empty() ? -1 : 0; // being written this moment, or garbage
        // A lock of another machine sharing this home folder: its process id means nothing here.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const std::size_t hostLine = text.find('\n', text.find('\n') + 1);
        if (hostLine != std::string::npos) {
            const std::size_t end = text.find('\n', hostLine + 1);
            std::string lockHost = text.substr(
                hostLine + 1, end == std::string::npos ? std::string::npos : end - hostLine - 1);
            if (!lockHost.empty() && lockHost.back() == '\r')
                lockHost.pop_back();
            if (!lockHost.empty() && lockHost != host)
                return pid;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return 0;
        return pid;
    }

    std::string m_path;
    int m_fd = -1;
};

bool writeAtomically(const std::string &path, const std::string &text, std::string *error)
{
    std::string target = path;
    struct stat st
    {
    };
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // The user keeps the file elsewhere; replace what the link points to, not the link.
        char *real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            // Replacing the link by a file would cut the user's link to their real settings.
            if (error)
                *error =
                    systemError("cannot save " + path + ": it links to a file that is not there",
                                errno) +
                    "; make the file it links to, or remove the link";
            return false;
        }
        target = real;
        std::free(real);
        if (::stat(target.c_str(), &st) != 0)
            st.st_mode = 0;
    }
    const std::string temporary = target + '.' + std::to_string(::getpid()) + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = systemError("cannot save " + path, errno);
        return false;
    }
    if (exists && st.st_mode != 0)
        (void)::fchmod(fd, st.st_mode & 07777);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const int writeError = done < text.size() ? (errno ? errno : EIO) : 0;
    const bool synced = writeError == 0 && ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (writeError || !synced || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int why = writeError ? writeError : !synced ? syncError : errno;
        ::unlink(temporary.c_str());
        if (error)
            *error = systemError("cannot save " + path, why);
        return false;
    }
    return true;
}

// "<file> line N (<the line, cut at 60 bytes>) is neither a section, a key nor a comment: this
// is not a settings file<consequence>. Correct that line, or remove the file (or the link) ..."
std::string foreignLineText(const std::string &location, const IniFile::ForeignLine &foreign,
                            const char *consequence)
{
    std::string line = foreign.text.substr(0, 60);
    if (line.size() < foreign.text.size())
        line += "...";
    return location + " line " + std::to_string(foreign.number) + " (" + line +
           ") is neither a section, a key nor a comment: this is not a settings file" +
           consequence +
           ". Correct that line, or remove the file (or the link) if it is not yours to keep "
           "settings in";
}

} // namespace

UserSettings::UserSettings(std::string organization, std::string application)
    : m_organization(std::move(organization)), m_application(std::move(application)),
      m_location(filePath(m_organization, m_application))
{}

std::string UserSettings::filePath(std::string_view organization, std::string_view application)
{
    return configHome() + '/' + std::string(organization) + '/' + std::string(application) +
           ".conf";
}

void UserSettings::setStopCheck(bool (*check)())
{
    g_stopCheck = check;
}

void UserSettings::reload()
{
    struct stat st
    {
    };
    const auto now =
        ::stat(m_location.c_str(), &st) == 0 ? signatureOf(st) : std::array<std::int64_t, 7>{};
    if (m_loaded && now == m_signature && m_readFailure.empty())
        return;
    std::string text;
    m_readFailure.clear();
    if (!readWhole(m_location, text, &m_readFailure))
        text.clear();
    m_file = IniFile(std::move(text));
    m_signature = now;
    m_loaded = true;
}

std::optional<std::string> UserSettings::value(std::string_view key)
{
    const std::lock_guard lock(m_mutex);
    reload();
    return m_file.value(key);
}

std::vector<std::optional<std::string>> UserSettings::values(const std::vector<std::string> &keys)
{
    const std::lock_guard lock(m_mutex);
    reload();
    std::vector<std::optional<std::string>> found;
    found.reserve(keys.size());
    for (const std::string &key : keys)
        found.push_back(m_file.value(key));
    return found;
}

std::string UserSettings::readFailure()
{
    const std::lock_guard lock(m_mutex);
    reload();
    return m_readFailure;
}

std::string UserSettings::foreignContent()
{
    const std::lock_guard lock(m_mutex);
    reload();
    const auto foreign = m_file.foreignLine();
    return foreign ? foreignLineText(m_location, *foreign, "") : std::string();
}

bool UserSettings::edit(std::string_view key, const std::optional<std::string> &value,
                        std::string *error)
{
    const std::lock_guard guard(m_mutex);
    if (!makeFolders(m_location.substr(0, m_location.rfind('/')), error))
        return false;
    WriteLock lock(m_location + ".lock");
    if (!lock.acquire(error))
        return false;
    // Edit what is on disk now, not what was read earlier: another program may have saved since.
    std::string text;
    if (!readWhole(m_location, text, error))
        return false;
    IniFile file(text);
    if (const auto foreign = file.foreignLine()) {
        if (error)
            *error = foreignLineText(m_location, *foreign, ", so it is left as it is");
        return false;
    }
    if (!(value ? file.setValue(key, *value) : file.remove(key))) {
        if (error)
            *error = m_location + ": cannot change " + std::string(key) +
                     ": the file is damaged (an unclosed quote or a line that never ends); "
                     "correct or delete it";
        return false;
    }
    if (file.text() != text && !writeAtomically(m_location, file.text(), error))
        return false;
    struct stat st
    {
    };
    m_signature =
        ::stat(m_location.c_str(), &st) == 0 ? signatureOf(st) : std::array<std::int64_t, 7>{};
    m_file = std::move(file);
    m_readFailure.clear();
    m_loaded = true;
    return true;
}

} // namespace config
