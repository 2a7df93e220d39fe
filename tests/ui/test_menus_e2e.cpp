// The menus against virtual modules, through the real serial library and the real clock, from the
// window's defaults (ADDR 0): a module's configuration saved by the window and applied by the
// command line to another module, a profile loaded by the window, a line of two modules that a
// load at station 0 leaves alone, and the trend reading while the buttons are used.

#include "WindowFixture.h"

#include "support/SimHarness.h"
#include "ui/MainWindow.h"
#include "ui/ModuleConfig.h"
#include "ui/StationsWindow.h"
#include "ui/Translations.h"
#include "ui/TrendWindow.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

class MenusOnSim : public ::testing::Test
{
protected:
    SimProcess sim;
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    std::unique_ptr<MainWindow> main;
    QTemporaryDir dir;
    QString chosen;

    // The module (or modules) on the line.
    virtual QStringList simArguments() const
    {
        return {"--com", "11",       "--quiet", "--address",      "1",     "--temperature", "21.5",
                "--set", "offset=7", "--set",   "update-time=12", "--set", "led-mode=2"};
    }

    void SetUp() override
    {
        ASSERT_TRUE(sim.start(simArguments())) << sim.error().toStdString();
        openWindow();
    }

    // The window on the module's port, opened at 9600 from its defaults.
    void openWindow()
    {
        frmMain::Services s;
        s.messages = &messages;
        s.settings = &settings;
        s.applicationName = QStringLiteral("tmx27k-menus");
        main = std::make_unique<MainWindow>(new frmMain(s));
        main->setFileChooser([this](QWidget *, MainWindow::FileMode, const QString &,
                                    const QString &) { return chosen; });
        Ui::frmMain &ui = *main->form()->controls();
        ui.ComboPort->setCurrentIndex(ui.ComboPort->findText("COM11"));
        ui.Combt->setCurrentIndex(ui.Combt->findText("9600"));
        ui.cmdOpenPort->click();
        ASSERT_TRUE(main->form()->comm()->PortOpen());
        // ADDR stays at its default, 0.
        ASSERT_EQ(ui.Slaveaddr->text().trimmed(), "0");
    }

    // Runs a menu's job and waits for its PASS or FAIL.
    ConfigDialog *run(const char *action, const QString &file, bool pressWrite = false)
    {
        chosen = file;
        main->action(action)->trigger();
        auto *dialog = main->findChild<ConfigDialog *>();
        if (!dialog)
            return nullptr;
        if (pressWrite) {
            EXPECT_TRUE(dialog->writeButton()->isEnabled());
            dialog->writeButton()->click();
        }
        QElapsedTimer t;
        t.start();
        while (dialog->result().isEmpty() && t.elapsed() < 20000)
            QTest::qWait(20);
        return dialog;
    }

    static QString cli(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral(TMX_CLI_PATH), args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }
};

class MenusOnTwoModules : public MenusOnSim
{
protected:
    QStringList simArguments() const override
    {
        return {"--com", "11", "--quiet", "--stations", "1,2", "--set", "offset=7"};
    }
};

class MenusOnThreeStations : public MenusOnSim
{
protected:
    QStringList simArguments() const override
    {
        return {"--com", "11",  "--quiet",       "--stations", "1,2,5",
                "--id",  "100", "--temperature", "23.4"};
    }
};

template <typename Done> bool waitFor(Done done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

} // namespace

