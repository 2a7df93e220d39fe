#include "serial/TickCounter.h"

#include "serial/Clock.h"

namespace {

class SystemTickCounter final : public TickCounter
{
public:
    std::uint32_t tickCount() override
    {
        // The steady clock counts from the system's reference point (boot on Linux); the count
        // keeps its low 32 bits.
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(m_clock.now().time_since_epoch()).count();
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
    }

private:
    const serial::Clock &m_clock = serial::Clock::system();
};

} // namespace

TickCounter &TickCounter::system()
{
    static SystemTickCounter counter;
    return counter;
}
