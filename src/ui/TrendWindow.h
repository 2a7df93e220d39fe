#pragma once

// The live trend: reads the temperature at the chosen interval through the window's command
// channel (the form's buttons keep working in between), draws it, and keeps the monitor's
// statistics (monitor::StationLog, the same as `tmx27k-cli monitor`). Closing it stops the
// reading.

#include "monitor/MonitorStats.h"
#include "ui/CommandChannel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class TrendPlot;

class TrendWindow : public QWidget
{
    Q_OBJECT

public:
    TrendWindow(CommandChannel &channel, quint8 station, QWidget *parent = nullptr);

    using FileChooser = std::function<QString(const QString &caption, const QString &filter)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    const monitor::StationLog &stats() const { return m_log; }
    TrendPlot *plot() const { return m_plot; }
    // The CLI monitor's lines: time,value,round_trip_ms,status.
    QString csv() const;
    bool saveCsv(const QString &path, QString *error) const;
    // PNG (the chart as drawn) or SVG (by the file name's ending).
    bool savePicture(const QString &path, QString *error) const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Row
    {
        QString time, value, roundTripMs, status;
    };
    void poll();
    void received(const CommandChannel::Reply &reply);
    void clear();
    void showFigures();

    CommandChannel &m_channel;
    quint8 m_station;
    QTimer m_timer;
    QElapsedTimer m_roundTrip;
    QElapsedTimer m_sinceStart;
    bool m_waiting = false;
    monitor::StationLog m_log;
    std::int64_t m_portLost = 0;
    std::vector<Row> m_rows;
    TrendPlot *m_plot;
    QDoubleSpinBox *m_interval;
    QPushButton *m_pause;
    QLabel *m_current;
    QLabel *m_figures;
    FileChooser m_chooseFile;
};
