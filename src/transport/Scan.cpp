#include "transport/Scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

namespace transport {

namespace {

using Micros = std::chrono::microseconds;

// 43000 and 56000 bit/s, which the module offers, have no termios constant.
const int kRates[] = {9600, 19200, 38400, 115200, 57600, 4800, 2400, 1200};
const Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd};
constexpr Micros kTurnaroundAllowance{25000};
// How soon a port's thread sees that another port has found the module.
constexpr Micros kStopSlice{5000};

// A good frame came: the module (or one at another station) hears these settings.
bool answered(const Reply &reply)
{
    switch (reply.error) {
    case Error::None:
    case Error::Exception:
    case Error::WrongStation:
    case Error::WrongLength:
    case Error::EchoMismatch:
        return true;
    default:
        return false;
    }
}

struct PortJob
{
    std::unique_ptr<ModbusMaster> master;
    std::size_t tryIndex = 0;
    bool done = false;
};

class Scanner
{
public:
    Scanner(const ScanOptions &options, std::vector<PortJob> &jobs)
        : m_options(options), m_jobs(jobs)
    {}

    // Runs the tries on one port until one is confirmed, the tries run out, the port fails or the
    // scan is stopped.
    void run(PortJob &job)
    {
        ModbusMaster &m = *job.master;
        m.setStopCheck([this] { return m_found.load() || stopAsked(); }, kStopSlice);
        const std::vector<LineSettings> &tries = m_options.tries;
        for (std::size_t i = 0; i < tries.size() && !m_found.load(); ++i) {
            begin(job, i);
            if (m.setLine(tries[i]) != Error::None)
                continue; // the port cannot do this setting: next try at once
            Timing timing;
            timing.awaitLateReply = false;
            timing.firstByteTimeoutMs = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(replyWindow(tries[i])).count());
            m.setTiming(timing);
            Reply reply = m.readRegister(m_options.station, 0);
            if (answered(reply))
                reply = m.readRegister(m_options.station, 0);
            if (answered(reply)) {
                if (!m_found.exchange(true)) {
                    const std::lock_guard lock(m_mutex);
                    m_winner = m.port();
                    m_line = tries[i];
                }
                break;
            }
            if (reply.error == Error::Interrupted || errorClass(reply.error) == ErrorClass::Port)
                break; // stopped, or a line that hangs up drops out of the scan
        }
        const std::lock_guard lock(m_mutex);
        job.done = true;
        showRate();
    }

    bool stopAsked() const { return m_options.stop && m_options.stop(); }
    bool found() const { return m_found.load(); }
    int winner() const { return m_winner; }
    LineSettings line() const { return m_line; }

    static Micros replyWindow(const LineSettings &l)
    {
        return l.wireTime(static_cast<long long>(rtu::replyLength(rtu::readRequest(0, 0)))) +
               l.t35() + kTurnaroundAllowance;
    }

    Micros timeFrom(std::size_t first) const
    {
        const auto &tries = m_options.tries;
        return std::accumulate(
            tries.begin() + static_cast<std::ptrdiff_t>(first), tries.end(), Micros::zero(),
            [](Micros sum, const LineSettings &l) { return sum + scanTryTime(l); });
    }

private:
    void begin(PortJob &job, std::size_t index)
    {
        const std::lock_guard lock(m_mutex);
        job.tryIndex = index;
        showRate();
    }

    // Says when the slowest port still at work has reached a new rate.
    void showRate()
    {
        std::size_t slowest = m_options.tries.size();
        for (const PortJob &j : m_jobs)
            if (!j.done)
                slowest = std::min(slowest, j.tryIndex);
        if (slowest >= m_options.tries.size() || m_found.load())
            return;
        const int baud = m_options.tries[slowest].baud;
        if (baud == m_shownRate)
            return;
        m_shownRate = baud;
        if (m_options.rate)
            m_options.rate(baud, timeFrom(slowest));
    }

    const ScanOptions &m_options;
    std::vector<PortJob> &m_jobs;
    std::mutex m_mutex;
    std::atomic<bool> m_found{false};
    int m_winner = 0;
    LineSettings m_line;
    int m_shownRate = 0;
};

} // namespace

std::vector<LineSettings> scanTries(int stopBits)
{
    std::vector<LineSettings> tries;
    for (const int rate : kRates)
        for (const Parity p : kParities)
            if (const LineSettings l{rate, p, stopBits}; l.baudCode() >= 0)
                tries.push_back(l);
    return tries;
}

Micros scanTryTime(const LineSettings &line)
{
    return line.wireTime(static_cast<long long>(rtu::readRequest(0, 0).size())) +
           Scanner::replyWindow(line);
}

ScanResult scan(SerialLibrary &library, Clock &clock, const ScanOptions &options)
{
    ScanResult result;
    // Opening stays in this thread, in the order of the ports: the port map is read here.
    std::vector<PortJob> jobs;
    for (int p = options.firstPort; p <= options.lastPort; ++p) {
        auto master = std::make_unique<ModbusMaster>(library, clock);
        const Error e = master->openPort(p);
        if (e == Error::None)
            jobs.push_back(PortJob{std::move(master)});
        else if (e == Error::PortBusy && options.busy)
            options.busy(p);
    }
    result.portsScanned = static_cast<int>(jobs.size());
    if (jobs.empty()) {
        result.error = Error::PortMissing;
        return result;
    }

    Scanner scanner(options, jobs);
    if (options.started)
        options.started(result.portsScanned, static_cast<int>(options.tries.size()),
                        scanner.timeFrom(0));
    const Clock::TimePoint started = clock.now();
    {
        std::vector<std::jthread> threads;
        threads.reserve(jobs.size());
        for (PortJob &job : jobs)
            threads.emplace_back([&scanner, &job] { scanner.run(job); });
    }
    result.elapsed = std::chrono::duration_cast<Micros>(clock.now() - started);
    for (PortJob &job : jobs)
        job.master->close();

    if (scanner.found()) {
        result.error = Error::None;
        result.port = scanner.winner();
        result.line = scanner.line();
    } else {
        result.error = scanner.stopAsked() ? Error::Interrupted : Error::NoReply;
    }
    return result;
}

} // namespace transport
