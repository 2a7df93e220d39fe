// Writes the window's own icon (src/ui/AppIcon.cpp) as hicolor PNG files for the desktop:
//   tmx27k-icons OUTPUT_DIR NAME SIZE...   ->   OUTPUT_DIR/SIZExSIZE/apps/NAME.png
// Runs at build time on the offscreen platform.

#include "ui/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: tmx27k-icons OUTPUT_DIR NAME SIZE...\n", stderr);
        return 2;
    }
    const QIcon icon = appIcon();
    for (qsizetype i = 3; i < args.size(); ++i) {
        const int size = args[i].toInt();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, args[2]);
        // The icon holds a drawing at each of these sizes, so nothing is scaled here.
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        if (size <= 0 || pixmap.size() != QSize(size, size) || !QDir().mkpath(dir) ||
            !pixmap.save(file, "PNG")) {
            std::fprintf(stderr, "tmx27k-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
