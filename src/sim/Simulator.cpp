#include "sim/Simulator.h"

#include "cliutil/Text.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "serial/PortMap.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

using namespace std::chrono_literals;

// A hung-up master is polled again after this pause instead of in a tight loop.
constexpr std::chrono::milliseconds kHangupPause = 100ms;
// Bytes that the pty refuses for this long are dropped, as a real line drops what nobody hears.
constexpr std::chrono::seconds kBlockedLimit = 1s;
constexpr std::size_t kMaxConsoleLine = 65536;

Bus::Options busOptions(const SimOptions &options)
{
    Bus::Options o;
    o.module = options.module;
    o.stations = options.stations;
    o.seed = options.seed ? *options.seed : std::random_device{}();
    o.paced = options.paced;
    o.turnaroundMs = options.turnaroundMs;
    return o;
}

// The port-map entries that virtual modules wrote, kept apart from the port map so that an entry
// left behind by a module that was killed can be told from one that the user made.
constexpr char kVirtualApplication[] = "tmx27k-sim";
constexpr char kVirtualSection[] = "VirtualPorts";

std::string virtualEntryKey(int port)
{
    return "COM" + std::to_string(port);
}

std::string virtualEntry(int port)
{
    return SettingsStore::system().value(kVirtualApplication, kVirtualSection,
                                         virtualEntryKey(port), {});
}

// The process of the virtual module that wrote the entry, beside it.
std::string virtualOwnerKey(int port)
{
    return virtualEntryKey(port) + "Process";
}

// The process that wrote the port's virtual entry when it still runs and its device is still
// there; 0 when the entry was left behind by a module that ended or was killed.
pid_t runningOwner(int port, const std::string &path)
{
    const std::optional<int> pid =
        SettingsStore::system().index(kVirtualApplication, kVirtualSection, virtualOwnerKey(port));
    if (!pid || *pid <= 0 || *pid == ::getpid())
        return 0;
    struct stat st
    {
    };
    const bool alive = ::kill(*pid, 0) == 0 || errno == EPERM;
    return alive && ::stat(path.c_str(), &st) == 0 ? *pid : 0;
}

// SIGINT, SIGTERM and SIGHUP: blocked and read from a signalfd, so they end the module cleanly.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// A stop signal that came while it was blocked and has not been read yet: saving the port map
// waits for another program's lock no longer once one is there.
bool stopSignalPending()
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

std::string errnoText()
{
    return std::strerror(errno);
}

std::string readLinkTarget(const std::string &path)
{
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
    return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
}

// The absolute path without "." and ".." parts, doubled or trailing slashes.
std::string cleanAbsolutePath(const std::string &path)
{
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    if (failed)
        absolute = path;
    std::string clean = absolute.lexically_normal().string();
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

} // namespace

Simulator::Simulator(const SimOptions &options)
    : options_(options), bus_(busOptions(options), clock_), log_(options.quiet)
{
    // The module options apply to every module on the line.
    for (std::size_t i = 0; i < bus_.size(); ++i) {
        for (const auto &[address, value] : options_.writes)
            bus_.module(i).write(address, value);
        bus_.module(i).powerCycle(); // what --set stored is what the module starts with
        bus_.module(i).setIgnoreWrites(options_.ignoreWrites);
        for (const Words &words : options_.faultCommands) {
            bool ok = false;
            bus_.faults(i).command(words, ok);
        }
    }
}

Simulator::~Simulator()
{
    tearDown();
}

