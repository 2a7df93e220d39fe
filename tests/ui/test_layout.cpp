// The fixed layout of the main window, built from the form alone (no window code): every
// control's kind, parent, place, size, text, tool tip, font and visibility, the lists, and the
// keyboard's reach.

#include "ui_frmMain.h"

#include "ui/IndicatorShape.h"
#include "ui/UiFonts.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>

// Readable failure messages for texts and sets of names.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Places and sizes are measured in twips; at 96 dpi a pixel is 15 twips.
constexpr int px(int twips)
{
    // Rounds to the nearest pixel rather than down: a remainder of 8 twips or more goes up, so 8
    // twips give 1 px and 7 give 0, while exact multiples such as 735 give 49 unchanged.
    return (twips + 7) / 15;
}

// Point sizes in the table are compared with EXPECT_DOUBLE_EQ against pointSizeF(), so a
// fractional size like this one must come through the form and SetUp's font step exactly.
constexpr double kWin = 14.25; // the window's font size, used by every control without its own
constexpr double kCap = 10.5;  // frame captions and most lists

// One row per widget placed on the window or directly in a frame; the first test requires every
// row to exist and every placed widget to have a row.
struct Control
{
    const char *name;
    // Compared with metaObject()->className(), so it must be the exact class, not a base such as
    // QWidget.
    const char *kind;             // class name
    // A row whose parent is "frmMain" has no parent row, since the window itself is not in the
    // table; outOfSight relies on that.
    const char *parent;           // objectName of the parent widget
    // Each value goes through px() and is checked against geometry(), which Qt measures from the
    // parent's corner, so frame children use frame-relative twips.
    int left, top, width, height; // twips, relative to the parent
    // Lists are expected to show no current item, so every QComboBox row has an empty text here.
    const char *text;             // caption, title, text box text or the list's current text
    const char *toolTip;
    // Checked against isHidden(), which reports only the widget's own flag, so a control inside a
    // hidden frame keeps false here.
    bool hidden; // hidden itself (the controls of a hidden frame are hidden with it)
    double pointSize;
    // Empty for controls the form gives no accessible name; a text box or list carries its frame's
    // caption here.
    const char *accessibleName;
};

// Shared by the Combt and protocol rows, which carry the same tip text.
const char *const kTipBaud43000 = "不支持43000";

