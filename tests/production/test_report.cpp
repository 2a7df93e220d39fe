#include "TempFolder.h"

#include "production/Report.h"

#include <gtest/gtest.h>

using namespace production;

namespace {

const std::string kHeader = "time,port,id,offset,result";

ModuleResult module(const std::string &id, const std::string &offset)
{
    return {id, {{findRegister("offset"), offset, 0, offset}}, {}};
}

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

TEST(Report, AFailedWriteIsSaid)
{
    Report r;
    ASSERT_EQ(r.open("/dev/full", kHeader), "");
    EXPECT_EQ(r.append("row"), "cannot write the report row to /dev/full: No space left on device");
}

TEST(Report, SharedReportGetsItsHeaderOnce)
{
    TempFolder dir;
    const std::string file = dir.path("shared.csv");
    Report first, second;
    ASSERT_EQ(first.open(file, kHeader), "");
    ASSERT_EQ(second.open(file, kHeader), "");
    EXPECT_EQ(first.append("a"), "");
    second.headerMayBeThere();
    EXPECT_EQ(second.append("b"), "");
    EXPECT_EQ(TempFolder::read(file), kHeader + "\na\nb\n");
}

TEST(Report, ColumnsAndRowsQuoteWhatWouldSplitThem)
{
    const ModuleResult m = module("4660", "say \"hi\", twice");
    EXPECT_EQ(reportHeader({"address"}, m.entries), "time,port,id,address,offset,result");
    EXPECT_EQ(withoutTime(reportRow("COM1", m, true, {"7"})),
              ",COM1,4660,7,\"say \"\"hi\"\", twice\",pass");
    EXPECT_EQ(withoutTime(reportRow("/dev/odd,name", module("", ""), false, {})),
              ",\"/dev/odd,name\",,,fail");
    const std::string row = reportRow("COM1", m, true, {});
    ASSERT_GE(row.size(), 19u);
    EXPECT_EQ(row[4], '-');
    EXPECT_EQ(row[10], 'T');
    EXPECT_EQ(row[19], ','); // seconds, no zone
}
