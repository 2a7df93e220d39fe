// The window program: splash first, then the main window.

#include "ui/AppIcon.h"
#include "ui/Module1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TMX27K"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setWindowIcon(appIcon());
    Module1::Main();
    return QApplication::exec();
}