// clang-format off
const Control kControls[] = {
    {"Label5", "QLabel", "frmMain", 225, 120, 10200, 615, "TMX27K Debugging Software V1.0", "", false, 27.75, ""},

    {"Frame1", "QGroupBox", "frmMain", 240, 840, 3810, 1095, "Communication port", "", false, 9, ""},
    {"ComboPort", "QComboBox", "Frame1", 120, 240, 975, 300, "", "", false, 9, "Communication port"},
    {"Combt", "QComboBox", "Frame1", 1200, 240, 1215, 330, "", kTipBaud43000, false, kCap, "Baud rate"},
    {"StopBit", "QComboBox", "Frame1", 2520, 240, 1215, 330, "", "PC端停止位不支持1.5位", false, kCap, "Stop bits"},
    {"Parity", "QComboBox", "Frame1", 2520, 600, 1215, 330, "", "校验", false, kCap, "Parity"},
    {"cmdClosePort", "QPushButton", "Frame1", 240, 600, 795, 345, "Closed", "", false, 9, ""},
    {"cmdOpenPort", "QPushButton", "Frame1", 1440, 585, 585, 345, "Open", "", false, 9, ""},
    {"Command1", "QPushButton", "Frame1", 4200, 225, 1335, 735, "自动查找", "请先关闭串口", true, kWin, ""},

    {"Frame15", "QGroupBox", "frmMain", 4320, 1080, 975, 810, "ADDR", "", false, kCap, ""},
    {"Slaveaddr", "QLineEdit", "Frame15", 105, 315, 735, 375, "0",
     "The station address of the device that needs to be configured, please use 0 for broadcasting", false, kWin, "ADDR"},
    {"Command38", "QPushButton", "frmMain", 5400, 1320, 1335, 615, "Restart module", "", false, kWin, ""},
    {"Command61", "QPushButton", "frmMain", 6960, 1440, 1335, 495, "Reset comm parameters",
     "Sending instructions within 2 seconds of module power on can perform baud rate, verification, stop bit, and station address reset to 9600, 8 N 1", false, 9, ""},

    {"Frame3", "QGroupBox", "frmMain", 240, 2160, 3135, 930, "Real-time temperature(℃)", "", false, kCap, ""},
    {"CH1", "QLineEdit", "Frame3", 105, 315, 1695, 375, "", "", false, kWin, "Real-time temperature(℃)"},
    {"Command8", "QPushButton", "Frame3", 2025, 315, 855, 375, "Read", "", false, kWin, ""},

    {"Frame5", "QGroupBox", "frmMain", 240, 3240, 3135, 855, "Device address SET", "", false, kCap, ""},
    {"Command21", "QPushButton", "Frame5", 120, 360, 855, 375, "SET", "", false, kWin, ""},
    {"fhGPRSaddr", "QLineEdit", "Frame5", 1080, 360, 855, 375, "", "", false, kWin, "Device address SET"},
    {"Command20", "QPushButton", "Frame5", 2160, 360, 855, 375, "Read", "", false, kWin, ""},

    {"Frame8", "QGroupBox", "frmMain", 240, 4320, 3135, 855, "Update time(S）", "", false, kCap, ""},
    {"Command16", "QPushButton", "Frame8", 120, 360, 855, 375, "SET", "", false, kWin, ""},
    {"zhsj", "QLineEdit", "Frame8", 1080, 360, 975, 375, "", "", false, kWin, "Update time(S）"},
    {"Command12", "QPushButton", "Frame8", 2160, 360, 855, 375, "Read", "", false, kWin, ""},

    {"Frame11", "QGroupBox", "frmMain", 240, 5400, 3135, 885, "ID", "", false, kCap, ""},
    {"random_ID", "QLineEdit", "Frame11", 105, 315, 1695, 375, "", "Random ID, will repeat", false, kWin, "ID"},
    {"Command29", "QPushButton", "Frame11", 2025, 315, 855, 375, "Read", "", false, kWin, ""},

    {"Frame7", "QGroupBox", "frmMain", 3600, 2175, 3135, 855, "Baud rate", "", false, kCap, ""},
    {"Command6", "QPushButton", "Frame7", 120, 360, 735, 375, "SET", "", false, kWin, ""},
    {"bt", "QComboBox", "Frame7", 960, 360, 1215, 330, "", "PC Does not support 43000", false, kCap, "Baud rate"},
    {"Command7", "QPushButton", "Frame7", 2280, 360, 735, 375, "Read", "", false, kWin, ""},

    {"Frame24", "QGroupBox", "frmMain", 3600, 3240, 3135, 855, "stop bits", "", false, kCap, ""},
    {"Command64", "QPushButton", "Frame24", 120, 360, 735, 375, "SET", "", false, kWin, ""},
    {"usart_stop", "QComboBox", "Frame24", 960, 360, 1215, 330, "",
     "The PC version does not support 1.5, but can be tested using the 2.0 stop bit. After modification, a restart is required", false, kCap, "stop bits"},
    {"Command65", "QPushButton", "Frame24", 2280, 360, 735, 375, "Read", "", false, kWin, ""},

    {"Frame23", "QGroupBox", "frmMain", 3600, 4320, 3135, 885, "verify", "", false, kCap, ""},
    {"Command60", "QPushButton", "Frame23", 120, 360, 735, 375, "SET", "", false, kWin, ""},
    {"usart_PS", "QComboBox", "Frame23", 960, 360, 1215, 330, "", "After modification, a restart is required", false, kCap, "verify"},
    {"Command55", "QPushButton", "Frame23", 2280, 360, 735, 375, "Read", "", false, kWin, ""},

    {"Frame10", "QGroupBox", "frmMain", 3600, 5400, 3135, 885, "sensor type", "", true, kCap, ""},
    {"Command17", "QPushButton", "Frame10", 120, 360, 735, 375, "SET", "", false, kWin, ""},
    {"sensor_TYPE", "QComboBox", "Frame10", 960, 360, 1215, 330, "", "", false, kCap, "sensor type"},
    {"Command9", "QPushButton", "Frame10", 2280, 360, 735, 375, "Read", "", false, kWin, ""},

    {"Frame2", "QGroupBox", "frmMain", 6960, 2160, 3135, 810, "Offset Value Setting", "(-12.8-12.7)", false, kCap, ""},
    {"Command24", "QPushButton", "Frame2", 2340, 0, 780, 330, "Reset", "", false, 9, ""},
    {"Command3", "QPushButton", "Frame2", 120, 360, 855, 375, "SET", "", false, kWin, ""},
    {"just1", "QLineEdit", "Frame2", 1080, 360, 855, 375, "", "The setting range is (-12.8~12.7)", false, kWin, "Offset Value Setting"},
    {"Command2", "QPushButton", "Frame2", 2160, 360, 855, 375, "Read", "", false, kWin, ""},

    {"Frame13", "QGroupBox", "frmMain", 6960, 3240, 3135, 855, "AUTO Send time（S）", "", false, kCap, ""},
    {"Command27", "QPushButton", "Frame13", 120, 360, 855, 375, "SET", "", false, kWin, ""},
    {"SNEDTIME", "QLineEdit", "Frame13", 1080, 360, 975, 375, "", "Turn off automatic sending function when 0", false, kWin, "AUTO Send time（S）"},
    {"Command26", "QPushButton", "Frame13", 2160, 360, 855, 375, "Read", "", false, kWin, ""},

    {"Frame6", "QGroupBox", "frmMain", 6960, 4320, 3135, 855, "LED blinking mode setting", "", false, kCap, ""},
    {"Command10", "QPushButton", "Frame6", 120, 360, 855, 375, "SET", "", false, kWin, ""},
    {"LEDMS", "QComboBox", "Frame6", 1080, 360, 975, 300, "",
     "Mode 1 flashes upon receiving data, while Mode 2 flashes upon receiving correct data", false, 9, "LED blinking mode setting"},
    {"Command11", "QPushButton", "Frame6", 2160, 360, 855, 375, "Read", "", false, kWin, ""},

    {"Frame12", "QGroupBox", "frmMain", 11160, 3960, 3135, 855, "自动发送协议", "", true, kCap, ""},
    {"Command25", "QPushButton", "Frame12", 120, 360, 735, 375, "设置", "", false, kWin, ""},
    {"protocol", "QComboBox", "Frame12", 960, 360, 1215, 330, "", kTipBaud43000, false, kCap, "自动发送协议"},
    {"Command28", "QPushButton", "Frame12", 2280, 360, 735, 375, "读取", "", false, kWin, ""},

    {"Frame4", "QGroupBox", "frmMain", 11160, 5040, 3135, 855, "自动发送功能", "", true, kCap, ""},
    {"Command32", "QPushButton", "Frame4", 120, 360, 855, 375, "打开", "", false, kWin, ""},
    {"Command31", "QPushButton", "Frame4", 1080, 360, 855, 375, "关闭", "", false, kWin, ""},
    {"Command30", "QPushButton", "Frame4", 2040, 360, 855, 375, "读取", "", false, kWin, ""},

    {"Frame9", "QGroupBox", "frmMain", 11160, 6000, 3135, 855, "LED灯设置", "", true, kCap, ""},
    {"Command13", "QPushButton", "Frame9", 120, 360, 855, 375, "打开", "", false, kWin, ""},
    {"Command14", "QPushButton", "Frame9", 1080, 360, 855, 375, "关闭", "", false, kWin, ""},
    {"Command15", "QPushButton", "Frame9", 2040, 360, 855, 375, "读取", "", false, kWin, ""},

    {"autosenden", "IndicatorShape", "frmMain", 13920, 5520, 375, 375, "", "", true, kWin, ""},
    {"LEDEN", "IndicatorShape", "frmMain", 13920, 6360, 375, 375, "", "", true, kWin, ""},

    // A plain-text box keeps the first line's CR LF as one paragraph break.
    {"txtMonitor", "QPlainTextEdit", "frmMain", 240, 6435, 10290, 1605, "This software does not support 43000 baud rate\n", "", false, 9, "Monitor"},
    {"Command23", "QPushButton", "frmMain", 9360, 6360, 825, 330, "CLR", "", false, kWin, ""},
    {"Command4", "QPushButton", "frmMain", 9720, 1065, 855, 495, "停止", "", true, kWin, ""},
    {"Command5", "QPushButton", "frmMain", 9960, 1560, 615, 375, "Command5", "", true, kWin, ""},
};
// clang-format on

