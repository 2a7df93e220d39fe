// The parser against QCommandLineParser, set up the way tmx27k-cli and tmx27k-sim set it up:
// every argument list must give the same result, positional arguments, option names, values and
// error text.

#include "cliutil/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Options that take a value, registered on both parsers. On the Qt side, the value name given
// below is what makes an option expect a value.
const char *const kValued[] = {"port", "baud", "address", "interval"};
const char *const kFlags[] = {"verbose", "json", "raw"};

// The two parsers under test, set up the same way. A fresh Pair is made for every argument list,
// so no registration or result carries over.
struct Pair
{
    QCommandLineParser qt;
    cliutil::CommandLine ours;
};

// Qt reads a single-dash word as one long option, so "-port" equals "--port" and "-hV" is the
// unknown option "hV". Qt stops at the first positional argument exactly when ours is told to.
void setUp(Pair &p, bool positionalEndsOptions)
{
    p.qt.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    p.qt.setOptionsAfterPositionalArgumentsMode(positionalEndsOptions
                                                    ? QCommandLineParser::ParseAsPositionalArguments
                                                    : QCommandLineParser::ParseAsOptions);
    p.ours.setPositionalEndsOptions(positionalEndsOptions);
    // h and V are short names of help and version on both sides, so isSet("h") and isSet("help")
    // must agree.
    p.qt.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    p.qt.addOption(QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")}));
    p.ours.addOption({"h", "help"});
    p.ours.addOption({"V", "version"});
    for (const char *name : kValued) {
        // The third argument is Qt's value name; giving one makes the option take a value.
        p.qt.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("V")));
        p.ours.addValueOption(name);
    }
    for (const char *name : kFlags) {
        p.qt.addOption(QCommandLineOption(QLatin1String(name)));
        p.ours.addFlag(name);
    }
}

