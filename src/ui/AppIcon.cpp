#include "ui/AppIcon.h"

#include <QString>

QIcon appIcon()
{
    // Rendered from packaging/tmx27k.svg at build time (src/ui/CMakeLists.txt), one file a size.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}
