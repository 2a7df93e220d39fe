/*
 * A window that searches a range of stations on the line, then reads every station it found again
 * every kRoundMs. Each bus exchange is a closure queued on the CommandChannel, which runs it with
 * the engine, or with null when the port is closed. Each closure carries a guarded pointer and the
 * search id it was queued under, so closing the window or bumping m_searchId turns steps still
 * queued into no-ops. Steps chain from inside their closures: searchStep, searchDone,
 * readIdentifiers, then rounds of readRow. m_searching and m_reading keep a search and a round
 * from overlapping.
 */
#include "ui/StationsWindow.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"
#include "transport/Errors.h"
#include "transport/Scan.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Restores the engine's timing when a step is done with it: the other tools share the engine.
class TimingScope
{
public:
    // Only sharedLine changes; the destructor puts back the whole timing captured here, so leaving
    // the scope by any path restores what the other tools had.
    TimingScope(transport::ModbusMaster &m, bool sharedLine) : m_m(m), m_kept(m.timing())
    {
        transport::Timing t = m_kept;
        t.sharedLine = sharedLine;
        m_m.setTiming(t);
    }
    ~TimingScope() { m_m.setTiming(m_kept); }
    TimingScope(const TimingScope &) = delete;
    TimingScope &operator=(const TimingScope &) = delete;

private:
    transport::ModbusMaster &m_m;
    transport::Timing m_kept;
};

// For example, {3, 7, 12} gives "3, 7, 12".
QString stationList(const std::vector<int> &stations)
{
    QStringList list;
    for (const int s : stations)
        list << QString::number(s);
    return list.join(QStringLiteral(", "));
}

} // namespace

StationsWindow::StationsWindow(CommandChannel &channel, const QString &portName, QWidget *parent)
    : QWidget(parent, Qt::Window), m_channel(channel)
{
    setObjectName(QStringLiteral("StationsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Stations - %1").arg(portName));
    // m_port and m_setup are the state monitor::readStation reads and updates for every station.
    m_port.portText = portName.toStdString();
    // Several stations share the line: a station that stops answering is told apart.
    m_setup.bus = true;

    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    // A label with its spin box over the stations a module can have.
    auto station = [this, bar](const QString &caption, const char *name, const QString &accessible,
                               int value) {
        auto *label = new QLabel(caption, this);
        auto *box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setAccessibleName(accessible);
        // Both boxes allow only the stations a module can take, and their defaults cover the whole
        // range.
        box->setRange(device::kFirstStation, device::kLastStation);
        box->setValue(value);
        label->setBuddy(box);
        bar->addWidget(label);
        bar->addWidget(box);
        return box;
    };
    m_first = station(tr("Stations &from"), "first", tr("First station"), device::kFirstStation);
    m_last = station(tr("&to"), "last", tr("Last station"), device::kLastStation);
    m_searchButton = new QPushButton(tr("&Search"), this);
    m_searchButton->setObjectName(QStringLiteral("search"));
    bar->addWidget(m_searchButton);
    bar->addStretch();
    layout->addLayout(bar);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("stations"));
    m_table->setAccessibleName(tr("Stations"));
    m_table->setHorizontalHeaderLabels({tr("Station"), tr("Identifier"), tr("Temperature"),
                                        tr("Last reply"), tr("Good"), tr("Missed")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setToolTip(tr("Double-click a station to put it into ADDR"));
    layout->addWidget(m_table, 1);

    connect(m_searchButton, &QPushButton::clicked, this, &StationsWindow::search);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The bounds check covers a row whose station has gone since stopped() clears the list.
        if (row >= 0 && std::size_t(row) < m_port.stations.size())
            emit stationChosen(m_port.stations[std::size_t(row)].address());
    });
    // A coarse timer lets the rounds drift slightly; the bus pace is set by the reads themselves.
    m_rounds.setTimerType(Qt::CoarseTimer);
    m_rounds.setInterval(kRoundMs);
    connect(&m_rounds, &QTimer::timeout, this, &StationsWindow::round);
    resize(620, 360);
}

std::vector<int> StationsWindow::stations() const
{
    std::vector<int> list;
    for (const monitor::StationLog &s : m_port.stations)
        list.push_back(s.address());
    return list;
}

void StationsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // On the first showing, or after a failed search, a search starts. After a finished search,
    // the rounds resume. During a search nothing is started, because readIdentifiers starts the
    // rounds when it ends.
    if (!m_searching && m_port.stations.empty())
        search();
    else if (!m_searching && !m_rounds.isActive())
        m_rounds.start();
}

