#include "ui/frmSplash.h"

#include "ui/ShellOpen.h"
#include "ui/SplashPicture.h"
#include "ui/UiFonts.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#ifndef TMX_MAKER_NAME
#define TMX_MAKER_NAME "Example Instruments"
#endif
#ifndef TMX_MAKER_URL
#define TMX_MAKER_URL "www.example.com"
#endif

namespace Module1 {

bool SplashTimerOn = false;

frmSplash *Main(MainWindowFactory createMainWindow)
{
    SplashTimerOn = true;
    auto *splash = new frmSplash(std::move(createMainWindow));
    splash->show();
    // Its timer starts when it becomes active; ask for that rather than rely on the window
    // manager to give a frameless window the focus.
    splash->activateWindow();
    return splash;
}

} // namespace Module1

namespace {

// Show command for the address: show the opened window without activating it.
constexpr int kShowNoActivate = 4;

QFont songFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    return font;
}

} // namespace

frmSplash::frmSplash(Module1::MainWindowFactory createMainWindow, QWidget *parent)
    : QWidget(parent), m_createMainWindow(std::move(createMainWindow)),
      m_picture(SplashPicture::draw())
{
    registerFontSubstitutions();
    setWindowTitle(QStringLiteral("Form1"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // A tool window does not end the program by default when it closes as the last window;
    // this one must, when it is closed before the main window was shown.
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setFixedSize(kClientWidth, kClientHeight);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTickMs);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    Frame1 = new QGroupBox(QStringLiteral("Copyright Information"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(0, 642, 802, 67);

    Label1 = new QLabel(QStringLiteral("Label1"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(9, 18, 780, 19);
    Label1->setFont(songFont());
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    labURL = new QLabel(makerUrl(), Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setGeometry(346, 36, 144, 12);
    labURL->setFont(songFont());
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->adjustSize();

    // Pointer moves over the address and over the frame's own surface change the address's
    // colour; moves over Label1 change nothing. Clicks on the strip never reach the window
    // itself, where a click closes the splash.
    labURL->setMouseTracking(true);
    Frame1->setMouseTracking(true);
    for (QWidget *w : {static_cast<QWidget *>(Frame1), static_cast<QWidget *>(Label1),
                       static_cast<QWidget *>(labURL)}) {
        w->setAttribute(Qt::WA_NoMousePropagation);
    }
    labURL->installEventFilter(this);
    Frame1->installEventFilter(this);

    // Switching to the program from another program activates the splash too, but does not
    // count as an activation of it. The platform reports the program becoming active just
    // before the window's activation; the mark lasts until the event loop next runs its timers.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    return;
                m_appJustActivated = true;
                QTimer::singleShot(0, this, [this] { m_appJustActivated = false; });
            });

    Form_Load();
}

frmSplash::~frmSplash() = default;

QString frmSplash::makerName()
{
    return QStringLiteral(TMX_MAKER_NAME);
}

QString frmSplash::makerUrl()
{
    return QStringLiteral(TMX_MAKER_URL);
}

void frmSplash::Form_Load()
{
    Label1->setText(QStringLiteral("TMX27K Temperature transmission module debugging software ") +
                    makerName() + QStringLiteral(" V1.0"));
}

void frmSplash::Form_Activate()
{
    if (Module1::SplashTimerOn)
        Timer1->start();
    else
        Timer1->stop();
}

void frmSplash::Timer1_Timer()
{
    ++SplashTicks;
    if (SplashTicks == kShowMainTick) {
        Module1::SplashTimerOn = false;
        // Loading the main window may run a modal message box, during which this timer keeps
        // ticking and may close and delete the splash: nothing of the splash is touched once
        // the factory has been called (which therefore runs from a copy).
        const Module1::MainWindowFactory create = m_createMainWindow;
        QWidget *mainWindow = create ? create() : nullptr;
        if (mainWindow)
            mainWindow->show();
    } else if (SplashTicks == kCloseTick) {
        Timer1->stop();
        SplashTicks = 0;
        close();
    }
}

void frmSplash::Form_Click()
{
    Timer1->stop();
    close();
}

void frmSplash::labURL_Click()
{
    ModOpenFile::ShellOpen(labURL->text(), QString(), kShowNoActivate);
}

void frmSplash::setUrlColour(const QColor &colour)
{
    QPalette palette = labURL->palette();
    palette.setColor(QPalette::WindowText, colour);
    labURL->setPalette(palette);
}

bool frmSplash::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate) {
        const bool fromOtherProgram = m_everActivated && m_appJustActivated;
        m_everActivated = true;
        if (!fromOtherProgram)
            Form_Activate();
    }
    return QWidget::event(e);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == labURL) {
        switch (e->type()) {
        case QEvent::MouseMove:
            setUrlColour(QColor(0, 0, 255));
            return true;
        case QEvent::MouseButtonPress:
            m_pressedOnUrl = static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            const auto *me = static_cast<QMouseEvent *>(e);
            const bool click = m_pressedOnUrl && me->button() == Qt::LeftButton &&
                               labURL->rect().contains(me->position().toPoint());
            m_pressedOnUrl = false;
            if (click)
                labURL_Click();
            return true;
        }
        default:
            break;
        }
    } else if (watched == Frame1 && e->type() == QEvent::MouseMove) {
        setUrlColour(QColor(0, 0, 0));
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void frmSplash::paintEvent(QPaintEvent *e)
{
    Q_UNUSED(e);
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
}

void frmSplash::mousePressEvent(QMouseEvent *e)
{
    m_pressedOnSurface = e->button() == Qt::LeftButton;
    e->accept();
}

void frmSplash::mouseReleaseEvent(QMouseEvent *e)
{
    const bool click = m_pressedOnSurface && e->button() == Qt::LeftButton &&
                       rect().contains(e->position().toPoint());
    m_pressedOnSurface = false;
    e->accept();
    if (click)
        Form_Click();
}

void frmSplash::showEvent(QShowEvent *e)
{
    if (!m_centred) {
        m_centred = true;
        if (const QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(e);
}
