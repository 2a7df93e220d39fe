#pragma once

// One clock for tests of both the virtual module and the transaction engine: it moves only when
// the test or the engine waits. Given the fake serial library, it also delivers bytes scheduled
// for a moment into the library's read queue when that moment comes: enough to play a module
// that answers late, in pieces, or not at all.

#include "sim/Clock.h"
#include "support/FakeSerialLibrary.h"
#include "transport/Clock.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <chrono>
#include <utility>

class FakeClock final : public sim::Clock, public transport::Clock
{
public:
    FakeClock() = default;
    explicit FakeClock(FakeSerialLibrary &lib) : m_lib(&lib) {}

    QList<std::pair<qint64, QByteArray>> scheduled; // (time in us, chunk)
    qint64 waitedUs = 0;

    // Queues a chunk for delivery `afterUs` from now.
    void deliverIn(qint64 afterUs, const QByteArray &chunk)
    {
        scheduled.append({m_nowUs + afterUs, chunk});
    }

    void advance(std::chrono::microseconds step)
    {
        const qint64 us = step.count();
        if (us <= 0)
            return;
        m_nowUs += us;
        waitedUs += us;
        for (qsizetype i = 0; i < scheduled.size();) {
            if (scheduled[i].first <= m_nowUs) {
                if (m_lib)
                    m_lib->readQueue.append(scheduled[i].second);
                scheduled.removeAt(i);
            } else {
                ++i;
            }
        }
    }

    // sim::Clock
    sim::TimePoint now() const override
    {
        return sim::TimePoint(std::chrono::microseconds(m_nowUs));
    }

    // transport::Clock
    qint64 nowUs() override { return m_nowUs; }
    void sleepUs(qint64 us) override { advance(std::chrono::microseconds(us)); }
    void waitForInput(int, qint64 maxUs) override
    {
        // Wake early when a chunk falls due, as poll() would.
        qint64 step = maxUs;
        for (const auto &s : scheduled)
            if (s.first > m_nowUs)
                step = std::min(step, s.first - m_nowUs);
        advance(std::chrono::microseconds(std::max<qint64>(step, 1)));
    }

private:
    qint64 m_nowUs = 3'600'000'000; // an hour after the clock's epoch
    FakeSerialLibrary *m_lib = nullptr;
};
