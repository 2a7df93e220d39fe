/*
 * Wraps the form in a scroll area under a menu bar, wires each menu entry to a handler that works
 * through the form's services (settings store, message boxes, command channel) and sizes and
 * centres the window on its screen. The configuration dialogs, the trend window and the stations
 * window all take the form's command channel, and all but the stations window take the station
 * from the form's ADDR field. The timestamp and language choices are stored in the settings under
 * the application name and the "Window" section. The constructor must build the menus before it
 * restores the timestamp choice, because it looks that action up by name. fitScreen runs once in
 * the constructor and again at the first show, so the window frame measured then is taken into
 * account.
 */
#include "ui/MainWindow.h"

#include "device/SettingsStore.h"
#include "device/ValueCodec.h"
#include "ui/CommandChannel.h"
#include "ui/MessageBoxes.h"
#include "ui/ModuleConfig.h"
#include "ui/StationsWindow.h"
#include "ui/Translations.h"
#include "ui/TrendWindow.h"
#include "ui/frmMain.h"
#include "ui_frmMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>

MainWindow::MainWindow(frmMain *form, QWidget *parent) : QMainWindow(parent), m_form(form)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(form->windowTitle());
    setWindowFlags(frmMain::titleBarFlags());
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("formScrollArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Not resizable: the form keeps its own size, and the scroll area shows scroll bars whenever
    // the window is smaller than the form.
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(form); // the form's own size stays as it is
    setCentralWidget(m_scroll);
    buildMenus();

    const std::string app = form->services().applicationName.toStdString();
    // Only a stored "1" turns timestamps on; a missing key reads as "0", and any other value also
    // means off.
    const bool stamps =
        form->services().settings->value(app, kWindowSection, kTimestampsKey, "0") == "1";
    // Setting the check fires toggled and so setTimestamps when it changes the state, which stores
    // the value it has just read.
    action(QStringLiteral("timestamps"))->setChecked(stamps);
    m_form->setMonitorTimestamps(stamps);
    fitScreen();
}

TrendWindow *MainWindow::trend() const
{
    return m_trend;
}

StationsWindow *MainWindow::stations() const
{
    return m_stations;
}

QAction *MainWindow::action(const QString &name) const
{
    // Searches all descendants by object name, so the actions inside the menus are found; an
    // unknown name gives null.
    return findChild<QAction *>(name);
}

void MainWindow::buildMenus()
{
    // Creates an action, names it so that action() can find it, and connects triggered with the
    // window as context so the connection ends with the window; an empty key sequence sets no
    // shortcut.
    auto add = [this](QMenu *menu, const char *name, const QString &text, const QKeySequence &keys,
                      auto slot) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu *file = menuBar()->addMenu(tr("&File"));
    // The job travels as an int and runConfigJob casts it back, so the enum values must stay valid
    // casts.
    add(file, "saveConfiguration", tr("&Save configuration..."), QKeySequence::Save,
        [this] { runConfigJob(int(ConfigDialog::Job::Save)); });
    add(file, "loadConfiguration", tr("&Load configuration..."), QKeySequence::Open,
        [this] { runConfigJob(int(ConfigDialog::Job::Load)); });
    add(file, "compareConfiguration", tr("&Compare with file..."),
        QKeySequence(Qt::CTRL | Qt::Key_D),
        [this] { runConfigJob(int(ConfigDialog::Job::Compare)); });
    file->addSeparator();
    add(file, "saveMonitor", tr("Save &monitor as..."),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { saveMonitor(); });
    file->addSeparator();
    add(file, "quit", tr("&Quit"), QKeySequence::Quit, [this] { close(); });

    QMenu *view = menuBar()->addMenu(tr("&View"));
    // Built by hand because it is checkable and reacts to toggled, which also carries state
    // changes made in code.
    QAction *stamps = view->addAction(tr("&Timestamps"));
    stamps->setObjectName(QStringLiteral("timestamps"));
    stamps->setCheckable(true);
    connect(stamps, &QAction::toggled, this, &MainWindow::setTimestamps);
    add(view, "trend", tr("T&rend..."), QKeySequence(Qt::CTRL | Qt::Key_T),
        [this] { openTrend(); });
    add(view, "stations", tr("&Stations..."), QKeySequence(Qt::CTRL | Qt::Key_L),
        [this] { openStations(); });
    view->addSeparator();
    // Each language in its own words; the choice applies from the next start.
    QMenu *language = view->addMenu(tr("&Language"));
    // The group makes the language entries exclusive; only the entry whose code equals the stored
    // string starts checked.
    auto *group = new QActionGroup(this);
    const frmMain::Services &s = m_form->services();
    const std::string saved = s.settings->value(s.applicationName.toStdString(), kWindowSection,
                                                translations::kLanguageKey, "");
    for (const translations::Language &l : translations::languages()) {
        QAction *a = language->addAction(l.code.isEmpty() ? tr("Default") : l.name);
        a->setObjectName(QStringLiteral("language_") + l.code);
        a->setCheckable(true);
        a->setChecked(l.code.toStdString() == saved);
        group->addAction(a);
        // Each action captures its own copy of the code.
        connect(a, &QAction::triggered, this, [this, code = l.code] { chooseLanguage(code); });
    }

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    add(help, "about", tr("&About TMX27K"), QKeySequence(), [this] { about(); });
    add(help, "aboutQt", tr("About &Qt"), QKeySequence(), [] { QApplication::aboutQt(); });
}

