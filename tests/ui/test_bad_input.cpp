// Text that is no acceptable number, typed into any value field or the station address, is
// refused before anything changes: one message naming the field, nothing on the line, PendingCmd
// and every field as they were.

#include "WindowFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <iterator>

namespace {

// Refused by every conversion.
const QString kBadEverywhere[] = {
    QString(),
    QStringLiteral("   "),
    QStringLiteral("\t"),
    QStringLiteral("abc"),
    QStringLiteral("12abc"),
    QStringLiteral("1e10"),
    QStringLiteral("1E2"),
    QStringLiteral("0x10"),
    QStringLiteral("NaN"),
    QStringLiteral("inf"),
    QStringLiteral("-inf"),
    QStringLiteral("1,5"),
    QStringLiteral("1 2"),
    QStringLiteral("--1"),
    QStringLiteral("+"),
    QStringLiteral("."),
    QStringLiteral("1.2.3"),
    QString(5000, QLatin1Char('9')),
    QStringLiteral("1") + QString(4000, QLatin1Char(' ')) + QStringLiteral("2"),
    QString::fromUtf8("\u0661\u0662"),                 // Arabic-Indic one two
    QString::fromUtf8("\u06F3"),                       // extended Arabic-Indic three
    QString::fromUtf8("\uFF11\uFF12"),                 // fullwidth one two
    QString::fromUtf8("\u0967"),                       // Devanagari one
    QString::fromUtf8("\u00B2"),                       // superscript two
    QString::fromUtf8("\u2212") + QStringLiteral("1"), // minus sign, not hyphen-minus
};

struct FieldCase
{
    const char *field;
    const char *button;  // a write button that encodes the field (Slaveaddr: any button)
    const char *caption; // frame title the message starts with
    const char *range;
    // Just past the conversion's range, at both ends; rounding included.
    QStringList pastRange;
    const char *accepted; // a value the same button sends, to show the refusals are real
};

void PrintTo(const FieldCase &c, std::ostream *os)
{
    *os << c.field;
}

class BadInput : public WindowFixture, public ::testing::WithParamInterface<FieldCase>
{
};

const char *const kValueFields[] = {"Slaveaddr", "zhsj", "SNEDTIME", "just1", "fhGPRSaddr"};

} // namespace

TEST_P(BadInput, IsRefusedWithTheFieldNameAndNothingChanges)
{
    const FieldCase &c = GetParam();
    openPort();
    auto *button = window->findChild<QPushButton *>(c.button);
    ASSERT_TRUE(button);

    QStringList bad(std::begin(kBadEverywhere), std::end(kBadEverywhere));
    bad << c.pastRange;
    for (const QString &value : bad) {
        SCOPED_TRACE(value.left(40).toStdString());
        for (const char *f : kValueFields)
            window->findChild<QLineEdit *>(f)->setText(QStringLiteral("7"));
        window->findChild<QLineEdit *>(c.field)->setText(value);
        ui().CH1->setText(QStringLiteral("kept"));
        window->PendingCmd = 31;
        messages.shown.clear();
        const QString monitor = window->monitorText();

        button->click();

        ASSERT_EQ(messages.shown.size(), 1);
        const QString &text = messages.shown[0].text;
        EXPECT_TRUE(text.startsWith(QLatin1String(c.caption))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral(": must be a number ") + QLatin1String(c.range)))
            << text.toStdString();
        EXPECT_EQ(messages.shown[0].icon, MessageBoxes::Icon::Warning);
        EXPECT_TRUE(lib.written.isEmpty());
        EXPECT_EQ(window->PendingCmd, 31);
        EXPECT_EQ(window->monitorText(), monitor);
        EXPECT_EQ(ui().CH1->text(), QStringLiteral("kept"));
        EXPECT_EQ(window->findChild<QLineEdit *>(c.field)->text(), value);
        for (const char *f : kValueFields) {
            if (QLatin1String(f) != QLatin1String(c.field)) {
                EXPECT_EQ(window->findChild<QLineEdit *>(f)->text(), QStringLiteral("7")) << f;
            }
        }
    }

    // The same button with an acceptable value does reach the line, so the refusals above are
    // the window's and not a dead port's. A no-break space counts as a blank, like any other.
    for (const QString &good :
         {QString::fromLatin1(c.accepted), QString::fromLatin1(c.accepted) + QChar(0x00A0)}) {
        window->findChild<QLineEdit *>(c.field)->setText(good);
        messages.shown.clear();
        lib.written.clear();
        button->click();
        EXPECT_TRUE(messages.shown.isEmpty()) << good.toStdString();
        EXPECT_EQ(lib.written.size(), 1) << good.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryValueField, BadInput,
                         ::testing::Values(FieldCase{"Slaveaddr",
                                                     "Command8",
                                                     "ADDR",
                                                     "from 0 to 247",
                                                     {"248", "247.5", "255.5", "256", "512",
                                                      "-1", "-0.6", "2147483648"},
                                                     "247.4"},
                                           FieldCase{"zhsj",
                                                     "Command16",
                                                     "Update time",
                                                     "from -32768 to 32767",
                                                     {"32768", "-32769", "32767.5", "-32768.51"},
                                                     "32767.49"},
                                           FieldCase{"SNEDTIME",
                                                     "Command27",
                                                     "AUTO Send time",
                                                     "from -32768 to 32767",
                                                     {"32768", "-32769", "32767.5", "65535"},
                                                     "-32768"},
                                           FieldCase{"just1",
                                                     "Command3",
                                                     "Offset Value Setting",
                                                     "from -3276.8 to 3276.7",
                                                     {"3276.8", "3276.75", "-3276.9", "-3276.86"},
                                                     "-3276.85"},
                                           FieldCase{"fhGPRSaddr",
                                                     "Command21",
                                                     "Device address SET",
                                                     "from 1 to 247",
                                                     {"0", "0.5", "248", "256", "300", "65536",
                                                      "-1", "2147483648"},
                                                     "247"}));
