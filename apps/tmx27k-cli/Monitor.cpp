// monitor: the temperature at a steady interval as CSV, statistics at the end, an optional SVG
// trend chart. A port that fails (adapter pulled) is reported once and reopened when it returns.

#include "Production.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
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

struct Sample
{
    double seconds; // since the start
    double celsius;
};

QString number(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

struct Series
{
    QString name; // in the legend; one series alone has none
    QList<Sample> samples;
};

// A trend chart as plain SVG: frame, ticks with labels on both axes, axis titles, one polyline
// a series, and a legend when there are several.
QString svgChart(const QList<Series> &series, const QString &title)
{
    static const char *const colours[] = {"#c00", "#06c", "#090", "#c60",
                                          "#909", "#099", "#666", "#960"};
    QList<Sample> samples;
    for (const Series &s : series)
        samples += s.samples;
    std::sort(samples.begin(), samples.end(),
              [](const Sample &a, const Sample &b) { return a.seconds < b.seconds; });
    const double w = 800, h = 400, left = 70, right = 20, top = 40, bottom = 50;
    const double pw = w - left - right, ph = h - top - bottom;
    double tMax = 1, vMin = 0, vMax = 1;
    if (!samples.isEmpty()) {
        tMax = std::max(1.0, samples.back().seconds);
        vMin = vMax = samples.front().celsius;
        for (const Sample &s : samples) {
            vMin = std::min(vMin, s.celsius);
            vMax = std::max(vMax, s.celsius);
        }
    }
    if (vMax - vMin < 1) {
        const double mid = (vMax + vMin) / 2;
        vMin = mid - 0.5;
        vMax = mid + 0.5;
    }
    auto x = [&](double t) { return left + t / tMax * pw; };
    auto y = [&](double v) { return top + (vMax - v) / (vMax - vMin) * ph; };
    QString svg;
    svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\" font-family=\"sans-serif\" font-size=\"12\">\n")
               .arg(w)
               .arg(h);
    svg += QStringLiteral("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
    svg += QStringLiteral(
               "<text x=\"%1\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">%2</text>\n")
               .arg(w / 2)
               .arg(title.toHtmlEscaped());
    svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" "
                          "stroke=\"black\"/>\n")
               .arg(left)
               .arg(top)
               .arg(pw)
               .arg(ph);
    for (int i = 0; i <= 5; ++i) {
        const double t = tMax * i / 5, v = vMin + (vMax - vMin) * i / 5;
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#ccc\"/>"
                              "<text x=\"%1\" y=\"%4\" text-anchor=\"middle\">%5</text>\n")
                   .arg(number(x(t)), number(top), number(top + ph), number(top + ph + 16),
                        number(t, 0));
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ccc\"/>"
                              "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>\n")
                   .arg(number(left), number(y(v)), number(left + pw), number(left - 6),
                        number(y(v) + 4), number(v, 2));
    }
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">time (s)</text>\n")
               .arg(left + pw / 2)
               .arg(h - 10);
    svg += QStringLiteral("<text x=\"16\" y=\"%1\" text-anchor=\"middle\" "
                          "transform=\"rotate(-90 16 %1)\">temperature (°C)</text>\n")
               .arg(top + ph / 2);
    for (qsizetype i = 0; i < series.size(); ++i) {
        const QString colour = QLatin1String(colours[i % 8]);
        QStringList points;
        for (const Sample &s : series[i].samples)
            points << number(x(s.seconds), 2) + QLatin1Char(',') + number(y(s.celsius), 2);
        svg += QStringLiteral("<polyline fill=\"none\" stroke=\"%1\" stroke-width=\"1.5\" "
                              "points=\"%2\"/>\n")
                   .arg(colour, points.join(QLatin1Char(' ')));
        if (series.size() > 1)
            svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" "
                                  "stroke-width=\"3\"/><text x=\"%5\" y=\"%6\">%7</text>\n")
                       .arg(number(left + pw - 150), number(top + 14 + 16 * static_cast<double>(i)),
                            number(left + pw - 130), colour, number(left + pw - 124),
                            number(top + 18 + 16 * static_cast<double>(i)),
                            series[i].name.toHtmlEscaped());
    }
    svg += QStringLiteral("</svg>\n");
    return svg;
}

// The plot replaces the file only once it is whole: it is written to a temporary file in the same
// folder and renamed over the old one. Something that is not a regular file (a device, a pipe)
// cannot be replaced that way and is written directly; so is a writable file in a folder that
// takes no new file (QSaveFile's direct-write fallback). With `probe`, nothing is written: only
// whether the file could be written is found out, before monitoring starts.
bool writePlot(const QString &path, const QByteArray &data, bool probe, QString *error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        QFile f(path);
        const bool ok =
            f.open(QIODevice::WriteOnly) && (probe || (f.write(data) == data.size() && f.flush()));
        *error = f.errorString();
        return ok;
    }
    QSaveFile f(path);
    // Only when writing: opening with the fallback would empty the old plot at the probe.
    f.setDirectWriteFallback(!probe);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = f.errorString();
        // The fallback's own condition: the folder refuses the temporary file, the file is ours.
        return probe && info.isFile() && info.isWritable() && !QFileInfo(info.path()).isWritable();
    }
    if (probe) {
        f.cancelWriting();
        return true;
    }
    const bool ok = f.write(data) == data.size() && f.commit();
    *error = f.errorString();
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