QString MainWindow::chooseFile(FileMode mode, const QString &caption, const QString &filter)
{
    // A chooser installed through setFileChooser replaces both native dialogs; either way an empty
    // result means cancelled and every caller stops there.
    if (m_chooseFile)
        return m_chooseFile(this, mode, caption, filter);
    return mode == FileMode::Save ? QFileDialog::getSaveFileName(this, caption, QString(), filter)
                                  : QFileDialog::getOpenFileName(this, caption, QString(), filter);
}

void MainWindow::setTimestamps(bool on)
{
    // Applies at once to the form and stores "1" or "0", which the constructor reads at the next
    // start.
    m_form->setMonitorTimestamps(on);
    const frmMain::Services &s = m_form->services();
    s.settings->setValue(s.applicationName.toStdString(), kWindowSection, kTimestampsKey,
                         on ? "1" : "0");
}

void MainWindow::chooseLanguage(const QString &code)
{
    const frmMain::Services &s = m_form->services();
    // Only stores the code; the running window keeps its texts, and the start-up code installs the
    // translation before the next main window is made.
    s.settings->setValue(s.applicationName.toStdString(), kWindowSection,
                         translations::kLanguageKey, code.toStdString());
    s.messages->show(this, tr("The language changes when TMX27K is started the next time."),
                     QString(), MessageBoxes::Icon::Information);
}

void MainWindow::saveMonitor()
{
    const QString path =
        chooseFile(FileMode::Save, tr("Save monitor as"), tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure at
    // open, write or commit leaves any existing file untouched; the warning names that failure's
    // error text.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_form->monitorText().toUtf8()) < 0 ||
        !file.commit())
        m_form->services().messages->show(
            this,
            tr("Cannot write %1: %2. Choose another folder or name.").arg(path, file.errorString()),
            QString(), MessageBoxes::Icon::Warning);
}

