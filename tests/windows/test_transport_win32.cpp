// The transaction engine and the scan on Windows: the system's serial library and clock (which
// waits in steps there, having no descriptor to poll) against the virtual module that
// scripts/test-windows.sh puts on TMX_WIN_SIM_PORT (9600 8N1, station 1).

#include "transport/Scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

int simPort()
{
    const char *value = std::getenv("TMX_WIN_SIM_PORT");
    return value ? std::atoi(value) : 0;
}

} // namespace

TEST(TransportWin32, TheEngineReadsAndWritesTheModule)
{
    const int port = simPort();
    if (port <= 0)
        GTEST_SKIP() << "TMX_WIN_SIM_PORT is not set";
    transport::ModbusMaster m(SerialLibrary::system(), serial::Clock::system());
    ASSERT_EQ(m.open(port, {}), transport::Error::None);
    const transport::Reply read = m.readRegister(1, 0);
    ASSERT_TRUE(read.ok()) << read.describe();
    EXPECT_EQ(read.frame.size(), 7u);
    for (const std::uint16_t updateTime :
         {std::uint16_t{5}, std::uint16_t{1}}) { // register 2; 1 is where it was
        EXPECT_TRUE(m.writeRegister(1, 2, updateTime).ok());
        EXPECT_EQ(m.readRegister(1, 2).value(), updateTime);
    }
    EXPECT_EQ(m.readRegister(9, 0).error, transport::Error::NoReply); // no station 9
}

TEST(TransportWin32, TheScanFindsTheModule)
{
    const int port = simPort();
    if (port <= 0)
        GTEST_SKIP() << "TMX_WIN_SIM_PORT is not set";
    transport::ScanOptions options;
    options.station = 1;
    options.firstPort = port;
    options.lastPort = port;
    const transport::ScanResult r =
        transport::scan(SerialLibrary::system(), serial::Clock::system(), options);
    ASSERT_EQ(r.error, transport::Error::None) << transport::errorName(r.error);
    EXPECT_EQ(r.port, port);
    EXPECT_EQ(r.line.baud, 9600);
}
