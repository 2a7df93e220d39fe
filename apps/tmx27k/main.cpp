// The window program: splash first, then the main window.

#include "ui/AppIcon.h"
#include "ui/Module1.h"
#include "ui/WindowOptions.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <cstdio>

namespace {

int usageError(const WindowOptions &options)
{
    std::fprintf(stderr, "tmx27k: %s\nTry 'tmx27k --help'.\n", qPrintable(options.error));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // --help, --version and mistakes in our own options are answered before any window system is
    // needed (a shell without a display, help2man at build time).
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const WindowOptions early =
        WindowOptions::parse(WindowOptions::withoutToolkitOptions(arguments));
    if (early.action == WindowOptions::Action::Help) {
        std::fputs(qPrintable(WindowOptions::helpText()), stdout);
        return 0;
    }
    if (early.action == WindowOptions::Action::Version) {
        std::printf("tmx27k %s\n", TMX_VERSION);
        return 0;
    }
    // An option that neither the window nor Qt knows is reported here too: without a display,
    // QApplication would abort before it could be.
    if (early.action == WindowOptions::Action::Error)
        return usageError(early);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TMX27K"));
    QApplication::setApplicationVersion(QStringLiteral(TMX_VERSION));
    QApplication::setWindowIcon(appIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral(TMX_APP_ID));
    // Qt's own options (-platform, -style, ...) have been taken out of the arguments by now.
    const WindowOptions options = WindowOptions::parse(QApplication::arguments());
    if (options.action == WindowOptions::Action::Error)
        return usageError(options);
    if (options.port == 0 && options.baudrate == 0) {
        Module1::Main();
    } else {
        Module1::Main([options](frmMain &window) {
            const QString warning = options.applyTo(window);
            if (!warning.isEmpty())
                std::fprintf(stderr, "tmx27k: %s\n", qPrintable(warning));
        });
    }
    return QApplication::exec();
}
