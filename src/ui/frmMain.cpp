#include "ui/frmMain.h"

#include "ui_frmMain.h"

#include "codec/CodecQt.h"
#include "detect/cAutoComm.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "device/ValueCodec.h"
#include "device/WindowSettings.h"
#include "serial/PortInfo.h"
#include "serial/PortMap.h"
#include "serial/SerialLibrary.h"
#include "serial/TickCounter.h"
#include "serial/cComm.h"
#include "ui/CommandChannel.h"
#include "ui/IndicatorShape.h"
#include "ui/MessageBoxes.h"
#include "ui/PortListDelegate.h"
#include "ui/PortWatcher.h"
#include "ui/QtSettingsStore.h"
#include "ui/UiFonts.h"
#include "ui/WrappedCaption.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTime>
#include <QTimer>

#ifndef TMX_MAKER_URL
#define TMX_MAKER_URL "www.example.com"
#endif

// Frames on the line, off by default: QT_LOGGING_RULES="tmx27k.*.debug=true" shows them.
Q_LOGGING_CATEGORY(lcTraffic, "tmx27k.traffic", QtInfoMsg)

namespace {

using device::windowSettings::kBaudrate;
using device::windowSettings::kComPort;
using device::windowSettings::kComPortName;
using device::windowSettings::kSection;
const QString kCrLf = QStringLiteral("\r\n");
// Where a port list entry keeps its device path.
constexpr int kDeviceRole = Qt::UserRole;
// Timer1: how long after the last piece of a reply it is processed.
constexpr int kTimer1IntervalMs = 300;

// The monitor keeps its last lines only, as a terminal does, so that a window left polling (the
// trend, the stations view) stays the same size however long it runs: 4000 lines are the last
// 1000 requests with their replies. The oldest lines go first.
constexpr int kMonitorMaxLines = 4000;

// Lists filled from the register table, so their entries exist in one place only.
const struct
{
    const char *list;
    const char *registerName;
} kRegisterLists[] = {
    {"bt", "baud"},         {"LEDMS", "led-mode"},    {"usart_stop", "stop-bits"},
    {"usart_PS", "parity"}, {"protocol", "protocol"}, {"sensor_TYPE", "sensor-type"}};

// Entries of the register table that are words rather than numbers, for the translations.
// Only the display changes: the lists are read and set by position.
[[maybe_unused]] const char *const kListWords[] = {QT_TRANSLATE_NOOP("RegisterList", "协议1"),
                                                   QT_TRANSLATE_NOOP("RegisterList", "协议2")};

QString applicationNameFromProgram()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("tmx27k") : name;
}

// The selected position of a list, or -1. In an editable list, text typed by the user that is not
// the selected entry's own text counts as no selection.
int selectedPosition(const QComboBox *list)
{
    const int index = list->currentIndex();
    if (index < 0)
        return -1;
    if (list->isEditable() && list->currentText() != list->itemText(index))
        return -1;
    return index;
}

} // namespace

frmMain::frmMain(QWidget *parent) : frmMain(Services{}, parent) {}

frmMain::frmMain(const Services &services, QWidget *parent)
    : QWidget(parent), ui(new Ui::frmMain), m_services(services)
{
    if (!m_services.library)
        m_services.library = &SerialLibrary::system();
    if (!m_services.ticks)
        m_services.ticks = &TickCounter::system();
    if (!m_services.messages)
        m_services.messages = &MessageBoxes::system();
    if (!m_services.settings)
        m_services.settings = &QtSettingsStore::instance();
    if (m_services.applicationName.isEmpty())
        m_services.applicationName = applicationNameFromProgram();

    registerFontSubstitutions();
    ui->setupUi(this);
    setupControls();

    timerPCComm = new QTimer(this);
    timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimer1IntervalMs);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(300);
    // The window's Timer1 handler is connected here, before any auto-detect object can connect
    // its own: during a search both run on each tick and the window's, which switches the timer
    // off, must come first so that the detector's re-arming of the timer stands.
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    m_channel = new CommandChannel(*this, this);

    bindCommands();
    Form_Load();
}

