#pragma once

// A reply that a port still owes, kept where the next program that opens the port finds it.
// Modbus RTU frames carry no transaction number: a program that ends (Ctrl-C, or killed) while a
// request is unanswered leaves its late reply on the line, and the next program would take it
// for the answer to its own request. The engine records the reply window of every request it
// sends in a small file per port in the user's runtime folder, before the request goes out, and
// clears it when the port is closed with nothing owed; the next opener waits out what is left of
// the window and drops that reply. Killing the program at any point leaves at worst a window that
// the next opener waits out needlessly.

#include "rtu/Rtu.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace transport {

struct PendingReply
{
    std::int64_t deadlineUs = 0; // on the steady clock, which every process of the system shares
    rtu::Frame request;          // as sent, CRC included (its first bytes when it is long)
};

class PendingReplyFile
{
public:
    explicit PendingReplyFile(std::string path) : m_path(std::move(path)) {}
    ~PendingReplyFile();
    PendingReplyFile(const PendingReplyFile &) = delete;
    PendingReplyFile &operator=(const PendingReplyFile &) = delete;

    const std::string &path() const { return m_path; }
    // What the last program on the port left; empty when nothing (or nothing readable).
    std::optional<PendingReply> load() const;
    // Overwrites the record in place; a failure to write is not fatal (the port still works).
    void store(const PendingReply &pending);
    void clear();

private:
    bool ensureOpen();
    std::string m_path;
    std::FILE *m_file = nullptr;
};

// The record's path for a port's device ("/dev/ttyUSB0", a link to it, "tcp://host:4001") in
// the runtime folder: $XDG_RUNTIME_DIR/tmx27k, else a folder of this user's own in the system's
// temporary folder. Empty when no folder of this user's own can be had (then nothing is kept).
std::string pendingReplyPath(const std::string &device);

} // namespace transport
