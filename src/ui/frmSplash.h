#pragma once

// The splash window: the product picture with a strip below it that holds the product text and
// the maker's web address. Its 100 ms timer shows the main window at the fifteenth tick and
// closes the splash at the twentieth. A click on the picture closes it at once; a click on the
// address opens it with the desktop's default handler.
//
// The window is frameless and kept out of the task bar (a tool window, which unlike a splash
// screen window can still be activated by a click), and it deletes itself when closed. It still
// counts as a window for ending the program: closed before the main window was shown, it is the
// last window, and the program ends.

#include "ui/Module1.h"

#include <QImage>
#include <QWidget>

class QGroupBox;
class QLabel;
class QTimer;

class frmSplash : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kClientWidth = 801;
    static constexpr int kClientHeight = 712;
    static constexpr int kTickMs = 100;
    static constexpr int kShowMainTick = 15;
    static constexpr int kCloseTick = 20;

    explicit frmSplash(Module1::MainWindowFactory createMainWindow, QWidget *parent = nullptr);
    ~frmSplash() override;

    // Controls, for the program's other parts and for tests.
    QTimer *Timer1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *labURL = nullptr;

    int splashTicks() const { return SplashTicks; }
    const QImage &picture() const { return m_picture; }

    // The maker's company name and web address (build options).
    static QString makerName();
    static QString makerUrl();

public slots:
    // One tick of Timer1 (public so that tests can step it).
    void Timer1_Timer();

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void labURL_Click();
    void setUrlColour(const QColor &colour);

    Module1::MainWindowFactory m_createMainWindow;
    QImage m_picture;
    int SplashTicks = 0;
    bool m_pressedOnSurface = false;
    bool m_pressedOnUrl = false;
    bool m_centred = false;
    bool m_everActivated = false;
    // Set while the program is being switched to from another program; such an activation does
    // not count.
    bool m_appJustActivated = false;
};
