// The window's two languages: every caption of the form and every menu item has a translation in
// each, and no translated caption is cut off more than the window's own text is.

#include "WindowFixture.h"

#include "ui/MainWindow.h"
#include "ui/Translations.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTranslator>

namespace {

// How many pixels of a caption do not fit its control (0: all of it shows).
int clipped(const QWidget *w)
{
    const QFontMetrics fm(w->font());
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return 0;
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            const QRect need =
                fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text());
            return std::max(0, need.height() - room.height());
        }
        int widest = 0;
        for (const QString &line : label->text().split('\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
        return std::max(0, widest - room.width());
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
        const QString text = QString(button->text()).remove('&');
        const int indicator = qobject_cast<const QPushButton *>(w) ? 8 : 20;
        return text.isEmpty() ? 0
                              : std::max(0, fm.horizontalAdvance(text) - (w->width() - indicator));
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(w))
        return box->title().isEmpty()
                   ? 0
                   : std::max(0, fm.horizontalAdvance(box->title()) - (w->width() - 16));
    return 0;
}

QString caption(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (const auto *box = qobject_cast<const QGroupBox *>(w))
        return box->title();
    return {};
}

class Languages : public WindowFixture, public ::testing::WithParamInterface<const char *>
{
protected:
    void TearDown() override { translations::install({}); }

    // Caption and clipping of every control, with the translation of `code` (empty: none).
    QMap<QString, std::pair<QString, int>> measure(const QString &code)
    {
        EXPECT_TRUE(translations::install(code))
            << code.toStdString() << " in " << translations::folder().toStdString();
        load();
        QMap<QString, std::pair<QString, int>> found;
        for (QWidget *w : window->findChildren<QWidget *>())
            if (!w->objectName().isEmpty() && !caption(w).isEmpty())
                found.insert(w->objectName(), {caption(w), clipped(w)});
        window.reset();
        return found;
    }
};

} // namespace

TEST_P(Languages, EveryCaptionTranslatedAndNoneClippedMoreThanTheOriginal)
{
    const QString code = QString::fromLatin1(GetParam());
    const auto original = measure({});
    const auto translated = measure(code);
    QTranslator translator;
    ASSERT_TRUE(translator.load("tmx27k_" + code, translations::folder()));
    const QRegularExpression han("[\\x{4e00}-\\x{9fff}]");
    const QRegularExpression latin("[A-Za-z]{2,}");
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        const QString &text = it->first;
        // A number is the same in every language.
        if (!text.contains(latin) && !text.contains(han))
            continue;
        EXPECT_FALSE(translator.translate("frmMain", text.toUtf8()).isEmpty())
            << it.key().toStdString() << ": " << text.toStdString();
        const auto &now = translated.value(it.key());
        // Each language speaks only its own words.
        if (code == "en") {
            EXPECT_FALSE(now.first.contains(han))
                << it.key().toStdString() << ": " << now.first.toStdString();
        }
        EXPECT_LE(now.second, it->second)
            << it.key().toStdString() << ": '" << now.first.toStdString() << "' cut by "
            << now.second << " px, '" << text.toStdString() << "' by " << it->second;
    }
    // The menus too.
    ASSERT_TRUE(translations::install(code));
    load();
    MainWindow main(window.release());
    for (QAction *a : main.findChildren<QAction *>()) {
        if (code == "zh_CN" && !a->objectName().startsWith("language_") &&
            a->text().contains(latin)) {
            EXPECT_TRUE(a->text().contains(han))
                << a->objectName().toStdString() << ": " << a->text().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Languages, ::testing::Values("en", "zh_CN"));
