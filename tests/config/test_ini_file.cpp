// The INI reader and writer against QSettings itself: what QSettings writes we read the same, what
// we write QSettings reads the same, and an edit leaves the rest of a file as it was.

#include "config/IniFile.h"
#include "config/UserSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using config::IniFile;

namespace {

using namespace std::string_literals;

// Keys of our own stores and keys that need QSettings' escapes.
const std::vector<std::string> kKeys = {
    "Ports/COM1",       "Ports/COM100",    "Config/ComPort", "VirtualPorts/COM9",
    "RestartGuard",     "General/x",       "general",        "a/b/c",
    "Spaced Group/k y", "semi;eq=/q\"%\\", "Ümlaut/ключ",    "dot.dash-under_score",
};

// Values with every character QSettings treats specially.
const std::vector<std::string> kValues = {
    "/dev/ttyUSB0",
    "",
    " leading",
    "trailing ",
    "  both  ",
    "a;b",
    "a=b",
    "a,b",
    "a, b ,c",
    "say \"hi\"",
    "100%",
    "%41",
    "back\\slash\\",
    "Grüße ✓ 温度 😀",
    "tab\there",
    "new\nline",
    "cr\r\nlf",
    "@at",
    "@@two",
    "@Invalid()",
    "@String(x)",
    "nul\0inside"s,
    "\0"s,
    "\0001"s,
    "ctrl\x01"
    "a",
    "\x1f"
    "F",
    "\x7f",
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
};

std::string readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

void writeFile(const QString &path, const std::string &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// What QSettings makes of a key, as our reader reports it: a text, or nothing.
std::optional<std::string> qtValue(QSettings &s, const std::string &key)
{
    const QVariant v = s.value(QString::fromStdString(key));
    if (!v.isValid() || !v.canConvert<QString>())
        return std::nullopt;
    return v.toString().toStdString();
}

class IniAgainstQSettings : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("store.conf")); }
};

} // namespace

TEST_F(IniAgainstQSettings, ReadsWhatQSettingsWrites)
{
    {
        QSettings s(path(), QSettings::IniFormat);
        for (std::size_t i = 0; i < kValues.size(); ++i)
            s.setValue(QString::fromStdString(kKeys[i % kKeys.size()] + std::to_string(i)),
                       QString::fromStdString(kValues[i]));
        for (const std::string &key : kKeys)
            s.setValue(QString::fromStdString(key), QString::fromStdString(key + " value"));
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }
    const IniFile file(readFile(path()));
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        const std::string key = kKeys[i % kKeys.size()] + std::to_string(i);
        EXPECT_EQ(file.value(key), kValues[i]) << key;
    }
    for (const std::string &key : kKeys)
        EXPECT_EQ(file.value(key), key + " value") << key;
    EXPECT_EQ(file.keys().size(), kValues.size() + kKeys.size());
}

TEST_F(IniAgainstQSettings, QSettingsReadsWhatWeWrite)
{
    IniFile file;
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        const std::string key = kKeys[i % kKeys.size()] + std::to_string(i);
        ASSERT_TRUE(file.setValue(key, kValues[i])) << key;
    }
    for (const std::string &key : kKeys)
        ASSERT_TRUE(file.setValue(key, key + " value")) << key;
    writeFile(path(), file.text());

    QSettings s(path(), QSettings::IniFormat);
    ASSERT_EQ(s.status(), QSettings::NoError) << file.text();
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        const std::string key = kKeys[i % kKeys.size()] + std::to_string(i);
        EXPECT_EQ(qtValue(s, key), kValues[i]) << key << "\n" << file.text();
    }
    for (const std::string &key : kKeys)
        EXPECT_EQ(qtValue(s, key), key + " value") << key;
    EXPECT_EQ(s.allKeys().size(), static_cast<qsizetype>(kValues.size() + kKeys.size()));
    // Spelled as QSettings spells them, so its own next save changes no line of ours.
    EXPECT_EQ(IniFile::escapedKey("semi;eq=/q\"%\\"), "semi%3Beq%3D\\q%22%25%5C");
    EXPECT_EQ(IniFile::escapedKey("ключ"), "%U043A%U043B%U044E%U0447");
    EXPECT_EQ(IniFile::escapedValue("a,b"), "\"a,b\"");
    EXPECT_EQ(IniFile::escapedValue(" x"), "\" x\"");
    EXPECT_EQ(IniFile::escapedValue("\0001"s), "@String(\\0\\x31)");
}

