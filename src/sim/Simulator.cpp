#include "sim/Simulator.h"

#include "codec/CodecQt.h"
#include "device/RegisterMap.h"
#include "device/SettingsStore.h"
#include "serial/PortMap.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/signalfd.h>
#include <unistd.h>

namespace sim {

namespace {

using namespace std::chrono_literals;

// A hung-up master is polled again after this pause instead of in a tight loop.
constexpr std::chrono::milliseconds kHangupPause = 100ms;
// Bytes that the pty refuses for this long are dropped, as a real line drops what nobody hears.
constexpr std::chrono::seconds kBlockedLimit = 1s;
constexpr qsizetype kMaxConsoleLine = 65536;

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

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString readLinkTarget(const QString &path)
{
    std::array<char, 4096> target{};
    const QByteArray name = QFile::encodeName(path);
    const ssize_t n = ::readlink(name.constData(), target.data(), target.size() - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target.data(), n)) : QString();
}

} // namespace

Simulator::Simulator(const SimOptions &options)
    : options_(options), bus_(busOptions(options), clock_), log_(options.quiet)
{
    // The module options apply to every module on the line.
    for (qsizetype i = 0; i < bus_.size(); ++i) {
        for (const auto &[address, value] : options_.writes)
            bus_.module(i).write(address, value);
        bus_.module(i).powerCycle(); // what --set stored is what the module starts with
        bus_.module(i).setIgnoreWrites(options_.ignoreWrites);
        for (const QStringList &words : options_.faultCommands) {
            bool ok = false;
            bus_.faults(i).command(words, ok);
        }
    }
}

Simulator::~Simulator()
{
    tearDown();
}

void Simulator::print(const QString &text)
{
    const QByteArray out = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    std::fflush(stdout);
}

bool Simulator::setUp()
{
    std::signal(SIGPIPE, SIG_IGN); // a closed stdout or stderr must not end the module
    std::signal(SIGTTIN, SIG_IGN); // reading stdin from a background job then fails instead
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0 ||
        (signalFd_ = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC)) < 0) {
        std::fprintf(stderr, "tmx27k-sim: signal handling: %s\n", std::strerror(errno));
        return false;
    }

    if (options_.com > 0) {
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
    }

    QString error;
    if (!line_.open(bus_.module(0).activeComm(), error)) {
        std::fprintf(stderr, "tmx27k-sim: cannot create the pseudo-terminal: %s\n",
                     qPrintable(error));
        return false;
    }

    if (!options_.link.isEmpty()) {
        const QString link = QDir::cleanPath(QFileInfo(options_.link).absoluteFilePath());
        const QFileInfo existing(link);
        if (existing.isSymLink()) {
            // Left behind by a module that was killed; a link is ours to replace.
            QFile::remove(link);
        } else if (existing.exists()) {
            std::fprintf(stderr, "tmx27k-sim: --link %s: exists and is not a symbolic link\n",
                         qPrintable(link));
            return false;
        }
        if (::symlink(QFile::encodeName(line_.slavePath()).constData(),
                      QFile::encodeName(link).constData()) != 0) {
            std::fprintf(stderr, "tmx27k-sim: --link %s: %s\n", qPrintable(link),
                         std::strerror(errno));
            return false;
        }
        linkPath_ = link;
    }
    if (options_.com > 0) {
        portMapPath_ = linkPath_.isEmpty() ? line_.slavePath() : linkPath_;
        const std::string path = portMapPath_.toStdString();
        std::string why;
        if (!SettingsStore::system().setValue(kVirtualApplication, kVirtualSection,
                                              virtualEntryKey(options_.com), path) ||
            !PortMap::setEntry(options_.com, path, &why)) {
            std::fprintf(stderr, "tmx27k-sim: --com %d: cannot write the port map: %s\n",
                         options_.com, why.empty() ? "settings not saved" : why.c_str());
            return false;
        }
    }
    return true;
}

