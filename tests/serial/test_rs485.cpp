// RS-485 direction control through its seam: the system calls are recorded in order.

#include "serial/Rs485.h"
#include "serial/sio.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <string>
#include <vector>

namespace {

class RecordingIo : public serial::Rs485Io
{
public:
    std::vector<std::string> calls;
    int failWith = 0; // errno for getRs485/setRs485/setRts
    serial_rs485 kernel{};

    int getRs485(int, void *config) override
    {
        calls.push_back("TIOCGRS485");
        if (failWith) {
            errno = failWith;
            return -1;
        }
        std::memcpy(config, &kernel, sizeof kernel);
        return 0;
    }
    int setRs485(int, const void *config) override
    {
        std::memcpy(&kernel, config, sizeof kernel);
        calls.push_back("TIOCSRS485 flags " + std::to_string(kernel.flags));
        return 0;
    }
    int setRts(int, bool on) override
    {
        calls.push_back(on ? "TIOCMBIS RTS" : "TIOCMBIC RTS");
        if (failWith) {
            errno = failWith;
            return -1;
        }
        return 0;
    }
    int drain(int) override
    {
        calls.push_back("tcdrain");
        return 0;
    }
    void sleepFor(std::chrono::microseconds t) override
    {
        calls.push_back("sleep " + std::to_string(t.count()) + " us");
    }
};

} // namespace

TEST(Rs485, KernelModeSetsRtsOnSendKeepsDelaysAndPutsBackWhatItFound)
{
    RecordingIo io;
    io.kernel.delay_rts_before_send = 2;
    io.kernel.delay_rts_after_send = 3;
    serial::Rs485State state;
    std::string why;
    ASSERT_EQ(serial::rs485Apply(io, 5, SIO_RS485_KERNEL, state, &why), SIO_OK);
    const auto on = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    ASSERT_EQ(io.calls.size(), 2u);
    EXPECT_EQ(io.calls[0], "TIOCGRS485");
    EXPECT_EQ(io.calls[1], "TIOCSRS485 flags " + std::to_string(on));
    EXPECT_EQ(io.kernel.delay_rts_before_send, 2u);
    EXPECT_EQ(io.kernel.delay_rts_after_send, 3u);
    // Writes are left to the driver.
    EXPECT_EQ(serial::rs485BeforeWrite(io, 5, state), SIO_OK);
    serial::rs485AfterWrite(io, 5, state, std::chrono::microseconds(1042));
    EXPECT_EQ(io.calls.size(), 2u);
    serial::rs485Release(io, 5, state);
    EXPECT_EQ(io.calls.back(), "TIOCSRS485 flags 0");
}

TEST(Rs485, RtsToggleRaisesForTheWriteAndLowersAfterTheLastBit)
{
    RecordingIo io;
    serial::Rs485State state;
    ASSERT_EQ(serial::rs485Apply(io, 5, SIO_RS485_RTS, state, nullptr), SIO_OK);
    EXPECT_EQ(serial::rs485BeforeWrite(io, 5, state), SIO_OK);
    io.calls.push_back("write");
    serial::rs485AfterWrite(io, 5, state, std::chrono::microseconds(1042));
    const std::vector<std::string> expected{"TIOCMBIC RTS", "TIOCMBIS RTS",  "write",
                                            "tcdrain",      "sleep 1042 us", "TIOCMBIC RTS"};
    EXPECT_EQ(io.calls, expected);
}

TEST(Rs485, APortWithoutTheModeSaysSo)
{
    for (const int mode : {SIO_RS485_KERNEL, SIO_RS485_RTS}) {
        RecordingIo io;
        io.failWith = ENOTTY; // a pty
        serial::Rs485State state;
        std::string why;
        EXPECT_EQ(serial::rs485Apply(io, 5, mode, state, &why), SIO_NOTSUPPORTED);
        EXPECT_EQ(why.rfind("this port has no RS-485 mode", 0), 0u) << why;
        EXPECT_EQ(state.mode, SIO_RS485_OFF);
    }
    EXPECT_EQ(sio_rs485Mode("kernel"), SIO_RS485_KERNEL);
    EXPECT_EQ(sio_rs485Mode("rts"), SIO_RS485_RTS);
    EXPECT_EQ(sio_rs485Mode("RTS "), -1);
}