// Hand-written files (and files from other QSettings versions): every key QSettings sees, we see
// with the same value, and no other.
TEST_F(IniAgainstQSettings, HandWrittenFilesReadAsQSettingsReadsThem)
{
    const std::vector<std::string> files = {
        "k=plain\n",
        "  k  =  spaced value \t \n",
        "k=\"quoted, with comma\" \n",
        "k=a,b\nl=a,\nm=,\n",
        "k=@Invalid()\nl=@String(x)\nm=@@x\nn=@ByteArray(abc)\no=@Variant(\\0\\0\\0\\x7f)\n",
        "k=\\x41\\x42\\x20\\101\\60 end\\q\n",
        "k=ab;comment\n;whole line\nl=\"in;quotes\"\n",
        "k=\"multi\nline\"\nl=cont\\\nnued\n",
        "%U00FCber=1\na\\b=2\n100%=3\nx%4=4\n",
        "[%General]\nk=1\n[general]\nk=2\n[GENERAL]\nl=3\n",
        "k=1\nk=2\n[G]\nx=1\n[H]\n[G]\nx=2\n",
        "\xEF\xBB\xBFk=bom\r\n[G]\r\nx=crlf\r\n",
        "k=\xff\xfe\xc3\x28 bad utf-8\nl=\xe2\x82\n",
        "k=surrogate \xed\xa0\x80 overlong \xe0\x80\xaf past \xf4\x90\x80\x80 end\n",
        "[Conf\nk=1\n",
        "novalue\n[G] trailing=junk\nk==v\n=empty key\n",
        "k=\"unclosed\nl=2\n",
        "k=  \"  \"  \nl=\"a\" \"b\"\nm= \\t tab \n",
    };
    int n = 0;
    for (const std::string &text : files) {
        SCOPED_TRACE(text);
        // A new file each time: QSettings keeps a parsed file while its size and time match.
        const QString each = dir.filePath(QStringLiteral("hand%1.conf").arg(++n));
        writeFile(each, text);
        QSettings s(each, QSettings::IniFormat);
        const IniFile file(text);
        QStringList ours;
        for (const std::string &key : file.keys())
            ours << QString::fromStdString(key);
        QStringList theirs = s.allKeys();
        ours.sort();
        theirs.sort();
        EXPECT_EQ(ours, theirs);
        for (const QString &key : theirs)
            EXPECT_EQ(file.value(key.toStdString()), qtValue(s, key.toStdString()))
                << key.toStdString();
    }
}

TEST(IniEdit, ChangesOnlyTheLinesOfTheKeysEdited)
{
    const std::string before = "; kept comment\r\n"
                               "[Unknown]\r\n"
                               "other=\"keep, me\" ; and this\r\n"
                               "\r\n"
                               "[Ports]\r\n"
                               "COM1=/dev/old ; note\r\n"
                               "COM2=/dev/two\r\n"
                               "[Later]\r\n"
                               "z=1";
    IniFile file(before);
    ASSERT_TRUE(file.setValue("Ports/COM1", "/dev/new"));
    ASSERT_TRUE(file.setValue("Ports/COM3", "/dev/three"));
    ASSERT_TRUE(file.remove("Ports/COM2"));
    ASSERT_TRUE(file.setValue("Later/y", "2"));
    ASSERT_TRUE(file.setValue("Fresh/k", "v"));
    ASSERT_TRUE(file.setValue("RestartGuard", "5A5A"));
    EXPECT_EQ(file.text(), "[General]\r\n"
                           "RestartGuard=5A5A\r\n"
                           "\r\n"
                           "; kept comment\r\n"
                           "[Unknown]\r\n"
                           "other=\"keep, me\" ; and this\r\n"
                           "\r\n"
                           "[Ports]\r\n"
                           "COM1=/dev/new ; note\r\n"
                           "COM3=/dev/three\r\n"
                           "[Later]\r\n"
                           "z=1\r\n"
                           "y=2\r\n"
                           "\r\n"
                           "[Fresh]\r\n"
                           "k=v\r\n");
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("edited.conf"));
        writeFile(path, file.text());
        QSettings s(path, QSettings::IniFormat);
        EXPECT_EQ(s.status(), QSettings::NoError);
        EXPECT_EQ(qtValue(s, "Unknown/other"), "keep, me");
        EXPECT_EQ(qtValue(s, "Ports/COM1"), "/dev/new");
        EXPECT_EQ(qtValue(s, "Ports/COM2"), std::nullopt);
        EXPECT_EQ(qtValue(s, "Ports/COM3"), "/dev/three");
        EXPECT_EQ(qtValue(s, "RestartGuard"), "5A5A");
        EXPECT_EQ(s.allKeys().size(), 7);
    }
    // Removing a key repeated in the file removes every copy: QSettings would read the one left.
    IniFile repeated("[G]\nk=1\n[G]\nk=2\n");
    ASSERT_TRUE(repeated.remove("G/k"));
    EXPECT_EQ(repeated.text(), "[G]\n[G]\n");
    // A new file gets QSettings' layout.
    IniFile fresh;
    ASSERT_TRUE(fresh.setValue("Ports/COM9", "/tmp/link"));
    ASSERT_TRUE(fresh.setValue("General", "x"));
    EXPECT_EQ(fresh.text(), "[General]\nGeneral=x\n\n[Ports]\nCOM9=/tmp/link\n");
}

