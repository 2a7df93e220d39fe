// monitor: the temperature at a steady interval as CSV, statistics at the end, an optional SVG
// trend chart. A port that fails (adapter pulled) is reported once and reopened when it returns.

#include "Production.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"
#include "production/BusLogger.h"
#include "production/Files.h"
#include "production/MonitorStats.h"
#include "production/PortList.h"
#include "production/Text.h"
#include "production/TrendChart.h"

#include <QDateTime>
#include <QIODevice>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#ifndef _WIN32
#include <poll.h>
#else
#include <cerrno>
#endif
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

namespace {

QString number(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

// The plot replaces the file only once it is whole (see production::saveFile). With `probe`,
// nothing is written: only whether the file could be written is found out, before monitoring
// starts.
bool writePlot(const QString &path, const std::string &data, bool probe, QString *error)
{
    std::string why;
    const bool ok = production::saveFile(path.toStdString(), data, probe, why);
    *error = qs(why);
    return ok;
}

// True when fd is a pipe or socket whose reader has gone (a write fails with EPIPE): the one
// failed write to standard output that is a normal end, not a loss.
bool readerGone(int fd)
{
#ifndef _WIN32
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
#else
    (void)fd;
    return errno == EPIPE; // as the C library left it after the failed write
#endif
}

using production::PortLog;

// What the ports share: the output, and the end of monitoring.
struct Shared
{
    explicit Shared(Cli &cli) : c(cli) {}
    Cli &c;
    bool bus = false; // several stations or ports: port and station columns, stats per station
    double interval = 1;
    qint64 count = 0; // rounds; 0 = until stopped
    qint64 started = 0;
    // Standard output closed (monitor ... | head): the end of monitoring, like Ctrl-C. Any other
    // failed write (a full disk) ends it too, but as an error: readings were lost.
    std::atomic<bool> outputClosed{false};
    bool outputFailed = false; // set with outputClosed, under the output lock
    QString outputError;
    std::mutex openLock; // opening a port reads the port map
};

// Flushes standard output; a failed write ends monitoring, as an error unless the reader went.
// Called with the output lock held (or before the ports' threads start).
void flushOutput(Shared &sh)
{
    Cli &c = sh.c;
    c.out.flush();
    if (c.out.status() == QTextStream::Ok || sh.outputClosed)
        return;
    sh.outputFailed = !readerGone(fileno(stdout));
    if (sh.outputFailed && c.out.device())
        sh.outputError = c.out.device()->errorString();
    sh.outputClosed = true;
}

// Prints one reading; a failed write ends monitoring.
void printReading(Shared &sh, const PortLog &p, const production::StationLog &st,
                  const transport::Reply &r)
{
    Cli &c = sh.c;
    const std::lock_guard lock(c.outputLock());
    const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    const QString prefix =
        sh.bus
            ? QStringLiteral("%1,%2,").arg(qs(production::csvField(p.portText))).arg(st.address())
            : QString();
    QJsonObject json{{QStringLiteral("time"), time}};
    if (sh.bus) {
        json.insert(QStringLiteral("port"), qs(p.portText));
        json.insert(QStringLiteral("station"), st.address());
    }
    if (r.ok()) {
        const auto tenths = static_cast<qint16>(r.value());
        const double ms = static_cast<double>(r.roundTrip.count()) / 1000.0;
        json.insert(QStringLiteral("value"),
                    QString::fromStdString(device::temperatureText(tenths)));
        json.insert(QStringLiteral("roundTripMs"), ms);
        json.insert(QStringLiteral("status"), QStringLiteral("ok"));
        if (!c.json())
            c.out << time << ',' << prefix
                  << QString::fromStdString(device::temperatureText(tenths)) << ',' << number(ms, 2)
                  << ",ok\n";
    } else {
        json.insert(QStringLiteral("status"),
                    QString::fromStdString(transport::errorName(r.error)));
        if (!c.json())
            c.out << time << ',' << prefix << ",,"
                  << QString::fromStdString(transport::errorName(r.error)) << "\n";
    }
    if (c.json())
        c.printJson(json);
    flushOutput(sh);
}

bool ended(const Shared &sh)
{
    return stopRequested() || sh.outputClosed;
}

// Reads the port's stations in turn, a round every interval, until stopped or --count rounds.
void logPort(Shared &sh, PortLog &p)
{
    Cli &c = sh.c;
    production::BusLoggerSetup setup;
    setup.intervalSeconds = sh.interval;
    setup.rounds = sh.count;
    setup.startedUs = sh.started;
    setup.bus = sh.bus;
    setup.ended = [&sh] { return ended(sh); };
    setup.reopen = [&sh, &c](PortLog &port) {
        const std::lock_guard lock(sh.openLock);
        return port.master->open(port.port, c.line);
    };
    setup.reading = [&sh](const PortLog &port, const production::StationLog &st,
                          const transport::Reply &r) { printReading(sh, port, st, r); };
    setup.progress = [&c](const std::string &text) { c.progress(qs(text)); };
    production::logPort(setup, p);
}

QJsonObject summaryJson(const production::Summary &s)
{
    return {{QStringLiteral("requests"), static_cast<double>(s.counts.requests)},
            {QStringLiteral("good"), static_cast<double>(s.counts.good)},
            {QStringLiteral("timeouts"), static_cast<double>(s.counts.timeouts)},
            {QStringLiteral("crcErrors"), static_cast<double>(s.counts.crcErrors)},
            {QStringLiteral("exceptions"), static_cast<double>(s.counts.exceptions)},
            {QStringLiteral("portLost"), static_cast<double>(s.portLost)},
            {QStringLiteral("minMs"), s.minMs},
            {QStringLiteral("medianMs"), s.medianMs},
            {QStringLiteral("maxMs"), s.maxMs}};
}

// --address 1,2,5 (or one station, or none: the line option's station).
QList<quint8> stationList(Cli &c, QString *error)
{
    if (!c.isSet("address") || !c.value("address").contains(QLatin1Char(',')))
        return {c.station};
    std::vector<std::uint8_t> stations;
    *error = qs(production::parseStations(c.value("address").toStdString(), stations));
    return QList<quint8>(stations.begin(), stations.end());
}

} // namespace

int cmdMonitor(Cli &c)
{
    if (!c.args.isEmpty())
        return c.usage(QStringLiteral("monitor takes no arguments"));
    double interval = 1;
    if (c.isSet("interval")) {
        bool ok = false;
        interval = c.value("interval").toDouble(&ok);
        if (!ok || !std::isfinite(interval) || interval < 0 || interval > 86400)
            return c.usage(QStringLiteral("--interval %1: expected seconds, 0 or more")
                               .arg(c.value("interval")));
    }
    qint64 count = 0;
    if (c.isSet("count")) {
        bool ok = false;
        count = c.value("count").toLongLong(&ok);
        if (!ok || count < 1)
            return c.usage(QStringLiteral("--count %1: expected 1 or more").arg(c.value("count")));
    }
    QString error;
    const QList<quint8> stations = stationList(c, &error);
    const QStringList ports = error.isEmpty() ? portList(c, &error) : QStringList();
    if (!error.isEmpty())
        return c.usage(error);
    const QString plot = c.value("plot");
    QString plotError;
    if (!plot.isEmpty() && !writePlot(plot, {}, true, &plotError)) {
        c.progress(QStringLiteral("tmx27k-cli: cannot write %1: %2").arg(plot, plotError));
        return ExitFailure;
    }

    Shared sh{c};
    sh.bus = stations.size() > 1 || ports.size() > 1;
    sh.interval = interval;
    sh.count = count;
    std::vector<PortLog> logs(static_cast<size_t>(std::max<qsizetype>(1, ports.size())));
    c.labelTrace = logs.size() > 1;
    for (size_t i = 0; i < logs.size(); ++i) {
        c.portOverride = ports.value(static_cast<qsizetype>(i));
        PortLog &p = logs[i];
        if (const int r = c.openMaster(); r != ExitOk) {
            // With several ports, one that is not there yet is waited for like a pulled one; a
            // port alone that does not open ends the command.
            if (logs.size() == 1 || c.portNumber() == 0 || !c.hasMaster())
                return r;
            p.lost = true;
            c.progress(QStringLiteral("%1: waiting for it to appear").arg(c.portText()));
        }
        p.portText = c.portText().toStdString();
        p.port = c.portNumber();
        p.master = c.takeMaster();
        for (const quint8 a : stations)
            p.stations.emplace_back(a);
    }
    c.portOverride.clear();

    sh.started = transport::Clock::system().nowUs();
    if (!c.json())
        c.out << (sh.bus ? "time,port,station,value,round_trip_ms,status\n"
                         : "time,value,round_trip_ms,status\n");
    flushOutput(sh);
    if (logs.size() == 1) {
        logPort(sh, logs.front());
    } else {
        // One thread a port: each engine waits on its own line, none waits for another.
        std::vector<std::thread> threads;
        for (PortLog &p : logs)
            threads.emplace_back([&sh, &p] { logPort(sh, p); });
        for (std::thread &t : threads)
            t.join();
    }

    qint64 good = 0, requests = 0;
    std::vector<production::Series> series;
    for (PortLog &p : logs) {
        for (const production::StationLog &st : p.stations) {
            const production::Summary summary = production::summarize(st, p.portLost);
            QJsonObject json = summaryJson(summary);
            good += st.counts().good;
            requests += st.counts().requests;
            const QString name =
                QStringLiteral("%1 station %2").arg(qs(p.portText)).arg(st.address());
            c.progress(sh.bus ? name + QStringLiteral(": ") + qs(summary.text())
                              : qs(summary.text()));
            if (sh.bus) {
                json.insert(QStringLiteral("port"), qs(p.portText));
                json.insert(QStringLiteral("station"), st.address());
            }
            if (c.json())
                c.printJson(json);
            series.push_back({sh.bus ? name.toStdString() : std::string(), st.samples()});
        }
        // A lost port is left closed; the engine's late-reply settling needs an open one.
        if (p.master->isOpen() && !stopRequested())
            p.master->settle();
    }
    if (!plot.isEmpty()) {
        const QString title =
            sh.bus ? QStringLiteral("TMX27K temperatures")
                   : QStringLiteral("TMX27K temperature, %1").arg(qs(logs.front().portText));
        const std::string chart = production::svgChart(series, title.toStdString());
        if (!writePlot(plot, chart, false, &plotError)) {
            c.progress(QStringLiteral("tmx27k-cli: cannot write %1: %2").arg(plot, plotError));
            return ExitFailure;
        }
    }
    if (sh.outputFailed) {
        c.progress(
            QStringLiteral("tmx27k-cli: cannot write to standard output: %1").arg(sh.outputError));
        return ExitFailure;
    }
    return good > 0 || requests == 0 ? ExitOk : exitFor(transport::Error::NoReply);
}

} // namespace cli
