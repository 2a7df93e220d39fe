/*
 * Lists the selectable languages, locates the compiled translations and keeps at most one
 * translator installed, remembered between calls by a function-local QPointer.
 */
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTranslator>

#ifndef TMX_BUILD_TRANSLATIONS
#define TMX_BUILD_TRANSLATIONS ""
#endif

namespace translations {

const QList<Language> &languages()
{
    static const QList<Language> list{{QString(), QStringLiteral("Default")},
                                      {QStringLiteral("en"), QStringLiteral("English")},
                                      {QStringLiteral("zh_CN"), QStringLiteral("简体中文")}};
    return list;
}

QString folder()
{
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral("../share/tmx27k/translations"));
    // The English file alone marks an installed folder; cleanPath folds away the ../.
    if (QFileInfo::exists(installed + QStringLiteral("/tmx27k_en.qm")))
        return QDir::cleanPath(installed);
    return QStringLiteral(TMX_BUILD_TRANSLATIONS);
}

bool install(const QString &code)
{
    static QPointer<QTranslator> current;
    // The old translator goes before the new one loads, so a failed load leaves none installed and
    // the window's own texts show.
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
    }
    if (code.isEmpty())
        return true;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral("tmx27k_") + code, folder())) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    current = t;
    return true;
}

} // namespace translations
