// What the settings store does when its file is not an ordinary settings file: something that
// would block (a FIFO), something that is no file (a folder), a link to a file that holds no
// settings, a link to a real one, a file this user may not read.

#include "config/IniFile.h"
#include "config/UserSettings.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using config::IniFile;
using config::UserSettings;

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A fresh settings file path of its own for each test; the folder exists, the file does not.
std::string freshLocation(const std::string &application)
{
    const std::string path = UserSettings::filePath("TMX27K", application);
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    ::unlink(path.c_str());
    return path;
}

// Runs `body` in a child that a blocked call cannot keep for ever: SIGALRM ends it after a few
// seconds. The child's text comes back through a pipe; empty optional when it did not finish.
std::optional<std::string> withinSeconds(const std::function<std::string()> &body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(5);
        const std::string text = body();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

} // namespace

TEST(IniForeignLines, FindsTheFirstLineThatIsNeitherSectionKeyNorComment)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::size_t line; // 0: none
        std::string shown;
    };
    const Case cases[] = {
        {"settings", "[Ports]\nCOM1=/dev/ttyUSB0\n", 0, ""},
        {"comments and blanks", "; made by hand\n# also a comment\n\n  [G]\nk = v ; note\n", 0, ""},
        {"empty", "", 0, ""},
        {"password file", "root:x:0:0:root:/root:/bin/bash\nuser:x:1000:1000::/home/u:/bin/sh\n", 1,
         "root:x:0:0:root:/root:/bin/bash"},
        {"after keys", "[Ports]\nCOM1=a\n\nbare words\nCOM2=b\n", 4, "bare words"},
        {"CRLF", "[P]\r\nk=v\r\nnot a key\r\n", 3, "not a key"},
        {"old Mac line ends", "[P]\rk=v\rstray\r", 3, "stray"},
        {"byte-order mark", "\xEF\xBB\xBFscript text\n", 1, "script text"},
        {"quoted value over two lines", "k=\"a\nb\"\nstray\n", 3, "stray"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto foreign = IniFile(c.text).foreignLine();
        if (c.line == 0) {
            EXPECT_FALSE(foreign.has_value());
            continue;
        }
        ASSERT_TRUE(foreign.has_value());
        EXPECT_EQ(foreign->number, c.line);
        EXPECT_EQ(foreign->text, c.shown);
    }
}

// A FIFO or a folder in place of the file: reads answer at once as if empty and say why; saves
// are refused with the file named; nothing is put in its place.
TEST(SettingsFileKinds, AFifoOrAFolderIsRefusedWithoutBlocking)
{
    struct Case
    {
        const char *name;
        int (*make)(const char *);
        const char *said;
    };
    const Case cases[] = {
        {"FIFO", [](const char *p) { return ::mkfifo(p, 0644); }, "is a FIFO (named pipe)"},
        {"folder", [](const char *p) { return ::mkdir(p, 0755); }, "is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = freshLocation(std::string("kind-") + c.name);
        ASSERT_EQ(c.make(path.c_str()), 0);
        const auto result = withinSeconds([&c] {
            UserSettings settings("TMX27K", std::string("kind-") + c.name);
            std::string error;
            const bool saved = settings.setValue("Ports/COM1", "/dev/x", &error);
            return std::string(settings.value("Ports/COM1") ? "value\n" : "none\n") +
                   (saved ? "saved\n" : "refused\n") + settings.readFailure() + "\n" + error;
        });
        ASSERT_TRUE(result.has_value()) << "blocked";
        EXPECT_EQ(result->substr(0, 13), "none\nrefused\n") << *result;
        EXPECT_NE(result->find(path + ' ' + c.said), std::string::npos) << *result;
        // Said twice: by the read and by the refused save.
        EXPECT_NE(result->find(c.said), result->rfind(c.said)) << *result;
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
    }
}

// A link to a file that holds no settings (a password file) is never written through; a link to
// a settings file is, and stays a link; a link to nothing is not replaced by a file.
TEST(SettingsFileKinds, WritesThroughALinkOnlyIntoASettingsFile)
{
    const std::string path = freshLocation("linked");
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string passwd = folder + "/passwd-copy";
    const std::string passwdText = "root:x:0:0:root:/root:/bin/bash\n"
                                   "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    writeFile(passwd, passwdText);
    ASSERT_EQ(::symlink(passwd.c_str(), path.c_str()), 0);
    {
        UserSettings settings("TMX27K", "linked");
        std::string error;
        EXPECT_FALSE(settings.setValue("Ports/COM7", "/dev/pts/9", &error));
        EXPECT_NE(error.find(path + " line 1 (root:x:0:0:root:/root:/bin/bash) is neither"),
                  std::string::npos)
            << error;
        EXPECT_EQ(readFile(passwd), passwdText);
    }

    // As a dotfile manager keeps it: the real file elsewhere, a link in the settings folder.
    const std::string real = folder + "/dotfiles-ports.conf";
    writeFile(real, "; mine\n[Ports]\nCOM1=/dev/ttyUSB3\n");
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    {
        UserSettings settings("TMX27K", "linked");
        std::string error;
        ASSERT_TRUE(settings.setValue("Ports/COM7", "/dev/pts/9", &error)) << error;
        EXPECT_EQ(readFile(real), "; mine\n[Ports]\nCOM1=/dev/ttyUSB3\nCOM7=/dev/pts/9\n");
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(settings.value("Ports/COM1"), "/dev/ttyUSB3");
    }

    ::unlink(real.c_str());
    {
        UserSettings settings("TMX27K", "linked");
        std::string error;
        EXPECT_FALSE(settings.setValue("Ports/COM7", "/dev/pts/9", &error));
        EXPECT_NE(error.find("links to a file that is not there"), std::string::npos) << error;
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    ::unlink(path.c_str());
    ::unlink(passwd.c_str());
}

// Tests run as root, who reads any file: the unreadable file is met by an ordinary user.
TEST(SettingsFileKinds, AFileThisUserMayNotReadIsNamedWithTheReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    const std::string path = freshLocation("unreadable");
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string home = folder.substr(0, folder.rfind('/'));
    writeFile(path, "[Ports]\nCOM5=/dev/ttyUSB7\n");
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const auto said = runUnprivileged([] {
        UserSettings settings("TMX27K", "unreadable");
        std::string error;
        const bool saved = settings.setValue("Ports/COM5", "/dev/x", &error);
        return std::string(settings.value("Ports/COM5") ? "value\n" : "none\n") +
               (saved ? "saved\n" : "refused\n") + settings.readFailure();
    });
    ::unlink(path.c_str());
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(said->substr(0, 13), "none\nrefused\n") << *said;
    EXPECT_NE(said->find(path + ": Permission denied; give your user read and write access"),
              std::string::npos)
        << *said;
}
