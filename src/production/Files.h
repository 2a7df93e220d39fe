#pragma once

// File helpers of the production commands: reading a stream up to a limit, writing every byte or
// saying why not, and replacing a file only once its new content is whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace production {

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

// Reads the whole stream `path` names ("-": standard input) up to its end, keeping at most
// limit + 1 bytes so that the caller can tell "too large" from "just fits". A signal that
// interrupts the wait ends it ("Interrupted system call"). Returns the system's error text, empty
// on success.
std::string readLimited(const std::string &path, std::size_t limit, std::string &text);

// Writes all of `data` to the open descriptor, going on after short writes and signals.
// Returns the system's error text, empty on success.
std::string writeAll(int fd, std::string_view data);

// Replaces `path` with `data` only once it is whole: the data goes to a new file in the same
// folder, which is then renamed over the old one, so a reader never sees half a file and a
// failure leaves the old one as it was. What is not a regular file (a device, a pipe) cannot be
// replaced that way and is written directly; so is a file the user may write in a folder that
// takes no new file. With `probe`, nothing is written: only whether it could be is found out (an
// existing file keeps its content). False with `error` set when it cannot be written.
bool saveFile(const std::string &path, std::string_view data, bool probe, std::string &error);

} // namespace production
