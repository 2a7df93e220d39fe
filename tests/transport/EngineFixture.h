#pragma once

// A transaction engine open on port 1 of the fake serial library, with the fake clock through
// which a test's module delivers its bytes.

#include "support/FakeClock.h"
#include "transport/ModbusMaster.h"

#include <gtest/gtest.h>

class EngineFixture : public ::testing::Test
{
protected:
    FakeSerialLibrary lib;
    FakeClock clock{lib};
    transport::ModbusMaster master{lib, clock};

    void SetUp() override
    {
        lib.presentPorts = {1};
        ASSERT_EQ(master.open(1, transport::LineSettings{}), transport::Error::None);
    }
};