TEST_F(MenusOnSim, SavedConfigurationAppliesToAnotherModuleAndLoadsBack)
{
    const QString file = dir.filePath("module.ini");
    ConfigDialog *saved = run("saveConfiguration", file);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->result(), "PASS") << saved->log()->toPlainText().toStdString();
    saved->close();
    QTest::qWait(10);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith("; TMX27K module ")) << text.toStdString();
    EXPECT_TRUE(text.contains("\noffset = 0.7\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nupdate-time = 12\n"));
    EXPECT_TRUE(text.contains("\nled-mode = mode2\n"));
    // Every frame went through the monitor, as the buttons' do.
    const QString monitor = main->form()->monitorText();
    EXPECT_EQ(monitor.count("sending: "), monitor.count("receive: ")) << monitor.toStdString();
    EXPECT_GE(monitor.count("sending: "), int(moduleconfig::savedRegisters().size()) + 1);

    // Another module takes the file unchanged and reads back equal.
    SimProcess other;
    ASSERT_TRUE(other.start({"--com", "12", "--quiet", "--address", "1"}));
    const QString applied = cli({"--port", "COM12", "apply", file});
    EXPECT_TRUE(applied.contains("PASS") || applied.contains("pass")) << applied.toStdString();
    const QString dump = cli({"--port", "COM12", "read", "offset"});
    EXPECT_EQ(dump.trimmed(), "0.7") << dump.toStdString();

    // A profile loaded by the window: shown first, written on Write, read back, PASS.
    QFile profile(dir.filePath("load.ini"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[registers]\noffset = -1.5\nupdate-time = 30\n");
    profile.close();
    ConfigDialog *loaded = run("loadConfiguration", profile.fileName(), true);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->result(), "PASS") << loaded->log()->toPlainText().toStdString();
    // Station 0 reached the one module at its own station; nothing was broadcast.
    EXPECT_TRUE(loaded->log()->toPlainText().contains("goes to station 1"));
    EXPECT_FALSE(main->form()->monitorText().contains("\r\n00 06 "))
        << main->form()->monitorText().toStdString();
    EXPECT_TRUE(loaded->log()->toPlainText().contains("offset: read back -1.5, expected -1.5  OK"));
    loaded->close();
    QTest::qWait(10);
    // The module now differs from the first file in exactly those two values.
    ConfigDialog *compared = run("compareConfiguration", file);
    ASSERT_NE(compared, nullptr);
    EXPECT_EQ(compared->result(), "FAIL");
    EXPECT_TRUE(compared->log()->toPlainText().contains("2 of "))
        << compared->log()->toPlainText().toStdString();
    EXPECT_TRUE(compared->log()->toPlainText().contains("offset: module -1.5, file 0.7  DIFFERS"));
}

TEST_F(MenusOnTwoModules, LoadAtStationZeroChangesNeitherModuleAndSaysWhy)
{
    QFile profile(dir.filePath("load.ini"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[registers]\noffset = -1.5\n");
    profile.close();
    ConfigDialog *loaded = run("loadConfiguration", profile.fileName(), true);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->result(), "FAIL");
    EXPECT_TRUE(loaded->log()->toPlainText().contains(
        "more than one module answers station 0: set ADDR to the module's station; nothing was "
        "written"))
        << loaded->log()->toPlainText().toStdString();
    EXPECT_FALSE(main->form()->monitorText().contains(" 06 00 04"))
        << main->form()->monitorText().toStdString();
    loaded->close();
    QTest::qWait(10);
    main->form()->comm()->CloseComm();
    for (const char *station : {"1", "2"}) {
        const QString offset =
            cli({"--port", "COM11", "--address", station, "read", "offset"}).trimmed();
        EXPECT_EQ(offset, "0.7") << station;
    }
}

TEST_F(MenusOnThreeStations, StationsViewFindsTheLineReadsItAndSetsAddr)
{
    // Station 2 answers later than a try of the search waits: its reply comes in the next
    // station's window, which names it, and it is asked again with a wide window.
    const QString addressed = sim.command("station 2");
    ASSERT_TRUE(addressed.contains("2")) << addressed.toStdString();
    const QString delayed = sim.command("delay 70");
    ASSERT_TRUE(delayed.startsWith("faults:")) << delayed.toStdString();
    main->action("stations")->trigger();
    StationsWindow *view = main->stations();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->searching()); // it starts looking at once, over 1..247
    // A user who knows the line's stations searches only those (the whole range takes ~11 s).
    view->findChild<QSpinBox *>("last")->setValue(9);
    view->findChild<QPushButton *>("search")->click();
    ASSERT_TRUE(waitFor([&] { return !view->searching(); }));
    EXPECT_EQ(view->stations(), (std::vector<int>{1, 2, 5}))
        << view->findChild<QLabel *>("status")->text().toStdString();

    // The live table: identifiers, temperatures and counts of each station.
    QTableWidget *table = view->table();
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_TRUE(waitFor([&] {
        for (int row = 0; row < 3; ++row)
            if (view->log(row).counts().good < 2)
                return false;
        return true;
    }));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(table->item(row, StationsWindow::IdColumn)->text(), QString::number(100 + row));
        EXPECT_TRUE(table->item(row, StationsWindow::TemperatureColumn)->text().startsWith("23.4"))
            << table->item(row, StationsWindow::TemperatureColumn)->text().toStdString();
        EXPECT_FALSE(table->item(row, StationsWindow::LastReplyColumn)->text().isEmpty());
        EXPECT_EQ(table->item(row, StationsWindow::MissedColumn)->text(), "0");
        EXPECT_GE(table->item(row, StationsWindow::GoodColumn)->text().toInt(), 2);
    }

    // A double-click puts the station into ADDR, and the form's buttons reach it while the view
    // reads on.
    const QRect cell = table->visualItemRect(table->item(2, StationsWindow::StationColumn));
    // The view takes the double-click of the row it was pressed on: the first click selects it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    Ui::frmMain &ui = *main->form()->controls();
    EXPECT_EQ(ui.Slaveaddr->text(), "5");
    ui.Command8->click();
    ASSERT_TRUE(waitFor([&] { return !ui.CH1->text().trimmed().isEmpty(); }, 5000));
    EXPECT_EQ(ui.CH1->text(), "23.4");
    const auto good = view->log(0).counts().good;
    ASSERT_TRUE(waitFor([&] { return view->log(0).counts().good > good; }, 5000));
    view->close();
    QTest::qWait(StationsWindow::kRoundMs);
    EXPECT_EQ(main->stations(), nullptr);
    // Requests never overlapped on the line: each reply entry holds one reply.
    const QStringList lines = main->form()->monitorText().split("\r\n");
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == "receive: " && !lines[i + 1].isEmpty()) {
            EXPECT_EQ(lines[i + 1].split(' ').size(), 7) << lines[i + 1].toStdString();
        }
}

