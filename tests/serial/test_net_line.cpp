// Network lines of the serial library: the address parser, the Telnet COM-port-control session
// fed as a server would feed it, and the library's calls against small servers in the test.

#include "serial/NetAddress.h"
#include "serial/PortMap.h"
#include "serial/Rfc2217.h"
#include "serial/sio.h"
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using serial::NetAddress;
using serial::Rfc2217Session;

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (const int b : list)
        s += static_cast<char>(b);
    return s;
}

// Feeds the session and returns {data, reply}.
std::pair<std::string, std::string> feed(Rfc2217Session &session, const std::string &in)
{
    std::string data;
    std::string reply;
    session.receive(reinterpret_cast<const std::uint8_t *>(in.data()), in.size(), data, reply);
    return {data, reply};
}

} // namespace

TEST(NetAddress, ParsesStrictly)
{
    struct Case
    {
        const char *text;
        bool ok;
        const char *normal; // text() of a good one
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", true, "tcp://127.0.0.1:4001"},
        {"TCP://server-3.plant.example:502", true, "tcp://server-3.plant.example:502"},
        {"rfc2217://[::1]:4002", true, "rfc2217://[::1]:4002"},
        {"rfc2217://10.0.0.7:65535", true, "rfc2217://10.0.0.7:65535"},
        {"modbus-tcp://10.0.0.7", true, "modbus-tcp://10.0.0.7:502"},
        {"Modbus-TCP://[::1]", true, "modbus-tcp://[::1]:502"},
        {"modbus-tcp://gw.plant.example:1502", true, "modbus-tcp://gw.plant.example:1502"},
        {"modbus-tcp://10.0.0.7:", false, ""},
        {"modbus-tcp://", false, ""},
        {"tcp://user@127.0.0.1:4001", false, ""},
        {"tcp://127.0.0.1:4001/", false, ""},
        {"tcp://127.0.0.1:4001?a", false, ""},
        {"tcp://127.0.0.1:4001#a", false, ""},
        {"tcp://127.0.0.1", false, ""},
        {"tcp://127.0.0.1:", false, ""},
        {"tcp://127.0.0.1:0", false, ""},
        {"tcp://127.0.0.1:99999", false, ""},
        {"tcp://127.0.0.1:00004001", false, ""},
        {"tcp://-host:1", false, ""},
        {"tcp://host-:1", false, ""},
        {"tcp://a..b:1", false, ""},
        {"tcp://::1:4001", false, ""},
        {"tcp://[::1%eth0]:4001", false, ""},
        {"tcp://[::1]4001", false, ""},
        {"tcp:// 127.0.0.1:1", false, ""},
        {"tcp://h\xc3\xa9:1", false, ""},
        {"udp://127.0.0.1:1", false, ""},
        {"/dev/ttyUSB0", false, ""},
    };
    for (const Case &c : cases) {
        std::string why;
        const auto a = serial::parseNetAddress(c.text, &why);
        EXPECT_EQ(a.has_value(), c.ok) << c.text;
        if (a)
            EXPECT_EQ(a->text(), c.normal);
        else
            EXPECT_NE(why.find("expected tcp://HOST:PORT"), std::string::npos) << c.text << why;
    }
    EXPECT_TRUE(serial::looksLikeNetAddress("RFC2217://x"));
    EXPECT_FALSE(serial::looksLikeNetAddress("/dev/tcp://x"));
}

TEST(Rfc2217Session, AnswersSer2netsGreetingOnceAndNeverLoops)
{
    Rfc2217Session s;
    // Offers: WILL BINARY, WILL SGA, WILL COM-PORT, DO BINARY, DO SGA.
    EXPECT_EQ(s.start(), bytes({255, 251, 0, 255, 251, 3, 255, 251, 44, 255, 253, 0, 255, 253, 3}));
    // What ser2net 4.3 sends on connect: WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY,
    // WILL BINARY, DO COM-PORT. Acknowledgements of our offers need no answer; only WILL ECHO
    // is new to us.
    const std::string greeting = bytes({255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                                        1,   255, 253, 0,   255, 251, 0,   255, 253, 44});
    auto [data, reply] = feed(s, greeting);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(reply, bytes({255, 253, 1}));
    EXPECT_TRUE(s.comPortAccepted());
    // The same again changes nothing and is not answered.
    std::tie(data, reply) = feed(s, greeting);
    EXPECT_TRUE(reply.empty());
    // Unknown options are refused.
    std::tie(data, reply) = feed(s, bytes({255, 253, 24, 255, 251, 31}));
    EXPECT_EQ(reply, bytes({255, 252, 24, 255, 254, 31}));
}

TEST(Rfc2217Session, SeparatesDataFromCommandsAcrossSplitSegments)
{
    Rfc2217Session s;
    s.start();
    // A reply 01 03 02 FF FC ... with its 0xFF doubled, the baud answer in between, cut into
    // one-byte segments: data and acknowledgement come out whole.
    const std::string stream =
        bytes({0x01, 0x03, 255, 250,  44,  101, 0,  0,   0x4B, 0,   255, 240,
               0x02, 255,  255, 0xFC, 255, 250, 44, 107, 0,    255, 240, 0xB8});
    std::string data;
    for (const char c : stream)
        data += feed(s, std::string(1, c)).first;
    EXPECT_EQ(data, bytes({0x01, 0x03, 0x02, 0xFF, 0xFC, 0xB8}));
    ASSERT_TRUE(s.acks().baud.has_value());
    EXPECT_EQ(*s.acks().baud, 19200u);
    EXPECT_FALSE(s.acks().parity.has_value());
    // A refusal of COM-port control is recorded.
    feed(s, bytes({255, 254, 44}));
    EXPECT_TRUE(s.comPortRefused());
}

