// The menu bar's window around the form, on fakes: menus and shortcuts, the monitor's
// timestamps and file, the command channel's one request at a time, bad profiles and the trend.

#include "WindowFixture.h"

#include "codec/CodecQt.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "rtu/Rtu.h"
#include "transport/ModbusMaster.h"
#include "ui/CommandChannel.h"
#include "ui/MainWindow.h"
#include "ui/ModuleConfig.h"
#include "ui/TrendPlot.h"
#include "ui/TrendWindow.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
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

// Runs the event loop until `done` says so, or 5 s on a machine that is very busy.
template <typename Done> void waitUntil(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QTest::qWait(5);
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
                     {"stations", QKeySequence(Qt::CTRL | Qt::Key_L)},
                     {"timestamps", QKeySequence()},
                     {"about", QKeySequence()}};
    for (const auto &s : shortcuts) {
        QAction *a = w.action(s.action);
        ASSERT_NE(a, nullptr) << s.action;
        EXPECT_EQ(a->shortcut(), s.keys) << s.action;
    }
    EXPECT_EQ(w.form()->size(), formSize);
    EXPECT_EQ(w.scrollArea()->widget(), w.form());
    // The top-level window's title bar is the form's: a close button, no minimise or maximise.
    EXPECT_TRUE(w.isWindow());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                    Qt::WindowMinMaxButtonsHint));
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

TEST_F(MainWindowFixture, OneRequestOnTheLineAtATimeAndAClickWaitsForOneStepOnly)
{
    make();
    openPort();
    window->setMonitorTimestamps(true);
    // The module: the identifier 0x1234 to the engine's reads of register 0x21 at station 1.
    const QByteArray idRead = frame("01 03 00 21 00 01");
    lib.onWrite = [&](int, const QByteArray &f) {
        if (f == idRead)
            lib.queueRead(frame("01 03 02 12 34"));
    };
    CommandChannel &channel = *window->channel();
    QStringList steps;
    auto readId = [&](const QString &name) {
        return [&, name](transport::ModbusMaster *engine) {
            ASSERT_NE(engine, nullptr);
            const transport::Reply r = engine->readRegister(1, device::reg::RandomId);
            steps << name + (r.ok() ? QString::number(r.value(), 16) : QString("-"));
        };
    };

    // A button's request is on the line: the step waits for its reply.
    channel.run(readId("a"));
    ui().Command8->click();
    QTest::qWait(20);
    ASSERT_EQ(lib.written.size(), 1);
    EXPECT_EQ(lib.written[0], frame("00 03 00 00 00 01"));
    EXPECT_TRUE(steps.isEmpty());
    deliver(frame("01 03 02 00 FD"));
    EXPECT_EQ(ui().CH1->text(), "25.3");
    waitUntil([&] { return !steps.isEmpty(); });
    ASSERT_EQ(steps, QStringList{"a1234"});
    ASSERT_EQ(lib.written.size(), 2);
    EXPECT_EQ(lib.written[1], idRead);
    // The engine's reply filled no field: only the buttons' replies are decoded into the form.
    EXPECT_EQ(ui().CH1->text(), "25.3");

    // A click while a job's step is on the line goes out before the job's next step.
    channel.run([&](transport::ModbusMaster *engine) {
        readId("b")(engine);
        channel.run(readId("c"));
        ui().Command8->click();
    });
    waitUntil([&] { return lib.written.size() >= 4; });
    ASSERT_EQ(lib.written.size(), 4);
    EXPECT_EQ(lib.written[2], idRead);
    EXPECT_EQ(lib.written[3], frame("00 03 00 00 00 01"));
    EXPECT_EQ(steps.size(), 2);
    deliver(frame("01 03 02 00 FE"));
    waitUntil([&] { return steps.size() >= 3; });
    EXPECT_EQ(steps, (QStringList{"a1234", "b1234", "c1234"}));
    EXPECT_EQ(ui().CH1->text(), "25.4");

    // The engine's frames are in the monitor as the buttons' are, each with its time.
    const QStringList lines = window->monitorText().split("\r\n");
    const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (sending|receive): $");
    int engineReplies = 0;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].contains("sending: ") || lines[i].contains("receive: ")) {
            EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
        }
        if (lines[i].endsWith("receive: ") &&
            lines[i + 1] == codec::GetHEXString(frame("01 03 02 12 34")))
            ++engineReplies;
    }
    EXPECT_EQ(engineReplies, 3) << window->monitorText().toStdString();

    // A closed port: the step is told, nothing is sent and no box is shown.
    ui().cmdClosePort->click();
    bool told = false;
    channel.run([&](transport::ModbusMaster *engine) { told = engine == nullptr; });
    waitUntil([&] { return told; });
    EXPECT_TRUE(told);
    EXPECT_EQ(lib.written.size(), 5);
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
        // Checked against the module's limits before anything is sent, not refused halfway.
        {write("limits.ini", "update-time = 5\noffset = 20\n"),
         "limits.ini:2: offset 20: the module accepts -12.8 to 12.7"},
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
    lib.onWrite = [this](int, const QByteArray &f) {
        if (f == frame("01 03 00 00 00 01"))
            lib.queueRead(frame("01 03 02 00 FD"));
    };
    TrendWindow trend(*window->channel(), 1);
    trend.setFileChooser({});
    // The port is closed: a gap, counted as missed, no box.
    trend.show();
    QTest::qWait(20);
    openPort();
    QTest::qWait(1100);
    ASSERT_EQ(lib.written.size(), 1);
    EXPECT_EQ(lib.written[0], frame("01 03 00 00 00 01"));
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

