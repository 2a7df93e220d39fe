#pragma once

// File helpers of the production commands: reading a stream up to a limit, writing every byte or
// saying why not, and replacing a file only once its new content is whole.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

struct stat;

namespace production {

// The file calls of the production commands, by UTF-8 name on every system. On Windows the name
// reaches the system as UTF-16, so that names outside the ANSI code page (a report in
// C:\Users\张伟\..., "Résumé-报告.csv") are the files the user named and not '?'-mangled
// ones. Each returns what the C call it stands for returns, with errno set the same way.
int openFile(const std::string &path, int flags, int mode = 0666);
int statFile(const std::string &path, struct stat *st);
int removeFile(const std::string &path);
std::FILE *openStream(const std::string &path, const char *mode);
#ifdef _WIN32
// A UTF-8 name as the UTF-16 name that the system's W calls take.
std::wstring widePath(const std::string &path);
#endif

// The system's words for an errno value ("No such file or directory").
std::string systemError(int error);

// What a path names, as far as reading it as a text goes.
enum class FileKind
{
    Missing, // stat() failed: see errno
    Regular,
    Pipe, // a FIFO, a shell's <(...), a pipe on standard input
    Folder,
    Device, // a terminal or another character or block device
    Other   // a socket and the like
};
// "-" is standard input. On failure (Missing), errno tells why.
FileKind fileKind(const std::string &path);

// The path with every link followed and . and .. resolved; empty when it is not there.
// (realpath(3) rather than std::filesystem, whose locale-laden code every start would load.)
std::string canonicalPath(const std::string &path);

// The file that `path` stands for, as two runs given different names for one file (a link and its
// target, "./r.csv" and "r.csv") both see it: every link followed, also a link whose target is
// not there yet, and the folder made absolute. What cannot be resolved stays as given.
std::string resolvedPath(const std::string &path);

// Reads the whole stream `path` names ("-": standard input) up to its end, keeping at most
// limit + 1 bytes so that the caller can tell "too large" from "just fits". A signal that
// interrupts the wait ends it ("Interrupted system call"), and so does `stopped` returning true
// (looked at every 100 ms while the stream has nothing to read). Returns the system's error
// text, empty on success.
std::string readLimited(const std::string &path, std::size_t limit, std::string &text,
                        const std::function<bool()> &stopped = {});

// Writes all of `data` to the open descriptor, going on after short writes and signals.
// Returns the system's error text, empty on success.
std::string writeAll(int fd, std::string_view data);

// Hands what was written to the descriptor to the disk. A device or a pipe has nothing to hand
// over: true.
bool syncFile(int fd);

// Replaces `path` with `data` only once it is whole: the data goes to a new file in the same
// folder, which is then renamed over the old one, so a reader never sees half a file and a
// failure leaves the old one as it was. What is not a regular file (a device, a pipe) cannot be
// replaced that way and is written directly; so is a file the user may write in a folder that
// takes no new file. With `probe`, nothing is written: only whether it could be is found out (an
// existing file keeps its content). False with `error` set when it cannot be written.
// A link at `path` is followed (its target is replaced and the link stays) unless `followLink` is
// false: then the link itself is replaced by the new file, and nothing it points to is touched.
bool saveFile(const std::string &path, std::string_view data, bool probe, std::string &error,
              bool followLink = true);
// Where a link at `path` points to, as an absolute path; `path` itself when it is no link.
std::string linkTarget(const std::string &path);

} // namespace production