TEST(Rfc2217Session, BuildsLineSettingsAndEscapesData)
{
    EXPECT_EQ(
        Rfc2217Session::setLine(19200, 8, Rfc2217Session::ParityEven, Rfc2217Session::StopTwo),
        bytes({255, 250, 44,  1,  0, 0, 0x4B, 0,   255, 240, 255, 250, 44, 2,   8,  255,
               240, 255, 250, 44, 3, 3, 255,  240, 255, 250, 44,  4,   2,  255, 240}));
    // 0xFF inside a value is doubled too (a rate of 0x0000FFFF).
    EXPECT_EQ(Rfc2217Session::setLine(65535, 8, 1, 1).substr(0, 12),
              bytes({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}));
    const std::string frame = bytes({0x01, 0xFF, 0x02});
    EXPECT_EQ(Rfc2217Session::escape(frame.data(), frame.size()), bytes({0x01, 0xFF, 0xFF, 0x02}));
}

namespace {

constexpr int kPort = 97;

} // namespace

TEST(NetLine, RawLinePassesBytesAndReportsAClosedConnectionAsAFailedLine)
{
    LoopbackServer server(
        [](int c) {
            char buf[16];
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n > 0)
                ::send(c, buf, static_cast<size_t>(n), 0); // echo, then hang up
        },
        1);
    PortMap::setProcessEntry(kPort, "tcp://127.0.0.1:" + std::to_string(server.port));
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_ioctl(kPort, 13, BIT_8), SIO_OK); // nominal on a raw line
    EXPECT_EQ(sio_getbaud(kPort), 19200);
    EXPECT_EQ(sio_RTS(kPort, 1), SIO_OK);
    const std::string frame = bytes({0x01, 0xFF, 0x0D, 0x00});
    EXPECT_EQ(sio_write(kPort, frame.data(), static_cast<int>(frame.size())), 4);
    std::string got;
    int r = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    char buf[64];
    while (std::chrono::steady_clock::now() < until &&
           (r = sio_read(kPort, buf, sizeof buf)) >= 0) {
        got.append(buf, static_cast<size_t>(r));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, frame);
    EXPECT_EQ(r, SIO_IOERROR);
    EXPECT_NE(sio_failureText(sio_lastFailure(kPort)).find("closed the connection"),
              std::string::npos);
    EXPECT_EQ(sio_close(kPort), SIO_OK);
    PortMap::setProcessEntry(kPort, {});
}

TEST(NetLine, Rfc2217ServerThatNegotiatesNothingIsRefusedWithinTheTimeOut)
{
    LoopbackServer server(
        [](int c) {
            ::send(c, "garbage\r\n", 9, 0);
            char buf[64];
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
        },
        1);
    PortMap::setProcessEntry(kPort, "rfc2217://127.0.0.1:" + std::to_string(server.port));
    sio_setConnectTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::string text = sio_failureText(sio_lastFailure(kPort));
    EXPECT_NE(text.find("host 127.0.0.1 port " + std::to_string(server.port)), std::string::npos)
        << text;
    EXPECT_NE(text.find("did not negotiate COM-port control"), std::string::npos) << text;
    sio_setConnectTimeout(3000);
    PortMap::setProcessEntry(kPort, {});
}

TEST(NetLine, Rfc2217ConnectsOnceMoreWhenTheServerHangsUpAtOnce)
{
    // ser2net that is still closing the previous connection hangs up the next one at once.
    int connection = 0;
    LoopbackServer server(
        [&connection](int c) {
            if (connection++ == 0)
                return;
            const std::string doComPort = bytes({0xFF, 0xFD, Rfc2217Session::kComPort});
            ::send(c, doComPort.data(), doComPort.size(), 0);
            char buf[64];
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
        },
        2);
    PortMap::setProcessEntry(kPort, "rfc2217://127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(sio_open(kPort), SIO_OK) << sio_failureText(sio_lastFailure(kPort));
    EXPECT_EQ(sio_close(kPort), SIO_OK);
    EXPECT_EQ(connection, 2);
    PortMap::setProcessEntry(kPort, {});
}

TEST(NetAddress, MessagesHideThePassword)
{
    EXPECT_EQ(serial::withoutPassword("tcp://user:s3cretPW@127.0.0.1:4001"),
              "tcp://user:***@127.0.0.1:4001");
    EXPECT_EQ(serial::withoutPassword("tcp://user@127.0.0.1:4001"), "tcp://user@127.0.0.1:4001");
    EXPECT_EQ(serial::withoutPassword("tcp://127.0.0.1:4001"), "tcp://127.0.0.1:4001");
    EXPECT_EQ(serial::withoutPassword("/dev/ttyUSB0"), "/dev/ttyUSB0");
}