frmMain::~frmMain()
{
    Form_Unload();
    delete ui;
}

void frmMain::setupControls()
{
    setWindowTitle(tr("TMX27K Debugging Software ") + makerUrl().toUpper() +
                   QStringLiteral(" V1.0"));
    setWindowFlags(titleBarFlags());
    setFixedSize(size());
    applyFractionalFonts(this);

    for (const auto &entry : kRegisterLists) {
        auto *list = findChild<QComboBox *>(QLatin1String(entry.list));
        const device::Register *r = device::findRegister(entry.registerName);
        if (list && r) {
            list->clear();
            // The register table's words, in the window's language where it has them.
            for (const std::string &text : r->entries)
                list->addItem(QCoreApplication::translate("RegisterList", text.c_str()));
            list->setCurrentIndex(-1);
        }
    }
    for (QComboBox *list : {ui->LEDMS, ui->protocol}) {
        list->setEditable(true);
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCurrentIndex(-1);
    }
    ui->LEDMS->setEditText(tr("select"));
    ui->protocol->setEditText(tr("请选择"));
    for (QComboBox *list : {ui->ComboPort, ui->Combt, ui->StopBit, ui->Parity})
        list->setCurrentIndex(-1);

    // Captions wider than their buttons wrap onto a second line instead of being cut.
    for (QPushButton *button : findChildren<QPushButton *>())
        WrappedCaption::applyIfNeeded(button);

    ui->txtMonitor->setMaximumBlockCount(kMonitorMaxLines);
    // Nobody types into the monitor, and an undo history would keep every frame ever shown.
    ui->txtMonitor->setUndoRedoEnabled(false);
    ui->txtMonitor->setPlainText(tr("This software does not support 43000 baud rate") + kCrLf);
}

Qt::WindowFlags frmMain::titleBarFlags()
{
    // A title, the system menu and a close button: no minimise and no maximise.
    return Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
           Qt::MSWindowsFixedSizeDialogHint;
}

QString frmMain::programName()
{
    return applicationNameFromProgram();
}

QString frmMain::makerUrl()
{
    return QStringLiteral(TMX_MAKER_URL);
}

void frmMain::bindCommands()
{
    for (const device::Command &command : device::commands()) {
        auto *button = findChild<QPushButton *>(QString::fromStdString(command.button));
        if (!button) {
            qWarning("no button %s in the window", command.button.c_str());
            continue;
        }
        connect(button, &QPushButton::clicked, this, [this, &command] { runCommand(command); });
    }
    connect(ui->Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(ui->Command24, &QPushButton::clicked, this, &frmMain::Command24_Click);
    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    // Selecting an entry by code raises the same signal, so the guard also covers the baud-rate
    // decoder.
    connect(ui->bt, &QComboBox::currentIndexChanged, this, &frmMain::btGuard);
}

// ---------------------------------------------------------------------------------------------
// Loading and unloading

void frmMain::Form_Load()
{
    AllowMonitor = true;
    oAC = new cAutoComm(this);
    oComm = new cComm(*m_services.library, *m_services.ticks, this);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    // Queued: the failure is found inside a poll or a write, and the handler shows a modal box.
    connect(oComm, &cComm::LineFailed, this, &frmMain::oComm_LineFailed, Qt::QueuedConnection);
    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);
    oComm->InitObject(timerPCComm);
    SetButtonState();

    // Watching begins before the first listing, so that no device comes or goes unseen.
    m_portWatcher = new PortWatcher(this);
    connect(m_portWatcher, &PortWatcher::devicesChanged, this, &frmMain::followPorts);
    ui->ComboPort->setItemDelegate(new PortListDelegate(ui->ComboPort));
    connect(ui->ComboPort, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Another port chosen while the selected one was gone: that one is no longer awaited.
        if (!m_fillingPorts && index >= 0)
            setLostPort(QString(), QString());
        describeSelectedPort();
    });
    // Settings that cannot be read (a FIFO, a folder or a file without permission in their
    // place) are said by name; the window starts with its defaults rather than hang or guess.
    if (const std::string why =
            m_services.settings->readFailure(m_services.applicationName.toStdString());
        !why.empty())
        showMessage(tr("The saved settings are not used: %1").arg(QString::fromStdString(why)),
                    tr("warn"), int(MessageBoxes::Icon::Warning));
    if (listPorts() >= 1) {
        selectSavedPort();
    } else {
        showMessage(noPortText(), tr("warn"), int(MessageBoxes::Icon::Information));
    }
    // A saved rate outside the list is treated like no saved rate.
    int rate =
        m_services.settings->index(m_services.applicationName.toStdString(), kSection, kBaudrate)
            .value_or(0);
    if (rate < 0 || rate >= ui->Combt->count())
        rate = 0;
    ui->Combt->setCurrentIndex(rate);
}

void frmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (oComm)
        oComm->CloseComm();
    delete oAC.data();
    delete oComm;
    oComm = nullptr;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

void frmMain::showEvent(QShowEvent *event)
{
    // Inside another window (the menu bar's), that window places itself.
    if (!m_centred && isWindow()) {
        m_centred = true;
        if (const QScreen *s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Port panel

void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
}

void frmMain::setLineSettingsEnabled(bool enabled)
{
    ui->Command1->setEnabled(enabled);
    ui->Combt->setEnabled(enabled);
    ui->StopBit->setEnabled(enabled);
    ui->Parity->setEnabled(enabled);
}

qint32 frmMain::listPorts()
{
    QVector<qint32> ports;
    const qint32 count = oComm->GetComPortList(ports);
    m_fillingPorts = true;
    ui->ComboPort->clear();
    for (qint32 i = 0; i < count; ++i) {
        const std::string device = sio_devicePath(ports[i]);
        const QString adapter = QString::fromStdString(PortInfo::describeDevice(device));
        ui->ComboPort->addItem(QStringLiteral("COM%1").arg(ports[i]));
        const int row = ui->ComboPort->count() - 1;
        ui->ComboPort->setItemData(row, adapter, Qt::ToolTipRole);
        ui->ComboPort->setItemData(row, adapter, Qt::AccessibleDescriptionRole);
        ui->ComboPort->setItemData(row, QString::fromStdString(device), kDeviceRole);
    }
    m_fillingPorts = false;
    // The drop-down is as wide as its widest entry with its adapter; the list itself keeps the
    // size of the form.
    QAbstractItemView *view = ui->ComboPort->view();
    view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth());
    return count;
}

void frmMain::selectSavedPort()
{
    // By name first: the position alone may name another port once the devices have changed.
    const std::string application = m_services.applicationName.toStdString();
    const QString name = QString::fromStdString(
        m_services.settings->value(application, kSection, kComPortName, std::string()));
    int k = name.isEmpty() ? -1 : ui->ComboPort->findText(name, Qt::MatchExactly);
    if (k < 0)
        k = m_services.settings->index(application, kSection, kComPort).value_or(0);
    ui->ComboPort->setCurrentIndex(k >= 0 && k < ui->ComboPort->count() ? k : -1);
}

bool frmMain::portListLocked() const
{
    return (oComm && oComm->PortOpen()) || searchRunning();
}

void frmMain::followPorts()
{
    if (portListLocked()) {
        m_portsStale = true;
        return;
    }
    m_portsStale = false;
    const int current = ui->ComboPort->currentIndex();
    const QString wanted = current >= 0 ? ui->ComboPort->itemText(current) : m_lostPort;
    const QString device =
        current >= 0 ? ui->ComboPort->itemData(current, kDeviceRole).toString() : m_lostDevice;
    const bool wasEmpty = ui->ComboPort->count() == 0;
    listPorts();
    if (wanted.isEmpty() && wasEmpty) {
        // Ports where there were none: chosen as at start-up.
        selectSavedPort();
        return;
    }
    const int index = wanted.isEmpty() ? -1 : ui->ComboPort->findText(wanted, Qt::MatchExactly);
    m_fillingPorts = true;
    ui->ComboPort->setCurrentIndex(index);
    m_fillingPorts = false;
    // The selected port went away: said in the panel rather than another port selected quietly.
    setLostPort(index < 0 ? wanted : QString(), device);
}

void frmMain::catchUpPorts()
{
    const bool changed = m_portWatcher->changed();
    if (changed || m_portsStale)
        followPorts();
}

void frmMain::setLostPort(const QString &name, const QString &device)
{
    m_lostPort = name;
    m_lostDevice = name.isEmpty() ? QString() : device;
    ui->ComboPort->setPlaceholderText(name.isEmpty() ? QString() : name + QLatin1Char('?'));
    describeSelectedPort();
}

void frmMain::describeSelectedPort()
{
    const int index = ui->ComboPort->currentIndex();
    ui->ComboPort->setAccessibleDescription(
        index >= 0 ? ui->ComboPort->itemData(index, Qt::AccessibleDescriptionRole).toString()
        : m_lostPort.isEmpty() ? QString()
                               : lostPortText());
}

QString frmMain::lostPortText() const
{
    return tr("%1 is gone: %2 was removed. Plug it in again to have it selected again, or choose "
              "another port.")
        .arg(m_lostPort, m_lostDevice.isEmpty() ? tr("its device") : m_lostDevice);
}

QString frmMain::noPortText() const
{
    // Ports that exist but refuse this user look like no ports at all; say why and how to get
    // access.
    QString text = tr("Serial port not found!");
    // A port map that cannot be read gives no port a device: that, not the devices, is why.
    if (const std::string map = PortMap::readFailure(); !map.empty())
        text += QLatin1Char('\n') + QString::fromStdString(map);
    if (const SioFailure &denied = oComm->listPermissionFailure(); denied.code != SIO_OK) {
        QString hint = QString::fromStdString(sio_failureText(denied));
        hint[0] = hint[0].toUpper();
        text += QLatin1Char('\n') + hint;
    }
    return text;
}

void frmMain::cmdOpenPort_Click()
{
    // The list as the devices are now, not as the last notification left it.
    catchUpPorts();
    if (ui->ComboPort->currentText().isEmpty()) {
        if (ui->ComboPort->count() == 0)
            showMessage(noPortText(), tr("warn"), int(MessageBoxes::Icon::Information));
        else if (!m_lostPort.isEmpty())
            showMessage(lostPortText(), QString(), int(MessageBoxes::Icon::Warning));
        return;
    }
    const qint32 port = ui->ComboPort->currentText().mid(3).toInt();
    const qint32 baud = ui->Combt->currentText().toInt();
    const qint32 result =
        oComm->OpenComm(port, baud, ui->StopBit->currentIndex(), ui->Parity->currentIndex());
    SetButtonState();
    const std::string application = m_services.applicationName.toStdString();
    const bool saved =
        m_services.settings->setValue(application, kSection, kComPort,
                                      std::to_string(ui->ComboPort->currentIndex())) &&
        m_services.settings->setValue(application, kSection, kComPortName,
                                      ui->ComboPort->currentText().toStdString()) &&
        m_services.settings->setValue(application, kSection, kBaudrate,
                                      std::to_string(ui->Combt->currentIndex()));
    // The port works all the same; the choice is just not remembered (a link to a file that
    // holds no settings is never written through).
    if (!saved && !m_services.settings->lastError().empty())
        showMessage(tr("The port choice was not saved: %1")
                        .arg(QString::fromStdString(m_services.settings->lastError())),
                    QString(), int(MessageBoxes::Icon::Warning));
    // Lock the line settings only when the port really opened; otherwise the user must be able
    // to pick another rate and try again.
    if (oComm->PortOpen())
        setLineSettingsEnabled(false);
    // A port that does not open, or a rate that it cannot take, is said at once rather than
    // left to the next command's "Serial port not open!".
    if (result == 1 || result == 3)
        showMessage(tr("COM%1: the serial port cannot be opened: ").arg(port) +
                        QString::fromStdString(sio_failureText(oComm->openFailure())),
                    QString(), int(MessageBoxes::Icon::Warning));
}

void frmMain::oComm_LineFailed()
{
    // Once per opening: the port is closed here, so no further failure is reported for it. A
    // search holds the port itself and moves on by its own rules.
    if (!oComm->PortOpen() || !oComm->lineFailed() || searchRunning())
        return;
    const qint32 port = oComm->portNo();
    oComm->CloseComm();
    SetButtonState();
    setLineSettingsEnabled(true);
    catchUpPorts();
    showMessage(tr("COM%1: the serial port stopped working (%2). Check the cable and "
                   "open it again.")
                    .arg(port)
                    .arg(QString::fromStdString(sio_failureText(oComm->lineFailure()))),
                QString(), int(MessageBoxes::Icon::Warning));
}

void frmMain::cmdClosePort_Click()
{
    oComm->CloseComm();
    SetButtonState();
    setLineSettingsEnabled(true);
    catchUpPorts();
}

// ---------------------------------------------------------------------------------------------
// Command channel

bool frmMain::SendHexCommand(const QString &text)
{
    QByteArray frame;
    try {
        frame = codec::GetByteArrForHexString(text, QStringLiteral(" "));
        const auto n = static_cast<qint16>(frame.size());
        frame.resize(n + 2);
        quint8 lo = 0;
        quint8 hi = 0;
        codec::GetCRC(frame, n, lo, hi);
        frame[n] = static_cast<char>(lo);
        frame[n + 1] = static_cast<char>(hi);
    } catch (const codec::CodecError &e) {
        qCWarning(lcTraffic) << "request not sent:" << e.what();
        return false;
    }
    if (oComm->PortOpen()) {
        // A frame that did not go out is not logged as sent; the failure is reported by
        // oComm_LineFailed.
        if (!oComm->SendData(frame)) {
            qCDebug(lcTraffic).noquote() << "not sent" << codec::GetHEXString(frame);
            return false;
        }
        qCDebug(lcTraffic).noquote() << "TX" << codec::GetHEXString(frame);
        if (AllowMonitor)
            AppendMonitor(QStringLiteral("sending: ") + kCrLf + codec::GetHEXString(frame));
        return true;
    }
    showMessage(tr("Serial port not open!"), QString(), int(MessageBoxes::Icon::Information));
    return false;
}

void frmMain::AppendMonitor(const QString &text)
{
    AppendMonitor(text, QTime::currentTime());
}

void frmMain::AppendMonitor(const QString &text, const QTime &at)
{
    // The box keeps line breaks as paragraphs; CR LF becomes one break.
    QString piece = text + kCrLf;
    if (m_timestamps && (text.startsWith(QLatin1String("sending: ")) ||
                         text.startsWith(QLatin1String("receive: "))))
        piece.prepend(at.toString(QStringLiteral("HH:mm:ss.zzz ")));
    piece.replace(kCrLf, QStringLiteral("\n"));
    QTextCursor cursor(ui->txtMonitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece);
    ui->txtMonitor->setTextCursor(cursor);
    ui->txtMonitor->ensureCursorVisible();
}

QString frmMain::monitorText() const
{
    QString text = ui->txtMonitor->toPlainText();
    text.replace(QLatin1Char('\n'), kCrLf);
    return text;
}

void frmMain::oComm_OnComm()
{
    if (PendingCmd == device::code::AutoDetect)
        return;
    Timer1->stop();
    Timer1->start();
}

void frmMain::Timer1_Timer()
{
    Timer1->stop();
    if (PendingCmd != device::code::AutoDetect)
        ProcessReply();
}

void frmMain::ProcessReply()
{
    if (PendingCmd == device::code::AutoDetect)
        return;
    RecvBuf = oComm->GetData();
    if (RecvBuf.size() <= 1)
        return;
    if (RecvBuf.size() > 32767 || !codec::CheckCRC(RecvBuf, static_cast<qint16>(RecvBuf.size()))) {
        qCDebug(lcTraffic).noquote() << "dropped" << codec::GetHEXString(RecvBuf);
        m_channel->replyProcessed(RecvBuf, false);
        return;
    }
    if (const auto decoded = device::decode(PendingCmd, codec::bytesOf(RecvBuf))) {
        using Kind = device::Decoded::Kind;
        const QString fieldName = QString::fromStdString(decoded->field);
        switch (decoded->kind) {
        case Kind::Text:
            if (auto *field = findChild<QLineEdit *>(fieldName))
                field->setText(QString::fromStdString(decoded->text));
            break;
        case Kind::ListPosition:
            // A position beyond the list cannot be shown: the list keeps what it showed.
            if (auto *list = findChild<QComboBox *>(fieldName);
                list && decoded->position < list->count())
                list->setCurrentIndex(decoded->position);
            break;
        case Kind::Color:
            if (auto *shape = findChild<IndicatorShape *>(fieldName))
                shape->setFillColor(QColor(int(decoded->color & 0xFF),
                                           int((decoded->color >> 8) & 0xFF),
                                           int((decoded->color >> 16) & 0xFF)));
            break;
        case Kind::ResetCheck:
            if (decoded->resetConfirmed)
                showMessage(tr("Reset successful"), QString(), int(MessageBoxes::Icon::None));
            break;
        }
    }
    qCDebug(lcTraffic).noquote() << "RX" << codec::GetHEXString(RecvBuf);
    if (AllowMonitor) {
        AppendMonitor(QStringLiteral("receive: ") + kCrLf + codec::GetHEXString(RecvBuf));
        // The decoders left the field cleared; this line says why.
        if (const auto exception = device::exceptionCode(codec::bytesOf(RecvBuf)))
            AppendMonitor(QString::fromStdString(device::exceptionText(*exception)));
    }
    m_channel->replyProcessed(RecvBuf, true);
}

bool frmMain::sendButtonRequest(qint32 pendingCmd, const QString &text)
{
    PendingCmd = pendingCmd;
    return SendHexCommand(text);
}

bool frmMain::replyArriving() const
{
    return Timer1 && Timer1->isActive();
}

int frmMain::lendPort(transport::LineSettings &line) const
{
    if (!oComm || !oComm->PortOpen() || oComm->lineFailed() || searchRunning())
        return 0;
    line.baud = sio_baudForCode(oComm->baudCode());
    line.stopBits = (oComm->stopBitsCode() & STOP_2) ? 2 : 1;
    switch (oComm->parityCode()) {
    case P_ODD:
        line.parity = transport::Parity::Odd;
        break;
    case P_EVEN:
        line.parity = transport::Parity::Even;
        break;
    case P_MRK:
        line.parity = transport::Parity::Mark;
        break;
    case P_SPC:
        line.parity = transport::Parity::Space;
        break;
    default:
        line.parity = transport::Parity::None;
        break;
    }
    return oComm->portNo();
}

SerialLibrary &frmMain::portLibrary() const
{
    return *m_services.library;
}

void frmMain::showEngineFrame(const transport::TraceEvent &event)
{
    using Kind = transport::TraceEvent::Kind;
    // A stale reply dropped before a request, and a request that got no byte back, show nothing:
    // the monitor shows what the buttons' frames show, what went out and what came back.
    if (event.kind == Kind::Dropped || event.bytes.empty() || !AllowMonitor)
        return;
    const QByteArray bytes(reinterpret_cast<const char *>(event.bytes.data()),
                           qsizetype(event.bytes.size()));
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - event.time);
    const QTime at = QTime::currentTime().addMSecs(-int(ago.count()));
    const QString hex = codec::GetHEXString(bytes);
    qCDebug(lcTraffic).noquote() << (event.kind == Kind::Sent ? "TX" : "RX") << hex;
    AppendMonitor(
        (event.kind == Kind::Sent ? QStringLiteral("sending: ") : QStringLiteral("receive: ")) +
            kCrLf + hex,
        at);
    if (event.kind == Kind::Received)
        if (const auto exception = device::exceptionCode(codec::bytesOf(bytes)))
            AppendMonitor(QString::fromStdString(device::exceptionText(*exception)));
}

