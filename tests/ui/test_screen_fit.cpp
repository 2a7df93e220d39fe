// The window on the screen it is shown on: inside the screen's free area, with the form
// scrolling inside it where the screen is too small, and its last control reachable. Runs on the
// offscreen platform (an 800x600 screen) and, from ctest, under Xvfb at QT_SCALE_FACTOR=2 on a
// 1280x900 screen and at scale 1 on a 1920x1200 screen (TMX_EXPECT_WHOLE_FORM=1: nothing
// scrolls).

#include "WindowFixture.h"

#include "ui/MainWindow.h"

#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

TEST(ScreenFit, WindowInsideTheScreenAndTheLastControlReachable)
{
    FakeSerialLibrary lib;
    FakeTicks ticks;
    MemorySettingsStore settings;
    RecordingMessageBoxes messages;
    frmMain::Services s{&lib, &ticks, &messages, &settings, QStringLiteral("tmx27k")};
    MainWindow w(new frmMain(s));
    const QSize formSize = w.form()->size();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(200);
    const QRect free = w.screen()->availableGeometry();
    EXPECT_TRUE(free.contains(w.frameGeometry()))
        << "frame " << w.frameGeometry().x() << ',' << w.frameGeometry().y() << ' '
        << w.frameGeometry().width() << 'x' << w.frameGeometry().height() << " screen "
        << free.width() << 'x' << free.height();
    EXPECT_EQ(w.form()->size(), formSize);

    // The control farthest down and right in the form.
    QWidget *last = nullptr;
    for (QWidget *c : w.form()->findChildren<QWidget *>()) {
        if (!c->isVisibleTo(w.form()) || c->children().size() > 4)
            continue;
        const QPoint br = c->mapTo(w.form(), c->rect().bottomRight());
        if (!last || br.x() + br.y() > last->mapTo(w.form(), last->rect().bottomRight()).x() +
                                           last->mapTo(w.form(), last->rect().bottomRight()).y())
            last = c;
    }
    ASSERT_NE(last, nullptr);
    // Its bottom-right corner can be scrolled into view (the control may be larger than the
    // window on a small screen).
    const QPoint corner = last->mapTo(w.form(), last->rect().bottomRight());
    w.scrollArea()->ensureVisible(corner.x(), corner.y(), 2, 2);
    QTest::qWait(50);
    QWidget *viewport = w.scrollArea()->viewport();
    const QPoint shown = last->mapTo(viewport, last->rect().bottomRight());
    EXPECT_TRUE(viewport->rect().contains(shown))
        << last->objectName().toStdString() << " corner at " << shown.x() << ',' << shown.y();
    EXPECT_TRUE(free.contains(viewport->mapToGlobal(shown)));

    if (qEnvironmentVariableIntValue("TMX_EXPECT_WHOLE_FORM") == 1) {
        // A screen the form fits on: the window is the form and its menu bar, nothing scrolls.
        EXPECT_EQ(w.size(),
                  QSize(formSize.width(), formSize.height() + w.menuBar()->sizeHint().height()));
        EXPECT_FALSE(w.scrollArea()->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(w.scrollArea()->verticalScrollBar()->isVisible());
    }
}
