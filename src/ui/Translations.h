#pragma once

// The window's languages. Without a choice the window shows its own texts (a mixture of English
// and Chinese, as the module's documentation has them); "en" shows every text in English,
// "zh_CN" every text in Chinese. The choice is read at start-up: a new choice takes effect when
// the program next starts.

#include <QString>
#include <QStringList>

namespace translations {

struct Language
{
    QString code; // empty: the window's own texts
    QString name; // in its own language
};
const QList<Language> &languages();

// Where the settings keep the choice: application (the program's), section "Window".
inline constexpr char kLanguageKey[] = "Language";

// The folder of the compiled translations (tmx27k_en.qm, tmx27k_zh_CN.qm): beside the installed
// program in ../share/tmx27k/translations, else the build's own.
QString folder();

// Installs the translation of `code` into the application (replacing an earlier one); false when
// it cannot be loaded (the window then keeps its own texts). An empty code removes it.
bool install(const QString &code);

} // namespace translations
