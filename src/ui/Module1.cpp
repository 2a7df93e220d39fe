#include "ui/Module1.h"

#include "ui/frmMain.h"

void Module1::Main(const MainWindowHook &prepare)
{
    Main([prepare]() -> QWidget * {
        auto *window = new frmMain;
        // Released when closed; its unload closes the port and releases its objects.
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (prepare)
            prepare(*window);
        return window;
    });
}
