#include "TempFolder.h"

#include "production/DeviceAdapter.h"
#include "production/Profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace production;

namespace {

// Numbers are words as typed; "bad" is refused as the command line's rules would; baud 43000
// is a word that may not be written.
ValueRules testRules()
{
    ValueRules rules;
    rules.encode = [](const std::string &name, const std::string &text,
                      std::string &error) -> std::optional<std::uint16_t> {
        if (!findRegister(name)) {
            error = "unknown register '" + name + "'";
            return std::nullopt;
        }
        if (text == "bad") {
            error = name + " must be a number";
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(std::stoi(text));
    };
    rules.refuse = [](const std::string &name, std::uint16_t word) {
        return name == "baud" && word == 43000 ? std::string("baud 43000: not on this computer")
                                               : std::string();
    };
    return rules;
}

std::vector<std::string> names(const std::vector<Entry> &entries)
{
    std::vector<std::string> n;
    for (const Entry &e : entries)
        n.push_back(e.reg->name + "=" + e.text + ":" + std::to_string(e.word));
    return n;
}

} // namespace

TEST(Profile, ReadsSectionsAndCommentsAndPutsCommunicationSettingsLast)
{
    const std::string text = "; a batch\n"
                             "# another comment\n"
                             "baud = 3   ; written last\n"
                             "\n"
                             "[Registers]\n"
                             "  Offset=5 # with a blank before: a comment\n"
                             "update-time = 30\r\n"
                             "[apply]\n"
                             "restart = Yes\n"
                             "report = out#1.csv ; the hash is part of the name\n";
    Profile p;
    ASSERT_EQ(parseProfile(text, "p.ini", testRules(), p), "");
    EXPECT_TRUE(p.restart);
    EXPECT_EQ(p.report, "out#1.csv");
    // Table order first (update-time before offset), then the communication settings.
    EXPECT_EQ(names(p.entries),
              (std::vector<std::string>{"update-time=30:30", "offset=5:5", "baud=3:3"}));
}

// Saved by a Windows editor with a UTF-8 byte-order mark: the first line is still a setting, and a
// mark anywhere else is still refused.
TEST(Profile, AByteOrderMarkInFrontIsAccepted)
{
    Profile p;
    ASSERT_EQ(parseProfile("\xEF\xBB\xBFoffset = 5\n", "p.ini", testRules(), p), "");
    EXPECT_EQ(names(p.entries), std::vector<std::string>{"offset=5:5"});
    EXPECT_EQ(parseProfile("offset = 5\n\xEF\xBB\xBF"
                           "baud = 3\n",
                           "p.ini", testRules(), p),
              "p.ini:2: unknown register '\xEF\xBB\xBF"
              "baud'");
}

TEST(Profile, NamesTheLineOfEveryMistake)
{
    struct Case
    {
        const char *text;
        const char *error;
    };
    const Case cases[] = {
        {"offset = 1\njust words\n", "p.ini:2: expected NAME = VALUE"},
        {"= 5\n", "p.ini:1: expected NAME = VALUE"},
        {"offset = 1\noffset = 2\n", "p.ini:2: offset given twice"},
        {"offset = 1\n[apply]\nrestart = yes\nrestart = no\n", "p.ini:4: restart given twice"},
        {"offset = 1\n[apply]\nrestart = maybe\n",
         "p.ini:3: restart = 'maybe': expected yes or no"},
        {"offset = 1\n[apply]\nreport = ; none\n", "p.ini:3: report: expected a file name"},
        {"offset = 1\n[apply]\nspeed = 3\n", "p.ini:3: unknown setting 'speed'"},
        {"[extra]\noffset = 1\n", "p.ini:2: unknown section [extra]"},
        {"\n\nnonsense = 1\n", "p.ini:3: unknown register 'nonsense'"},
        {"offset = bad\n", "p.ini:1: offset must be a number"},
        {"baud = 43000\n", "p.ini:1: baud 43000: not on this computer"},
        {"; only comments\n[apply]\nrestart = yes\n", "p.ini names no register"},
        {"", "p.ini names no register"},
    };
    for (const Case &c : cases) {
        Profile p;
        EXPECT_EQ(parseProfile(c.text, "p.ini", testRules(), p), c.error) << c.text;
    }
    // Without the refusal (--force) the rate is taken.
    ValueRules forced = testRules();
    forced.refuse = nullptr;
    Profile p;
    EXPECT_EQ(parseProfile("baud = 43000\n", "p.ini", forced, p), "");
}

TEST(Profile, CommunicationSettingsGiveTheLineAfterRestart)
{
    std::vector<Entry> entries;
    for (const auto &[name, word] : std::vector<std::pair<std::string, std::uint16_t>>{
             {"address", 31}, {"offset", 5}, {"stop-bits", 1}, {"parity", 2}})
        entries.push_back({findRegister(name), std::to_string(word), word, {}});
    ASSERT_TRUE(entries[0].reg && entries[2].reg && entries[3].reg) << "register names changed";
    const LineAfterRestart next = lineAfterRestart(entries);
    EXPECT_EQ(next.station, 31);
    EXPECT_EQ(next.baud, 0); // not in the profile: the line keeps its rate
    EXPECT_EQ(next.stopBits, 2);
    EXPECT_EQ(next.parity, "even");
    const std::vector<Entry> ordered = inWriteOrder(entries);
    ASSERT_EQ(ordered.size(), 4u);
    EXPECT_EQ(ordered.front().reg->name, "offset"); // the only one that is not a line setting
}

TEST(Profile, IsReadAsAStreamUpToItsLimit)
{
    TempFolder dir;
    std::string text;
    const std::string file = dir.write("p.ini", "offset = 1\n");
    EXPECT_EQ(readProfile(file, text, nullptr), "");
    EXPECT_EQ(text, "offset = 1\n");

    struct Case
    {
        std::string path;
        std::string error;
    };
    const std::string fits = dir.write("fits.ini", std::string(kMaxProfileBytes, ';'));
    const std::string large = dir.write("large.ini", std::string(kMaxProfileBytes + 1, ';'));
    const Case cases[] = {
        {fits, ""},
        {large, large + " is larger than 64 KiB: not a profile"},
        {dir.path("missing.ini"),
         "cannot read " + dir.path("missing.ini") + ": No such file or directory"},
        {dir.path(""), dir.path("") + " is a folder, not a profile: give a file, a pipe or - "
                                      "for standard input"},
        {"/dev/null", "/dev/null is a terminal or device, not a profile: give a file, a pipe or - "
                      "for standard input"},
    };
    for (const Case &c : cases) {
        text.clear();
        EXPECT_EQ(readProfile(c.path, text, nullptr), c.error) << c.path;
    }

    // A named pipe is read to its end once its writer comes; the wait is said first.
    const std::string fifo = dir.path("p.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(::write(fd, "offset = 1\n", 11), 11);
        ::close(fd);
    });
    std::vector<std::string> said;
    text.clear();
    EXPECT_EQ(readProfile(fifo, text, [&](const std::string &s) { said.push_back(s); }), "");
    writer.join();
    EXPECT_EQ(text.size(), 33u);
    EXPECT_EQ(said, std::vector<std::string>{"reading the profile from the pipe " + fifo +
                                             " (Ctrl-C stops)"});
}
