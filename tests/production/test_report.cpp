#include "TempFolder.h"

#include "production/Report.h"
#include "production/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace production;

namespace {

const std::string kHeader = "time,port,id,offset,result";

ModuleResult module(const std::string &id, const std::string &offset)
{
    return {id, {{findRegister("offset"), offset, 0, offset}}, {}};
}

#ifndef _WIN32
// Files of this process cannot grow beyond `bytes` while it lives: writes past it fail with
// "File too large", as they would with "No space left on device" on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(std::size_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old = {};
    void (*m_signal)(int) = nullptr;
};
#endif

// The row without its time stamp, which is the local time now.
std::string withoutTime(const std::string &row)
{
    return row.substr(row.find(','));
}

} // namespace

TEST(Report, RowsFollowOneHeaderAcrossRuns)
{
    TempFolder dir;
    const std::string file = dir.path("r.csv");
    {
        Report r;
        ASSERT_EQ(r.open(file, kHeader), "");
        EXPECT_EQ(r.append("row 1"), "");
        EXPECT_EQ(r.append("row 2"), "");
    }
    {
        Report r; // a later run appends, without a second header
        ASSERT_EQ(r.open(file, kHeader), "");
        EXPECT_EQ(r.append("row 3"), "");
    }
    EXPECT_EQ(TempFolder::read(file), kHeader + "\nrow 1\nrow 2\nrow 3\n");
}

TEST(Report, IsCheckedBeforeAnythingIsSent)
{
    TempFolder dir;
    struct Case
    {
        std::string content;    // of the report before the run; "-" for none
        std::string openError;  // empty: rows may be appended
        std::string afterwards; // the file after one row
    };
    const Case cases[] = {
        {"-", "", kHeader + "\nrow\n"},
        {"", "", kHeader + "\nrow\n"},
        {kHeader + "\r\nold\r\n", "", kHeader + "\r\nold\r\nrow\n"},
        // A last line without its newline gets one first.
        {kHeader + "\nold", "", kHeader + "\nold\nrow\n"},
        {kHeader, "", kHeader + "\nrow\n"},
        // A spreadsheet program's byte-order mark: accepted, and it stays.
        {"\xEF\xBB\xBF" + kHeader + "\nold\n", "", "\xEF\xBB\xBF" + kHeader + "\nold\nrow\n"},
        {"time,port,id,led,result\nold\n",
         "the report R has other columns (time,port,id,led,result) than this profile writes "
         "(time,port,id,offset,result): give a new report file for this profile",
         "time,port,id,led,result\nold\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string file = dir.path("r" + std::to_string(++n) + ".csv");
        if (c.content != "-")
            dir.write("r" + std::to_string(n) + ".csv", c.content);
        Report r;
        std::string error = r.open(file, kHeader);
        if (const std::size_t at = error.find(file); at != std::string::npos)
            error.replace(at, file.size(), "R");
        EXPECT_EQ(error, c.openError) << c.content;
        if (error.empty()) {
            EXPECT_EQ(r.append("row"), "");
        }
        EXPECT_EQ(TempFolder::read(file), c.afterwards) << c.content;
    }
    Report r;
    EXPECT_EQ(r.open(dir.path("no/such/folder.csv"), kHeader), "cannot write the report " +
                                                                   dir.path("no/such/folder.csv") +
                                                                   ": No such file or directory");
}

// /dev/full is a POSIX device: a Windows build (under wine) sees an ordinary file there.
#ifndef _WIN32
TEST(Report, AFailedWriteIsSaid)
{
    Report r;
    ASSERT_EQ(r.open("/dev/full", kHeader), "");
    EXPECT_EQ(r.append("row"), "cannot write the report row to /dev/full: No space left on device");
}
#endif

// POSIX only: the Windows build tests its lock file on its own (test_production_win32.cpp).
#ifndef _WIN32
// Runs that start together on a new report (gang programming on two benches) write one header:
// the report is created and given its header in one step under the lock beside it.
TEST(Report, RunsStartingTogetherOnANewReportWriteOneHeader)
{
    TempFolder dir;
    constexpr int kRuns = 4;
    for (int round = 0; round < 10; ++round) {
        const std::string file = dir.path("shared" + std::to_string(round) + ".csv");
        std::vector<std::unique_ptr<Report>> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(std::make_unique<Report>());
        std::atomic<int> ready = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kRuns) {
                }
                EXPECT_EQ(runs[i]->open(file, kHeader), "");
                EXPECT_EQ(runs[i]->append("row " + std::to_string(i)), "");
            });
        for (std::thread &t : threads)
            t.join();
        const std::string text = TempFolder::read(file);
        EXPECT_EQ(text.find(kHeader), 0u) << text;
        EXPECT_EQ(text.find(kHeader, 1), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kRuns + 1) << text;
    }
}

