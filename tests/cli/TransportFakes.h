#pragma once

// A clock that moves only when the engine waits, and delivers bytes scheduled for a moment into
// the fake serial library's read queue when that moment comes: enough to play a module that
// answers late, in pieces, or not at all.

#include "support/FakeSerialLibrary.h"
#include "transport/Clock.h"

#include <QByteArray>
#include <QList>
#include <utility>

class SteppingClock : public transport::Clock
{
public:
    explicit SteppingClock(FakeSerialLibrary &lib) : m_lib(lib) {}

    qint64 now = 1'000'000;
    QList<std::pair<qint64, QByteArray>> scheduled; // (time in us, chunk)
    qint64 waitedUs = 0;

    // Queues a chunk for delivery `afterUs` from now.
    void deliverIn(qint64 afterUs, const QByteArray &chunk)
    {
        scheduled.append({now + afterUs, chunk});
    }

    qint64 nowUs() override { return now; }
    void sleepUs(qint64 us) override { advance(us); }
    void waitForInput(int, qint64 maxUs) override
    {
        // Wake early when a chunk falls due, as poll() would.
        qint64 step = maxUs;
        for (const auto &s : scheduled)
            if (s.first > now)
                step = std::min(step, s.first - now);
        advance(std::max<qint64>(step, 1));
    }

private:
    void advance(qint64 us)
    {
        if (us <= 0)
            return;
        now += us;
        waitedUs += us;
        for (qsizetype i = 0; i < scheduled.size();) {
            if (scheduled[i].first <= now) {
                m_lib.readQueue.append(scheduled[i].second);
                scheduled.removeAt(i);
            } else {
                ++i;
            }
        }
    }
    FakeSerialLibrary &m_lib;
};
