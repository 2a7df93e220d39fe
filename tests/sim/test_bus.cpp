// Several virtual modules on one line: who answers, what a broadcast does, colliding replies and
// the console's station commands.

#include "support/FakeClock.h"

#include "codec/CodecQt.h"
#include "device/RegisterMap.h"
#include "sim/Bus.h"
#include "sim/LineSettings.h"

#include <algorithm>
#include <gtest/gtest.h>

using sim::Bus;

namespace {

const sim::LineSettings kLine{9600, 1, false};

QByteArray request(quint8 station, quint8 function, quint16 address, quint16 value)
{
    QByteArray f;
    f.append(static_cast<char>(station));
    f.append(static_cast<char>(function));
    f.append(static_cast<char>(address >> 8));
    f.append(static_cast<char>(address & 0xFF));
    f.append(static_cast<char>(value >> 8));
    f.append(static_cast<char>(value & 0xFF));
    return codec::withCrc(f);
}

QByteArray wire(const Bus::Heard &h)
{
    QByteArray bytes;
    for (const sim::Chunk &c : h.chunks)
        bytes += c.bytes;
    return bytes;
}

Bus::Options stations(QList<int> list)
{
    Bus::Options o;
    o.stations = list;
    o.module.id = 100;
    o.seed = 7;
    return o;
}

} // namespace

TEST(Bus, OneModuleAnswersAsItAlwaysDid)
{
    FakeClock clock;
    Bus::Options o;
    o.module.id = 100;
    Bus bus(o, clock);
    sim::ModuleModel alone(o.module, clock, 0);
    for (const quint8 station : {quint8{0}, quint8{1}}) {
        const QByteArray read = request(station, 0x03, device::reg::RandomId, 1);
        const Bus::Heard h = bus.handle(read, kLine);
        EXPECT_EQ(wire(h), alone.handle(read, kLine).reply);
        EXPECT_TRUE(h.faults.isEmpty());
    }
    EXPECT_TRUE(wire(bus.handle(request(2, 0x03, 0, 1), kLine)).isEmpty());
}

TEST(Bus, EachStationAnswersForItselfAndABroadcastCollides)
{
    FakeClock clock;
    Bus bus(stations({1, 2, 5}), clock);
    ASSERT_EQ(bus.size(), 3);
    EXPECT_EQ(*bus.module(2).read(device::reg::RandomId), 102); // --id N gives N, N+1, ...

    const QByteArray fromTwo = wire(bus.handle(request(2, 0x03, device::reg::RandomId, 1), kLine));
    ASSERT_EQ(fromTwo.size(), 7);
    EXPECT_EQ(fromTwo[0], '\x02');
    EXPECT_TRUE(codec::CheckCRC(fromTwo, 7));
    EXPECT_TRUE(wire(bus.handle(request(3, 0x03, 0, 1), kLine)).isEmpty());

    // Station 0: all three answer at once; the wire carries the AND of the three replies.
    const QByteArray read0 = request(0, 0x03, device::reg::RandomId, 1);
    QList<QByteArray> replies;
    for (qsizetype i = 0; i < bus.size(); ++i) {
        sim::ModuleModel copy = bus.module(i);
        replies << copy.handle(read0, kLine).reply;
    }
    const Bus::Heard h = bus.handle(read0, kLine);
    const QByteArray collided = wire(h);
    EXPECT_EQ(collided, Bus::collide(replies));
    EXPECT_EQ(collided[0], '\x00'); // 1 & 2 & 5
    EXPECT_FALSE(codec::CheckCRC(collided, static_cast<qint16>(collided.size())));
    ASSERT_FALSE(h.faults.isEmpty());
    EXPECT_TRUE(h.faults.last().contains(QStringLiteral("stations 1, 2, 5")));

    // A broadcast write is obeyed by every module.
    bus.handle(request(0, 0x06, device::reg::Offset, 7), kLine);
    for (qsizetype i = 0; i < bus.size(); ++i)
        EXPECT_EQ(*bus.module(i).read(device::reg::Offset), 7);
}

