// monitor: the temperature at a steady interval as CSV, statistics at the end, an optional SVG
// trend chart. A port that fails (adapter pulled) is reported once and reopened when it returns.

#include "Cli.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#ifndef _WIN32
#include <poll.h>
#else
#include <cerrno>
#endif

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

// A trend chart as plain SVG: frame, ticks with labels on both axes, axis titles, one polyline.
QString svgChart(const QList<Sample> &samples, const QString &title)
{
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
    QStringList points;
    for (const Sample &s : samples)
        points << number(x(s.seconds), 2) + QLatin1Char(',') + number(y(s.celsius), 2);
    svg += QStringLiteral("<polyline fill=\"none\" stroke=\"#c00\" stroke-width=\"1.5\" "
                          "points=\"%1\"/>\n")
               .arg(points.join(QLatin1Char(' ')));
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
    const QString plot = c.value("plot");
    QString plotError;
    if (!plot.isEmpty() && !writePlot(plot, {}, true, &plotError)) {
        c.progress(QStringLiteral("tmx27k-cli: cannot write %1: %2").arg(plot, plotError));
        return ExitFailure;
    }
    if (const int r = c.openMaster(); r != ExitOk)
        return r;

    transport::Clock &clock = transport::Clock::system();
    transport::ModbusMaster &m = c.master();
    const qint64 started = clock.nowUs();
    QList<double> roundTrips;
    QList<Sample> samples;
    qint64 readings = 0, portLost = 0;
    bool lost = false;
    // Standard output closed (monitor ... | head): the end of monitoring, like Ctrl-C. Any other
    // failed write (a full disk) ends it too, but as an error: readings were lost.
    bool outputClosed = false, outputFailed = false;
    QString outputError;
    auto flushOut = [&] {
        c.out.flush();
        if (c.out.status() == QTextStream::Ok || outputClosed)
            return;
        outputClosed = true;
        outputFailed = !readerGone(fileno(stdout));
        if (outputFailed && c.out.device())
            outputError = c.out.device()->errorString();
    };
    if (!c.json())
        c.out << "time,value,round_trip_ms,status\n";
    flushOut();
    const qint64 step = static_cast<qint64>(interval * 1e6);
    qint64 next = started;
    while (!stopRequested() && !outputClosed && (count == 0 || readings < count)) {
        next += step;
        if (lost) {
            if (m.open(c.portNumber(), c.line) != transport::Error::None) {
                sleepInterruptibly(clock, clock.nowUs() + std::max<qint64>(step, 200000));
                next = clock.nowUs();
                continue;
            }
            lost = false;
            c.progress(QStringLiteral("%1 is back; monitoring again").arg(c.portText()));
        }
        const transport::Reply r = m.readRegister(c.station, device::reg::Temperature);
        if (r.error == transport::Error::Interrupted)
            break; // stopped while waiting: no reading
        ++readings;
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
        if (r.ok()) {
            const auto tenths = static_cast<qint16>(r.value());
            const double ms = static_cast<double>(r.roundTripUs) / 1000.0;
            roundTrips << ms;
            if (tenths != device::kSensorError)
                samples << Sample{static_cast<double>(clock.nowUs() - started) / 1e6,
                                  tenths / 10.0};
            if (c.json())
                c.printJson({{QStringLiteral("time"), time},
                             {QStringLiteral("value"), device::temperatureText(tenths)},
                             {QStringLiteral("roundTripMs"), ms},
                             {QStringLiteral("status"), QStringLiteral("ok")}});
            else
                c.out << time << ',' << device::temperatureText(tenths) << ',' << number(ms, 2)
                      << ",ok\n";
        } else {
            if (c.json())
                c.printJson({{QStringLiteral("time"), time},
                             {QStringLiteral("status"), transport::errorName(r.error)}});
            else
                c.out << time << ",,," << transport::errorName(r.error) << "\n";
            if (transport::errorClass(r.error) == transport::ErrorClass::Port) {
                ++portLost;
                lost = true;
                m.close();
                c.progress(QStringLiteral("%1 lost (%2); waiting for it to return")
                               .arg(c.portText(), transport::errorText(r.error)));
            }
        }
        flushOut();
        if (count != 0 && readings >= count)
            break;
        sleepInterruptibly(clock, next);
        if (clock.nowUs() > next + step)
            next = clock.nowUs(); // fell behind (slow replies): no burst to catch up
    }

    const transport::Stats &s = m.stats();
    std::sort(roundTrips.begin(), roundTrips.end());
    auto at = [&](double q) {
        return roundTrips.isEmpty() ? 0.0
                                    : roundTrips[static_cast<qsizetype>(
                                          q * static_cast<double>(roundTrips.size() - 1) + 0.5)];
    };
    const QString summary =
        QStringLiteral("requests %1, good %2, timeouts %3, CRC errors %4, exceptions %5, other %6, "
                       "port lost %7; round trip ms min %8 median %9 max %10")
            .arg(s.requests)
            .arg(s.good)
            .arg(s.timeouts)
            .arg(s.crcErrors)
            .arg(s.exceptions)
            .arg(s.otherErrors)
            .arg(portLost)
            .arg(number(at(0), 2), number(at(0.5), 2), number(at(1), 2));
    c.progress(summary);
    if (c.json())
        c.printJson({{QStringLiteral("requests"), static_cast<double>(s.requests)},
                     {QStringLiteral("good"), static_cast<double>(s.good)},
                     {QStringLiteral("timeouts"), static_cast<double>(s.timeouts)},
                     {QStringLiteral("crcErrors"), static_cast<double>(s.crcErrors)},
                     {QStringLiteral("exceptions"), static_cast<double>(s.exceptions)},
                     {QStringLiteral("portLost"), static_cast<double>(portLost)},
                     {QStringLiteral("minMs"), at(0)},
                     {QStringLiteral("medianMs"), at(0.5)},
                     {QStringLiteral("maxMs"), at(1)}});
    if (!plot.isEmpty()) {
        const QByteArray chart =
            svgChart(samples, QStringLiteral("TMX27K temperature, %1").arg(c.portText())).toUtf8();
        if (!writePlot(plot, chart, false, &plotError)) {
            c.progress(QStringLiteral("tmx27k-cli: cannot write %1: %2").arg(plot, plotError));
            return ExitFailure;
        }
    }
    if (outputFailed) {
        c.progress(
            QStringLiteral("tmx27k-cli: cannot write to standard output: %1").arg(outputError));
        return ExitFailure;
    }
    return s.good > 0 || s.requests == 0 ? ExitOk : exitFor(transport::Error::NoReply);
}

} // namespace cli