TEST_F(MenusOnSim, TrendReadsWhileTheButtonsWork)
{
    main->action("trend")->trigger();
    TrendWindow *trend = main->trend();
    ASSERT_NE(trend, nullptr);
    Ui::frmMain &ui = *main->form()->controls();
    // Clicks in between the trend's reads: each still gets its own answer.
    for (int i = 0; i < 4; ++i) {
        ui.Command8->click();
        QTest::qWait(700);
    }
    QTest::qWait(600);
    trend->close();
    QTest::qWait(CommandChannel::kReplyTimeoutMs);
    EXPECT_GE(trend->stats().counts().good, 2);
    EXPECT_EQ(trend->stats().counts().crcErrors + trend->stats().counts().timeouts, 0);
    // The module's 21.5 with its offset of 0.7.
    EXPECT_EQ(ui.CH1->text(), "22.2");
    const QString monitor = main->form()->monitorText();
    // Requests never overlap on the line: no reply entry holds two replies run together.
    const QStringList lines = monitor.split("\r\n");
    int replies = 0;
    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == "receive: ") {
            ++replies;
            EXPECT_EQ(lines[i + 1].split(' ').size(), 7) << monitor.toStdString();
        }
    EXPECT_GE(replies, 5) << monitor.toStdString();
}

// Not a check: with TMX_WINDOW_JOBS=1 prints how long Save, Load (11 values) and Compare take
// from the defaults (ADDR 0), the stations view's search of 1..247, and a trend reading's round
// trip, then the window's memory (VmRSS)
// every 1000 trend readings over TMX_TREND_READINGS readings (10^4 unless set): bench/window.sh.
TEST_F(MenusOnSim, JobFigures)
{
    if (qEnvironmentVariableIntValue("TMX_WINDOW_JOBS") != 1)
        GTEST_SKIP() << "set TMX_WINDOW_JOBS=1 (bench/window.sh)";
    main->show();
    QTest::qWait(200);
    const QString file = dir.filePath("module.ini");
    auto timed = [&](const char *what, const char *action, const QString &path, bool write) {
        QElapsedTimer t;
        t.start();
        ConfigDialog *d = run(action, path, write);
        const qint64 ms = t.elapsed();
        std::printf("%-28s %6lld ms  %s\n", what, static_cast<long long>(ms),
                    d ? d->result().toUtf8().constData() : "no dialog");
        if (d) {
            d->close();
            QTest::qWait(10);
        }
    };
    timed("save configuration", "saveConfiguration", file, false);
    timed("load configuration (11)", "loadConfiguration", file, true);
    timed("compare with file", "compareConfiguration", file, false);

    {
        QElapsedTimer t;
        t.start();
        main->action("stations")->trigger();
        StationsWindow *view = main->stations();
        waitFor([&] { return !view->searching(); }, 60000);
        std::printf("stations search 1..247       %6lld ms  found %zu\n",
                    static_cast<long long>(t.elapsed()), view->stations().size());
        view->close();
        QTest::qWait(10);
    }

    main->action("trend")->trigger();
    TrendWindow *trend = main->trend();
    trend->findChild<QPushButton *>("pause")->click(); // readings by readNow() only
    auto reading = [&] {
        const auto before = trend->stats().counts().requests;
        trend->readNow();
        while (trend->stats().counts().requests == before)
            QTest::qWait(0);
    };
    for (int i = 0; i < 20; ++i)
        reading();
    const auto &rt = trend->stats().roundTrips();
    std::printf("trend round trip: median %.1f ms, max %.1f ms over %lld readings\n",
                rt.percentileMs(0.5), rt.maxMs(), static_cast<long long>(rt.count()));
    auto rssKb = [] {
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly))
            return 0LL;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return 0LL;
    };
    const int readings = qEnvironmentVariableIsSet("TMX_TREND_READINGS")
                             ? qEnvironmentVariableIntValue("TMX_TREND_READINGS")
                             : 10000;
    // The heap in use beside the resident set tells what the program holds from what the
    // allocator keeps; from 2000 readings on the monitor's scroll-back is full, so what grows after
    // that is the trend's kept readings (40 bytes each, up to a day's).
    const long long start = rssKb();
    long long filled = 0;
    std::size_t filledHeap = 0;
    std::printf("readings %6d  VmRSS %lld kB\n", 0, start);
    for (int i = 1; i <= readings; ++i) {
        reading();
        if (i % 1000 != 0)
            continue;
        const long long rss = rssKb();
        const std::size_t heap = mallinfo2().uordblks;
        std::printf("readings %6d  VmRSS %lld kB (%+lld)  heap in use %zu kB\n", i, rss,
                    rss - start, heap / 1024);
        if (i == 2000) {
            filled = rss;
            filledHeap = heap;
        }
    }
    if (readings > 2000 && filled > 0)
        std::printf("from 2000 to %d readings: VmRSS %+.1f bytes a reading, heap in use %+.1f "
                    "bytes a reading\n",
                    readings, double(rssKb() - filled) * 1024.0 / (readings - 2000),
                    (double(mallinfo2().uordblks) - double(filledHeap)) / (readings - 2000));
    std::fflush(stdout);
}

