// The Win32 backend of the serial library against real COM ports. scripts/test-windows.sh runs
// this program under wine, with COM ports that wine maps to Unix devices, and names them in the
// environment:
//   TMX_WIN_SIM_PORT        the virtual module (9600 8N1, station 1) on a pseudo-terminal
//   TMX_WIN_MISSING_PORT    a port whose device does not exist (an adapter not plugged in)
//   TMX_WIN_NOTSERIAL_PORT  a port whose device is no serial port (/dev/null)
//   TMX_WIN_IDLE_PORT       a pseudo-terminal whose other end never reads (writes fill up)
//   TMX_WIN_HANGUP_PORT     a pseudo-terminal whose other end closes on the first byte (a pull)
// A test whose port is not named is skipped, so that the program also runs on a bare Windows
// machine with one module on a given port.

#include "serial/PortMap.h"
#include "serial/sio.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

int portFromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

#define REQUIRE_PORT(variable, name)                                                               \
    const int variable = portFromEnvironment(name);                                                \
    if (variable <= 0)                                                                             \
    GTEST_SKIP() << name << " is not set"

// CRC-16/MODBUS, low byte first on the line.
Bytes withCrc(Bytes frame)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : frame) {
        crc = static_cast<std::uint16_t>(crc ^ b);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// Sends a frame and collects the reply: up to waitMs for the first byte, then until the line has
// been quiet for 100 ms. Fails the test on any error of the library.
Bytes transact(int port, const Bytes &request, int waitMs = 1500)
{
    const int sent = sio_write(port, reinterpret_cast<const char *>(request.data()),
                               static_cast<int>(request.size()));
    EXPECT_EQ(sent, static_cast<int>(request.size()));
    Bytes reply;
    auto last = Clock::now();
    const auto start = last;
    for (;;) {
        char buffer[256];
        const int n = sio_read(port, buffer, static_cast<int>(sizeof buffer));
        if (n < 0) {
            ADD_FAILURE() << "sio_read failed with " << n;
            return reply;
        }
        const auto now = Clock::now();
        if (n > 0) {
            reply.insert(reply.end(), buffer, buffer + n);
            last = now;
        } else if (reply.empty() ? now - start > std::chrono::milliseconds(waitMs)
                                 : now - last > std::chrono::milliseconds(100)) {
            return reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Bytes readRegister(int port, int address, int waitMs = 1500)
{
    return transact(
        port, withCrc({0x01, 0x03, 0x00, static_cast<std::uint8_t>(address), 0x00, 0x01}), waitMs);
}

class OpenSimPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        port = portFromEnvironment("TMX_WIN_SIM_PORT");
        if (port <= 0)
            GTEST_SKIP() << "TMX_WIN_SIM_PORT is not set";
        ASSERT_EQ(sio_open(port), SIO_OK) << sio_failureText(sio_lastFailure(port));
    }
    void TearDown() override
    {
        if (port > 0)
            sio_close(port);
    }
    int port = 0;
};

TEST(SioWin32, OpensTheMappedPortAt9600AndClosesIt)
{
    REQUIRE_PORT(port, "TMX_WIN_SIM_PORT");
    EXPECT_EQ(sio_devicePath(port), "\\\\.\\COM" + std::to_string(port));
    ASSERT_EQ(sio_open(port), SIO_OK) << sio_failureText(sio_lastFailure(port));
    EXPECT_EQ(sio_lastFailure(port).code, SIO_OK);
    EXPECT_EQ(sio_getbaud(port), 9600);
    EXPECT_EQ(sio_fileDescriptor(port), -1); // Win32 handles cannot be polled
    EXPECT_EQ(sio_open(port), SIO_ALREADYOPEN);
    EXPECT_EQ(sio_close(port), SIO_OK);
    EXPECT_EQ(sio_close(port), SIO_BADPORT);
    // Closed again: it opens once more.
    EXPECT_EQ(sio_open(port), SIO_OK);
    EXPECT_EQ(sio_close(port), SIO_OK);
}

// No port map on Windows: every number is its COM port, and an entry cannot be stored (the
// virtual module's --com and the command line's paths are POSIX only).
TEST(SioWin32, PortNumbersAreTheSystemsComPorts)
{
    EXPECT_EQ(PortMap::devicePath(12), "\\\\.\\COM12");
    EXPECT_EQ(PortMap::devicePath(PortMap::kMaxPort), "\\\\.\\COM100");
    EXPECT_EQ(PortMap::devicePath(0), "");
    EXPECT_EQ(PortMap::devicePath(PortMap::kMaxPort + 1), "");
    std::string error;
    EXPECT_FALSE(PortMap::setEntry(5, "C:/adapter", &error));
    EXPECT_EQ(error, "COM5: Windows has no port map; change a port's number in Device Manager");
    EXPECT_EQ(PortMap::entry(5), "");
    PortMap::setProcessEntry(5, "C:/adapter");
    EXPECT_EQ(PortMap::devicePath(5), "\\\\.\\COM5");
}

TEST(SioWin32, RefusesBadNumbersAndCallsOnClosedPorts)
{
    char byte = 0;
    int timeout = 0;
    for (const int port : {0, -1, SIO_MAX_PORT + 1}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(sio_open(port), SIO_BADPORT);
        EXPECT_EQ(sio_lastFailure(port).code, SIO_BADPORT);
        EXPECT_EQ(sio_devicePath(port), "");
    }
    const int closed = SIO_MAX_PORT; // never mapped by the script
    EXPECT_EQ(sio_read(closed, &byte, 1), SIO_BADPORT);
    EXPECT_EQ(sio_write(closed, &byte, 1), SIO_BADPORT);
    EXPECT_EQ(sio_ioctl(closed, 12, BIT_8), SIO_BADPORT);
    EXPECT_EQ(sio_GetWriteTimeouts(closed, &timeout), SIO_BADPORT);
    EXPECT_EQ(sio_DTR(closed, 1), SIO_BADPORT);
}

TEST(SioWin32, SaysWhyAPortWithoutASerialDeviceDoesNotOpen)
{
    const struct
    {
        const char *variable;
        int code;
        std::string says; // sio_failureText, with the port number after "COM"
    } cases[] = {
        {"TMX_WIN_MISSING_PORT", SIO_NODEVICE, "no such device (COM%)"},
        {"TMX_WIN_NOTSERIAL_PORT", SIO_OPENFAIL, "cannot open COM%: not a serial port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        const int port = portFromEnvironment(c.variable);
        if (port <= 0)
            continue;
        EXPECT_EQ(sio_open(port), c.code);
        const SioFailure f = sio_lastFailure(port);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.device, "COM" + std::to_string(port));
        std::string says = c.says;
        says.replace(says.find('%'), 1, std::to_string(port));
        EXPECT_EQ(sio_failureText(f), says);
        EXPECT_EQ(sio_close(port), SIO_BADPORT); // nothing was left open
    }
    // A number that the system maps to nothing at all.
    EXPECT_EQ(sio_open(SIO_MAX_PORT), SIO_NODEVICE);
}

TEST(SioWin32, APortThatAnotherProgramHoldsIsBusyUntilThatProgramEnds)
{
    REQUIRE_PORT(port, "TMX_WIN_SIM_PORT");
    // The other program is this one, started with --hold-port; it says "held" once it has the
    // port.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --hold-port " + std::to_wstring(port);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        FAIL() << "cannot start the holding program: " << GetLastError();
    }
    char said[8] = {};
    DWORD got = 0;
    ReadFile(readEnd, said, 4, &got, nullptr); // "held", or nothing when the child failed
    CloseHandle(readEnd);
    EXPECT_EQ(std::string(said, got), "held");

    EXPECT_EQ(sio_open(port), SIO_BUSY);
    EXPECT_EQ(sio_failureText(sio_lastFailure(port)),
              "busy: COM" + std::to_string(port) + " is held by another program");

    // A holder that is killed leaves nothing behind.
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_EQ(sio_open(port), SIO_OK) << sio_failureText(sio_lastFailure(port));
    EXPECT_EQ(sio_close(port), SIO_OK);
}

TEST_F(OpenSimPort, ReadsARegisterOfTheModule)
{
    const Bytes reply = readRegister(port, 0x0000);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[1], 0x03);
    EXPECT_EQ(reply[2], 0x02);
    EXPECT_EQ(withCrc(Bytes(reply.begin(), reply.begin() + 5)), reply);
}