void StationsWindow::hideEvent(QHideEvent *event)
{
    // A closed view costs nothing: no search, no readings.
    m_rounds.stop();
    m_reading = false;
    ++m_searchId; // the steps still queued do nothing
    // A window hidden mid-search loses its partial result, with no message.
    if (m_searching)
        stopped(QString());
    QWidget::hideEvent(event);
}

void StationsWindow::setStatus(const QString &text)
{
    m_status->setText(text);
}

void StationsWindow::stopped(const QString &why)
{
    // Half a search finds nothing to read: the table stays empty until Search runs whole.
    m_searching = false;
    // Bumping the id here too makes any step already queued for this search do nothing.
    ++m_searchId;
    m_reading = false;
    m_port.stations.clear();
    m_table->setRowCount(0);
    m_searchButton->setEnabled(true);
    setStatus(why);
}

void StationsWindow::search()
{
    // A reversed range is narrowed to the single station in m_first.
    if (m_last->value() < m_first->value())
        m_last->setValue(m_first->value());
    ++m_searchId;
    m_searching = true;
    m_reading = false;
    m_rounds.stop();
    m_port.stations.clear();
    m_port.lost = false;
    // The slow-station lists belong to one search, so they start empty.
    m_heardLate.clear();
    m_askedSlow.clear();
    m_table->setRowCount(0);
    m_searchButton->setEnabled(false);
    setStatus(tr("Looking for stations %1 to %2...").arg(m_first->value()).arg(m_last->value()));
    // Each step queues the next from inside its closure, so only one search request is queued at a
    // time.
    searchStep(m_first->value());
}

void StationsWindow::searchStep(int station)
{
    // Past the range: the stations heard answering too late are asked again, with a wide window.
    if (station > m_last->value() && m_heardLate.empty())
        return searchDone();
    m_channel.run([self = QPointer(this), id = m_searchId,
                   station](transport::ModbusMaster *engine) {
        if (!self || id != self->m_searchId)
            return; // closed, or a new search began
        if (!engine)
            return self->stopped(
                tr("The port is not open: open it in the port panel, then press Search."));
        // Past the range, the station number stays fixed and each step takes the next slow station
        // from the front of m_heardLate, asking it with the wider window (late = true).
        const bool late = station > self->m_last->value();
        int asked = station;
        if (late) {
            asked = self->m_heardLate.front();
            self->m_heardLate.pop_front();
        }
        const transport::StationTry t = transport::scanStation(*engine, std::uint8_t(asked), late);
        if (t.answered) {
            std::vector<monitor::StationLog> &found = self->m_port.stations;
            // Inserting before the first larger address keeps the list sorted, even for stations
            // found at the end: with 3 and 9 found, a slow 5 goes between them.
            const auto at = std::find_if(found.begin(), found.end(),
                                         [asked](const auto &s) { return s.address() > asked; });
            found.insert(at, monitor::StationLog(std::uint8_t(asked)));
        }
        // Something there, only slow: it answered once but not the confirming read, or its reply
        // came in a later station's window and named it. Asked again at the end.
        if (t.once)
            self->heardSlow(asked);
        // heard names a station whose reply arrived in this window; 0 means none did.
        if (t.heard != 0)
            self->heardSlow(t.heard);
        // Only port-class errors end the search; other errors, such as a station that does not
        // answer, move on to the next station.
        if (transport::errorClass(t.reply.error) == transport::ErrorClass::Port)
            return self->stopped(
                tr("The search stopped: %1").arg(QString::fromStdString(t.reply.describe())));
        const std::vector<int> list = self->stations();
        self->setStatus(tr("Looking for stations %1 to %2: at %3, found: %4")
                            .arg(self->m_first->value())
                            .arg(self->m_last->value())
                            .arg(asked)
                            .arg(list.empty() ? tr("none yet") : stationList(list)));
        // A late step passes the same past-range number on, so the next step again draws from
        // m_heardLate until it is empty.
        self->searchStep(late ? station : station + 1);
    });
}

void StationsWindow::heardSlow(int station)
{
    const std::vector<int> found = stations();
    // Ignored when out of range, already found, or already queued once in this search.
    if (station < m_first->value() || station > m_last->value() ||
        std::find(found.begin(), found.end(), station) != found.end() ||
        m_askedSlow.contains(station))
        return;
    // Each station is asked again once, so that two slow stations cannot keep the search going.
    m_askedSlow.insert(station);
    m_heardLate.push_back(station);
}

