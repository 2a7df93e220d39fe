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
// The second pass, when the first found nothing: a module (or a computer) that is busy may answer
// far later than usual, and a try that has given up takes a late reply for nothing.
constexpr Micros kBusyTurnaroundAllowance{250000};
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

Micros replyWindow(const LineSettings &l, Micros allowance = kTurnaroundAllowance)
{
    return l.wireTime(static_cast<long long>(rtu::replyLength(rtu::readRequest(0, 0)))) + l.t35() +
           allowance;
}

// One try: a read of register 0 that waits no longer than its reply takes at these settings,
// and when something answers (`counts`), a second read that confirms it. `first`: the first
// read's reply.
Reply confirmedTry(ModbusMaster &m, const LineSettings &line, std::uint8_t station,
                   Micros allowance, bool (*counts)(const Reply &) = answered,
                   Reply *first = nullptr)
{
    Timing timing;
    timing.awaitLateReply = false;
    timing.firstByteTimeoutMs = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(replyWindow(line, allowance)).count());
    m.setTiming(timing);
    Reply reply = m.readRegister(station, 0);
    if (first)
        *first = reply;
    if (counts(reply))
        reply = m.readRegister(station, 0);
    return reply;
}

// A station's own answer: a frame from another is not one (a late reply of the station asked
// before it, or a module that sends on its own).
bool stationAnswered(const Reply &reply)
{
    return answered(reply) && reply.error != Error::WrongStation;
}

struct PortJob
{
    std::unique_ptr<ModbusMaster> master;
    std::size_t tryIndex = 0;
    bool done = false;
    bool failed = false;
};

class Scanner
{
public:
    Scanner(const ScanOptions &options, std::vector<PortJob> &jobs, Micros allowance)
        : m_options(options), m_jobs(jobs), m_allowance(allowance)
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
            const Reply reply = confirmedTry(m, tries[i], m_options.station, m_allowance);
            if (answered(reply)) {
                if (!m_found.exchange(true)) {
                    const std::lock_guard lock(m_mutex);
                    m_winner = m.port();
                    m_line = tries[i];
                }
                break;
            }
            if (errorClass(reply.error) == ErrorClass::Port) {
                job.failed = true; // a line that hangs up drops out of the scan
                break;
            }
            if (reply.error == Error::Interrupted)
                break;
        }
        const std::lock_guard lock(m_mutex);
        job.done = true;
        showRate();
    }

    bool stopAsked() const { return m_options.stop && m_options.stop(); }
    bool found() const { return m_found.load(); }
    int winner() const { return m_winner; }
    LineSettings line() const { return m_line; }

    Micros timeFrom(std::size_t first) const
    {
        const auto &tries = m_options.tries;
        return std::accumulate(
            tries.begin() + static_cast<std::ptrdiff_t>(first), tries.end(), Micros::zero(),
            [this](Micros sum, const LineSettings &l) {
                return sum + l.wireTime(static_cast<long long>(rtu::readRequest(0, 0).size())) +
                       replyWindow(l, m_allowance);
            });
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
    const Micros m_allowance;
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
    return line.wireTime(static_cast<long long>(rtu::readRequest(0, 0).size())) + replyWindow(line);
}

StationTry scanStation(ModbusMaster &m, std::uint8_t station, bool busy)
{
    const Timing kept = m.timing();
    const Micros allowance = busy ? kBusyTurnaroundAllowance : kTurnaroundAllowance;
    StationTry t;
    Reply first;
    Reply last = confirmedTry(m, m.line(), station, allowance, stationAnswered, &first);
    if (first.error == Error::WrongStation && !first.frame.empty()) {
        // Another station's late reply came first: it names that station, and this station's own
        // reply may have come behind it, unread, so the try is made again.
        t.heard = first.frame[0];
        last = confirmedTry(m, m.line(), station, allowance, stationAnswered, &first);
    }
    m.setTiming(kept);
    t.answered = stationAnswered(first) && stationAnswered(last);
    t.once = stationAnswered(first) && !t.answered;
    t.reply = last;
    return t;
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

    const Clock::TimePoint started = clock.now();
    // The first pass at the usual reply windows finds a module in a fraction of a second; only
    // when it finds nothing does a second pass try everything again with wide ones.
    bool found = false;
    for (const Micros allowance : {kTurnaroundAllowance, kBusyTurnaroundAllowance}) {
        Scanner scanner(options, jobs, allowance);
        if (allowance != kTurnaroundAllowance && options.widened)
            options.widened(scanner.timeFrom(0));
        else if (allowance == kTurnaroundAllowance && options.started)
            options.started(result.portsScanned, static_cast<int>(options.tries.size()),
                            scanner.timeFrom(0));
        {
            std::vector<std::jthread> threads;
            threads.reserve(jobs.size());
            for (PortJob &job : jobs) {
                job.done = false;
                threads.emplace_back([&scanner, &job] { scanner.run(job); });
            }
        }
        if (scanner.found()) {
            found = true;
            result.port = scanner.winner();
            result.line = scanner.line();
            break;
        }
        // Ports that failed or hung up during the pass drop out of the next.
        std::erase_if(jobs, [](PortJob &j) {
            if (j.failed)
                j.master->close();
            return j.failed;
        });
        if (scanner.stopAsked() || jobs.empty() || !options.secondPass)
            break;
    }
    result.elapsed = std::chrono::duration_cast<Micros>(clock.now() - started);
    for (PortJob &job : jobs)
        job.master->close();

    if (found)
        result.error = Error::None;
    else
        result.error = options.stop && options.stop() ? Error::Interrupted : Error::NoReply;
    return result;
}

} // namespace transport
