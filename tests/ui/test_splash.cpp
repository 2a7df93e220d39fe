#include "ui/Module1.h"
#include "ui/ShellOpen.h"
#include "ui/SplashPicture.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// The splash as Module1::Main starts it, with a plain widget standing in for the main window and
// a recorder in place of the desktop's URL handler. Most tests step the splash's timer by hand.

namespace {

class SplashFixture : public ::testing::Test
{
protected:
    QPointer<frmSplash> splash;
    QPointer<QWidget> mainWindow;
    int mainWindowsCreated = 0;
    bool splashOpenWhenMainCreated = false;
    QList<QUrl> opened;
    ModOpenFile::UrlOpener desktopOpener;

    void SetUp() override
    {
        desktopOpener = ModOpenFile::setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        splash = Module1::Main([this]() -> QWidget * {
            ++mainWindowsCreated;
            splashOpenWhenMainCreated = splash && splash->isVisible();
            mainWindow = new QWidget;
            return mainWindow;
        });
    }

    void TearDown() override
    {
        ModOpenFile::setUrlOpener(desktopOpener);
        delete splash.data();
        delete mainWindow.data();
    }

    void tick(int count)
    {
        for (int i = 0; i < count; ++i)
            splash->Timer1_Timer();
    }

    void activate()
    {
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(splash, &activation);
    }

    void clickPicture() { QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300)); }

    // Closed, and deleted once the event loop has run.
    bool splashGone()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return splash.isNull();
    }

    static void movePointerOver(QWidget *w)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }

    QColor urlColour() const { return splash->labURL->palette().color(QPalette::WindowText); }
};

} // namespace

TEST_F(SplashFixture, ShowsPictureAndProductTextWithTheMakersDetails)
{
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(801, 712));
    EXPECT_EQ(splash->picture().size(), SplashPicture::kSize);
    EXPECT_EQ(splash->Label1->text(),
              QStringLiteral("TMX27K Temperature transmission module debugging software ") +
                  frmSplash::makerName() + QStringLiteral(" V1.0"));
    EXPECT_EQ(splash->labURL->text(), frmSplash::makerUrl());
    EXPECT_EQ(splash->labURL->pos(), QPoint(346, 36));
    EXPECT_FALSE(splash->Timer1->isActive()); // until the splash is activated
    EXPECT_TRUE(Module1::SplashTimerOn);
}

TEST_F(SplashFixture, LeftAloneShowsTheMainWindowThenCloses)
{
    activate();
    ASSERT_TRUE(splash->Timer1->isActive());
    EXPECT_TRUE(QTest::qWaitFor([this] { return splash.isNull(); }, 10000));
    EXPECT_EQ(mainWindowsCreated, 1);
    EXPECT_TRUE(splashOpenWhenMainCreated);
    ASSERT_TRUE(mainWindow);
    EXPECT_TRUE(mainWindow->isVisible());
}

TEST_F(SplashFixture, FifteenthTickShowsTheMainWindowAndTwentiethClosesTheSplash)
{
    activate();
    tick(14);
    EXPECT_EQ(mainWindowsCreated, 0);
    EXPECT_TRUE(Module1::SplashTimerOn);

    tick(1);
    EXPECT_EQ(mainWindowsCreated, 1);
    ASSERT_TRUE(mainWindow);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_FALSE(Module1::SplashTimerOn);

    tick(4);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1->isActive());

    tick(1);
    EXPECT_EQ(mainWindowsCreated, 1);
    EXPECT_FALSE(splash->Timer1->isActive());
    EXPECT_EQ(splash->splashTicks(), 0);
    EXPECT_FALSE(splash->isVisible());
    EXPECT_TRUE(splashGone());
    EXPECT_TRUE(mainWindow->isVisible());
}

// A click on the picture closes the splash at once: before the main window was shown (the
// program then ends, as no window is left) and after.
class SplashClick : public SplashFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P(SplashClick, ClickOnThePictureClosesTheSplashAtOnce)
{
    const int ticks = GetParam();
    const bool mainShown = ticks >= 15;
    // Closed as the last window, the splash must end the program: a tool window does not count
    // for that unless told to.
    EXPECT_TRUE(splash->testAttribute(Qt::WA_QuitOnClose));
    activate();
    tick(ticks);
    clickPicture();
    EXPECT_FALSE(splash->isVisible());
    EXPECT_FALSE(splash->Timer1->isActive());
    EXPECT_EQ(splash->splashTicks(), ticks); // a click does not reset the count
    EXPECT_TRUE(splashGone());
    EXPECT_EQ(mainWindowsCreated, mainShown ? 1 : 0);
    EXPECT_EQ(mainWindow && mainWindow->isVisible(), mainShown);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterFifteen, SplashClick, ::testing::Values(5, 17));

TEST_F(SplashFixture, ActivationBeforeTheFifteenthTickLeavesTheTimerRunning)
{
    activate();
    tick(3);
    activate();
    EXPECT_TRUE(splash->Timer1->isActive());
}

TEST_F(SplashFixture, ActivationAfterTheFifteenthTickStopsTheTimerUntilThePictureIsClicked)
{
    activate();
    tick(16);
    // Clicking the strip activates the splash; the clicks themselves do not close it.
    activate();
    QTest::mouseClick(splash->Frame1, Qt::LeftButton, {}, QPoint(700, 10));
    QTest::mouseClick(splash->Label1, Qt::LeftButton);
    EXPECT_FALSE(splash->Timer1->isActive());

    QTest::qWait(500); // well past the twentieth tick had the timer kept running
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->splashTicks(), 16);

    clickPicture();
    EXPECT_TRUE(splashGone());
    EXPECT_TRUE(mainWindow->isVisible());
}

TEST_F(SplashFixture, SwitchingBackFromAnotherProgramIsNoActivation)
{
    activate();
    tick(16);
    // The platform reports the program becoming active just before the window's activation.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    activate();
    EXPECT_TRUE(splash->Timer1->isActive());

    // Once the event loop has run, a later activation comes from our own windows. The platform
    // may report the program active again meanwhile, so give it a few turns.
    for (int i = 0; i < 50 && splash->Timer1->isActive(); ++i) {
        QTest::qWait(20);
        activate();
    }
    EXPECT_FALSE(splash->Timer1->isActive());
}

TEST_F(SplashFixture, AddressColourFollowsThePointer)
{
    const QColor blue(0, 0, 255);
    const QColor black(0, 0, 0);
    EXPECT_NE(urlColour(), blue);

    struct Step
    {
        QWidget *over;
        QColor colour;
    };
    const Step steps[] = {
        {splash->labURL, blue},
        {splash->Label1, blue}, // the other label changes nothing
        {splash->Frame1, black},
        {splash->labURL, blue},
    };
    for (const Step &s : steps) {
        movePointerOver(s.over);
        EXPECT_EQ(urlColour(), s.colour) << s.over->objectName().toStdString();
    }
}

TEST_F(SplashFixture, ClickOnTheAddressOpensItWithTheDesktopsHandler)
{
    activate();
    tick(5);
    QTest::mouseClick(splash->labURL, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromUserInput(splash->labURL->text()));
    EXPECT_EQ(opened.first().host(), splash->labURL->text());
    // The click on the address is no click on the picture.
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1->isActive());
}