// A full disk, played by a file-size limit: the row that does not fit is not left in part, so no
// fragment turns into a row of its own later, and the next row goes in whole.
TEST(Report, ARowIsWrittenWholeOrNotAtAll)
{
    TempFolder dir;
    const std::string file = dir.path("full.csv");
    Report r;
    ASSERT_EQ(r.open(file, kHeader), "");
    ASSERT_EQ(r.append("row 1"), "");
    const std::string before = TempFolder::read(file);
    {
        FileSizeLimit full(before.size() + 4); // room for "row " only
        EXPECT_EQ(r.append("row 2 that does not fit"),
                  "cannot write the report row to " + file + ": File too large");
    }
    EXPECT_EQ(TempFolder::read(file), before);
    EXPECT_EQ(r.append("row 3"), "");
    EXPECT_EQ(TempFolder::read(file), before + "row 3\n");

    // Not even the header fits: the new report stays empty and nothing is sent.
    const std::string fresh = dir.path("fresh.csv");
    {
        FileSizeLimit full(5);
        Report other;
        EXPECT_EQ(other.open(fresh, kHeader),
                  "cannot write the report " + fresh + ": File too large");
    }
    EXPECT_EQ(TempFolder::read(fresh), "");
}
#endif

TEST(Report, ColumnsAndRowsQuoteWhatWouldSplitThem)
{
    const ModuleResult m = module("4660", "say \"hi\", twice");
    EXPECT_EQ(reportHeader({"address"}, m.entries), "time,port,id,address,offset,result,reason");
    ModuleResult failed = module("", "");
    failed.problems = {"no reply", "offset: read back 0.0"};
    const struct
    {
        std::string port;
        ModuleResult module;
        std::string row; // without the time
    } cases[] = {
        {"COM1", m, ",COM1,4660,7,\"say \"\"hi\"\", twice\",pass,"},
        {"/dev/odd,name", failed, ",\"/dev/odd,name\",,7,,fail,no reply; offset: read back 0.0"},
        // A line break in a port path stays inside its field: the row stays one row.
        {"/dev/pts/3\r\nx", module("1", "0.5"), ",\"/dev/pts/3\r\nx\",1,7,0.5,pass,"},
        // What a spreadsheet would run as a formula is defused; a negative number is not.
        {"=cmd|'/c calc'!A0", module("2", "-0.5"), ",'=cmd|'/c calc'!A0,2,7,-0.5,pass,"},
        {"@SUM(1)", module("3", "+1"), ",'@SUM(1),3,7,+1,pass,"},
        {"-x", module("4", "\tx"), ",'-x,4,7,'\tx,pass,"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(withoutTime(reportRow(c.port, c.module, c.module.problems.empty(), {"7"})),
                  c.row);
    // And read back: records end at a line break outside quotes, LF or CRLF alike.
    const std::string text = "a,\"/dev/pts/3\r\nx\",1\r\nb,\"say \"\"hi\"\"\"\nlast\r";
    std::size_t at = 0;
    std::string_view record;
    std::vector<std::vector<std::string>> rows;
    while (production::nextCsvRecord(text, at, record))
        rows.push_back(production::csvFields(record));
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"a", "/dev/pts/3\r\nx", "1"}, {"b", "say \"hi\""}, {"last"}}));
    // Local time with its offset: 2026-12-14T11:38:48+01:00.
    const std::string row = reportRow("COM1", m, true, {});
    ASSERT_GE(row.size(), 26u);
    EXPECT_EQ(row.substr(4, 1) + row.substr(10, 1) + row.substr(22, 1) + row.substr(25, 1), "-T:,");
    EXPECT_TRUE(row[19] == '+' || row[19] == '-') << row;
}