void frmMain::Command23_Click()
{
    ui->txtMonitor->setPlainText(QStringLiteral(" "));
}

// ---------------------------------------------------------------------------------------------
// Device commands

QString frmMain::fieldCaption(const QString &field) const
{
    const QWidget *w = findChild<QWidget *>(field);
    const auto *frame = w ? qobject_cast<const QGroupBox *>(w->parentWidget()) : nullptr;
    return frame ? frame->title() : field;
}

void frmMain::clearField(const QString &name)
{
    QWidget *w = findChild<QWidget *>(name);
    if (auto *text = qobject_cast<QLineEdit *>(w))
        text->setText(QStringLiteral(" "));
    else if (auto *list = qobject_cast<QComboBox *>(w))
        list->setCurrentIndex(-1);
    else if (auto *shape = qobject_cast<IndicatorShape *>(w))
        shape->setFillColor(palette().color(QPalette::Button));
}

void frmMain::runCommand(const device::Command &command)
{
    // Every check comes before anything changes: a refused command sends nothing and leaves
    // PendingCmd and every field as they were.
    const device::Encoded station = device::encodeStation(ui->Slaveaddr->text().toStdString());
    if (!station.ok()) {
        showMessage(fieldCaption(QStringLiteral("Slaveaddr")) + QStringLiteral(": ") +
                        QString::fromStdString(station.error),
                    QString(), int(MessageBoxes::Icon::Warning));
        return;
    }
    const QString valueField = QString::fromStdString(command.valueField);
    std::uint16_t value = 0;
    if (command.encoding == device::Encoding::Position) {
        const int position = selectedPosition(findChild<QComboBox *>(valueField));
        if (position < 0) {
            showMessage(tr("Please choose first") + kCrLf, QString(),
                        int(MessageBoxes::Icon::None));
            return;
        }
        value = static_cast<std::uint16_t>(position);
    } else if (!valueField.isEmpty()) {
        const device::Encoded typed = device::encodeText(
            command.encoding, findChild<QLineEdit *>(valueField)->text().toStdString());
        if (!typed.ok()) {
            showMessage(fieldCaption(valueField) + QStringLiteral(": ") +
                            QString::fromStdString(typed.error),
                        QString(), int(MessageBoxes::Icon::Warning));
            return;
        }
        value = typed.word;
    }
    if (!command.clearedField.empty())
        clearField(QString::fromStdString(command.clearedField));
    m_channel->submitForm(command.pendingCmd,
                          QString::fromStdString(device::requestText(
                              static_cast<std::uint8_t>(station.word), command, value)));
}