const Control *findRow(const QString &name)
{
    // Linear search by objectName that returns the first matching row, or nullptr for a name the
    // table does not list, including "frmMain" and a list's inner edit field.
    for (const Control &row : kControls)
        if (name == QString::fromUtf8(row.name))
            return &row;
    return nullptr;
}

// A control the user never sees: hidden itself or inside a hidden frame.
bool outOfSight(const Control &row)
{
    // Only one level is checked, which is enough because every frame in the table sits directly on
    // the window. Command25 is not hidden itself, but its parent Frame12 is, so it counts as out
    // of sight.
    const Control *parent = findRow(QString::fromUtf8(row.parent));
    return row.hidden || (parent != nullptr && parent->hidden);
}

// Picks the property a user reads for each kind of control; any other kind, such as
// IndicatorShape, gives an empty string, which is what the indicator rows expect.
QString textOf(const QWidget *w)
{
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto *box = qobject_cast<const QGroupBox *>(w))
        return box->title();
    if (auto *button = qobject_cast<const QPushButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->currentText();
    if (auto *monitor = qobject_cast<const QPlainTextEdit *>(w))
        return monitor->toPlainText();
    return {};
}

// Exposes the window's own Tab handling, which is what a Tab key press runs.
class Host : public QWidget
{
public:
    using QWidget::focusNextPrevChild;
};

