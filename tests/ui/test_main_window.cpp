// The menu bar's window around the form, on fakes: menus and shortcuts, the monitor's
// timestamps and file, the command channel's one request at a time, bad profiles and the trend.

#include "WindowFixture.h"

#include "codec/CodecQt.h"
#include "device/RegisterMap.h"
#include "ui/CommandChannel.h"
#include "ui/MainWindow.h"
#include "ui/ModuleConfig.h"
#include "ui/TrendPlot.h"
#include "ui/TrendWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

QByteArray frame(const QString &text)
{
    return codec::withCrc(codec::GetByteArrForHexString(text, " "));
}

class MainWindowFixture : public WindowFixture
{
protected:
    std::unique_ptr<MainWindow> main;
    QTemporaryDir dir;
    QString chosen; // what the file dialog answers

    MainWindow &make()
    {
        load();
        // The window takes the form as its own child.
        main = std::make_unique<MainWindow>(window.release());
        main->setFileChooser([this](QWidget *, MainWindow::FileMode, const QString &,
                                    const QString &) { return chosen; });
        window.reset(main->form());
        return *main;
    }
    void TearDown() override
    {
        // The form belongs to the window.
        (void)window.release();
        main.reset();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(MainWindowFixture, MenusAboveTheFormWhichKeepsItsSize)
{
    load();
    const QSize formSize = window->size();
    MainWindow &w = make();
    QStringList titles;
    for (QAction *menu : w.menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&View", "&Help"}));
    const struct
    {
        const char *action;
        QKeySequence keys;
    } shortcuts[] = {{"saveConfiguration", QKeySequence::Save},
                     {"loadConfiguration", QKeySequence::Open},
                     {"compareConfiguration", QKeySequence(Qt::CTRL | Qt::Key_D)},
                     {"saveMonitor", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
                     {"quit", QKeySequence::Quit},
                     {"trend", QKeySequence(Qt::CTRL | Qt::Key_T)},
                     {"timestamps", QKeySequence()},
                     {"about", QKeySequence()}};
    for (const auto &s : shortcuts) {
        QAction *a = w.action(s.action);
        ASSERT_NE(a, nullptr) << s.action;
        EXPECT_EQ(a->shortcut(), s.keys) << s.action;
    }
    EXPECT_EQ(w.form()->size(), formSize);
    EXPECT_EQ(w.scrollArea()->widget(), w.form());
    // Never larger than the form and the menu bar; the menu bar's height on top of the form's.
    EXPECT_EQ(w.maximumSize(),
              QSize(formSize.width(), formSize.height() + w.menuBar()->sizeHint().height()));
}

TEST_F(MainWindowFixture, TimestampsOffByDefaultThenInFrontOfEachFrameAndSaved)
{
    MainWindow &w = make();
    openPort();
    ui().Command8->click();
    EXPECT_TRUE(window->monitorText().contains("\r\nsending: \r\n00 03 00 00 00 01 85 DB\r\n"));

    w.action("timestamps")->trigger();
    EXPECT_EQ(settings.value("tmx27k", MainWindow::kWindowSection, MainWindow::kTimestampsKey, ""),
              "1");
    ui().Command23->click();
    ui().Command8->click();
    deliver(frame("01 03 02 00 FD"));
    const QString text = window->monitorText();
    const QRegularExpression stamped(
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d sending: \\r\\n00 03 00 00 00 01 85 DB\\r\\n"
        "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d receive: \\r\\n01 03 02 00 FD ");
    EXPECT_TRUE(stamped.match(text).hasMatch()) << text.toStdString();

    // The next window starts with the saved choice.
    TearDown();
    MainWindow &again = make();
    EXPECT_TRUE(again.action("timestamps")->isChecked());
    EXPECT_TRUE(again.form()->monitorTimestamps());
}

TEST_F(MainWindowFixture, SaveMonitorWritesItsTextAndSaysWhenItCannot)
{
    MainWindow &w = make();
    chosen = path("monitor.txt");
    w.action("saveMonitor")->trigger();
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), window->monitorText());

    chosen = path("no-such-folder/monitor.txt");
    w.action("saveMonitor")->trigger();
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(messages.shown[0].text.startsWith("Cannot write " + chosen))
        << messages.shown[0].text.toStdString();
}

TEST_F(MainWindowFixture, OneRequestOnTheLineAtATime)
{
    make();
    openPort();
    CommandChannel &channel = *window->channel();
    QList<CommandChannel::Status> results;
    auto done = [&results](const CommandChannel::Reply &r) { results << r.status; };

    // Another part's request is on the line: a click waits for its reply.
    channel.request("01 03 00 21 00 01", done);
    QTest::qWait(10);
    ASSERT_EQ(lib.written.size(), 1);
    ui().Command8->click();
    EXPECT_EQ(lib.written.size(), 1);
    deliver(frame("01 03 02 12 34"));
    QTest::qWait(10);
    ASSERT_EQ(results, QList{CommandChannel::Status::Answered});
    ASSERT_EQ(lib.written.size(), 2);
    EXPECT_EQ(lib.written[1], frame("00 03 00 00 00 01"));
    // The button's reply fills its field: the channel's request decoded nothing.
    EXPECT_EQ(ui().CH1->text(), " ");
    deliver(frame("01 03 02 00 FD"));
    EXPECT_EQ(ui().CH1->text(), "25.3");

    // A button's request is on the line: another part waits, then gets silence after the
    // timeout when nothing comes.
    ui().Command8->click();
    channel.request("01 03 00 00 00 01", done);
    QTest::qWait(10);
    EXPECT_EQ(lib.written.size(), 3);
    deliver(frame("01 03 02 00 FD"));
    QTest::qWait(10);
    ASSERT_EQ(lib.written.size(), 4);
    QTest::qWait(CommandChannel::kReplyTimeoutMs + 300);
    EXPECT_EQ(results, (QList{CommandChannel::Status::Answered, CommandChannel::Status::Silent}));

    // A closed port sends nothing and shows no box for another part's request.
    ui().cmdClosePort->click();
    channel.request("01 03 00 00 00 01", done);
    QTest::qWait(10);
    EXPECT_EQ(results.last(), CommandChannel::Status::NotOpen);
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(MainWindowFixture, BadProfilesAreRefusedWithTheirReasonAndNothingIsWritten)
{
    make();
    openPort();
    auto write = [this](const QString &name, const QByteArray &bytes) {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(name);
    };
    QDir(dir.path()).mkdir("folder");
    const struct
    {
        QString file;
        QString says;
    } cases[] = {
        {path("missing.ini"), "cannot read " + path("missing.ini")},
        {path("folder"), path("folder") + " is a folder"},
        {write("binary.ini", QByteArray("offset = 1\n\0\x01\x02", 14)), "binary data"},
        {write("huge.ini", QByteArray(10 * 1024 * 1024, ';')), "larger than 64 KiB"},
        {write("latin1.ini", "; caf\xe9\noffset = 1\n"), "not UTF-8"},
        {write("range.ini", "[registers]\nupdate-time = 70000\n"), "range.ini:2: "},
        {write("unknown.ini", "offset = 1\nspeed = 3\n"),
         "unknown.ini:2: unknown register 'speed'"},
        {write("rate.ini", "baud = 43000\n"), "rate.ini:1: baud 43000"},
    };
    for (const auto &c : cases) {
        ConfigDialog dialog(ConfigDialog::Job::Load, c.file, 1, *window->channel());
        EXPECT_EQ(dialog.result(), "FAIL") << c.file.toStdString();
        EXPECT_TRUE(dialog.log()->toPlainText().contains(c.says))
            << dialog.log()->toPlainText().toStdString();
        EXPECT_TRUE(dialog.log()->toPlainText().contains("nothing was written"));
        EXPECT_FALSE(dialog.writeButton()->isEnabled());
    }
    QTest::qWait(10);
    EXPECT_TRUE(lib.written.isEmpty());
}

TEST(ProfileText, SavedValuesReadBackThroughTheParser)
{
    std::vector<std::pair<const device::Register *, std::uint16_t>> values;
    // A word each register takes: -0.5 for the offset, 9600 bit/s, otherwise 1.
    auto wordFor = [](const device::Register *r) -> std::uint16_t {
        if (r->address == device::reg::Offset)
            return 0xFFFB;
        if (r->address == device::reg::BaudRate)
            return std::uint16_t(device::positionForBaud(9600));
        return 1;
    };
    for (const device::Register *r : moduleconfig::savedRegisters())
        values.emplace_back(r, wordFor(r));
    const QString text = moduleconfig::profileText(
        moduleconfig::headerLine("4660", "2026-12-14 10:30:00", "1.0.0"), values);
    EXPECT_TRUE(text.startsWith("; TMX27K module 4660, saved 2026-12-14 10:30:00 by tmx27k 1.0.0\n"
                                "[registers]\n"));
    QTemporaryDir dir;
    QFile f(dir.filePath("p.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    production::Profile profile;
    ASSERT_EQ(moduleconfig::loadProfile(f.fileName(), profile), QString());
    ASSERT_EQ(profile.entries.size(), values.size());
    for (const production::Entry &e : profile.entries)
        EXPECT_EQ(e.word, wordFor(e.reg)) << e.reg->name;
    // The line settings go last, as apply writes them.
    EXPECT_TRUE(profile.entries.back().reg->afterRestart);
}

TEST_F(MainWindowFixture, TrendShowsGapsCountsAndSavesItsRun)
{
    make();
    TrendWindow trend(*window->channel(), 1);
    trend.setFileChooser({});
    // The port is closed: a gap, counted as missed, no box.
    trend.show();
    QTest::qWait(20);
    openPort();
    QTest::qWait(1100);
    ASSERT_EQ(lib.written.size(), 1);
    EXPECT_EQ(lib.written[0], frame("01 03 00 00 00 01"));
    deliver(frame("01 03 02 00 FD"));
    QTest::qWait(20);
    trend.hide();
    EXPECT_TRUE(messages.shown.isEmpty());
    ASSERT_GE(trend.plot()->points().size(), 2u);
    EXPECT_TRUE(std::isnan(trend.plot()->points()[0].celsius));
    EXPECT_EQ(trend.plot()->points().back().celsius, 25.3);
    EXPECT_EQ(trend.stats().counts().good, 1);
    EXPECT_EQ(trend.findChild<QLabel *>("current")->text(), "25.3 °C");
    EXPECT_TRUE(trend.findChild<QLabel *>("figures")->text().contains("good 1  missed 1  bad 0"))
        << trend.findChild<QLabel *>("figures")->text().toStdString();

    const QStringList lines = trend.csv().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "time,value,round_trip_ms,status");
    EXPECT_TRUE(lines[1].endsWith(",,,port-failed")) << lines[1].toStdString();
    EXPECT_TRUE(QRegularExpression(",25\\.3,\\d+\\.\\d\\d,ok$").match(lines[2]).hasMatch())
        << lines[2].toStdString();

    QString error;
    ASSERT_TRUE(trend.savePicture(dir.filePath("t.png"), &error)) << error.toStdString();
    ASSERT_TRUE(trend.savePicture(dir.filePath("t.svg"), &error)) << error.toStdString();
    QFile svg(dir.filePath("t.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));
    EXPECT_FALSE(trend.saveCsv(dir.filePath("none/t.csv"), &error));
    EXPECT_TRUE(error.startsWith("Cannot write ")) << error.toStdString();
}

// The trend's picture on a fixed run of two minutes: readings, a 40 s outage and one missed
// reply. The line never crosses a gap, a long gap is shaded, and the legend is above the plot.
TEST(TrendPlotPicture, BreaksAtGapsShadesOutagesAndKeepsTheLegendOffTheData)
{
    TrendPlot plot;
    plot.resize(640, 320);
    const qint64 t0 = 1797248328000; // 2026-12-14 11:38:48 UTC
    for (int s = 0; s <= 120; ++s) {
        const bool missed = (s >= 40 && s < 80) || s == 100;
        plot.add({t0 + s * 1000, missed ? NAN : 21.4 + (s % 30) * 0.28});
    }
    const QImage picture = plot.grab().toImage();
    const QRectF area = plot.plotArea();
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               60;
    };
    // How many pixels of `colour` the column at time `s` holds between rows `top` and `bottom`.
    auto count = [&](double s, QColor colour, double top, double bottom) {
        const int x = int(std::lround(plot.xOf(t0 + qint64(s * 1000))));
        int n = 0;
        for (int y = int(top); y < int(bottom); ++y)
            n += near(picture.pixelColor(x, y), colour);
        return n;
    };
    const QColor line = TrendPlot::lineColour(), band = TrendPlot::outageColour();
    struct Column
    {
        double s;
        bool line, band;
    };
    const Column columns[] = {
        {10, true, false}, {35, true, false}, {45, false, true},  {60, false, true},
        {75, false, true}, {90, true, false}, {100, false, true}, {115, true, false},
    };
    for (const Column &c : columns) {
        EXPECT_EQ(count(c.s, line, area.top() + 2, area.bottom() - 1) > 0, c.line) << c.s;
        EXPECT_EQ(count(c.s, band, area.top() + 2, area.bottom() - 1) > 10, c.band) << c.s;
    }
    // The legend's line sample is above the frame, where no reading is drawn.
    int legend = 0;
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < int(area.top()); ++y)
            legend += near(picture.pixelColor(x, y), line);
    EXPECT_GT(legend, 10);
}
