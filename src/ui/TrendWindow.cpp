/*
 * Polls one station's temperature on a timer through the given command channel and shows a live
 * trend, the latest value and running figures. poll sets m_waiting and sends one request; received
 * clears it, counts the outcome into the station log, adds a plot point and a CSV row, then
 * refreshes the labels. Saving writes the rows as CSV, the plot as PNG, or the log's series as the
 * command line's SVG chart.
 */
#include "ui/TrendWindow.h"

#include "device/RegisterMap.h"
#include "device/ValueCodec.h"
#include "monitor/TrendChart.h"
#include "production/Text.h"
#include "transport/Errors.h"
#include "ui/TrendPlot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <cmath>

TrendWindow::TrendWindow(CommandChannel &channel, quint8 station, QWidget *parent)
    : QWidget(parent, Qt::Window), m_channel(channel), m_station(station), m_log(station)
{
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(tr("Trend - station %1").arg(station));
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("&Interval:"), this));
    m_interval = new QDoubleSpinBox(this);
    m_interval->setObjectName(QStringLiteral("interval"));
    m_interval->setAccessibleName(tr("Interval"));
    m_interval->setRange(0.5, 3600);
    m_interval->setDecimals(1);
    m_interval->setSingleStep(0.5);
    m_interval->setSuffix(tr(" s"));
    m_interval->setValue(1.0);
    static_cast<QLabel *>(bar->itemAt(0)->widget())->setBuddy(m_interval);
    bar->addWidget(m_interval);
    m_pause = new QPushButton(tr("&Pause"), this);
    m_pause->setObjectName(QStringLiteral("pause"));
    m_pause->setCheckable(true);
    auto *clearButton = new QPushButton(tr("C&lear"), this);
    clearButton->setObjectName(QStringLiteral("clear"));
    auto *csvButton = new QPushButton(tr("Save as &CSV..."), this);
    csvButton->setObjectName(QStringLiteral("saveCsv"));
    auto *pictureButton = new QPushButton(tr("Save as pict&ure..."), this);
    pictureButton->setObjectName(QStringLiteral("savePicture"));
    for (QWidget *w : {static_cast<QWidget *>(m_pause), static_cast<QWidget *>(clearButton),
                       static_cast<QWidget *>(csvButton), static_cast<QWidget *>(pictureButton)})
        bar->addWidget(w);
    bar->addStretch();
    layout->addLayout(bar);
    m_plot = new TrendPlot(this);
    layout->addWidget(m_plot, 1);
    m_current = new QLabel(this);
    m_current->setObjectName(QStringLiteral("current"));
    QFont big = m_current->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_current->setFont(big);
    layout->addWidget(m_current);
    m_figures = new QLabel(this);
    m_figures->setObjectName(QStringLiteral("figures"));
    m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_figures);

    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TrendWindow::poll);
    connect(m_interval, &QDoubleSpinBox::valueChanged, this,
            [this](double s) { m_timer.setInterval(int(std::lround(s * 1000))); });
    m_timer.setInterval(1000);
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_pause->setText(paused ? tr("&Resume") : tr("&Pause"));
        // Resuming only restarts the timer while the window is shown; a hidden window is started
        // by showEvent instead.
        if (paused)
            m_timer.stop();
        else if (isVisible())
            m_timer.start();
    });
    connect(clearButton, &QPushButton::clicked, this, &TrendWindow::clear);
    auto complain = [this](const QString &what) {
        QMessageBox::warning(this, windowTitle(), what);
    };
    connect(csvButton, &QPushButton::clicked, this, [this, complain] {
        // Without a file chooser the path is empty and nothing is saved or reported.
        const QString path = m_chooseFile
                                 ? m_chooseFile(tr("Save trend as CSV"), tr("CSV files (*.csv)"))
                                 : QString();
        QString error;
        if (!path.isEmpty() && !saveCsv(path, &error))
            complain(error);
    });
    connect(pictureButton, &QPushButton::clicked, this, [this, complain] {
        const QString path = m_chooseFile
                                 ? m_chooseFile(tr("Save trend as picture"),
                                                tr("PNG pictures (*.png);;SVG drawings (*.svg)"))
                                 : QString();
        QString error;
        if (!path.isEmpty() && !savePicture(path, &error))
            complain(error);
    });
    m_sinceStart.start();
    showFigures();
    resize(760, 480);
}

