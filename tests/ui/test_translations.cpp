// The window's languages: every caption of the form and every menu item has a translation in each,
// tool tips speak the language too, and no caption is cut off, in the form's own texts or in a
// translation (the test runs at scale 1 here and at scale 2 on a virtual X screen).

#include "WindowFixture.h"

#include "ui/MainWindow.h"
#include "ui/Translations.h"
#include "ui/WrappedCaption.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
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
    if (const auto *push = qobject_cast<const QPushButton *>(w)) {
        const QString text = QString(push->text()).remove('&');
        if (text.isEmpty())
            return 0;
        const int room = WrappedCaption::roomWidth(push);
        if (push->findChild<WrappedCaption *>()) {
            // Wrapped onto lines: every word fits the width, and the lines the height.
            int widest = 0;
            for (const QString &word : text.split(' ', Qt::SkipEmptyParts))
                widest = std::max(widest, fm.horizontalAdvance(word));
            const QRect need = fm.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, text);
            return std::max({0, widest - room, need.height() - push->height()});
        }
        return std::max(0, fm.horizontalAdvance(text) - room);
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
        const QString text = QString(button->text()).remove('&');
        return text.isEmpty() ? 0 : std::max(0, fm.horizontalAdvance(text) - (w->width() - 20));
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
            // Hidden controls (the automatic search's button) show nothing to cut.
            if (!w->objectName().isEmpty() && !caption(w).isEmpty() && !w->isHidden())
                found.insert(w->objectName(), {caption(w), clipped(w)});
        window.reset();
        return found;
    }
};

} // namespace

TEST_P(Languages, EveryCaptionTranslatedAndWhole)
{
    const QString code = QString::fromLatin1(GetParam());
    const auto original = measure({});
    const auto translated = measure(code);
    // The form's own texts show whole too (two of them wrap onto a second line).
    for (auto it = original.cbegin(); it != original.cend(); ++it)
        EXPECT_EQ(it->second, 0) << it.key().toStdString() << ": '" << it->first.toStdString()
                                 << "' cut by " << it->second << " px";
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
        EXPECT_EQ(now.second, 0) << it.key().toStdString() << ": '" << now.first.toStdString()
                                 << "' cut by " << now.second << " px";
    }
    // Tool tips and list entries speak the language as well.
    ASSERT_TRUE(translations::install(code));
    load();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (code == "en") {
            EXPECT_FALSE(w->toolTip().contains(han))
                << w->objectName().toStdString() << ": " << w->toolTip().toStdString();
        }
        if (auto *list = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < list->count(); ++i)
                if (code == "en") {
                    EXPECT_FALSE(list->itemText(i).contains(han))
                        << list->itemText(i).toStdString();
                }
    }
    if (code == "en") {
        EXPECT_EQ(ui().cmdClosePort->text(), "Close");
        EXPECT_EQ(ui().Parity->itemText(3), "Mark");
    }
    window.reset();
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
