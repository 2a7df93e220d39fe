#pragma once

// The trend's chart, drawn with QPainter on the same axis rules as the command line's SVG
// chart (production/ChartAxis.h): local clock time across with ticks at round seconds, minutes
// or hours by the span and the zone under them, degrees Celsius up at round 1-2-5 steps. The
// readings are joined by a line that breaks where a reading is missing (no reply, a bad reply,
// a closed port or a sensor error), so that a gap is never drawn as a value; an outage wide
// enough to see is shaded. The legend sits above the plot, off the data.

#include <QDateTime>
#include <QWidget>
#include <deque>

class TrendPlot : public QWidget
{
    Q_OBJECT

public:
    struct Point
    {
        qint64 msecsSinceEpoch;
        double celsius; // NaN: a gap
    };
    // A day of readings at one a second; older ones go first.
    static constexpr std::size_t kMaxPoints = 86400;
    // The line's and the outage band's colours, for the legend and for tests that look at the
    // picture.
    static QColor lineColour();
    static QColor outageColour();

    explicit TrendPlot(QWidget *parent = nullptr);
    void add(const Point &p);
    void clear();
    const std::deque<Point> &points() const { return m_points; }
    QSize sizeHint() const override { return {640, 320}; }
    // Where the data is drawn, and the x of a time in it (for the current size and font).
    QRectF plotArea() const;
    double xOf(qint64 msecsSinceEpoch) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The time span drawn, in ms since the epoch: at least a second.
    std::pair<qint64, qint64> span() const;

    std::deque<Point> m_points;
};