std::vector<std::string> toStd(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

// Both parse; every observable result must agree. `shield`: the trick the tool used with Qt to
// keep negative numbers from being taken for options (a mark in front, removed afterwards).
void expectSame(Pair &p, const std::vector<std::string> &arguments, bool shield)
{
    QStringList qtArguments;
    static const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    for (const std::string &a : arguments) {
        QString s = QString::fromStdString(a);
        // qtArguments is still empty for the first argument, the program name, so that argument is
        // never marked. Later ones like "-1.5" or "-.5" get a leading U+0001, so Qt takes them as
        // values or positionals. "--5" and "-a1" do not match the pattern and stay options.
        if (shield && !qtArguments.isEmpty() && negative.match(s).hasMatch())
            s.prepend(QChar(1));
        qtArguments << s;
    }
    // Strips the mark from whatever Qt returns, so its positionals and values compare with ours,
    // which got the raw text.
    auto unshield = [](QString s) { return s.startsWith(QChar(1)) ? s.mid(1) : s; };
    // Ours gets the rule equivalent to the mark only in runs where Qt got the mark.
    p.ours.setNegativeNumbersArePositional(shield);
    std::string label;
    for (const std::string &a : arguments)
        label += a + ' ';
    SCOPED_TRACE(label);

    // The success flags and error texts must match too, so a failing list must fail the same way.
    // That includes which error is kept when there are several.
    const bool qtOk = p.qt.parse(qtArguments);
    EXPECT_EQ(p.ours.parse(arguments), qtOk);
    EXPECT_EQ(p.ours.errorText(), p.qt.errorText().toStdString());
    QStringList positional = p.qt.positionalArguments();
    for (QString &s : positional)
        s = unshield(s);
    EXPECT_EQ(p.ours.positionalArguments(), toStd(positional));
    EXPECT_EQ(p.ours.optionNames(), toStd(p.qt.optionNames()));
    EXPECT_EQ(p.ours.unknownOptionNames(), toStd(p.qt.unknownOptionNames()));
    // Every registered name, short and long, is queried after each parse, including names not
    // given. Both parsers must report those as unset with no values.
    for (const char *name : {"h", "help", "V", "version", "port", "baud", "address", "interval",
                             "verbose", "json", "raw"}) {
        const QString n = QLatin1String(name);
        EXPECT_EQ(p.ours.isSet(name), p.qt.isSet(n)) << name;
        QStringList values = p.qt.values(n);
        for (QString &s : values)
            s = unshield(s);
        EXPECT_EQ(p.ours.values(name), toStd(values)) << name;
        // value() of an option given several times must pick the same one of its values as Qt
        // does.
        EXPECT_EQ(p.ours.value(name), unshield(p.qt.value(n)).toStdString()) << name;
    }
}

using Args = std::vector<std::string>;

// Each list starts with the program name, which both parsers skip.
const Args kCases[] = {
    {"tool"},
    {"tool", "read", "temperature"},
    {"tool", "read", "--port", "COM1", "temperature", "--json"},
    {"tool", "--port=COM1", "-port", "COM2", "-port=/dev/ttyUSB0", "read"}, // repeated, all forms
    {"tool", "--port=", "read"},                                            // empty value
    {"tool", "--port=a=b"},                                                 // '=' in the value
    {"tool", "--port", "--json"}, // a value like an option
    {"tool", "read", "--port"},   // missing value
    {"tool", "-port"},
    {"tool", "--json=1", "read"}, // flag with a value
    {"tool", "-json=yes"},
    {"tool", "--bogus", "read"},
    {"tool", "--bogus", "-x", "--other=1", "read"}, // several unknown
    {"tool", "--bogus", "--port"},                  // unknown and missing value
    {"tool", "--json=1", "--raw=2"},                // the last error wins
    {"tool", "-h"},
    {"tool", "-hV"}, // no bundling: a long option "hV"
    {"tool", "--help", "-V", "--version", "-help"},
    {"tool", "-", "read"}, // a lone dash is positional (standard input)
    {"tool", "read", "--", "--json", "-x", "--"},
    {"tool", "--", "--", "x"},
    {"tool", "--="},
    {"tool", "-="},
    {"tool", "write", "offset", "-1.5", "--address", "-3"},
    {"tool", "write", "offset", "-.5", "--json", "-7"},
    {"tool", "--interval", "-0.5", "monitor"},
    {"tool", "write", "x", "--5", "-a1"}, // not negative numbers
    {"tool", "read", "", "--verbose", "-"},
    {"tool", "温度", "--port=串口"},
};

} // namespace

// Every list runs under all four combinations of stopping at positionals and shielding negatives:
// 29 lists, 116 comparisons.
TEST(CommandLine, SameAsQtParser)
{
    for (const bool positionalEndsOptions : {false, true}) {
        for (const bool shield : {false, true}) {
            for (const Args &args : kCases) {
                Pair p;
                setUp(p, positionalEndsOptions);
                expectSame(p, args, shield);
            }
        }
    }
}

// One parser reused: a failed parse must leave no error text, option or positional behind for the
// next parse.
TEST(CommandLine, ParsesAgainAfterAFailure)
{
    cliutil::CommandLine parser;
    parser.addValueOption("port");
    EXPECT_FALSE(parser.parse(Args{"tool", "--nope", "--port", "A", "x"}));
    EXPECT_TRUE(parser.parse(Args{"tool", "y"}));
    EXPECT_EQ(parser.errorText(), "");
    EXPECT_FALSE(parser.isSet("port"));
    EXPECT_EQ(parser.positionalArguments(), Args{"y"});
    EXPECT_TRUE(parser.values("port").empty());
    // A name that was never registered reads as having no values; it does not fail.
    EXPECT_TRUE(parser.values("never-added").empty());
}

TEST(CommandLine, FromMainsArguments)
{
    // argv[0] is the program name, so only the three entries after it are parsed.
    const char *argv[] = {"tool", "--port", "COM3", "read"};
    cliutil::CommandLine parser;
    parser.addValueOption("port");
    ASSERT_TRUE(parser.parse(4, argv));
    EXPECT_EQ(parser.value("port"), "COM3");
    EXPECT_EQ(parser.positionalArguments(), Args{"read"});
}