TEST(Bus, CollisionKeepsTheLongerTailAndAndsTheOverlap)
{
    EXPECT_EQ(Bus::collide({QByteArray("\xF0\x0F\x55", 3), QByteArray("\x3C\xFF", 2)}),
              QByteArray("\x30\x0F\x55", 3));
}

TEST(Bus, ConsoleCommandsAddressOneStation)
{
    FakeClock clock;
    Bus bus(stations({1, 2}), clock);
    const QByteArray read2 = request(2, 0x03, 0, 1);
    EXPECT_TRUE(bus.command(QStringLiteral("station 2")).ok);
    EXPECT_TRUE(bus.command(QStringLiteral("mute on")).ok);
    EXPECT_TRUE(wire(bus.handle(read2, kLine)).isEmpty());
    EXPECT_FALSE(wire(bus.handle(request(1, 0x03, 0, 1), kLine)).isEmpty());
    EXPECT_FALSE(bus.command(QStringLiteral("station 9")).ok);

    // A factory-fresh module appears at station 1 and is addressed from then on.
    const sim::Console::Answer added = bus.command(QStringLiteral("add 777"));
    ASSERT_TRUE(added.ok);
    EXPECT_TRUE(added.text.contains(QStringLiteral("id 777")));
    ASSERT_EQ(bus.size(), 3);
    EXPECT_TRUE(bus.module(2).inResetWindow());
    EXPECT_TRUE(bus.command(QStringLiteral("ignore-writes on")).ok);
    EXPECT_TRUE(bus.module(2).ignoresWrites());
    EXPECT_FALSE(bus.module(0).ignoresWrites());
    // Module 0 is at station 1 as well: the line with the mark is the new one's.
    const QStringList listed =
        bus.command(QStringLiteral("stations")).text.split(QLatin1Char('\n'));
    const auto marked = std::find_if(listed.begin(), listed.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("* "));
    });
    ASSERT_NE(marked, listed.end());
    EXPECT_TRUE(marked->contains(QStringLiteral("station 1")));
    EXPECT_TRUE(marked->endsWith(QStringLiteral("id 777"))) << marked->toStdString();
    const sim::Console::Answer removed = bus.command(QStringLiteral("remove"));
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(removed.text.endsWith(QStringLiteral("id 777"))) << removed.text.toStdString();
    ASSERT_EQ(bus.size(), 2);
    EXPECT_NE(*bus.module(0).read(device::reg::RandomId), 777);
    EXPECT_NE(*bus.module(1).read(device::reg::RandomId), 777);
    // "station 1" now reaches module 0 again; it is the one taken off, module 1 stays.
    const quint16 stays = *bus.module(1).read(device::reg::RandomId);
    const quint16 first = *bus.module(0).read(device::reg::RandomId);
    EXPECT_TRUE(bus.command(QStringLiteral("station 1")).ok);
    const sim::Console::Answer removedFirst = bus.command(QStringLiteral("remove"));
    EXPECT_TRUE(removedFirst.text.endsWith(QStringLiteral("id %1").arg(first)))
        << removedFirst.text.toStdString();
    ASSERT_EQ(bus.size(), 1);
    EXPECT_EQ(*bus.module(0).read(device::reg::RandomId), stays);
    EXPECT_FALSE(bus.command(QStringLiteral("remove")).ok); // the last one stays
}

TEST(Bus, AModuleThatIgnoresWritesEchoesButKeepsItsValues)
{
    FakeClock clock;
    Bus::Options o;
    Bus bus(o, clock);
    bus.module(0).setIgnoreWrites(true);
    const QByteArray write = request(1, 0x06, device::reg::Offset, 5);
    EXPECT_EQ(wire(bus.handle(write, kLine)), write); // a correct echo
    EXPECT_EQ(*bus.module(0).read(device::reg::Offset), 0);
}
