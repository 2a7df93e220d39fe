#include "ui/TrendPlot.h"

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

void TrendPlot::add(const Point &p)
{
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

void TrendPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = p.fontMetrics();
    const int left = fm.horizontalAdvance(QStringLiteral("-000.0")) + 12;
    const int bottom = fm.height() + 10;
    const QRectF area(left, 8, width() - left - 12, height() - bottom - 8);
    p.setPen(palette().color(QPalette::Text));
    p.drawRect(area);
    double lo = INFINITY, hi = -INFINITY;
    for (const Point &pt : m_points)
        if (!std::isnan(pt.celsius)) {
            lo = std::min(lo, pt.celsius);
            hi = std::max(hi, pt.celsius);
        }
    if (m_points.empty() || lo > hi) {
        p.drawText(area, Qt::AlignCenter, tr("no readings yet"));
        return;
    }
    // A flat line sits in the middle of a one-degree band.
    if (hi - lo < 1.0) {
        const double mid = (hi + lo) / 2;
        lo = mid - 0.5;
        hi = mid + 0.5;
    }
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    const qint64 t0 = m_points.front().msecsSinceEpoch;
    const qint64 t1 = std::max(m_points.back().msecsSinceEpoch, t0 + 1000);
    auto x = [&](qint64 t) {
        return area.left() + area.width() * double(t - t0) / double(t1 - t0);
    };
    auto y = [&](double v) { return area.bottom() - area.height() * (v - lo) / (hi - lo); };

    QColor grid = palette().color(QPalette::Mid);
    for (int i = 0; i <= 4; ++i) {
        const double v = lo + (hi - lo) * i / 4;
        const double yy = y(v);
        p.setPen(grid);
        p.drawLine(QPointF(area.left(), yy), QPointF(area.right(), yy));
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRectF(0, yy - fm.height() / 2.0, left - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', 1));
        const qint64 t = t0 + (t1 - t0) * i / 4;
        const QString label =
            QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("HH:mm:ss"));
        const double xx = x(t);
        const int w = fm.horizontalAdvance(label);
        p.drawText(QPointF(std::clamp(xx - w / 2.0, 0.0, double(width() - w)), height() - 4.0),
                   label);
    }
    QPainterPath path;
    bool drawing = false;
    for (const Point &pt : m_points) {
        if (std::isnan(pt.celsius)) {
            drawing = false;
            continue;
        }
        const QPointF at(x(pt.msecsSinceEpoch), y(pt.celsius));
        if (drawing)
            path.lineTo(at);
        else {
            path.moveTo(at);
            // A reading between two gaps still shows.
            path.addEllipse(at, 1.5, 1.5);
            path.moveTo(at);
        }
        drawing = true;
    }
    p.setPen(QPen(QColor(0x1d, 0x4e, 0x89), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}