void Simulator::print(const std::string &text)
{
    const std::string out = text + '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

bool Simulator::setUp()
{
    std::signal(SIGPIPE, SIG_IGN); // a closed stdout or stderr must not end the module
    std::signal(SIGTTIN, SIG_IGN); // reading stdin from a background job then fails instead
    const sigset_t stops = stopSignals();
    if (::sigprocmask(SIG_BLOCK, &stops, nullptr) != 0 ||
        (signalFd_ = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
        std::fprintf(stderr, "tmx27k-sim: signal handling: %s\n", std::strerror(errno));
        return false;
    }
    SettingsStore::setStopCheck(stopSignalPending);

    if (options_.com > 0) {
        // Unread, the map cannot tell whether the number is the user's.
        if (const std::string why = PortMap::readFailure(); !why.empty()) {
            std::fprintf(stderr, "tmx27k-sim: --com %d: %s\n", options_.com, why.c_str());
            return false;
        }
        // A number that the user mapped to a device of their own is not ours to take; one that
        // a virtual module mapped (still running, or killed) is.
        const std::string mapped = PortMap::entry(options_.com);
        if (!mapped.empty() && mapped != virtualEntry(options_.com)) {
            std::fprintf(stderr,
                         "tmx27k-sim: --com %d: COM%d is already mapped to %s in the port map; "
                         "choose another number, or remove that entry first\n",
                         options_.com, options_.com, mapped.c_str());
            return false;
        }
        // Another virtual module that still runs keeps its number: taking it over would send
        // its users to this one, and this one's exit would remove the entry under it.
        if (const pid_t owner = mapped.empty() ? 0 : runningOwner(options_.com, mapped)) {
            std::fprintf(stderr,
                         "tmx27k-sim: --com %d: COM%d is the virtual module of process %d (%s), "
                         "which still runs; choose another number\n",
                         options_.com, options_.com, static_cast<int>(owner), mapped.c_str());
            return false;
        }
    }

    std::string error;
    if (!options_.modbusTcp.empty() && !tcp_.listen(options_.modbusTcp, error)) {
        std::fprintf(stderr, "tmx27k-sim: --modbus-tcp %s: %s\n", options_.modbusTcp.c_str(),
                     error.c_str());
        return false;
    }
    if (!line_.open(bus_.module(0).activeComm(), error)) {
        std::fprintf(stderr, "tmx27k-sim: cannot create the pseudo-terminal: %s\n", error.c_str());
        return false;
    }

    if (!options_.link.empty()) {
        const std::string link = cleanAbsolutePath(options_.link);
        struct stat existing
        {
        };
        if (::lstat(link.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode)) {
                std::fprintf(stderr, "tmx27k-sim: --link %s: exists and is not a symbolic link\n",
                             link.c_str());
                return false;
            }
            // Left behind by a module that was killed; a link is ours to replace.
            ::unlink(link.c_str());
        }
        if (::symlink(line_.slavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "tmx27k-sim: --link %s: %s\n", link.c_str(), std::strerror(errno));
            return false;
        }
        linkPath_ = link;
    }
    if (options_.com > 0) {
        portMapPath_ = linkPath_.empty() ? line_.slavePath() : linkPath_;
        const std::string &path = portMapPath_;
        std::string why;
        SettingsStore &store = SettingsStore::system();
        if (!store.setValue(kVirtualApplication, kVirtualSection, virtualEntryKey(options_.com),
                            path) ||
            !store.setValue(kVirtualApplication, kVirtualSection, virtualOwnerKey(options_.com),
                            std::to_string(::getpid())))
            why = store.lastError().empty() ? "settings not saved" : store.lastError();
        else if (!PortMap::setEntry(options_.com, path, &why) && why.empty())
            why = "settings not saved";
        if (!why.empty()) {
            if (!stopSignalPending())
                std::fprintf(stderr, "tmx27k-sim: --com %d: cannot write the port map: %s\n",
                             options_.com, why.c_str());
            return false;
        }
    }
    return true;
}

void Simulator::tearDown()
{
    // Only what is still ours: another module may have taken over the link or the port number.
    if (!linkPath_.empty() && readLinkTarget(linkPath_) == line_.slavePath())
        ::unlink(linkPath_.c_str());
    linkPath_.clear();
    if (!portMapPath_.empty()) {
        if (PortMap::entry(options_.com) == portMapPath_)
            PortMap::removeEntry(options_.com);
        // The record of our entry goes even when the entry itself could not be written.
        SettingsStore &store = SettingsStore::system();
        const std::string key = virtualEntryKey(options_.com);
        if (store.value(kVirtualApplication, kVirtualSection, key, {}) == portMapPath_) {
            store.remove(kVirtualApplication, kVirtualSection, key);
            store.remove(kVirtualApplication, kVirtualSection, virtualOwnerKey(options_.com));
        }
    }
    portMapPath_.clear();
    if (signalFd_ >= 0)
        ::close(signalFd_);
    signalFd_ = -1;
    tcp_.close();
}

int Simulator::run()
{
    if (!setUp()) {
        // A stop asked for while setting up is a clean stop, not a failure.
        const bool stopped = signalFd_ >= 0 && stopSignalPending();
        if (stopped)
            readSignal();
        tearDown();
        return stopped ? 0 : 1;
    }
    print(line_.slavePath());

    std::string where = line_.slavePath();
    if (!linkPath_.empty())
        where += ", link " + linkPath_;
    if (options_.com > 0)
        where += ", port COM" + std::to_string(options_.com);
    if (tcp_.listening())
        where += ", Modbus TCP " + tcp_.where();
    log_.note("TMX27K module on " + where);
    for (std::size_t i = 0; i < bus_.size(); ++i) {
        const ModuleModel &model = bus_.module(i);
        char guards[64];
        std::snprintf(guards, sizeof guards, "; restart guard 0x%04X, reset guard 0x%04X",
                      static_cast<unsigned>(options_.module.restartGuard),
                      static_cast<unsigned>(options_.module.resetGuard));
        log_.note(bus_.describe(i) + ", temperature " + cliutil::fixed(model.temperature(), 1) +
                  " C" + (model.sensorError() ? " (sensor error)" : "") + guards);
    }
    if (bus_.faults(0).describe() != "none")
        log_.note("faults: " + bus_.faults(0).describe());
    if (line_.watchFd() < 0)
        log_.note("opens of the port cannot be watched (inotify): the port is "
                  "taken as always open");

    loop();
    log_.note("stopped");
    tearDown();
    return 0;
}

std::chrono::microseconds Simulator::pacedByteTime() const
{
    return options_.paced ? RtuFramer::byteTime(bus_.module(0).activeComm().baud())
                          : std::chrono::microseconds(0);
}

std::optional<Simulator::TimePoint> Simulator::nextDeadline() const
{
    std::optional<TimePoint> next = framer_.deadline();
    auto consider = [&next](TimePoint t) {
        if (!next || t < *next)
            next = t;
    };
    if (blockedSince_) {
        consider(*blockedSince_ + kBlockedLimit);
    } else {
        for (const Pending &p : output_)
            consider(p.due);
    }
    if (hangupUntil_)
        consider(*hangupUntil_);
    if (const auto due = tcp_.deadline())
        consider(*due);
    return next;
}

void Simulator::loop()
{
    while (!stop_) {
        TimePoint now = clock_.now();
        if (const std::optional<TimePoint> end = framer_.deadline(); end && now >= *end)
            endFrame(now);
        writeDue(now);
        tcp_.writeDue(now);
        if (stop_)
            break;

        now = clock_.now();
        timespec wait{};
        timespec *timeout = nullptr;
        if (const std::optional<TimePoint> next = nextDeadline()) {
            const auto ns =
                std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), *next - now);
            wait.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(ns.count() % 1000000000);
            timeout = &wait;
        }
        if (hangupUntil_ && now >= *hangupUntil_)
            hangupUntil_.reset();

        std::vector<pollfd> fds;
        auto add = [&fds](int fd, short events) {
            fds.push_back({fd, events, 0});
            return static_cast<int>(fds.size() - 1);
        };
        const int sigAt = add(signalFd_, POLLIN);
        const int watchAt = line_.watchFd() >= 0 ? add(line_.watchFd(), POLLIN) : -1;
        const int lineAt =
            hangupUntil_
                ? -1
                : add(line_.masterFd(), static_cast<short>(POLLIN | (blockedSince_ ? POLLOUT : 0)));
        const int consoleAt = consoleOpen_ ? add(STDIN_FILENO, POLLIN) : -1;
        const std::size_t tcpAt = fds.size();
        tcp_.addPollFds(fds);

        if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            log_.note("poll failed: " + errnoText());
            return;
        }
        now = clock_.now();
        if (fds[static_cast<size_t>(sigAt)].revents)
            readSignal();
        if (watchAt >= 0 && fds[static_cast<size_t>(watchAt)].revents) {
            const PtyLine::WatchEvents e = line_.readWatch();
            for (int i = 0; i < e.opened; ++i)
                log_.note("port opened");
            for (int i = 0; i < e.closed; ++i)
                log_.note(e.released && i + 1 == e.closed ? "port closed; nobody has it open now"
                                                          : "port closed");
        }
        if (lineAt >= 0) {
            const short revents = fds[static_cast<size_t>(lineAt)].revents;
            if (revents & POLLIN)
                readLine(now);
            else if (revents & (POLLHUP | POLLERR))
                hangupUntil_ = now + kHangupPause;
        }
        if (consoleAt >= 0 && fds[static_cast<size_t>(consoleAt)].revents)
            readConsole();
        tcp_.serve(
            fds, tcpAt, now, [this](const rtu::Frame &request) { return answerTcp(request); },
            [this](const std::string &text) { log_.note(text); });
    }
}

