// The production library's Windows branches: the report's lock (a file opened sharing nothing,
// deleted with its last handle) and replacing a file whole (MoveFileEx), with binary writes, all
// by UTF-16 names.

#include "../production/TempFolder.h"
#include "production/AddressBook.h"
#include "production/FileLock.h"
#include "production/Files.h"
#include "production/Report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

// Names outside the ANSI code page (a user folder in Chinese, accents, CJK in the file name) are
// the files the user named, through every production file call: lock, report, the report read
// back for addresses, whole-file replacement, reading a profile.
TEST(ProductionWin32, FileNamesOutsideTheAnsiCodePageAreTheFilesNamed)
{
    TempFolder dir;
    const std::string folderUtf8 = dir.path("\xE5\xBC\xA0\xE4\xBC\x9F"); // 张伟
    const std::filesystem::path folder =
        std::filesystem::path(dir.path("")) / std::filesystem::path(L"\u5F20\u4F1F");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string report = folderUtf8 + "/R\xC3\xA9sum\xC3\xA9-\xE6\x8A\xA5\xE5\x91\x8A.csv";
    const std::filesystem::path reportWide =
        folder / std::filesystem::path(L"R\u00E9sum\u00E9-\u62A5\u544A.csv");

    FileLock lock(report + ".lock");
    std::string error;
    ASSERT_EQ(lock.tryLock(&error), FileLock::Result::Locked) << error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(reportWide.wstring() + L".lock")));
    lock.unlock();

    {
        production::Report rows;
        ASSERT_EQ(rows.open(report, "time,port,id,address,result"), "");
        ASSERT_EQ(rows.append("2026-12-14T02:00:00,COM3,4242,7,pass"), "");
    }
    ASSERT_TRUE(std::filesystem::exists(reportWide));
    EXPECT_EQ(production::fileKind(report), production::FileKind::Regular);
    std::string text;
    EXPECT_EQ(production::readLimited(report, 1000, text), "");
    EXPECT_EQ(text, "time,port,id,address,result\n2026-12-14T02:00:00,COM3,4242,7,pass\n");
    const auto book = production::AddressBook::fromReport(report, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(book.addressOf(4242), 7);

    const std::string plot = folderUtf8 + "/\xE8\xB6\x8B\xE5\x8A\xBF.svg"; // 趋势.svg
    ASSERT_TRUE(production::saveFile(plot, "<svg/>\n", false, error)) << error;
    ASSERT_TRUE(production::saveFile(plot, "<svg></svg>\n", false, error)) << error;
    std::ifstream saved(folder / std::filesystem::path(L"\u8D8B\u52BF.svg"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "<svg></svg>\n");
    // Nothing under a '?'-mangled name beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}
