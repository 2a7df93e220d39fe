/*
 * Two start-up helpers for the window's fonts. The first maps the caption face onto whichever
 * listed fallback faces are installed, once per process. The second gives each widget the
 * fractional point size stored in its "pointSizeF" property.
 */
#include "ui/UiFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QWidget>

void registerFontSubstitutions()
{
    // Static flag: the first call does the work, later calls return at once.
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString song = QStringLiteral("宋体");
    const QStringList candidates{QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                                 QStringLiteral("Noto Serif CJK SC"),
                                 QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("WenQuanYi Zen Hei")};
    const QStringList families = QFontDatabase::families();
    QStringList present;
    for (const QString &f : candidates)
        if (families.contains(f))
            present << f;
    // With no candidate installed, no substitution is made and Qt's usual fallback applies.
    if (!present.isEmpty())
        QFont::insertSubstitutions(song, present);
}

void applyFractionalFonts(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    // The window itself is handled first, then its children.
    widgets.prepend(window);
    for (QWidget *w : widgets) {
        const QVariant size = w->property("pointSizeF");
        if (!size.isValid())
            continue;
        QFont f = w->font();
        f.setPointSizeF(size.toDouble());
        w->setFont(f);
    }
}