// Builds the form on a bare Host widget, so these tests see only what the form defines and nothing
// the window class adds.
class FrmMainLayout : public ::testing::Test
{
protected:
    // The font step takes the built form, so it can only run after setupUi has created the
    // widgets.
    void SetUp() override
    {
        ui.setupUi(&form);
        applyFractionalFonts(&form);
    }

    // Searches the whole widget tree by objectName; gives nullptr when the name is missing or the
    // widget is not a T.
    template <typename T = QWidget> T *control(const char *name) const
    {
        return form.findChild<T *>(QString::fromUtf8(name));
    }

    // Declared before ui, whose pointers all point at widgets owned by this form.
    Host form;
    Ui::frmMain ui;
};

// Each row is checked on its own under SCOPED_TRACE, so one failure names its control and the rest
// are still checked.
TEST_F(FrmMainLayout, EveryControlHasItsKindPlaceTextAndVisibility)
{
    for (const Control &row : kControls) {
        SCOPED_TRACE(row.name);
        QWidget *w = control(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromUtf8(row.parent));
        EXPECT_EQ(w->geometry(), QRect(px(row.left), px(row.top), px(row.width), px(row.height)));
        EXPECT_EQ(textOf(w), QString::fromUtf8(row.text));
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(row.toolTip));
        EXPECT_EQ(w->isHidden(), row.hidden);
        // Every control starts enabled in the form; disabling, as of Command1 during a search, is
        // the window's business.
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(w->font().family(), QStringLiteral("宋体"));
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), row.pointSize);
        EXPECT_EQ(w->accessibleName(), QString::fromUtf8(row.accessibleName));
    }

    // Nothing stands on the window or in a frame that the table does not list.
    QList<QWidget *> placed = form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    // Only direct children are collected, so a list's inner edit field and other parts inside a
    // control are not counted as placed widgets.
    for (QGroupBox *frame : form.findChildren<QGroupBox *>())
        placed += frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : placed)
        EXPECT_NE(findRow(w->objectName()), nullptr) << qPrintable(w->objectName());
    // With every placed widget found in the table, equal counts also mean no widget is counted
    // twice and no row lacks its widget.
    EXPECT_EQ(placed.size(), static_cast<qsizetype>(std::size(kControls)));
}