void sleepInterruptibly(transport::Clock &clock, qint64 untilUs)
{
    while (!stopRequested()) {
        const qint64 left = untilUs - clock.nowUs();
        if (left <= 0)
            return;
        clock.sleepUs(std::min<qint64>(left, 50000));
    }
}

// One station on a port: what was read and how the reads went.
struct Station
{
    quint8 address = 0;
    transport::Stats stats;
    QList<double> roundTrips;
    QList<Sample> samples;
    bool silent = false; // said on standard error when it went silent
};

// One port with its engine, its stations read in turn, and whether it is lost just now.
struct PortLog
{
    QString portText;
    int port = 0;
    std::unique_ptr<transport::ModbusMaster> master;
    QList<Station> stations;
    bool lost = false;
    qint64 portLost = 0;
};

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

transport::Stats minus(const transport::Stats &a, const transport::Stats &b)
{
    return {a.requests - b.requests,     a.good - b.good,
            a.timeouts - b.timeouts,     a.crcErrors - b.crcErrors,
            a.exceptions - b.exceptions, a.otherErrors - b.otherErrors};
}

void add(transport::Stats &to, const transport::Stats &d)
{
    to.requests += d.requests;
    to.good += d.good;
    to.timeouts += d.timeouts;
    to.crcErrors += d.crcErrors;
    to.exceptions += d.exceptions;
    to.otherErrors += d.otherErrors;
}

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
void printReading(Shared &sh, const PortLog &p, const Station &st, const transport::Reply &r)
{
    Cli &c = sh.c;
    const std::lock_guard lock(c.outputLock());
    const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    const QString prefix =
        sh.bus ? QStringLiteral("%1,%2,").arg(csvField(p.portText)).arg(st.address) : QString();
    QJsonObject json{{QStringLiteral("time"), time}};
    if (sh.bus) {
        json.insert(QStringLiteral("port"), p.portText);
        json.insert(QStringLiteral("station"), st.address);
    }
    if (r.ok()) {
        const auto tenths = static_cast<qint16>(r.value());
        const double ms = static_cast<double>(r.roundTrip.count()) / 1000.0;
        json.insert(QStringLiteral("value"), device::temperatureText(tenths));
        json.insert(QStringLiteral("roundTripMs"), ms);
        json.insert(QStringLiteral("status"), QStringLiteral("ok"));
        if (!c.json())
            c.out << time << ',' << prefix << device::temperatureText(tenths) << ','
                  << number(ms, 2) << ",ok\n";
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
    transport::Clock &clock = transport::Clock::system();
    transport::ModbusMaster &m = *p.master;
    const qint64 step = static_cast<qint64>(sh.interval * 1e6);
    qint64 next = sh.started, rounds = 0;
    while (!ended(sh) && (sh.count == 0 || rounds < sh.count)) {
        next += step;
        if (p.lost) {
            transport::Error e;
            {
                const std::lock_guard lock(sh.openLock);
                e = m.open(p.port, c.line);
            }
            if (e != transport::Error::None) {
                // A round while the port is away still counts, with a row for each of its
                // stations, so that --count ends even if it never comes back.
                transport::Reply missing;
                missing.error = e;
                for (Station &st : p.stations)
                    printReading(sh, p, st, missing);
                if (sh.count != 0 && ++rounds >= sh.count)
                    break;
                sleepInterruptibly(clock, clock.nowUs() + std::max<qint64>(step, 200000));
                next = clock.nowUs();
                continue;
            }
            p.lost = false;
            c.progress(QStringLiteral("%1 is back; monitoring again").arg(p.portText));
        }
        bool interrupted = false;
        for (Station &st : p.stations) {
            const transport::Stats before = m.stats();
            const transport::Reply r = m.readRegister(st.address, device::reg::Temperature);
            if (r.error == transport::Error::Interrupted) {
                interrupted = true; // stopped while waiting: no reading
                break;
            }
            add(st.stats, minus(m.stats(), before));
            if (r.ok()) {
                st.roundTrips << static_cast<double>(r.roundTrip.count()) / 1000.0;
                const auto tenths = static_cast<qint16>(r.value());
                if (tenths != device::kSensorError)
                    st.samples << Sample{static_cast<double>(clock.nowUs() - sh.started) / 1e6,
                                         tenths / 10.0};
            }
            printReading(sh, p, st, r);
            // On a bus, a station that stops answering is said once, and when it is back. A port
            // error says nothing about the station: it stays as it was.
            const bool portError = transport::errorClass(r.error) == transport::ErrorClass::Port;
            const bool silentNow = portError ? st.silent : !r.ok();
            if (sh.bus && silentNow != st.silent)
                c.progress(silentNow
                               ? QStringLiteral("%1 station %2: %3; read again each round")
                                     .arg(p.portText)
                                     .arg(st.address)
                                     .arg(QString::fromStdString(transport::errorName(r.error)))
                               : QStringLiteral("%1 station %2 answers again")
                                     .arg(p.portText)
                                     .arg(st.address));
            st.silent = silentNow;
            if (portError) {
                ++p.portLost;
                p.lost = true;
                m.close();
                c.progress(
                    QStringLiteral("%1 lost (%2); waiting for it to return")
                        .arg(p.portText, QString::fromStdString(transport::errorText(r.error))));
                break; // the other stations of this port are behind the same adapter
            }
            if (ended(sh))
                break;
        }
        if (interrupted)
            break;
        ++rounds;
        if (sh.count != 0 && rounds >= sh.count)
            break;
        sleepInterruptibly(clock, next);
        if (clock.nowUs() > next + step)
            next = clock.nowUs(); // fell behind (slow replies): no burst to catch up
    }
}

// "requests 5, good 5, ...; round trip ms min ... median ... max ..." and its JSON.
QString summaryOf(const Station &st, qint64 portLost, QJsonObject *json)
{
    QList<double> roundTrips = st.roundTrips;
    std::sort(roundTrips.begin(), roundTrips.end());
    auto at = [&](double q) {
        return roundTrips.isEmpty() ? 0.0
                                    : roundTrips[static_cast<qsizetype>(
                                          q * static_cast<double>(roundTrips.size() - 1) + 0.5)];
    };
    const transport::Stats &s = st.stats;
    *json = {{QStringLiteral("requests"), static_cast<double>(s.requests)},
             {QStringLiteral("good"), static_cast<double>(s.good)},
             {QStringLiteral("timeouts"), static_cast<double>(s.timeouts)},
             {QStringLiteral("crcErrors"), static_cast<double>(s.crcErrors)},
             {QStringLiteral("exceptions"), static_cast<double>(s.exceptions)},
             {QStringLiteral("portLost"), static_cast<double>(portLost)},
             {QStringLiteral("minMs"), at(0)},
             {QStringLiteral("medianMs"), at(0.5)},
             {QStringLiteral("maxMs"), at(1)}};
    return QStringLiteral("requests %1, good %2, timeouts %3, CRC errors %4, exceptions %5, "
                          "other %6, port lost %7; round trip ms min %8 median %9 max %10")
        .arg(s.requests)
        .arg(s.good)
        .arg(s.timeouts)
        .arg(s.crcErrors)
        .arg(s.exceptions)
        .arg(s.otherErrors)
        .arg(portLost)
        .arg(number(at(0), 2), number(at(0.5), 2), number(at(1), 2));
}

// --address 1,2,5 (or one station, or none: the line option's station).
QList<quint8> stationList(Cli &c, QString *error)
{
    if (!c.isSet("address") || !c.value("address").contains(QLatin1Char(',')))
        return {c.station};
    QList<quint8> list;
    for (const QString &part : c.value("address").split(QLatin1Char(','))) {
        bool ok = false;
        const int a = part.trimmed().toInt(&ok);
        if (!ok || a < device::kFirstStation || a > device::kLastStation ||
            list.contains(static_cast<quint8>(a))) {
            *error = QStringLiteral("--address %1: expected different stations 1..247, such as "
                                    "1,2,5 (station 0 would make every module answer at once)")
                         .arg(c.value("address"));
            return {};
        }
        list << static_cast<quint8>(a);
    }
    return list;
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
        p.portText = c.portText();
        p.port = c.portNumber();
        p.master = c.takeMaster();
        for (const quint8 a : stations)
            p.stations << Station{a, {}, {}, {}, false};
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
    QList<Series> series;
    for (PortLog &p : logs) {
        for (const Station &st : p.stations) {
            QJsonObject json;
            const QString summary = summaryOf(st, p.portLost, &json);
            good += st.stats.good;
            requests += st.stats.requests;
            const QString name = QStringLiteral("%1 station %2").arg(p.portText).arg(st.address);
            c.progress(sh.bus ? name + QStringLiteral(": ") + summary : summary);
            if (sh.bus) {
                json.insert(QStringLiteral("port"), p.portText);
                json.insert(QStringLiteral("station"), st.address);
            }
            if (c.json())
                c.printJson(json);
            series << Series{sh.bus ? name : QString(), st.samples};
        }
        // A lost port is left closed; the engine's late-reply settling needs an open one.
        if (p.master->isOpen() && !stopRequested())
            p.master->settle();
    }
    if (!plot.isEmpty()) {
        const QString title =
            sh.bus ? QStringLiteral("TMX27K temperatures")
                   : QStringLiteral("TMX27K temperature, %1").arg(logs.front().portText);
        const QByteArray chart = svgChart(series, title).toUtf8();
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