TEST(IniEdit, RefusesAnEditThatADamagedFileWouldSwallow)
{
    // An unclosed quote runs to the end of the file: a line added after it would become part of
    // that value, so the edit is refused and the text stays.
    const std::string damaged = "[Ports]\nCOM1=\"/dev/ttyUSB0\n";
    IniFile file(damaged);
    EXPECT_FALSE(file.setValue("Other/COM2", "/dev/x"));
    EXPECT_EQ(file.text(), damaged);
    // The key holding the open quote can still be replaced, which mends the file.
    EXPECT_TRUE(file.setValue("Ports/COM1", "/dev/ttyUSB1"));
    EXPECT_EQ(file.value("Ports/COM1"), "/dev/ttyUSB1");
    EXPECT_TRUE(file.setValue("Other/COM2", "/dev/x"));
}

TEST(UserSettings, SeesOtherProgramsSavesAndSavesOnlyWhatChanged)
{
    config::UserSettings ours("TMX27K", "config-test");
    QSettings theirs(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("TMX27K"),
                     QStringLiteral("config-test"));
    ASSERT_EQ(theirs.fileName().toStdString(), ours.location());

    EXPECT_EQ(ours.value("Ports/COM1"), std::nullopt);
    std::string error;
    ASSERT_TRUE(ours.setValue("Ports/COM1", "/dev/a, b", &error)) << error;
    theirs.sync();
    EXPECT_EQ(theirs.value(QStringLiteral("Ports/COM1")).toString(), QStringLiteral("/dev/a, b"));

    // Another program saves: the next look-up reads the file again.
    theirs.setValue(QStringLiteral("Ports/COM1"), QStringLiteral("/dev/theirs"));
    theirs.setValue(QStringLiteral("Ports/COM2"), QStringLiteral("/dev/two"));
    theirs.sync();
    EXPECT_EQ(ours.value("Ports/COM1"), "/dev/theirs");
    EXPECT_EQ(ours.value("Ports/COM2"), "/dev/two");

    // Saving an unchanged value leaves the file alone; a change replaces it whole (new inode).
    struct stat first
    {
    }, second{}, third{};
    ASSERT_EQ(::stat(ours.location().c_str(), &first), 0);
    ASSERT_TRUE(ours.setValue("Ports/COM2", "/dev/two"));
    ASSERT_EQ(::stat(ours.location().c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    ASSERT_TRUE(ours.remove("Ports/COM2"));
    ASSERT_EQ(::stat(ours.location().c_str(), &third), 0);
    EXPECT_NE(first.st_ino, third.st_ino);
    EXPECT_EQ(ours.value("Ports/COM2"), std::nullopt);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ours.location() + ".lock")));
}

TEST(UserSettings, TakesOverALockLeftByAProgramThatDied)
{
    config::UserSettings ours("TMX27K", "config-lock-test");
    ASSERT_TRUE(ours.setValue("G/k", "1"));
    // QLockFile's content: process id, program name, host. This process id is not running.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string lock = ours.location() + ".lock";
    writeFile(QString::fromStdString(lock), std::to_string(child) + "\ntmx27k\n" + host + "\n");
    std::string error;
    EXPECT_TRUE(ours.setValue("G/k", "2", &error)) << error;
    EXPECT_EQ(ours.value("G/k"), "2");

    // A lock that looks left over but is held (flock) by someone who took it over meanwhile is
    // not removed from under them.
    writeFile(QString::fromStdString(lock), std::to_string(child) + "\ntmx27k\n" + host + "\n");
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(ours.setValue("G/k", "3", &error));
    EXPECT_EQ(ours.value("G/k"), "2");
    ::close(held);
    ::unlink(lock.c_str());
}
