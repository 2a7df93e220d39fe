// The production library's Windows branches: the report's lock (a file opened sharing nothing,
// deleted with its last handle) and replacing a file whole (MoveFileEx), with binary writes.

#include "../production/TempFolder.h"
#include "production/FileLock.h"
#include "production/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

using production::FileLock;

TEST(ProductionWin32, LockIsHeldByOneHolderAndGoesWithIt)
{
    TempFolder dir;
    const std::string path = dir.path("report.csv.lock");
    FileLock first(path), second(path);
    std::string error;
    ASSERT_EQ(first.tryLock(&error), FileLock::Result::Locked) << error;
    EXPECT_TRUE(first.isLocked());
    EXPECT_EQ(second.tryLock(&error), FileLock::Result::Busy);
    EXPECT_FALSE(second.isLocked());
    first.unlock();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the lock file goes with its holder";
    EXPECT_EQ(second.tryLock(&error), FileLock::Result::Locked) << error;
    EXPECT_EQ(first.tryLock(&error), FileLock::Result::Busy);
}

TEST(ProductionWin32, LockInAMissingFolderFailsWithAReason)
{
    TempFolder dir;
    FileLock lock(dir.path("no-such-folder/report.csv.lock"));
    std::string error;
    EXPECT_EQ(lock.tryLock(&error), FileLock::Result::Failed);
    EXPECT_NE(error.find("cannot create the lock file"), std::string::npos) << error;
}

TEST(ProductionWin32, SaveFileReplacesWholeAndWritesLineEndsAsGiven)
{
    TempFolder dir;
    const std::string path = dir.write("trend.svg", "old content\r\n");
    std::string error;
    ASSERT_TRUE(production::saveFile(path, "<svg>\n</svg>\n", false, error)) << error;
    EXPECT_EQ(TempFolder::read(path), "<svg>\n</svg>\n");
    // A probe keeps the content; nothing else is left in the folder.
    ASSERT_TRUE(production::saveFile(path, "probe", true, error)) << error;
    EXPECT_EQ(TempFolder::read(path), "<svg>\n</svg>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1);

    std::string text;
    EXPECT_EQ(production::readLimited(path, 100, text), "");
    EXPECT_EQ(text, "<svg>\n</svg>\n");
    EXPECT_FALSE(production::saveFile(dir.path("no-such-folder/x.svg"), "x", false, error));
    EXPECT_FALSE(error.empty());
}