TEST_F(OpenSimPort, WritesARegisterAndReadsItBack)
{
    // Update time (register 2): any 16-bit value; the module echoes a function 06 request.
    for (const std::uint8_t value : {std::uint8_t{5}, std::uint8_t{1}}) {
        SCOPED_TRACE(value);
        const Bytes write = withCrc({0x01, 0x06, 0x00, 0x02, 0x00, value});
        EXPECT_EQ(transact(port, write), write);
        EXPECT_EQ(readRegister(port, 0x0002), withCrc({0x01, 0x03, 0x02, 0x00, value}));
    }
}

TEST_F(OpenSimPort, LineSettingsReachTheLine)
{
    // The module listens at 9600 bit/s and ignores what arrives at another rate: a request at
    // 19200 bit/s goes unanswered, and back at 9600 it is answered again.
    const struct
    {
        int code;
        int mode;
        int rate;
        bool answered;
    } cases[] = {
        {13, BIT_8 | P_EVEN | STOP_1, 19200, false},
        {12, BIT_8 | P_NONE | STOP_1, 9600, true},
        {16, BIT_8 | P_ODD | STOP_2, 115200, false},
        {12, BIT_8 | P_NONE | STOP_1, 9600, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(sio_ioctl(port, c.code, c.mode), SIO_OK)
            << sio_failureText(sio_lastFailure(port));
        EXPECT_EQ(sio_getbaud(port), c.rate);
        // The module answers within milliseconds: half a second of silence is no answer.
        EXPECT_EQ(readRegister(port, 0x0000, c.answered ? 1500 : 500).size(), c.answered ? 7u : 0u);
    }
}

TEST_F(OpenSimPort, RefusesUnknownLineSettingsAndSaysWhich)
{
    EXPECT_EQ(sio_ioctl(port, 20, BIT_8), SIO_BADPARM);
    EXPECT_EQ(sio_lastFailure(port).setting, "baud code 20");
    EXPECT_EQ(sio_ioctl(port, 12, 0x40), SIO_BADPARM);
    EXPECT_EQ(sio_flowctrl(port, 0x10), SIO_BADPARM);
    // The port still works at its settings.
    EXPECT_EQ(sio_getbaud(port), 9600);
    EXPECT_EQ(readRegister(port, 0x0000).size(), 7u);
}

TEST_F(OpenSimPort, WriteTimeoutIsKeptPerPort)
{
    int timeout = -1;
    EXPECT_EQ(sio_GetWriteTimeouts(port, &timeout), SIO_OK);
    EXPECT_EQ(timeout, 500); // given at open
    EXPECT_EQ(sio_GetWriteTimeouts(port, nullptr), SIO_BADPARM);
    for (const int set : {250, 0, 1000}) {
        EXPECT_EQ(sio_SetWriteTimeouts(port, set), SIO_OK);
        EXPECT_EQ(sio_GetWriteTimeouts(port, &timeout), SIO_OK);
        EXPECT_EQ(timeout, set);
    }
    EXPECT_EQ(sio_SetWriteTimeouts(port, -1), SIO_BADPARM);
    EXPECT_EQ(sio_GetWriteTimeouts(port, &timeout), SIO_OK);
    EXPECT_EQ(timeout, 1000);
    // Time-outs of 0 and more still let a frame through.
    EXPECT_EQ(sio_SetWriteTimeouts(port, 0), SIO_OK);
    EXPECT_EQ(readRegister(port, 0x0000).size(), 7u);
}

TEST_F(OpenSimPort, ReadReturnsAtOnceWhenNothingCame)
{
    char buffer[16];
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sio_read(port, buffer, sizeof buffer), 0);
    // Twenty empty reads: far less than a second even on a loaded machine, where reads that
    // waited for data would take seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(sio_read(port, buffer, 0), 0);
    EXPECT_EQ(sio_read(port, nullptr, 4), SIO_BADPARM);
}