#ifndef _WIN32
// A report begun before the reason column is still appended to, in its own columns.
TEST(Report, AnOlderReportWithoutTheReasonKeepsItsColumns)
{
    TempFolder dir;
    const std::string older = "time,port,id,offset,result";
    const std::string file = dir.write("old.csv", older + "\nt,COM1,1,0.5,pass\n");
    ModuleResult failed = module("2", "0.5");
    failed.problems = {"no reply, twice"};
    Report r;
    ASSERT_EQ(r.open(file, reportHeader({}, failed.entries)), "");
    ASSERT_EQ(r.append(reportRow("COM\"2", failed, false, {})), "");
    const std::string text = TempFolder::read(file);
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(withoutTime(last), ",\"COM\"\"2\",2,0.5,fail\n");
    EXPECT_EQ(text.find(older + "\n"), 0u);
}
#endif

#ifndef _WIN32
// Runs that name one report differently (through a link, a link whose target is not made yet, a
// relative link from another folder, another spelling) take one lock: otherwise both would append
// at once, write two headers or give one address twice.
TEST(Report, EveryNameOfOneFileTakesTheSameLock)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.path("sub"));
    dir.write("a.csv", "");
    std::filesystem::create_symlink(dir.path("a.csv"), dir.path("link.csv"));
    std::filesystem::create_symlink(dir.path("later.csv"), dir.path("dangling.csv"));
    std::filesystem::create_symlink("../a.csv", dir.path("sub/relative.csv"));
    const struct
    {
        std::string given, other;
    } cases[] = {
        {dir.path("link.csv"), dir.path("a.csv")},
        {dir.path("dangling.csv"), dir.path("later.csv")},
        {dir.path("sub/relative.csv"), dir.path("link.csv")},
        {dir.path("sub/../a.csv"), dir.path("a.csv")},
    };
    for (const auto &c : cases) {
        Report first, second;
        ASSERT_EQ(first.open(c.given, kHeader), "") << c.given;
        ASSERT_EQ(second.open(c.other, kHeader), "") << c.other;
        ASSERT_EQ(first.lock()->tryLock(), FileLock::Result::Locked) << c.given;
        EXPECT_EQ(second.lock()->tryLock(), FileLock::Result::Busy) << c.given << " " << c.other;
        first.lock()->unlock();
        EXPECT_EQ(second.lock()->tryLock(), FileLock::Result::Locked) << c.other;
    }
    EXPECT_EQ(TempFolder::read(dir.path("later.csv")), kHeader + "\n");
}
#endif

#ifndef _WIN32
// Report times carry the zone's offset, also in summer time and in zones of half hours.
TEST(Report, TimesCarryTheOffsetOfTheirZone)
{
    const char *saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    const struct
    {
        const char *zone;
        std::int64_t seconds;
        const char *time;
    } cases[] = {
        {"UTC", 1800000000, "2027-01-15T08:00:00+00:00"},
        {"Europe/Berlin", 1800000000, "2027-01-15T09:00:00+01:00"},
        {"Europe/Berlin", 1790000000, "2026-09-21T16:13:20+02:00"},
        {"America/St_Johns", 1800000000, "2027-01-15T04:30:00-03:30"},
    };
    for (const auto &c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        const auto time = std::chrono::system_clock::from_time_t(c.seconds);
        EXPECT_EQ(isoTimestamp(time), c.time) << c.zone;
        EXPECT_EQ(isoTimestamp(time + std::chrono::milliseconds(7), true),
                  std::string(c.time).insert(19, ".007"))
            << c.zone;
    }
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
#endif

#ifndef _WIN32
// Waiting for a report that another run holds is said, with the holder, and a signal ends it.
TEST(Report, WaitingForTheLockIsSaidAndAStopEndsIt)
{
    TempFolder dir;
    const std::string file = dir.path("r.csv");
    Report holder, waiter;
    ASSERT_EQ(holder.open(file, kHeader), "");
    ASSERT_EQ(holder.lock()->tryLock(), FileLock::Result::Locked);
    std::vector<std::string> said;
    int asked = 0;
    waiter.setWaiting([&said](const std::string &text) { said.push_back(text); },
                      [&asked] { return ++asked > 3; });
    EXPECT_EQ(waiter.open(file, kHeader), "cannot write the report " + file +
                                              ": stopped while waiting for the lock " + file +
                                              ".lock");
    EXPECT_EQ(said, std::vector<std::string>{"waiting for " + file + ".lock (held by PID " +
                                             std::to_string(::getpid()) + ")"});
    EXPECT_EQ(asked, 4);
    holder.lock()->unlock();
    asked = -1000;
    EXPECT_EQ(waiter.open(file, kHeader), "");
}
#endif
