#include "serial/TickCounter.h"

#include <QElapsedTimer>

namespace {

class SystemTickCounter final : public TickCounter
{
public:
    SystemTickCounter() { m_clock.start(); }
    quint32 tickCount() override
    {
        // QElapsedTimer uses the monotonic clock; the offset keeps the count near the system's.
        return static_cast<quint32>(static_cast<quint64>(m_clock.msecsSinceReference()));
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
