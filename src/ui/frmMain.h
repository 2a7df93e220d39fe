#pragma once

// The main window: port panel, every device command, the fields that show the module's
// parameters and the monitor of sent and received frames.

#include "detect/cAutoComm.h"
#include "ui/CommandChannel.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QVector>
#include <QWidget>

class QComboBox;
class QTimer;
class PortWatcher;
class SerialLibrary;
class SettingsStore;
class TickCounter;
class MessageBoxes;
class cComm;

namespace device {
struct Command;
}

namespace Ui {
class frmMain;
}

class frmMain : public QWidget, private ChannelLine
{
    Q_OBJECT

public:
    // Everything the window reaches outside itself; null members use the system's own.
    struct Services
    {
        SerialLibrary *library = nullptr;
        TickCounter *ticks = nullptr;
        MessageBoxes *messages = nullptr;
        SettingsStore *settings = nullptr;
        QString applicationName; // settings application; empty: the program's file name
    };

    explicit frmMain(QWidget *parent = nullptr);
    explicit frmMain(const Services &services, QWidget *parent = nullptr);
    ~frmMain() override;

    // Command channel
    qint32 PendingCmd = 0;
    QByteArray RecvBuf;
    bool AllowMonitor = false;
    // True when the frame went out on the line.
    bool SendHexCommand(const QString &text);
    void AppendMonitor(const QString &text);
    // The same for a frame that went out or came in at `at` (the time shown when timestamps are
    // on).
    void AppendMonitor(const QString &text, const QTime &at);
    // Every request goes through this channel, one on the line at a time (the menus and the
    // trend send through it too).
    CommandChannel *channel() const { return m_channel; }
    // Clock time with milliseconds in front of each "sending:" and "receive:" entry; off by
    // default.
    void setMonitorTimestamps(bool on) { m_timestamps = on; }
    bool monitorTimestamps() const { return m_timestamps; }
    const Services &services() const { return m_services; }
    // The monitor's whole text with CR LF line ends.
    QString monitorText() const;

    // Port panel
    void SetButtonState();

    // Codec operations offered by the window.
    static QVector<qint32> initArr_Long(const QString &sArr);
    static void byte_to_Integer(float &Nums, quint8 a, quint8 B);

    // Controls, objects and timers, for the program's other parts and for tests.
    Ui::frmMain *controls() const { return ui; }
    cComm *comm() const { return oComm; }
    cAutoComm *autoDetect() const { return oAC; }
    QTimer *timerPCComm = nullptr;
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;

    // The maker's web address shown in the caption (a build option).
    static QString makerUrl();
    // The title bar as designed, for whichever widget is the top-level window (the form alone, or
    // the window with the menu bar that holds it).
    static Qt::WindowFlags titleBarFlags();
    // The settings application of the running program: its file name ("tmx27k").
    static QString programName();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void Form_Unload();
    void setupControls();
    void bindCommands();
    void runCommand(const device::Command &command);
    void clearField(const QString &name);
    void ProcessReply();
    void oComm_OnComm();
    void Timer1_Timer();
    void Command23_Click();
    void Command24_Click();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void btGuard();
    void setLineSettingsEnabled(bool enabled);

    // Port list. While the port is closed it follows the devices (PortWatcher); while the port is
    // open or a search runs it stays as it is, and catches up when that ends.
    qint32 listPorts(); // GetComPortList into the list, each entry with its adapter
    void selectSavedPort();
    void followPorts();
    void catchUpPorts(); // follows now if the devices changed or a change waited for the lock
    bool portListLocked() const;
    void setLostPort(const QString &name, const QString &device);
    void describeSelectedPort();
    QString noPortText() const;
    QString lostPortText() const;
    void showMessage(const QString &text, const QString &title, int icon);
    QString fieldCaption(const QString &field) const;

    // Auto-detect
    void Command1_Click();
    void oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    void oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    void oAC_RecvData(QByteArray &outData, bool &isContinue);
    void oAC_AllOK();
    void oAC_RateSkipped(qint32 CurCommPort, qint32 CurBaudrate);
    void releaseDetector();
    bool searchRunning() const;
    void oComm_LineFailed();

    // The command channel's view of the window.
    bool sendButtonRequest(qint32 pendingCmd, const QString &text) override;
    bool replyArriving() const override;
    int lendPort(transport::LineSettings &line) const override;
    SerialLibrary &portLibrary() const override;
    void showEngineFrame(const transport::TraceEvent &event) override;

    Ui::frmMain *ui;
    Services m_services;
    cComm *oComm = nullptr;
    QPointer<cAutoComm> oAC;
    bool m_unloaded = false;
    PortWatcher *m_portWatcher = nullptr;
    // The selected port whose device went away, and that device; it is selected again when it
    // comes back, unless another entry is chosen first.
    QString m_lostPort;
    QString m_lostDevice;
    bool m_portsStale = false;   // the devices changed while the list was locked
    bool m_fillingPorts = false; // selection changes made by the list's own refilling
    bool m_centred = false;
    bool m_timestamps = false;
    CommandChannel *m_channel = nullptr;

public:
    // Selects port COMn and a rate of the baud-rate list in the port panel, as a start-up option
    // asks; 0 leaves that list alone. Nothing is saved until Open. False when the port did not
    // open at load (the port list is then left without a selection) or the rate is not listed.
    bool preselect(qint32 port, qint32 baudrate);
};