std::vector<Chunk> Simulator::answerTcp(const rtu::Frame &request)
{
    // Over TCP the line settings are always the module's own.
    const Bus::Heard heard = bus_.handle(request, bus_.module(0).activeComm().line());
    log_.rx(request, heard.note.empty() ? "Modbus TCP" : "Modbus TCP: " + heard.note);
    if (!heard.faults.empty())
        log_.note("fault: " + join(heard.faults, ", "));
    for (const Chunk &chunk : heard.chunks)
        log_.tx(chunk.bytes);
    return heard.chunks;
}

void Simulator::readSignal()
{
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        log_.note(std::string("stopping on ") + ::sigabbrev_np(static_cast<int>(info.ssi_signo)));
        stop_ = true;
    }
}

void Simulator::readLine(TimePoint now)
{
    rtu::Frame bytes;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        const long n = line_.read(buffer.data(), buffer.size());
        if (n > 0) {
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
            continue;
        }
        if (n < 0 && errno == EIO)
            hangupUntil_ = now + kHangupPause; // no slave open (cannot happen while we hold one)
        break;
    }
    if (bytes.empty())
        return;
    const std::optional<serial::LineSettings> settings = line_.settings();
    framer_.feed(bytes, now, settings ? settings->baud : bus_.module(0).activeComm().baud());
}

