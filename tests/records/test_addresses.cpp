#include "RecordsTest.h"

#include "records/AddressLedger.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace records;

namespace {

// `count` claims of one station ("line") into `batch` with its own connection; the addresses.
std::vector<int> claimMany(const std::string &conninfo, const std::string &batch,
                           const std::string &line, int count, std::string &error)
{
    Failure f;
    auto db = Database::open(conninfo, f);
    if (!db) {
        error = f.message;
        return {};
    }
    AddressLedger ledger(*db, batch, line);
    std::vector<int> got;
    for (int i = 0; i < count; ++i) {
        int address = 0;
        if ((f = ledger.claim(static_cast<std::uint16_t>(1000 + i), {}, {}, address)) ||
            (f = ledger.setState(address, AddressState::Verified))) {
            error = f.message;
            break;
        }
        got.push_back(address);
    }
    return got;
}

} // namespace

TEST_F(RecordsTest, HeldAddressesAreNeverGivenAgain)
{
    AddressLedger ledger(*db, "A", "COM1", "station-1");
    const AddressRange range{2, 6, 3}; // 3: where new modules answer
    int a = 0;
    ASSERT_FALSE(ledger.claim(100, range, {}, a));
    EXPECT_EQ(a, 2);
    ASSERT_FALSE(ledger.setState(a, AddressState::Failed)); // a failed row holds its address
    ASSERT_FALSE(ledger.claim(101, range, {}, a));          // a pending row holds one too
    EXPECT_EQ(a, 4);                                        // the factory station is skipped
    ASSERT_FALSE(ledger.claim(102, range, {5}, a));         // 5 answers on this station's bus
    EXPECT_EQ(a, 6);
    ASSERT_FALSE(ledger.claim(103, range, {}, a));
    EXPECT_EQ(a, 5);
    ASSERT_FALSE(ledger.claim(104, range, {}, a));
    EXPECT_EQ(a, 0); // all held
    EXPECT_EQ(single("SELECT string_agg(address || ':' || state, ' ' ORDER BY address) "
                     "FROM address_assignments"),
              "2:failed 4:pending 5:pending 6:pending");

    // Another batch is another address space.
    AddressLedger other(*db, "B", "COM1", "station-1");
    ASSERT_FALSE(other.claim(100, range, {}, a));
    EXPECT_EQ(a, 2);

    // A known module: its address is found; a new claim gives it a new one, and with the
    // run's consent it takes its own back, pending again for this station.
    int own = 0;
    ASSERT_FALSE(ledger.addressOf(101, own));
    EXPECT_EQ(own, 4);
    ASSERT_FALSE(ledger.addressOf(999, own));
    EXPECT_EQ(own, 0);
    bool given = false;
    ASSERT_FALSE(ledger.isGiven(4, given));
    EXPECT_TRUE(given);
    ASSERT_FALSE(ledger.setState(4, AddressState::Verified));
    AddressLedger second(*db, "A", "COM2", "station-2");
    ASSERT_FALSE(second.reclaim(101, 4));
    EXPECT_EQ(single("SELECT state || ' ' || station_host || ' ' || port FROM "
                     "address_assignments WHERE batch = 'A' AND address = 4"),
              "pending station-2 COM2");
    EXPECT_TRUE(second.reclaim(102, 4)) << "address 4 is not module 102's";
}

TEST_F(RecordsTest, TwoStationsAtOnceNeverShareAnAddress)
{
    // Both start on the same lowest free address at the same moment, again and again.
    std::vector<int> first, second;
    std::string error1, error2;
    std::thread a([&] { first = claimMany(conninfo, "batch", "line-1", 20, error1); });
    std::thread b([&] { second = claimMany(conninfo, "batch", "line-2", 20, error2); });
    a.join();
    b.join();
    ASSERT_EQ(error1, "");
    ASSERT_EQ(error2, "");
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 40u);
    EXPECT_EQ(*all.begin(), 2);
    EXPECT_EQ(*all.rbegin(), 41);
    EXPECT_EQ(single("SELECT count(DISTINCT address) FROM address_assignments WHERE state = "
                     "'verified'"),
              "40");
}

// 4 lines on 2 computers (processes), 10 modules each.
TEST_F(RecordsTest, FourLinesOnTwoComputersGiveFortyAddresses)
{
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::atomic<int> failures{0};
            std::vector<std::thread> lines;
            std::vector<std::string> errors(2);
            for (int line = 0; line < 2; ++line)
                lines.emplace_back([&, line] {
                    const std::string name = "line-" + std::to_string(process * 2 + line);
                    if (claimMany(conninfo, "shared", name, 10, errors[line]).size() != 10)
                        ++failures;
                });
            for (std::thread &t : lines)
                t.join();
            ::_exit(failures == 0 && errors[0].empty() && errors[1].empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(single("SELECT count(*) || ' ' || count(DISTINCT address) || ' ' || "
                     "count(DISTINCT port) || ' ' || min(address) || '-' || max(address) "
                     "FROM address_assignments WHERE batch = 'shared'"),
              "40 40 4 2-41");
}
