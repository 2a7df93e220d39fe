#pragma once

// The program's start-up: the splash window first, which shows the main window after 1.5 s and
// closes itself after 2.0 s.

#include <QWidget>
#include <functional>

class frmMain;
class frmSplash;

namespace Module1 {

// True from Main until the splash's fifteenth tick, when the main window is shown; after that,
// activating the splash switches its timer off instead of on.
extern bool SplashTimerOn;

// Creates the window that the splash shows at its fifteenth tick (the splash calls show() on it).
using MainWindowFactory = std::function<QWidget *()>;

// Called with the main window right after it is made, before the splash shows it.
using MainWindowHook = std::function<void(frmMain &)>;

// Shows the splash (not modal) and returns; the main window is a MainWindow holding frmMain,
// which is given to `prepare` when there is one.
void Main(const MainWindowHook &prepare = {});

// The same with any main window (tests use a plain widget). Returns the splash, which deletes
// itself when it closes.
frmSplash *Main(MainWindowFactory createMainWindow);

} // namespace Module1