// The form's own button table keeps the hex fragments the form was specified with; each row must
// still name the register the button is for, with the function its access allows, as the
// register table (which the engine, the command line and the virtual module use) has it.
TEST(ButtonTable, EveryRowAgreesWithTheRegisterTable)
{
    const struct
    {
        const char *button;
        const char *registerName;
        int function;
    } rows[] = {
        {"Command8", "temperature", 3},
        {"Command20", "address", 3},
        {"Command21", "address", 6},
        {"Command12", "update-time", 3},
        {"Command16", "update-time", 6},
        {"Command7", "baud", 3},
        {"Command6", "baud", 6},
        {"Command2", "offset", 3},
        {"Command3", "offset", 6},
        {"Command11", "led-mode", 3},
        {"Command10", "led-mode", 6},
        {"Command65", "stop-bits", 3},
        {"Command64", "stop-bits", 6},
        {"Command55", "parity", 3},
        {"Command60", "parity", 6},
        {"Command26", "auto-send-time", 3},
        {"Command27", "auto-send-time", 6},
        {"Command29", "id", 3},
        {"Command38", "restart", 6},
        {"Command61", "reset-comm", 6},
        {"Command13", "led", 6},
        {"Command14", "led", 6},
        {"Command15", "led", 3},
        {"Command32", "auto-send", 6},
        {"Command31", "auto-send", 6},
        {"Command30", "auto-send", 3},
        {"Command28", "protocol", 3},
        {"Command25", "protocol", 6},
        {"Command9", "sensor-type", 3},
        {"Command17", "sensor-type", 6},
    };
    ASSERT_EQ(std::size(rows), device::commands().size());
    for (const auto &row : rows) {
        const device::Command *c = device::findCommand(row.button);
        ASSERT_NE(c, nullptr) << row.button;
        const device::Register *r = device::findRegister(row.registerName);
        ASSERT_NE(r, nullptr) << row.registerName;
        const QByteArray bytes = codec::GetByteArrForHexString(
            QString::fromStdString(device::requestText(1, *c, 1)), " ");
        ASSERT_EQ(bytes.size(), 6) << row.button;
        EXPECT_EQ(quint8(bytes[1]), row.function) << row.button;
        EXPECT_EQ((quint8(bytes[2]) << 8) | quint8(bytes[3]), r->address) << row.button;
        // The same request as the engine's builders make for that register.
        const rtu::Frame built = row.function == 3 ? rtu::readRequest(1, r->address)
                                                   : rtu::writeRequest(1, r->address, 0);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(built.data()), 4), bytes.left(4))
            << row.button;
        EXPECT_NE(r->access,
                  row.function == 3 ? device::Access::WriteOnly : device::Access::ReadOnly)
            << row.button;
    }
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