void TrendWindow::showEvent(QShowEvent *event)
{
    // The first reading is asked for at once rather than one interval later; a paused or already
    // running trend is left alone.
    if (!m_pause->isChecked() && !m_timer.isActive()) {
        m_timer.start();
        poll();
    }
    QWidget::showEvent(event);
}

void TrendWindow::hideEvent(QHideEvent *event)
{
    // A closed trend costs nothing: no timer, no requests.
    m_timer.stop();
    QWidget::hideEvent(event);
}

void TrendWindow::poll()
{
    // A reading still on its way is not doubled; the next tick tries again.
    if (m_waiting)
        return;
    m_waiting = true;
    // The round trip is timed from this call until received runs.
    m_roundTrip.start();
    const QString text =
        QStringLiteral("%1 03 00 00 00 01").arg(m_station, 2, 16, QLatin1Char('0')).toUpper();
    // The QPointer drops a reply that arrives after the window is gone.
    m_channel.request(text, [self = QPointer(this)](const CommandChannel::Reply &reply) {
        if (self)
            self->received(reply);
    });
}

void TrendWindow::received(const CommandChannel::Reply &reply)
{
    m_waiting = false;
    const double seconds = double(m_sinceStart.elapsed()) / 1000.0;
    const double ms = double(m_roundTrip.nsecsElapsed()) / 1e6;
    transport::Stats added;
    added.requests = 1;
    std::optional<std::int16_t> tenths;
    QString status;
    const QByteArray &f = reply.frame;
    switch (reply.status) {
    case CommandChannel::Status::Answered:
        // A value reply has seven bytes, echoes the request's second field and carries a byte
        // count of 2; the value is a signed big-endian count of tenths, so bytes 00 EB give 235,
        // that is 23.5 °C, and FF 9C give -100.
        if (f.size() == 7 && quint8(f[1]) == 0x03 && quint8(f[2]) == 2) {
            tenths = std::int16_t((quint8(f[3]) << 8) | quint8(f[4]));
            ++added.good;
            status = QStringLiteral("ok");
        } else if (quint8(f[1]) & 0x80) {
            ++added.exceptions;
            status = QString::fromStdString(transport::errorName(transport::Error::Exception));
        } else {
            ++added.otherErrors;
            status = QString::fromStdString(transport::errorName(transport::Error::WrongLength));
        }
        break;
    case CommandChannel::Status::Silent:
        ++added.timeouts;
        status = QString::fromStdString(transport::errorName(transport::Error::NoReply));
        break;
    case CommandChannel::Status::Corrupt:
        ++added.crcErrors;
        status = QString::fromStdString(transport::errorName(transport::Error::BadCrc));
        break;
    case CommandChannel::Status::NotOpen:
        // A closed port is not counted as a request; it is kept in m_portLost and shown among the
        // missed.
        added.requests = 0;
        ++m_portLost;
        status = QString::fromStdString(transport::errorName(transport::Error::PortFailed));
        break;
    }
    std::optional<monitor::RoundTripStats::Micros> roundTrip;
    if (tenths)
        roundTrip = monitor::RoundTripStats::Micros(std::llround(ms * 1000));
    m_log.record(added, seconds, roundTrip, tenths);
    // A sensor-error value is still logged but plotted as NaN, which breaks the line like a
    // missing reply.
    const bool plotted = tenths && *tenths != device::kSensorError;
    const double celsius = plotted ? *tenths / 10.0 : NAN;
    const QDateTime now = QDateTime::currentDateTime();
    m_plot->add({now.toMSecsSinceEpoch(), celsius});
    const QString value =
        tenths ? QString::fromStdString(device::temperatureText(*tenths)) : QString();
    m_rows.push_back({QString::fromStdString(production::localTimestamp(true)), value,
                      tenths ? QString::number(ms, 'f', 2) : QString(), status});
    // Rows are capped like the plot, so the CSV covers the same readings as the picture.
    if (m_rows.size() > TrendPlot::kMaxPoints)
        m_rows.erase(m_rows.begin());
    m_current->setText(tenths ? value + tr(" °C") : tr("— (%1)").arg(status));
    showFigures();
}