TEST_F(FrmMainLayout, OnlyThePortPanelListsHaveEntriesAndNoListHasASelection)
{
    // One expectation per list: whether the user can type into it and which entries the form
    // itself provides.
    struct List
    {
        const char *name;
        bool editable;
        QStringList entries;
    };
    // The parameter lists and the port list are filled by the window, not by the form.
    const List lists[] = {
        {"ComboPort", false, {}},
        {"Combt",
         false,
         {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
          "115200"}},
        {"StopBit", false, {"1", "2"}},
        {"Parity", false, {"None", "Odd", "Even", "MASK", "SPACE"}},
        {"bt", false, {}},
        {"usart_stop", false, {}},
        {"usart_PS", false, {}},
        {"sensor_TYPE", false, {}},
        {"LEDMS", true, {}},
        {"protocol", true, {}},
    };
    for (const List &list : lists) {
        SCOPED_TRACE(list.name);
        auto *combo = control<QComboBox>(list.name);
        ASSERT_NE(combo, nullptr);
        // LEDMS and protocol are editable, so each has an inner QLineEdit; later tests skip or
        // climb past that field.
        EXPECT_EQ(combo->isEditable(), list.editable);
        QStringList entries;
        for (int i = 0; i < combo->count(); ++i)
            entries << combo->itemText(i);
        EXPECT_EQ(entries, list.entries);
        // Even Combt, StopBit and Parity, which have entries, show no current item until the
        // window picks one.
        EXPECT_EQ(combo->currentIndex(), -1);
    }
    // Counted over the whole tree, so a list the table above leaves out fails here.
    EXPECT_EQ(form.findChildren<QComboBox *>().size(), static_cast<qsizetype>(std::size(lists)));
}

