#include "ui/Module1.h"

#include "ui/MainWindow.h"
#include "ui/QtSettingsStore.h"
#include "ui/Translations.h"
#include "ui/frmMain.h"

void Module1::Main(const MainWindowHook &prepare)
{
    // The language chosen in the View menu, before the first window is made.
    const std::string language = QtSettingsStore::instance().value(
        frmMain::programName().toStdString(), MainWindow::kWindowSection,
        translations::kLanguageKey, "");
    if (!language.empty() && !translations::install(QString::fromStdString(language)))
        qWarning("tmx27k: the %s translation is not in %s; the window keeps its own texts",
                 language.c_str(), qPrintable(translations::folder()));
    Main([prepare]() -> QWidget * {
        auto *form = new frmMain;
        // The menu bar's window holds the form; closed, it is released with the form, whose
        // unload closes the port and releases its objects.
        auto *window = new MainWindow(form);
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (prepare)
            prepare(*form);
        return window;
    });
}