void Simulator::tearDown()
{
    // Only what is still ours: another module may have taken over the link or the port number.
    if (!linkPath_.isEmpty() && readLinkTarget(linkPath_) == line_.slavePath())
        QFile::remove(linkPath_);
    linkPath_.clear();
    if (!portMapPath_.isEmpty() && PortMap::entry(options_.com) == portMapPath_.toStdString()) {
        PortMap::removeEntry(options_.com);
        SettingsStore::system().remove(kVirtualApplication, kVirtualSection,
                                       virtualEntryKey(options_.com));
    }
    portMapPath_.clear();
    if (signalFd_ >= 0)
        ::close(signalFd_);
    signalFd_ = -1;
}

int Simulator::run()
{
    if (!setUp()) {
        tearDown();
        return 1;
    }
    print(line_.slavePath());

    QString where = line_.slavePath();
    if (!linkPath_.isEmpty())
        where += QStringLiteral(", link ") + linkPath_;
    if (options_.com > 0)
        where += QStringLiteral(", port COM%1").arg(options_.com);
    log_.note(QStringLiteral("TMX27K module on %1").arg(where));
    for (qsizetype i = 0; i < bus_.size(); ++i) {
        const ModuleModel &model = bus_.module(i);
        log_.note(QStringLiteral("%1, temperature %2 C%3; restart guard 0x%4, reset guard 0x%5")
                      .arg(bus_.describe(i))
                      .arg(model.temperature(), 0, 'f', 1)
                      .arg(model.sensorError() ? QStringLiteral(" (sensor error)") : QString())
                      .arg(QString::number(options_.module.restartGuard, 16)
                               .toUpper()
                               .rightJustified(4, QLatin1Char('0')))
                      .arg(QString::number(options_.module.resetGuard, 16)
                               .toUpper()
                               .rightJustified(4, QLatin1Char('0'))));
    }
    if (bus_.faults(0).describe() != QLatin1String("none"))
        log_.note(QStringLiteral("faults: ") + bus_.faults(0).describe());
    if (line_.watchFd() < 0)
        log_.note(QStringLiteral("opens of the port cannot be watched (inotify): the port is "
                                 "taken as always open"));

    loop();
    log_.note(QStringLiteral("stopped"));
    tearDown();
    return 0;
}

std::chrono::microseconds Simulator::pacedByteTime() const
{
    return options_.paced ? RtuFramer::byteTime(bus_.module(0).activeComm().baud())
                          : std::chrono::microseconds(0);
}

std::optional<TimePoint> Simulator::nextDeadline() const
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
    return next;
}

void Simulator::loop()
{
    while (!stop_) {
        TimePoint now = clock_.now();
        if (const std::optional<TimePoint> end = framer_.deadline(); end && now >= *end)
            endFrame(now);
        writeDue(now);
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

        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        auto add = [&fds, &count](int fd, short events) {
            fds[count] = {fd, events, 0};
            return static_cast<int>(count++);
        };
        const int sigAt = add(signalFd_, POLLIN);
        const int watchAt = line_.watchFd() >= 0 ? add(line_.watchFd(), POLLIN) : -1;
        const int lineAt =
            hangupUntil_
                ? -1
                : add(line_.masterFd(), static_cast<short>(POLLIN | (blockedSince_ ? POLLOUT : 0)));
        const int consoleAt = consoleOpen_ ? add(STDIN_FILENO, POLLIN) : -1;

        if (::ppoll(fds.data(), count, timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            log_.note(QStringLiteral("poll failed: ") + errnoText());
            return;
        }
        now = clock_.now();
        if (fds[static_cast<size_t>(sigAt)].revents)
            readSignal();
        if (watchAt >= 0 && fds[static_cast<size_t>(watchAt)].revents) {
            const PtyLine::WatchEvents e = line_.readWatch();
            for (int i = 0; i < e.opened; ++i)
                log_.note(QStringLiteral("port opened"));
            for (int i = 0; i < e.closed; ++i)
                log_.note(e.released && i + 1 == e.closed
                              ? QStringLiteral("port closed; nobody has it open now")
                              : QStringLiteral("port closed"));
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
    }
}

void Simulator::readSignal()
{
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        log_.note(QStringLiteral("stopping on %1")
                      .arg(QLatin1String(::sigabbrev_np(static_cast<int>(info.ssi_signo)))));
        stop_ = true;
    }
}

void Simulator::readLine(TimePoint now)
{
    QByteArray bytes;
    std::array<char, 4096> buffer{};
    for (;;) {
        const qint64 n = line_.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n > 0) {
            bytes.append(buffer.data(), n);
            continue;
        }
        if (n < 0 && errno == EIO)
            hangupUntil_ = now + kHangupPause; // no slave open (cannot happen while we hold one)
        break;
    }
    if (bytes.isEmpty())
        return;
    const std::optional<LineSettings> settings = line_.settings();
    framer_.feed(bytes, now, settings ? settings->baud : bus_.module(0).activeComm().baud());
}

