// Checked output: what is written arrives whole, and a failed write (reader gone, disk full) is
// reported, stays reported and does not block.

#include "cliutil/Output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace

TEST(Output, WritesEverythingInOrder)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    std::thread reader([&] { received = readAll(fds[0]); });
    std::string expected;
    {
        cliutil::Output out(fds[1]);
        // More than a pipe holds and more than the buffer: partial writes and early flushes.
        for (int i = 0; i < 20000; ++i) {
            out << "line " << i << ' ' << -i << ' ' << std::uint8_t{7} << '\n';
            expected += "line " + std::to_string(i) + ' ' + std::to_string(-i) + " 7\n";
        }
        EXPECT_TRUE(out.flush());
        EXPECT_TRUE(out.ok());
        out << std::string("last");
    } // the destructor flushes
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received, expected + "last");
}

TEST(Output, FailedWritesAreReported)
{
    struct Case
    {
        const char *what;
        int error;
    };
    const Case cases[] = {{"reader gone", EPIPE}, {"disk full", ENOSPC}};
    // As in the tool: a closed reader is a failed write, not a killed process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1;
        if (c.error == EPIPE) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            fd = fds[1];
        } else {
            fd = open("/dev/full", O_WRONLY);
            ASSERT_GE(fd, 0);
        }
        cliutil::Output out(fd);
        out << "12.3\n";
        EXPECT_TRUE(out.ok()); // only buffered so far
        EXPECT_FALSE(out.flush());
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(out.errorString(), std::strerror(c.error));
        out << "more\n"; // dropped, and the failure stays
        EXPECT_FALSE(out.flush());
        EXPECT_EQ(out.error(), c.error);
        close(fd);
    }
    std::signal(SIGPIPE, previous);
}

TEST(Output, IntoMemory)
{
    std::string text;
    {
        cliutil::Output out(text);
        out << "a" << 1 << '\n';
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(text, "a1\n");
        out << "b";
    }
    EXPECT_EQ(text, "a1\nb");
}