void frmMain::btGuard()
{
    if (ui->bt->currentIndex() == 8)
        ui->bt->setCurrentIndex(5);
}

void frmMain::Command24_Click()
{
    ui->just1->setText(QStringLiteral("0"));
}

void frmMain::showMessage(const QString &text, const QString &title, int icon)
{
    m_services.messages->show(this, text, title, static_cast<MessageBoxes::Icon>(icon));
}

// ---------------------------------------------------------------------------------------------
// Codec operations offered by the window

QVector<qint32> frmMain::initArr_Long(const QString &sArr)
{
    return codec::initArr_Long(sArr);
}

void frmMain::byte_to_Integer(float &Nums, quint8 a, quint8 B)
{
    codec::byte_to_Integer(Nums, a, B);
}

// ---------------------------------------------------------------------------------------------
// Auto-detect

void frmMain::Command1_Click()
{
    ui->CH1->setText(QStringLiteral(" "));
    ui->bt->setCurrentIndex(0);
    ui->just1->setText(QStringLiteral(" "));
    ui->fhGPRSaddr->setText(QStringLiteral(" "));

    QByteArray probe =
        codec::GetByteArrForHexString(QStringLiteral("00 03 00 00 00 05"), QStringLiteral(" "));
    probe.resize(8);
    quint8 lo = 0;
    quint8 hi = 0;
    codec::GetCRC(probe, 6, lo, hi);
    probe[6] = static_cast<char>(lo);
    probe[7] = static_cast<char>(hi);

    // The search selects what it finds in the list as it is now; the list then waits for the
    // search to end.
    catchUpPorts();
    ui->Command1->setEnabled(false);
    PendingCmd = device::code::AutoDetect;

    releaseDetector();
    oAC = new cAutoComm(this);
    connect(oAC, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
    connect(oAC, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
    connect(oAC, &cAutoComm::RecvData, this, &frmMain::oAC_RecvData);
    connect(oAC, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);
    connect(oAC, &cAutoComm::RateSkipped, this, &frmMain::oAC_RateSkipped);
    oAC->InitComm(oComm, Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(qint32 CurCommPort, qint32 CurBaudrate)
{
    AppendMonitor(tr("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK)
{
    AppendMonitor(tr("完成检测: COM-%1, 波特率 = %2, ").arg(CurCommPort).arg(CurBaudrate) +
                  (isOK ? tr("通讯正常") : tr("通讯超时")));
}

void frmMain::oAC_RateSkipped(qint32 CurCommPort, qint32 CurBaudrate)
{
    AppendMonitor(
        tr("完成检测: COM-%1, 波特率 = %2, 端口不支持此波特率").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_RecvData(QByteArray &outData, bool &isContinue)
{
    AppendMonitor(QStringLiteral("receive: ") + kCrLf + QStringLiteral("    ") +
                  oAC->GetHEXString(outData));
    isContinue = false;
    const int port =
        ui->ComboPort->findText(QStringLiteral("COM%1").arg(oAC->ComPort()), Qt::MatchExactly);
    if (port >= 0)
        ui->ComboPort->setCurrentIndex(port);
    for (int i = 0; i < ui->Combt->count(); ++i) {
        if (ui->Combt->itemText(i).toInt() == oAC->Baudrate()) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK()
{
    AppendMonitor(tr("检测完成!"));
    // The search borrowed Timer1 and reprogrammed it (10 ms between tries); the reply handling
    // needs its 300 ms back, or a reply arriving in pieces would be cut.
    Timer1->setInterval(kTimer1IntervalMs);
    // The detector is still raising this event: it is deleted once control is back in the event
    // loop, and does nothing after the raise returns.
    releaseDetector();
    ui->Command1->setEnabled(true);
    catchUpPorts();
}

bool frmMain::searchRunning() const
{
    return oAC && PendingCmd == device::code::AutoDetect;
}

void frmMain::releaseDetector()
{
    if (oAC) {
        // Cut every subscription now; the object itself goes when the event loop next runs.
        disconnect(oAC, nullptr, this, nullptr);
        disconnect(oComm, nullptr, oAC, nullptr);
        disconnect(Timer1, nullptr, oAC, nullptr);
        oAC->deleteLater();
        oAC = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up options

bool frmMain::preselect(qint32 port, qint32 baudrate)
{
    bool listed = true;
    if (port > 0) {
        const int index =
            ui->ComboPort->findText(QStringLiteral("COM%1").arg(port), Qt::MatchExactly);
        ui->ComboPort->setCurrentIndex(index);
        listed = index >= 0;
    }
    if (baudrate > 0) {
        const int index = ui->Combt->findText(QString::number(baudrate), Qt::MatchExactly);
        if (index >= 0)
            ui->Combt->setCurrentIndex(index);
        listed = listed && index >= 0;
    }
    return listed;
}
