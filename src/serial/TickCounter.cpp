#include "serial/TickCounter.h"

#include <QElapsedTimer>

namespace {

class SystemTickCounter final : public TickCounter
{
public:
    SystemTickCounter() { m_clock.start(); }
    quint32 tickCount() override
    {
        // QElapsedTimer reads the monotonic clock: the time of its start plus what has elapsed
        // since is the count since the system's reference point (boot on Linux).
        const qint64 ms = m_clock.msecsSinceReference() + m_clock.elapsed();
        return static_cast<quint32>(static_cast<quint64>(ms));
    }

private:
    QElapsedTimer m_clock;
};

} // namespace

TickCounter &TickCounter::system()
{
    static SystemTickCounter counter;
    return counter;
}
