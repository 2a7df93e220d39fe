#pragma once

// The line at a glance: which stations answer on the open line, then a live table of them
// (station, identifier, temperature, last reply, good and missed reads). The search asks each
// station of a range as the command line's scan asks each of its tries (transport::scanStation),
// and the readings are the bus logger's (monitor::readStation, the same statistics as
// `tmx27k-cli monitor --address 1,2,5`). Every request is a step of the window's command channel,
// so the form's buttons keep working in between. A double-click on a row asks for that station
// in the form's ADDR. Closing it stops searching and reading.

#include "monitor/BusLogger.h"
#include "ui/CommandChannel.h"

#include <QSet>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

class StationsWindow : public QWidget
{
    Q_OBJECT

public:
    enum Column
    {
        StationColumn,
        IdColumn,
        TemperatureColumn,
        LastReplyColumn,
        GoodColumn,
        MissedColumn,
        ColumnCount
    };
    // A round of readings every this long once the search is over.
    static constexpr int kRoundMs = 1000;

    StationsWindow(CommandChannel &channel, const QString &portName, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    // True while stations are being looked for.
    bool searching() const { return m_searching; }
    // The stations found, in order.
    std::vector<int> stations() const;
    const monitor::StationLog &log(int row) const { return m_port.stations.at(std::size_t(row)); }
    // Starts a new search over the range in the window.
    void search();

signals:
    // The user double-clicked a station: put it into ADDR.
    void stationChosen(int station);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void searchStep(int station);
    // A station heard answering too late for its try: asked again with a wide window at the end.
    void heardSlow(int station);
    void searchDone();
    void readIdentifiers(std::size_t row);
    void round();
    void readRow(std::size_t row);
    void showRow(std::size_t row, const transport::Reply *reply);
    void setStatus(const QString &text);
    void stopped(const QString &why);

    CommandChannel &m_channel;
    monitor::PortLog m_port;
    monitor::BusLoggerSetup m_setup;
    QTimer m_rounds;
    bool m_searching = false;
    bool m_reading = false;      // a round is on its way
    int m_searchId = 0;          // a new search makes the steps of the old one stop
    std::deque<int> m_heardLate; // stations to ask again with a wide window
    QSet<int> m_askedSlow;       // ... each once
    QSpinBox *m_first;
    QSpinBox *m_last;
    QPushButton *m_searchButton;
    QLabel *m_status;
    QTableWidget *m_table;
};
