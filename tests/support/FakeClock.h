#pragma once

// One clock for tests of the virtual module, the transaction engine and the scan: it moves only
// when the test or the engine waits. Given the fake serial library, it also delivers bytes
// scheduled for a moment into the library's read queue (or one port's) when that moment comes:
// enough to play a module that answers late, in pieces, or not at all. Safe to share between
// threads (the scan's ports): time then moves for all of them whenever one of them waits.

#include "serial/Clock.h"
#include "support/FakeSerialLibrary.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <chrono>
#include <mutex>

class FakeClock final : public serial::Clock
{
public:
    FakeClock() = default;
    explicit FakeClock(FakeSerialLibrary &lib) : m_lib(&lib) {}

    struct Delivery
    {
        qint64 atUs;
        QByteArray chunk;
        int port; // 0: the library's common read queue
    };
    QList<Delivery> scheduled;
    qint64 waitedUs = 0;

    // Queues a chunk for delivery `afterUs` from now, to one port or (0) the common queue.
    void deliverIn(qint64 afterUs, const QByteArray &chunk, int port = 0)
    {
        const std::lock_guard lock(m_mutex);
        scheduled.append({m_nowUs + afterUs, chunk, port});
    }

    void advance(std::chrono::microseconds step)
    {
        QList<Delivery> due;
        {
            const std::lock_guard lock(m_mutex);
            due = moveLocked(step.count());
        }
        deliver(due);
    }

    TimePoint now() const override
    {
        const std::lock_guard lock(m_mutex);
        return TimePoint(std::chrono::microseconds(m_nowUs));
    }
    void sleepFor(Duration duration) override { advance(duration); }
    void waitForInput(int, Duration longest) override
    {
        QList<Delivery> due;
        {
            // Wake early when a chunk falls due, as poll() would.
            const std::lock_guard lock(m_mutex);
            qint64 step = longest.count();
            for (const Delivery &d : scheduled)
                if (d.atUs > m_nowUs)
                    step = std::min(step, d.atUs - m_nowUs);
            due = moveLocked(std::max<qint64>(step, 1));
        }
        deliver(due);
    }

private:
    // Moves the time on and takes out what has fallen due.
    QList<Delivery> moveLocked(qint64 us)
    {
        QList<Delivery> due;
        if (us <= 0)
            return due;
        m_nowUs += us;
        waitedUs += us;
        for (qsizetype i = 0; i < scheduled.size();) {
            if (scheduled[i].atUs <= m_nowUs)
                due.append(scheduled.takeAt(i));
            else
                ++i;
        }
        return due;
    }

    // Outside the clock's lock: the library takes its own.
    void deliver(const QList<Delivery> &due)
    {
        if (m_lib)
            for (const Delivery &d : due)
                m_lib->queueRead(d.chunk, d.port);
    }

    mutable std::mutex m_mutex;
    qint64 m_nowUs = 3'600'000'000; // an hour after the clock's epoch
    FakeSerialLibrary *m_lib = nullptr;
};