void StationsWindow::searchDone()
{
    const std::vector<int> list = stations();
    if (list.empty())
        return stopped(tr("No station answers from %1 to %2 at these line settings.")
                           .arg(m_first->value())
                           .arg(m_last->value()));
    // The rows follow m_port.stations in order, and each cell gets an item so that later setText
    // and setForeground calls always find one.
    m_table->setRowCount(int(list.size()));
    for (std::size_t row = 0; row < list.size(); ++row) {
        for (int c = 0; c < ColumnCount; ++c)
            m_table->setItem(int(row), c, new QTableWidgetItem);
        m_table->item(int(row), StationColumn)->setText(QString::number(list[row]));
        showRow(row, nullptr);
    }
    // %n picks the singular or plural wording from the count.
    setStatus(tr("%n station(s) answer: %1. Reading each every second.", nullptr, int(list.size()))
                  .arg(stationList(list)));
    readIdentifiers(0);
}

void StationsWindow::readIdentifiers(std::size_t row)
{
    // After the last identifier the search is over: Search is enabled again, the timer starts, and
    // the first round begins at once instead of a tick later.
    if (row == m_port.stations.size()) {
        m_searching = false;
        m_searchButton->setEnabled(true);
        m_rounds.start();
        return round();
    }
    m_channel.run([self = QPointer(this), id = m_searchId, row](transport::ModbusMaster *engine) {
        if (!self || id != self->m_searchId)
            return;
        if (!engine)
            return self->stopped(
                tr("The port is not open: open it in the port panel, then press Search."));
        const transport::Reply r =
            engine->readRegister(self->m_port.stations[row].address(), device::reg::RandomId);
        self->m_table->item(int(row), IdColumn)
            ->setText(r.ok() ? QString::number(r.value()) : QStringLiteral("—"));
        self->readIdentifiers(row + 1);
    });
}

void StationsWindow::round()
{
    // A round still on its way is not doubled; the next tick tries again.
    if (m_reading || m_searching || m_port.stations.empty() ||
        std::size_t(m_table->rowCount()) != m_port.stations.size())
        return;
    m_reading = true;
    // A port closed after a failure and opened again in the form is read again.
    m_port.lost = false;
    // Rows are read one after another, each queued when the previous finishes; m_reading stays
    // true until the last, so ticks during a round return early.
    readRow(0);
}

void StationsWindow::readRow(std::size_t row)
{
    if (row >= m_port.stations.size()) {
        m_reading = false;
        return;
    }
    m_channel.run([self = QPointer(this), id = m_searchId, row](transport::ModbusMaster *engine) {
        // m_reading cleared by a hide or a failure ends the round: the remaining steps return.
        if (!self || id != self->m_searchId || !self->m_reading)
            return;
        if (!engine) {
            self->m_reading = false;
            return self->setStatus(tr("The port is not open: readings wait until it is."));
        }
        transport::Reply r;
        {
            // Stations asked in turn, as the bus logger asks them.
            const TimingScope shared(*engine, true);
            // sharedLine holds only for this read; the scope closes before showRow, so the
            // engine's timing is back before the next step is queued.
            r = monitor::readStation(self->m_setup, self->m_port, self->m_port.stations[row],
                                     *engine);
        }
        self->showRow(row, &r);
        // A port marked lost ends the round here; round() clears the mark, so the next tick tries
        // again.
        if (self->m_port.lost) {
            self->m_reading = false;
            return self->setStatus(
                tr("The port failed: %1").arg(QString::fromStdString(r.describe())));
        }
        self->readRow(row + 1);
    });
}

void StationsWindow::showRow(std::size_t row, const transport::Reply *reply)
{
    const monitor::StationLog &log = m_port.stations[row];
    const transport::Stats &c = log.counts();
    const int r = int(row);
    // Temperature and time change only on success, so a failed read leaves the previous values in
    // place.
    if (reply && reply->ok()) {
        m_table->item(r, TemperatureColumn)
            ->setText(
                QString::fromStdString(device::temperatureText(std::int16_t(reply->value()))) +
                tr(" °C"));
        m_table->item(r, LastReplyColumn)
            ->setText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
    }
    m_table->item(r, GoodColumn)->setText(QString::number(c.good));
    // Missed is requests minus good: 120 requests with 117 good shows 3.
    m_table->item(r, MissedColumn)->setText(QString::number(c.requests - c.good));
    // A station that did not answer its last read is greyed: its temperature is the last one it
    // gave, as old as its last reply.
    const QBrush text = reply && !reply->ok() ? palette().brush(QPalette::Disabled, QPalette::Text)
                                              : palette().brush(QPalette::Active, QPalette::Text);
    for (int col = 0; col < ColumnCount; ++col)
        m_table->item(r, col)->setForeground(text);
    // The tool tip carries the failure's description and is cleared once a read succeeds.
    if (reply && !reply->ok())
        m_table->item(r, TemperatureColumn)->setToolTip(QString::fromStdString(reply->describe()));
    else
        m_table->item(r, TemperatureColumn)->setToolTip(QString());
}
