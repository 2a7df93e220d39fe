/*
 * Exercises the production file helpers on a real temporary folder: saveFile's whole-file replace,
 * its probe mode, and how it handles links, devices and folders that refuse new files; FileLock's
 * one-holder rule and its release when the holder dies; and readLimited's stop check before a
 * blocking wait. Tests that need a second process fork it, then learn its outcome through a pipe
 * or through the child's exit status.
 */
#include "TempFolder.h"

#include "production/FileLock.h"
#include "production/Files.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace production;

namespace {

// Counts every entry in a folder, so a temporary file left beside the saved one shows up as an
// extra entry.
int entriesIn(const std::string &folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// Gives the file's permission bits, setuid, setgid and sticky included; a failed stat leaves the
// zeroed struct, so a missing file reads as 0.
mode_t modeOf(const std::string &file)
{
    struct stat st = {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(SaveFile, ReplacesWholeAndKeepsThePermissions)
{
    TempFolder dir;
    const std::string file = dir.write("plot.svg", "old");
    // The mode is set by hand so that a replace done through a new file must carry 0640 over for
    // the mode check below to hold.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::string error;
    // A probe writes nothing and leaves nothing behind.
    EXPECT_TRUE(saveFile(file, "", true, error)) << error;
    EXPECT_EQ(TempFolder::read(file), "old");
    EXPECT_TRUE(saveFile(file, "new content", false, error)) << error;
    EXPECT_EQ(TempFolder::read(file), "new content");
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(entriesIn(dir.path("")), 1); // no temporary file left

    // After one real save and one probe of a missing file, the folder should hold only plot.svg
    // and fresh.svg: the probe created nothing.
    EXPECT_TRUE(saveFile(dir.path("fresh.svg"), "x", false, error)) << error;
    EXPECT_TRUE(saveFile(dir.path("probed.svg"), "", true, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.path("probed.svg")));
    EXPECT_EQ(entriesIn(dir.path("")), 2);

    // What is not a regular file is written directly; a full one says so.
    EXPECT_TRUE(saveFile("/dev/null", "x", false, error)) << error;
    EXPECT_FALSE(saveFile("/dev/full", "x", false, error));
    // The error text is the system's message for the failure, in strerror's words.
    EXPECT_EQ(error, "No space left on device");
    // A probe still fails when the folder is missing, so a probe checks the target path rather
    // than doing nothing.
    EXPECT_FALSE(saveFile(dir.path("no/folder.svg"), "x", true, error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(SaveFile, ALinkStaysALinkAndItsTargetIsReplaced)
{
    TempFolder dir;
    const std::string target = dir.write("real.svg", "old");
    const std::string link = dir.path("latest.svg");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string error;
    // Saving through the link must not swap the link for a regular file; the new content has to
    // land in real.svg.
    EXPECT_TRUE(saveFile(link, "new", false, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempFolder::read(target), "new");
}

TEST(SaveFile, AFolderThatTakesNoNewFileIsWrittenInPlaceOnlyWhereTheFileIsWritable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempFolder dir;
    // The test folder is opened up so that the unprivileged child can reach locked/ at all.
    ASSERT_EQ(::chmod(dir.path("").c_str(), 0755), 0);
    std::filesystem::create_directory(dir.path("locked"));
    const std::string writable = dir.write("locked/mine.svg", "old");
    const std::string readOnly = dir.write("locked/theirs.svg", "old");
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0644), 0);
    // This is done last, after both files exist: with no write permission on locked/, no temporary
    // file can be made beside them, which forces an in-place write.
    ASSERT_EQ(::chmod(dir.path("locked").c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, each check adds its own bit to the exit code, so the one status tells which
    // checks failed; 100 is above all the bits together (63) and marks a failed switch of user.
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) // "nobody": root writes anywhere
            ::_exit(100);
        std::string error;
        int failures = 0;
        failures += saveFile(writable, "", true, error) ? 0 : 1;
        failures += TempFolder::read(writable) == "old" ? 0 : 2; // the probe empties nothing
        failures += saveFile(writable, "new", false, error) ? 0 : 4;
        // The read-only file and a new file in the locked folder must both be refused even as
        // probes, so here a success counts as a failure.
        failures += saveFile(readOnly, "", true, error) ? 8 : 0;
        failures += saveFile(dir.path("locked/new.svg"), "", true, error) ? 16 : 0;
        // error holds the text from the last call, the probe of the new file.
        failures += error == "Permission denied" ? 0 : 32;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Zero means every check in the child held; the files are then read as root to confirm the
    // write landed only in the writable one.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TempFolder::read(writable), "new");
    EXPECT_EQ(TempFolder::read(readOnly), "old");
}

TEST(FileLock, OneHolderAtATimeAndNothingLeftBehind)
{
    TempFolder dir;
    const std::string path = dir.path("r.csv.lock");
    // Two objects on one path stand for two runs; the second must see Busy while the first holds
    // the lock.
    FileLock a(path), b(path);
    EXPECT_EQ(a.tryLock(), FileLock::Result::Locked);
    EXPECT_EQ(b.tryLock(), FileLock::Result::Busy);
    a.unlock();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(b.tryLock(), FileLock::Result::Locked);
    EXPECT_EQ(a.tryLock(), FileLock::Result::Busy);
    b.unlock();

    std::string error;
    FileLock nowhere(dir.path("no/folder.lock"));
    EXPECT_EQ(nowhere.tryLock(&error), FileLock::Result::Failed);
    EXPECT_EQ(error, "No such file or directory");
}

TEST(FileLock, ARunThatDiesLeavesNoLockThatBlocks)
{
    TempFolder dir;
    const std::string path = dir.path("r.csv.lock");
    // The pipe makes the parent wait until the child has actually tried the lock before testing
    // it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held(path);
        // The child reports its result and then stays paused, keeping the lock held until it is
        // killed.
        const char said = held.tryLock() == FileLock::Result::Locked ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        ::pause();
        ::_exit(0);
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    FileLock mine(path);
    EXPECT_EQ(mine.tryLock(), FileLock::Result::Busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(path)); // killed: its file stays, but holds nothing
    EXPECT_EQ(mine.tryLock(), FileLock::Result::Locked);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A stop signal that came before the wait began (between the handler's install and the open or
// read) still ends it: a pipe without a writer, and one whose writer never writes.
TEST(ReadLimited, AStopThatCameBeforeTheWaitEndsIt)
{
    TempFolder dir;
    const std::string fifo = dir.path("profile.fifo");
    // Opening a FIFO for reading blocks until a writer appears; the stop callback already answers
    // true, so readLimited has to give up instead of waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string text;
    EXPECT_EQ(production::readLimited(fifo, 100, text, [] { return true; }),
              "Interrupted system call");
    int writer[2];
    ASSERT_EQ(::pipe(writer), 0);
    // Standard input is swapped for the read end of a pipe whose write end this process keeps open
    // but never writes to, so a read would wait forever; keptIn restores the original afterwards.
    const int keptIn = ::dup(0);
    ASSERT_EQ(::dup2(writer[0], 0), 0);
    int looks = 0;
    // "-" reads standard input; the stop check turns true only on its fourth call, so the wait
    // must keep asking rather than ask once.
    EXPECT_EQ(production::readLimited("-", 100, text, [&looks] { return ++looks > 3; }),
              "Interrupted system call");
    ::dup2(keptIn, 0);
    for (const int fd : {keptIn, writer[0], writer[1]})
        ::close(fd);
    // Neither interrupted read stores any text.
    EXPECT_TRUE(text.empty());
}