void Simulator::endFrame(TimePoint now)
{
    const rtu::Frame frame = framer_.take();
    const std::size_t over = framer_.dropped();
    const std::optional<serial::LineSettings> settings = line_.settings();
    if (!settings) {
        log_.rx(frame, "ignored: the line settings cannot be read: " + errnoText());
        return;
    }
    const Bus::Heard heard = bus_.handle(frame, *settings);
    std::string note = heard.note;
    if (over > 0)
        note += " (" + std::to_string(over) + " more byte(s) did not fit a frame)";
    log_.rx(frame, note);

    if (bus_.floodPending())
        sendFlood(now);
    if (!heard.faults.empty())
        log_.note("fault: " + join(heard.faults, ", "));
    for (const Chunk &chunk : heard.chunks)
        enqueue(now + chunk.at, chunk.bytes, chunk.byteTime);
}

void Simulator::sendFlood(TimePoint now)
{
    const rtu::Frame flood = bus_.takeFlood();
    log_.note("flood of " + std::to_string(flood.size()) + " byte(s)");
    enqueue(now, flood, pacedByteTime());
}

void Simulator::enqueue(TimePoint due, const rtu::Frame &bytes, std::chrono::microseconds byteTime)
{
    if (!bytes.empty())
        output_.push_back({due, bytes, byteTime, false});
}

void Simulator::writeDue(TimePoint now)
{
    for (;;) {
        // The earliest item; among equal times the one queued first.
        const auto it =
            std::min_element(output_.begin(), output_.end(),
                             [](const Pending &a, const Pending &b) { return a.due < b.due; });
        if (it == output_.end() || it->due > now)
            return;
        if (!line_.portOpen()) {
            log_.note("not sent, nobody has the port open: " +
                      TrafficLog::hexOf(it->bytes, 16, false));
            output_.erase(it);
            continue;
        }
        const std::size_t count = it->byteTime.count() > 0 ? 1 : it->bytes.size();
        const long n = line_.write(it->bytes.data(), count);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!blockedSince_)
                    blockedSince_ = now;
                if (now - *blockedSince_ < kBlockedLimit)
                    return;
                log_.note("nobody reads the line: " + std::to_string(it->bytes.size()) +
                          " byte(s) dropped");
            } else {
                log_.note("write failed: " + errnoText());
            }
            blockedSince_.reset();
            output_.erase(it);
            continue;
        }
        blockedSince_.reset();
        if (!it->logged) {
            log_.tx(it->bytes);
            it->logged = true;
        }
        it->bytes.erase(it->bytes.begin(), it->bytes.begin() + n);
        if (it->bytes.empty())
            output_.erase(it);
        else if (it->byteTime.count() > 0)
            it->due += it->byteTime;
    }
}

void Simulator::readConsole()
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    const bool ended = n <= 0;
    if (n > 0)
        consoleBuffer_.append(buffer.data(), static_cast<std::size_t>(n));
    if (ended) {
        // The module goes on without a console; a last line without its line break still counts.
        consoleOpen_ = false;
        if (!consoleBuffer_.empty())
            consoleBuffer_.push_back('\n');
    }
    for (std::size_t end = consoleBuffer_.find('\n'); end != std::string::npos;
         end = consoleBuffer_.find('\n')) {
        const std::string text = consoleBuffer_.substr(0, end);
        consoleBuffer_.erase(0, end + 1);
        const Console::Answer answer = bus_.command(text);
        if (!answer.text.empty())
            print(answer.ok ? answer.text : "error: " + answer.text);
        if (answer.quit)
            stop_ = true;
        if (answer.floodRequested && line_.portOpen())
            sendFlood(clock_.now());
    }
    if (consoleBuffer_.size() > kMaxConsoleLine)
        consoleBuffer_.clear();
}

} // namespace sim
