// The reset of the communication settings against a module played on the fake library: heard at
// the line given or at 9600 8N1, refused outside its 2 s, waited for until it is switched on.

#include "support/FakeClock.h"
#include "support/Frames.h"

#include "device/RegisterMap.h"
#include "production/ResetComm.h"

#include <gtest/gtest.h>

using transport::Error;
using transport::LineSettings;

namespace {

// Copies a frame's bytes into a QByteArray, the form in which the fake clock delivers a reply.
QByteArray bytes(const rtu::Frame &f)
{
    return QByteArray(reinterpret_cast<const char *>(f.data()), static_cast<qsizetype>(f.size()));
}

} // namespace

// Each case runs resetComm over the two lines in order, the given line and then the factory one,
// against a module played by the onWrite callback. The expected request count shows how many lines
// were tried: one when the given line is heard, two when both are tried.
TEST(ResetComm, TriesEachLineAndWaitsForTheModule)
{
    const LineSettings given{19200, transport::Parity::Even, 1};
    const LineSettings factory{};
    enum class Module
    {
        AtGiven,
        AtFactory,
        Refuses,
        Silent
    };
    const struct
    {
        const char *name;
        Module module;
        bool wait;
        int silentTries; // requests that go unanswered first (the module still off)
        Error error;
        LineSettings heardAt;
        // The number of writes the callback must have seen by the end.
        int requests;
    } cases[] = {
        {"at the line given", Module::AtGiven, false, 0, Error::None, given, 1},
        {"only at 9600 8N1", Module::AtFactory, false, 0, Error::None, factory, 2},
        {"outside its 2 s", Module::Refuses, false, 0, Error::Exception, {}, 2},
        {"nobody", Module::Silent, false, 0, Error::NoReply, {}, 2},
        {"switched on while waiting", Module::AtFactory, true, 5, Error::None, factory, 6},
    };
    for (const auto &c : cases) {
        FakeSerialLibrary lib;
        FakeClock clock{lib};
        transport::ModbusMaster master{lib, clock};
        // Port 1 must be present for open to succeed, and the master starts on the given line.
        lib.presentPorts = {1};
        ASSERT_EQ(master.open(1, given), Error::None);
        transport::Timing timing;
        timing.firstByteTimeoutMs = 100;
        master.setTiming(timing);
        int requests = 0;
        // Runs for every request the master writes. The module answers only on the line the fake
        // library has set for the port at that moment, so a reply shows which line resetComm was
        // using.
        lib.onWrite = [&](int port, const QByteArray &request) {
            const int n = ++requests;
            const auto heard = lib.lineOf(port);
            const bool atFactory = heard == std::pair{factory.baudCode(), factory.modeBits()};
            const bool atGiven = heard == std::pair{given.baudCode(), given.modeBits()};
            // An unanswered request. In the waiting case the first five go unanswered, and the
            // sixth, at the factory line, is the one heard.
            if (n <= c.silentTries || c.module == Module::Silent)
                return;
            const rtu::Frame r = asFrame(request);
            rtu::Frame reply;
            // A refusing module sends an exception reply on any line, and resetComm reports it as
            // Error::Exception after trying both lines.
            if (c.module == Module::Refuses)
                reply = rtu::exceptionReply(1, 0x06, 0x04);
            else if (c.module == Module::AtGiven && atGiven)
                reply = rtu::writeEcho(1, device::reg::ResetComm, rtu::wordAt(r, 4));
            else if (c.module == Module::AtFactory && atFactory)
                reply = rtu::writeEcho(1, device::reg::ResetComm, rtu::wordAt(r, 4));
            // A module listening on the other line stays silent; otherwise the reply is delivered
            // 3000 later on the fake clock.
            if (!reply.empty())
                clock.deliverIn(3000, bytes(reply));
        };
        production::ResetCommSetup setup;
        setup.lines = {given, factory};
        setup.guard = 0xAA55;
        setup.wait = c.wait;
        const production::ResetCommResult r = production::resetComm(master, setup);
        EXPECT_EQ(r.error, c.error) << c.name << ": " << transport::errorName(r.error);
        // heardAt is checked only on success, because the failing cases leave it empty.
        if (c.error == Error::None) {
            EXPECT_EQ(r.heardAt, c.heardAt) << c.name;
        }
        EXPECT_EQ(requests, c.requests) << c.name;
    }
}
