#include "TempFolder.h"

#include "production/AddressBook.h"
#include "production/AddressRecord.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace production;

TEST(AddressBook, EveryAddressInTheReportIsTakenAndIdsGetTheirsBack)
{
    TempFolder dir;
    const std::string report =
        dir.write("r.csv", "time,port,id,address,offset,result\n"
                           "2024-01-01T10:00:00,COM1,4660,2,0.5,pass\n"
                           "2024-01-01T10:01:00,\"/dev/odd,name\",77,3,0.5,fail\n" // failed: taken
                           "2024-01-01T10:02:00,COM1,,5,,fail\n"      // no id: the address is taken
                           "2024-01-01T10:03:00,COM1,70000,6,,fail\n" // no 16-bit id
                           "broken line\n"
                           "\n");
    AddressBook book = AddressBook::fromReport(report);
    EXPECT_EQ(book.addressOf(4660), 2);
    EXPECT_EQ(book.addressOf(77), 3);
    EXPECT_EQ(book.addressOf(70000 & 0xFFFF), 0);
    for (const int a : {2, 3, 5, 6})
        EXPECT_TRUE(book.isGiven(a)) << a;
    EXPECT_FALSE(book.isGiven(4));

    struct Case
    {
        int from, last, factory, next;
    };
    const Case cases[] = {
        {2, 247, 1, 4}, {1, 247, 1, 4}, {4, 247, 4, 7},
        {1, 247, 4, 1}, {5, 6, 1, 0},   {247, 247, 1, 247},
    };
    for (const Case &c : cases)
        EXPECT_EQ(book.nextFree(c.from, c.last, c.factory), c.next)
            << c.from << ".." << c.last << " factory " << c.factory;

    book.markTaken(4);
    book.give(9, 7);
    EXPECT_EQ(book.nextFree(1, 247, 1), 8);
    EXPECT_EQ(book.addressOf(9), 7);
}

TEST(AddressBook, AReportWithoutRowsHoldsNothing)
{
    TempFolder dir;
    for (const std::string &report : {dir.path("missing.csv"), dir.write("empty.csv", ""),
                                      dir.write("header.csv", "time,port,id,address,result\n")}) {
        const AddressBook book = AddressBook::fromReport(report);
        EXPECT_EQ(book.nextFree(1, 247, 1), 2) << report;
        EXPECT_EQ(book.addressOf(0), 0);
    }
}

TEST(AddressBook, AReportNotThereYetIsEmptyAndOneThatCannotBeReadIsAnError)
{
    TempFolder dir;
    std::string error;
    const AddressBook fresh = AddressBook::fromReport(dir.path("new.csv"), &error);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fresh.isGiven(2));

    // A folder in the report's place: opening may work, reading does not.
    const std::string folder = dir.path("folder");
    std::filesystem::create_directory(folder);
    AddressBook::fromReport(folder, &error);
    EXPECT_NE(error.find("cannot read " + folder), std::string::npos) << error;
}

// A pending row is an address being given when a run ended before the module's result: it is
// taken, and it stays in the list until a row of the same module and address resolves it.
TEST(AddressBook, PendingAddressesAreTakenUntilResolved)
{
    TempFolder dir;
    const std::string report = dir.write(
        "r.csv", "\xEF\xBB\xBFtime,port,id,address,result\n" // saved by a spreadsheet program
                 "2024-01-01T10:00:00,COM1,11,2,pending\n"
                 "2024-01-01T10:00:05,COM1,11,2,pass\n"
                 "2024-01-01T10:01:00,COM1,12,3,pending\n"
                 "2024-01-01T10:02:00,COM2,13,4,pending\n"
                 "2024-01-01T10:02:09,COM2,99,4,fail\n"); // another module: 4 stays pending
    const AddressBook book = AddressBook::fromReport(report);
    for (const int a : {2, 3, 4})
        EXPECT_TRUE(book.isGiven(a)) << a;
    EXPECT_EQ(book.addressOf(12), 3);
    ASSERT_EQ(book.pending().size(), 2u);
    EXPECT_EQ(book.pending()[0].address, 3);
    EXPECT_EQ(book.pending()[0].id, 12);
    EXPECT_EQ(book.pending()[0].time, "2024-01-01T10:01:00");
    EXPECT_EQ(book.pending()[1].address, 4);
    EXPECT_EQ(book.nextFree(2, 247, 1), 5);
}

// A port path with a line break (a device server's odd name) must not split the pending row: the
// address it holds would be free again and go to the next module.
TEST(AddressBook, APortWithALineBreakKeepsItsRowWhole)
{
    TempFolder dir;
    ReportAddressRecord record({});
    ASSERT_EQ(record.open(dir.path("r.csv")), "");
    ASSERT_EQ(record.markPending({4660, 2, "/dev/pts/3\n"}), "");
    ASSERT_EQ(record.markPending({4661, 3, "a\r\n,\"b\""}), "");
    AddressBook book;
    ASSERT_EQ(record.read(book), "");
    EXPECT_TRUE(book.isGiven(2));
    EXPECT_TRUE(book.isGiven(3));
    EXPECT_EQ(book.addressOf(4661), 3);
    ASSERT_EQ(book.pending().size(), 2u);
    EXPECT_EQ(book.nextFree(2, 247, 1), 4);
}