void Simulator::endFrame(TimePoint now)
{
    const QByteArray frame = framer_.take();
    const qsizetype over = framer_.dropped();
    const std::optional<LineSettings> settings = line_.settings();
    if (!settings) {
        log_.rx(frame, QStringLiteral("ignored: the line settings cannot be read: ") + errnoText());
        return;
    }
    const Bus::Heard heard = bus_.handle(frame, *settings);
    QString note = heard.note;
    if (over > 0)
        note += QStringLiteral(" (%1 more byte(s) did not fit a frame)").arg(over);
    log_.rx(frame, note);

    if (bus_.floodPending())
        sendFlood(now);
    if (!heard.faults.isEmpty())
        log_.note(QStringLiteral("fault: ") + heard.faults.join(QStringLiteral(", ")));
    for (const Chunk &chunk : heard.chunks)
        enqueue(now + chunk.at, chunk.bytes, chunk.byteTime);
}

void Simulator::sendFlood(TimePoint now)
{
    const QByteArray flood = bus_.takeFlood();
    log_.note(QStringLiteral("flood of %1 byte(s)").arg(flood.size()));
    enqueue(now, flood, pacedByteTime());
}

void Simulator::enqueue(TimePoint due, const QByteArray &bytes, std::chrono::microseconds byteTime)
{
    if (!bytes.isEmpty())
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
            log_.note(QStringLiteral("not sent, nobody has the port open: ") +
                      codec::GetHEXString(it->bytes.left(16)) +
                      (it->bytes.size() > 16 ? QStringLiteral(" ...") : QString()));
            output_.erase(it);
            continue;
        }
        const qsizetype count = it->byteTime.count() > 0 ? 1 : it->bytes.size();
        const qint64 n = line_.write(it->bytes.constData(), count);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!blockedSince_)
                    blockedSince_ = now;
                if (now - *blockedSince_ < kBlockedLimit)
                    return;
                log_.note(QStringLiteral("nobody reads the line: %1 byte(s) dropped")
                              .arg(it->bytes.size()));
            } else {
                log_.note(QStringLiteral("write failed: ") + errnoText());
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
        it->bytes.remove(0, n);
        if (it->bytes.isEmpty())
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
        consoleBuffer_.append(buffer.data(), n);
    if (ended) {
        // The module goes on without a console; a last line without its line break still counts.
        consoleOpen_ = false;
        if (!consoleBuffer_.isEmpty())
            consoleBuffer_.append('\n');
    }
    for (qsizetype end = consoleBuffer_.indexOf('\n'); end >= 0;
         end = consoleBuffer_.indexOf('\n')) {
        const QString text = QString::fromUtf8(consoleBuffer_.left(end));
        consoleBuffer_.remove(0, end + 1);
        const Console::Answer answer = bus_.command(text);
        if (!answer.text.isEmpty())
            print(answer.ok ? answer.text : QStringLiteral("error: ") + answer.text);
        if (answer.quit)
            stop_ = true;
        if (answer.floodRequested && line_.portOpen())
            sendFlood(clock_.now());
    }
    if (consoleBuffer_.size() > kMaxConsoleLine)
        consoleBuffer_.clear();
}

} // namespace sim