void TrendWindow::showFigures()
{
    // The bounded series keeps the exact extremes and sum, however long the trend runs.
    const monitor::TrendSeries &trend = m_log.trend();
    double sum = 0;
    for (const monitor::TrendBucket &b : trend.buckets())
        sum += b.sum;
    const transport::Stats &c = m_log.counts();
    // An empty series shows dashes, so the mean never divides by a zero count; the mean is the sum
    // of the buckets' sums over the series count.
    const QString range = trend.empty() ? tr("min —  max —  mean —")
                                        : tr("min %1  max %2  mean %3")
                                              .arg(trend.min(), 0, 'f', 1)
                                              .arg(trend.max(), 0, 'f', 1)
                                              .arg(sum / double(trend.count()), 0, 'f', 2);
    // Missed counts silent replies and the lost port; bad counts CRC errors, exceptions and other
    // wrong replies.
    m_figures->setText(range + tr("    good %1  missed %2  bad %3")
                                   .arg(c.good)
                                   .arg(c.timeouts + m_portLost)
                                   .arg(c.crcErrors + c.exceptions + c.otherErrors));
}

void TrendWindow::clear()
{
    // A fresh log and a restarted clock make seconds count from the clear; m_waiting is kept, so a
    // reply already on its way is recorded into the new log.
    m_log = monitor::StationLog(m_station);
    m_portLost = 0;
    m_rows.clear();
    m_plot->clear();
    m_sinceStart.restart();
    m_current->clear();
    showFigures();
}

QString TrendWindow::csv() const
{
    QString text = QStringLiteral("time,value,round_trip_ms,status\n");
    // One line per row with the header's four columns; failed reads leave value and round trip
    // empty.
    for (const Row &r : m_rows)
        text += QStringList{r.time, r.value, r.roundTripMs, r.status}.join(QLatin1Char(',')) +
                QLatin1Char('\n');
    return text;
}

namespace {

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and only commit replaces the target, so a failed write
    // leaves an existing file as it was; the message uses the TrendWindow context so it shares
    // tr's translations.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = QCoreApplication::translate("TrendWindow",
                                         "Cannot write %1: %2. Choose another folder or name.")
                 .arg(path, file.errorString());
    return false;
}

} // namespace

bool TrendWindow::saveCsv(const QString &path, QString *error) const
{
    return writeWhole(path, csv().toUtf8(), error);
}

bool TrendWindow::savePicture(const QString &path, QString *error) const
{
    // Only a .svg ending, in any case, gives SVG; every other path is saved as PNG.
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        // The command line's chart, so that both programs draw the same picture of a run.
        // The series counts seconds since the start; the chart labels clock times.
        const double started =
            double(QDateTime::currentMSecsSinceEpoch() - m_sinceStart.elapsed()) / 1000.0;
        // started is the wall-clock epoch second of the last start or clear: now 1,000,000 ms with
        // 250,000 ms elapsed gives 750 s.
        const std::string svg = monitor::svgChart(
            {{std::string(), m_log.trend()}},
            "TMX27K station " + std::to_string(m_station) + ", degrees Celsius", started);
        return writeWhole(path, QByteArray::fromStdString(svg), error);
    }
    if (m_plot->grab().save(path, "PNG"))
        return true;
    *error = tr("Cannot write %1. Choose another folder or name.").arg(path);
    return false;
}