TEST_F(FrmMainLayout, TitleTextBoxesAndMonitorAreDrawnAsDesigned)
{
    // Both colour groups are checked, so the title stays blue when the window loses focus as well
    // as while it is active.
    EXPECT_EQ(ui.Label5->palette().color(QPalette::Active, QPalette::WindowText),
              QColor(0, 0, 255));
    EXPECT_EQ(ui.Label5->palette().color(QPalette::Inactive, QPalette::WindowText),
              QColor(0, 0, 255));
    EXPECT_TRUE(ui.Label5->font().bold());
    EXPECT_TRUE(ui.Label5->alignment().testFlag(Qt::AlignHCenter));

    // Every text box of this window is centred (the lists' own edit fields are not text boxes).
    for (QLineEdit *edit : form.findChildren<QLineEdit *>()) {
        // An editable list's inner edit field has the list as its parent and follows the list, not
        // the text box rules.
        if (qobject_cast<QComboBox *>(edit->parentWidget()) != nullptr)
            continue;
        SCOPED_TRACE(qPrintable(edit->objectName()));
        EXPECT_TRUE(edit->alignment().testFlag(Qt::AlignHCenter));
        EXPECT_FALSE(edit->isReadOnly());
    }

    QPlainTextEdit *monitor = ui.txtMonitor;
    EXPECT_FALSE(monitor->isReadOnly());
    EXPECT_EQ(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(monitor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(monitor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // Tab leaves the monitor instead of typing a tab into it.
    EXPECT_TRUE(monitor->tabChangesFocus());
    // The clear button lies over the monitor's corner, so it must be stacked above it.
    const QObjectList &stack = form.children();
    // children() is the stacking order, with later widgets painted on top. Command23 spans x
    // 9360..10185 and y 6360..6690 twips, and the monitor spans x 240..10530 and y 6435..8040, so
    // they overlap at the monitor's top right.
    EXPECT_GT(stack.indexOf(ui.Command23), stack.indexOf(ui.txtMonitor));
}

TEST_F(FrmMainLayout, WindowHasAFixedClientArea)
{
    const QSize client(px(10665), px(8190));
    // Pins the arithmetic: 10665 and 8190 twips are exactly 711 × 15 and 546 × 15.
    EXPECT_EQ(client, QSize(711, 546));
    EXPECT_EQ(form.objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(form.size(), client);
    // With minimum, maximum and current size all equal, the user cannot resize the window.
    EXPECT_EQ(form.minimumSize(), client);
    EXPECT_EQ(form.maximumSize(), client);
}

TEST_F(FrmMainLayout, TabReachesEveryVisibleControlAndNoHiddenOne)
{
    // Focus moves only among visible widgets, so the form must be shown before the Tab walk.
    form.show();

    QSet<QString> expected;
    for (const Control &row : kControls) {
        const QByteArray kind(row.kind);
        // Labels, frames and indicators take no keyboard focus, so only these four kinds are
        // expected in the Tab order.
        const bool input = kind == "QPushButton" || kind == "QLineEdit" || kind == "QComboBox" ||
                           kind == "QPlainTextEdit";
        if (input && !outOfSight(row))
            expected.insert(QString::fromUtf8(row.name));
    }

    // Walk the Tab order round once; a list's edit field counts as its list.
    QSet<QString> reached;
    QWidget *first = nullptr;
    // The cap of 200 steps, more than twice the table's rows, ends the walk if focus never returns
    // to where it started.
    for (int step = 0; step < 200; ++step) {
        ASSERT_TRUE(form.focusNextPrevChild(true));
        QWidget *focused = form.focusWidget();
        ASSERT_NE(focused, nullptr);
        // Focus coming back to the first widget means one full round of the Tab order is done.
        if (focused == first)
            break;
        if (first == nullptr)
            first = focused;
        QWidget *w = focused;
        // Climbs from the focused widget to the nearest listed ancestor, so an editable list's
        // inner field counts as the list.
        while (w != nullptr && findRow(w->objectName()) == nullptr)
            w = w->parentWidget();
        // Fails when focus lands on a widget that neither the table nor any listed ancestor
        // accounts for.
        ASSERT_NE(w, nullptr) << qPrintable(focused->objectName());
        reached.insert(w->objectName());
    }
    EXPECT_EQ(reached, expected);
}

TEST_F(FrmMainLayout, IndicatorShapesPaintAnOvalInTheirFillColour)
{
    auto *autoSend = control<IndicatorShape>("autosenden");
    auto *led = control<IndicatorShape>("LEDEN");
    ASSERT_NE(autoSend, nullptr);
    ASSERT_NE(led, nullptr);
    // The auto-send light has a fixed dark grey, while the LED light takes its colours from the
    // palette.
    EXPECT_EQ(autoSend->fillColor(), QColor(64, 64, 64));
    EXPECT_EQ(led->fillColor(), led->palette().color(QPalette::ButtonText));
    EXPECT_EQ(led->borderColor(), led->palette().color(QPalette::Window));

    // Red is what a reply paints for "on"; the corners lie outside the oval.
    led->setFillColor(QColor(255, 0, 0));
    // An odd colour that the oval itself would not paint, so pixels still showing it were left
    // untouched.
    const QColor behind(1, 2, 3);
    QImage image(led->size(), QImage::Format_ARGB32);
    image.fill(behind);
    // Only DrawChildren is passed, not DrawWindowBackground, so parts outside the oval keep the
    // prefilled colour.
    led->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(led->width() / 2, led->height() / 2), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(0, 0), behind);
    // Opposite corners of the bounding square fall outside an oval inscribed in it, so both must
    // still show the background.
    EXPECT_EQ(image.pixelColor(led->width() - 1, led->height() - 1), behind);

    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(led);
    ASSERT_NE(accessible, nullptr);
    // The shape reports itself to assistive tools as an indicator, not as a plain widget.
    EXPECT_EQ(accessible->role(), QAccessible::Indicator);
}

} // namespace
