/*
 * Keeps a bounded queue of timed readings and paints them: a legend, shaded outages, value and
 * clock axes laid out by the monitor helpers, and a line for each unbroken run of readings.
 * plotArea and span fix the mapping from time to x that xOf, the ticks, the outages and the line
 * all share, so they move together on a resize. Each add or clear schedules a repaint; nothing is
 * cached between paints.
 */
#include "ui/TrendPlot.h"

#include "monitor/ChartAxis.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

TrendPlot::TrendPlot(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plot"));
    setAccessibleName(tr("Temperature trend"));
    setMinimumSize(320, 200);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

QColor TrendPlot::lineColour()
{
    return {0x1d, 0x4e, 0x89};
}

QColor TrendPlot::outageColour()
{
    return {0xf2, 0xc4, 0xc4};
}

void TrendPlot::add(const Point &p)
{
    // Once full, each new point pushes out the oldest, so the queue never holds more than
    // kMaxPoints.
    m_points.push_back(p);
    while (m_points.size() > kMaxPoints)
        m_points.pop_front();
    update();
}

void TrendPlot::clear()
{
    m_points.clear();
    update();
}

QRectF TrendPlot::plotArea() const
{
    const QFontMetrics fm = fontMetrics();
    // Above: the legend. Below: the time, the day under it and the zone.
    const double left = fm.horizontalAdvance(QStringLiteral("-000.0")) + 12;
    // Three text lines below the area hold the tick labels and the zone; the area never shrinks
    // below one pixel each way.
    const double top = fm.height() + 10, bottom = 3 * fm.height() + 8;
    return {left, top, std::max(1.0, width() - left - 16), std::max(1.0, height() - top - bottom)};
}

std::pair<qint64, qint64> TrendPlot::span() const
{
    // An empty plot still gets a one-second span so that xOf never divides by zero.
    if (m_points.empty())
        return {0, 1000};
    const qint64 t0 = m_points.front().msecsSinceEpoch;
    // At least a second wide: points at 5000 and 5400 ms give the span 5000 to 6000, and 5400
    // lands 40 % across the area.
    return {t0, std::max(m_points.back().msecsSinceEpoch, t0 + 1000)};
}

double TrendPlot::xOf(qint64 msecsSinceEpoch) const
{
    const QRectF area = plotArea();
    const auto [t0, t1] = span();
    return area.left() + area.width() * double(msecsSinceEpoch - t0) / double(t1 - t0);
}

void TrendPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = p.fontMetrics();
    const QRectF area = plotArea();
    const QColor text = palette().color(QPalette::Text);

    // The legend, above the plot so that it never hides a reading.
    const double legendY = 4 + fm.ascent();
    double legendX = area.left();
    p.setPen(QPen(lineColour(), 2));
    p.drawLine(QPointF(legendX, legendY - fm.ascent() / 3.0),
               QPointF(legendX + 20, legendY - fm.ascent() / 3.0));
    p.setPen(text);
    const QString lineName = tr("temperature (°C)");
    p.drawText(QPointF(legendX + 26, legendY), lineName);
    legendX += 26 + fm.horizontalAdvance(lineName) + 20;
    p.fillRect(QRectF(legendX, legendY - fm.ascent(), 20, fm.ascent()), outageColour());
    p.drawText(QPointF(legendX + 26, legendY), tr("no reading"));

    p.setPen(text);
    p.drawRect(area);
    std::vector<monitor::TracePoint> trace;
    trace.reserve(m_points.size());
    // lo and hi take only real readings; if every point is a gap they stay crossed, which the
    // check below reports as no reading so far.
    double lo = INFINITY, hi = -INFINITY;
    for (const Point &pt : m_points) {
        // The trace has one entry per point in the same order, so the run indices from breakAtGaps
        // index m_points directly.
        trace.push_back({double(pt.msecsSinceEpoch) / 1000.0, pt.celsius});
        if (!std::isnan(pt.celsius)) {
            lo = std::min(lo, pt.celsius);
            hi = std::max(hi, pt.celsius);
        }
    }
    const auto [t0, t1] = span();
    const monitor::BrokenTrace broken = monitor::breakAtGaps(trace);
    const double spanSeconds = double(t1 - t0) / 1000.0;
    // Outages are shaded before the empty check, so a trend of nothing but gaps still shows them;
    // monitor::shadedOutage decides per outage against the span in seconds.
    for (const monitor::Outage &o : broken.outages)
        if (monitor::shadedOutage(o, spanSeconds)) {
            const double from = xOf(std::llround(o.from * 1000)),
                         to = xOf(std::llround(o.to * 1000));
            p.fillRect(QRectF(from, area.top() + 1, std::max(to - from, 1.0), area.height() - 1),
                       outageColour());
        }
    if (m_points.empty() || lo > hi) {
        p.drawText(area, Qt::AlignCenter,
                   m_points.empty() ? tr("no readings yet") : tr("no reading so far"));
        return;
    }

    const monitor::ValueAxis values =
        monitor::valueAxis(lo, hi, std::max(2, int(area.height() / (2.5 * fm.height()))));
    auto y = [&](double v) {
        return area.bottom() - area.height() * (v - values.lo) / (values.hi - values.lo);
    };
    const QColor grid = palette().color(QPalette::Midlight);
    for (const double v : values.ticks) {
        const double yy = y(v);
        p.setPen(grid);
        p.drawLine(QPointF(area.left() + 1, yy), QPointF(area.right() - 1, yy));
        p.setPen(text);
        p.drawText(QRectF(0, yy - fm.height() / 2.0, area.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(values.label(v)));
    }
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 24;
    // The number of clock ticks allows each label the width of 00:00:00 plus 24 pixels, with at
    // least two.
    const monitor::ClockAxis clock = monitor::clockAxis(
        double(t0) / 1000.0, double(t1) / 1000.0, std::max(2, int(area.width() / labelWidth)));
    for (const monitor::ClockTick &tick : clock.ticks) {
        const double xx = xOf(std::llround(tick.epoch * 1000));
        p.setPen(grid);
        p.drawLine(QPointF(xx, area.top() + 1), QPointF(xx, area.bottom() - 1));
        p.setPen(text);
        int line = 1;
        for (const std::string &s : {tick.label, tick.context}) {
            const QString label = QString::fromStdString(s);
            const int w = fm.horizontalAdvance(label);
            // Each label is centred on its tick but clamped inside the widget, so the first and
            // last are not cut off; line one holds the tick's label, line two its context.
            p.drawText(QPointF(std::clamp(xx - w / 2.0, 0.0, double(width() - w)),
                               area.bottom() + 4 + line * fm.height() - fm.descent()),
                       label);
            ++line;
        }
    }
    const QString zone = tr("local time, %1").arg(QString::fromStdString(clock.zone));
    p.drawText(QRectF(area.left(), area.bottom() + 2 * fm.height() + 4, area.width(), fm.height()),
               Qt::AlignHCenter | Qt::AlignTop, zone);

    QPainterPath path;
    for (const auto &[first, end] : broken.runs) {
        const auto at = [&](std::size_t i) {
            return QPointF(xOf(m_points[i].msecsSinceEpoch), y(m_points[i].celsius));
        };
        // Runs are half-open index ranges [first, end); each starts a new subpath, so a gap is
        // never bridged.
        path.moveTo(at(first));
        if (end - first == 1) {
            // A reading between two gaps still shows.
            path.addEllipse(at(first), 1.5, 1.5);
            continue;
        }
        // At most four points a pixel column (its first, lowest, highest and last, in their
        // order): the same line to the eye, and a path whose size follows the plot's width, not
        // the number of readings. A path of every reading made each repaint cost more as the
        // trend grew, and the raster engine keeps buffers as large as the largest path it drew.
        std::size_t i = first + 1;
        while (i < end) {
            const double column = std::floor(xOf(m_points[i].msecsSinceEpoch));
            std::size_t low = i, high = i, last = i;
            for (std::size_t j = i + 1;
                 j < end && std::floor(xOf(m_points[j].msecsSinceEpoch)) == column; ++j) {
                if (m_points[j].celsius < m_points[low].celsius)
                    low = j;
                if (m_points[j].celsius > m_points[high].celsius)
                    high = j;
                last = j;
            }
            std::size_t drawn = first;
            // Example: readings 3 to 6 share a column with 20, 22, 19 and 21 degrees; high is 4
            // and low is 5, so the path goes to 3, 4, 5, 6 in index order, while a lone point in
            // its column is drawn once because a k equal to the one just drawn is skipped.
            for (const std::size_t k : {i, std::min(low, high), std::max(low, high), last})
                if (k != drawn) {
                    path.lineTo(at(k));
                    drawn = k;
                }
            i = last + 1;
        }
    }
    p.setPen(QPen(lineColour(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}