// Not a check: with TMX_WINDOW_FIGURES=1 prints the window's idle CPU with the port open and the
// trend closed, then with the trend at 1 s (docs/performance.md), and with TMX_SCREENSHOT=FILE
// saves the window after Open and three reads (README's picture), and beside it FILE-stations.png,
// the stations view, and FILE-trend.png; TMX_SCREENSHOT_LANGUAGE=en or zh_CN shows them in that
// language. Run under xvfb-run with QT_QPA_PLATFORM=xcb for the figures of a real display server
// (and QT_SCALE_FACTOR=2 for the pictures at scale 2).
TEST_F(MenusOnSim, FiguresAndScreenshot)
{
    const bool figures = qEnvironmentVariableIntValue("TMX_WINDOW_FIGURES") == 1;
    const QString shot = qEnvironmentVariable("TMX_SCREENSHOT");
    if (!figures && shot.isEmpty())
        GTEST_SKIP() << "set TMX_WINDOW_FIGURES=1 or TMX_SCREENSHOT=FILE";
    if (const QString language = qEnvironmentVariable("TMX_SCREENSHOT_LANGUAGE");
        !language.isEmpty()) {
        main.reset();
        ASSERT_TRUE(translations::install(language));
        openWindow();
    }
    main->show();
    QTest::qWait(500);
    if (!shot.isEmpty()) {
        Ui::frmMain &ui = *main->form()->controls();
        for (QPushButton *b : {ui.Command8, ui.Command12, ui.Command10}) {
            b->click();
            QTest::qWait(600);
        }
        EXPECT_TRUE(main->grab().save(shot, "PNG"));
        const QString stem = shot.endsWith(".png") ? shot.chopped(4) : shot;
        main->action("stations")->trigger();
        StationsWindow *view = main->stations();
        view->findChild<QSpinBox *>("last")->setValue(3);
        view->findChild<QPushButton *>("search")->click();
        waitFor([&] {
            return !view->searching() && !view->stations().empty() &&
                   view->log(0).counts().good > 0;
        });
        QTest::qWait(100);
        EXPECT_TRUE(view->grab().save(stem + "-stations.png", "PNG"));
        view->close();
        main->action("trend")->trigger();
        QTest::qWait(3500);
        EXPECT_TRUE(main->trend()->grab().save(stem + "-trend.png", "PNG"));
        main->trend()->close();
        translations::install({});
    }
    if (!figures)
        return;
    auto cpuSeconds = [] {
        struct timespec ts
        {
        };
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    auto measure = [&](const char *what) {
        QElapsedTimer wall;
        const double before = cpuSeconds();
        wall.start();
        // The window's own event loop, which sleeps until its next timer; QTest::qWait would wake
        // every 10 ms and measure itself.
        QEventLoop loop;
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const double share = (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
        std::printf("window %s: %.3f %% of a core\n", what, share * 100.0);
    };
    measure("idle, port open, trend closed");
    main->action("trend")->trigger();
    measure("trend at 1 s");
    std::printf("trend: good %lld, missed %lld\n",
                static_cast<long long>(main->trend()->stats().counts().good),
                static_cast<long long>(main->trend()->stats().counts().timeouts));
}
