#pragma once

// The trend's chart, drawn with QPainter: clock time across, degrees Celsius up, the readings
// joined by a line that breaks where a reading is missing (no reply, a bad reply, a closed port
// or a sensor error), so that a gap is never drawn as a value.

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

    explicit TrendPlot(QWidget *parent = nullptr);
    void add(const Point &p);
    void clear();
    const std::deque<Point> &points() const { return m_points; }
    QSize sizeHint() const override { return {640, 320}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::deque<Point> m_points;
};
