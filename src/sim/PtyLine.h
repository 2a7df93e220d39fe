#pragma once

// The virtual module's end of the line: the master of a pseudo-terminal pair whose slave the tool
// opens as its serial port.
//
// The line keeps a slave descriptor of its own (opened with O_NOCTTY, never locked), so that the
// master does not hang up (EIO/POLLHUP) whenever the tool closes the port; a master in hang-up
// would otherwise have to be polled on a timer until somebody opens the slave again. Holding that
// descriptor has two side effects that a real serial port does not have, and the line undoes
// them each time the last other user closes the slave: bytes sent to a closed port would wait in
// the slave's input queue for the next opener (a real port starts empty), and a TIOCEXCL set by
// the last user would outlive its close and refuse the next opener (EBUSY for non-root users).
// Opens and closes of the slave are seen through inotify.

#include "sim/CommSettings.h"
#include "sim/LineSettings.h"

#include "serial/LineSettings.h"

#include <optional>
#include <string>

namespace sim {

class PtyLine
{
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    // Creates the pair and puts the slave in raw mode at the module's settings (a program that
    // opens the port without setting it up then talks to the module). False with a message on
    // failure.
    bool open(const CommSettings &initial, std::string &error);

    const std::string &slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    // inotify descriptor to poll, or -1 when opens cannot be watched (then the port is taken as
    // always open).
    int watchFd() const { return watch_; }

    // The settings the slave's user has set; the line cannot answer when the query fails.
    std::optional<serial::LineSettings> settings() const;

    // Non-blocking; like read(2) and write(2).
    long read(void *data, std::size_t size);
    long write(const void *data, std::size_t size);

    struct WatchEvents
    {
        int opened = 0;
        int closed = 0;
        bool released = false; // the last user closed the port and the line was cleaned up
    };
    // Reads what inotify reported (call when watchFd() is readable).
    WatchEvents readWatch();

    // Whether some program other than the module has the slave open.
    bool portOpen() const { return watch_ < 0 || users_ > 0; }

private:
    void release();

    int master_ = -1;
    int ownSlave_ = -1;
    int watch_ = -1;
    int users_ = 0;
    std::string slavePath_;
};

} // namespace sim