TEST_F(OpenSimPort, ModemLineRequestsSucceedOnALineWithoutModemLines)
{
    // A pseudo-terminal has no DTR or RTS; asking for them is harmless and the line goes on.
    for (const int on : {0, 1}) {
        EXPECT_EQ(sio_DTR(port, on), SIO_OK);
        EXPECT_EQ(sio_RTS(port, on), SIO_OK);
    }
    EXPECT_EQ(sio_DTR(port, 2), SIO_BADPARM);
    EXPECT_EQ(readRegister(port, 0x0000).size(), 7u);
}

TEST(SioWin32, AWriteToALineThatTakesNothingEndsAfterTheTimeout)
{
    REQUIRE_PORT(port, "TMX_WIN_IDLE_PORT");
    ASSERT_EQ(sio_open(port), SIO_OK) << sio_failureText(sio_lastFailure(port));
    ASSERT_EQ(sio_SetWriteTimeouts(port, 200), SIO_OK);
    // More than any pseudo-terminal buffers: the write must end with what fitted.
    const std::string block(1 << 20, 'x');
    auto write = std::async(std::launch::async, [&] {
        return sio_write(port, block.data(), static_cast<int>(block.size()));
    });
    const bool ended = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        // Leaving the test would destroy the future and wait for ever; end the program instead.
        ADD_FAILURE() << "sio_write still waits after 10 s with a time-out of 200 ms";
        std::fflush(stdout);
        std::_Exit(1);
    }
    const int written = write.get();
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(block.size()));
    EXPECT_EQ(sio_close(port), SIO_OK);
}

TEST(SioWin32, APulledLineFailsReadsInsteadOfLookingQuiet)
{
    REQUIRE_PORT(port, "TMX_WIN_HANGUP_PORT");
    ASSERT_EQ(sio_open(port), SIO_OK) << sio_failureText(sio_lastFailure(port));
    ASSERT_EQ(sio_write(port, "!", 1), 1); // the other end closes when it sees this
    int result = 0;
    const auto start = Clock::now();
    char buffer[16];
    while (result == 0 && Clock::now() - start < std::chrono::seconds(5)) {
        result = sio_read(port, buffer, sizeof buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, SIO_IOERROR);
    EXPECT_EQ(sio_close(port), SIO_OK); // closing a dead line still frees the port
}

} // namespace

// --hold-port N: opens port N, says "held" and waits to be ended (for the busy-port test).
int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--hold-port") {
        const int port = std::atoi(argv[2]);
        if (sio_open(port) != SIO_OK)
            return 1;
        std::fputs("held", stdout);
        std::fflush(stdout);
        Sleep(INFINITE);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
