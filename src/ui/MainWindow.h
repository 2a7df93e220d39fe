#pragma once

// The program's window: a menu bar (File, View, Help) above the form. The form keeps its size,
// layout and behaviour; the window is as much taller as the menu bar is high. On a screen too
// small for it (a laptop at a large scale) the window fits the screen's free area and the form
// scrolls inside it, so every control stays reachable.

#include <QMainWindow>
#include <QPointer>
#include <functional>

class frmMain;
class QAction;
class QScrollArea;
class StationsWindow;
class TrendWindow;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Takes the form as its own.
    explicit MainWindow(frmMain *form, QWidget *parent = nullptr);

    frmMain *form() const { return m_form; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The menu's action with this object name ("saveConfiguration", "timestamps", ...).
    QAction *action(const QString &name) const;
    TrendWindow *trend() const;
    // The stations view while it is open, else null.
    StationsWindow *stations() const;

    // Asks for a file name; tests answer without a dialog. Empty: cancelled.
    enum class FileMode
    {
        Open,
        Save
    };
    using FileChooser = std::function<QString(QWidget *parent, FileMode mode,
                                              const QString &caption, const QString &filter)>;
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    // Where the window's own choices are saved: beside the port's, section "Window".
    static constexpr char kWindowSection[] = "Window";
    static constexpr char kTimestampsKey[] = "MonitorTimestamps";

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildMenus();
    void saveMonitor();
    void runConfigJob(int job);
    void openTrend();
    void openStations();
    void setTimestamps(bool on);
    void chooseLanguage(const QString &code);
    void about();
    void fitScreen();
    QString chooseFile(FileMode mode, const QString &caption, const QString &filter);

    frmMain *m_form;
    QScrollArea *m_scroll;
    QPointer<TrendWindow> m_trend;
    QPointer<StationsWindow> m_stations;
    FileChooser m_chooseFile;
    bool m_placed = false;
};
