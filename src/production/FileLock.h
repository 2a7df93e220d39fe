#pragma once

// A lock file beside a shared file (REPORT.lock beside REPORT), held by one process at a time.
// The system lock goes with the process: a run that dies or is killed leaves nothing that blocks
// the next one. On POSIX the file is locked with flock() and removed on unlock; on Windows it is
// opened sharing nothing and deleted when closed.

#include <string>

namespace production {

class FileLock
{
public:
    explicit FileLock(std::string path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    enum class Result
    {
        Locked, // ours until unlock()
        Busy,   // another process holds it: try again later
        Failed  // cannot be taken at all (no folder, no permission): see error
    };
    Result tryLock(std::string *error = nullptr);
    void unlock();
    bool isLocked() const;
    const std::string &path() const { return m_path; }
    // "held by PID 1234" as its holder wrote it into the lock file; empty when it says nothing.
    std::string holder() const;

private:
    std::string m_path;
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace production