void MainWindow::runConfigJob(int job)
{
    // The ADDR field is checked before any file is asked for, so an invalid station ends without a
    // dialog.
    const auto kind = static_cast<ConfigDialog::Job>(job);
    // The station is the form's ADDR field, checked as its buttons check it.
    const device::Encoded station =
        device::encodeStation(m_form->controls()->Slaveaddr->text().toStdString());
    if (!station.ok()) {
        m_form->services().messages->show(
            this, QStringLiteral("ADDR: ") + QString::fromStdString(station.error), QString(),
            MessageBoxes::Icon::Warning);
        return;
    }
    const QString filter = tr("Profiles (*.ini);;All files (*)");
    const QString path = kind == ConfigDialog::Job::Save
                             ? chooseFile(FileMode::Save, tr("Save configuration"), filter)
                             : chooseFile(FileMode::Open,
                                          kind == ConfigDialog::Job::Load ? tr("Load configuration")
                                                                          : tr("Compare with file"),
                                          filter);
    if (path.isEmpty())
        return;
    // The dialog is not modal and deletes itself when closed; the station word is narrowed to
    // eight bits.
    auto *dialog = new ConfigDialog(kind, path, quint8(station.word), *m_form->channel(), this);
    dialog->show();
}

void MainWindow::openTrend()
{
    // The guarded pointer is null again once the trend window is destroyed, so the next call makes
    // a new one; an invalid ADDR falls back to station 1 instead of refusing.
    if (!m_trend) {
        const device::Encoded station =
            device::encodeStation(m_form->controls()->Slaveaddr->text().toStdString());
        m_trend =
            new TrendWindow(*m_form->channel(), station.ok() ? quint8(station.word) : 1, this);
        // The trend's file dialogs go through chooseFile, so an installed chooser answers them
        // too.
        m_trend->setFileChooser([this](const QString &caption, const QString &filter) {
            return chooseFile(FileMode::Save, caption, filter);
        });
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

void MainWindow::openStations()
{
    if (!m_stations) {
        // A view belongs to the line it searched: closed, it is made anew for the port then open.
        m_stations = new StationsWindow(*m_form->channel(),
                                        m_form->controls()->ComboPort->currentText(), this);
        // Choosing a station in the view writes its number into ADDR, which the next job or trend
        // reads.
        connect(m_stations, &StationsWindow::stationChosen, this, [this](int station) {
            m_form->controls()->Slaveaddr->setText(QString::number(station));
        });
    }
    m_stations->show();
    m_stations->raise();
    m_stations->activateWindow();
}

void MainWindow::about()
{
    QMessageBox::about(this, tr("About TMX27K"),
                       tr("TMX27K configuration and test tool %1\n%2")
                           .arg(QApplication::applicationVersion(), frmMain::makerUrl()));
}

void MainWindow::fitScreen()
{
    const QSize form = m_form->size();
    // The window needs the form plus the menu bar's height, e.g. a form of 800×600 under a
    // 24-pixel menu bar gives 800×624.
    const QSize whole(form.width(), form.height() + menuBar()->sizeHint().height());
    const QScreen *s = screen();
    // Without a screen the size is fixed and the window is not moved.
    if (!s) {
        setFixedSize(whole);
        return;
    }
    const QRect free = s->availableGeometry();
    // The title bar and borders, once the window manager has added them.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize room = free.size() - frame;
    // With an available area of 1366×728 and a 30-pixel title bar, room is 1366×698 and 800×624
    // fits, so the size is fixed; with 1366×600 available, room is 1366×570, and the window
    // becomes 800×570 with scroll bars and can grow back to no more than 800×624.
    if (whole.width() <= room.width() && whole.height() <= room.height()) {
        setFixedSize(whole);
    } else {
        // Never larger than the form needs; smaller with scroll bars where the screen is.
        setMinimumSize(200, 150);
        setMaximumSize(whole);
        resize(whole.boundedTo(room));
    }
    const QSize outer = size() + frame;
    // Centres the outer frame in the free area; the max with 0 keeps the top-left corner inside it
    // when the window is as large as the area.
    move(free.x() + std::max(0, (free.width() - outer.width()) / 2),
         free.y() + std::max(0, (free.height() - outer.height()) / 2));
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Only the first show fits and centres again, so later shows keep the size and position the
    // user has set.
    if (!m_placed) {
        m_placed = true;
        fitScreen();
    }
    QMainWindow::showEvent(event);
}
