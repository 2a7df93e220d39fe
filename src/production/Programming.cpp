/*
 * Programs one module through a Programmer that lives for one call of programModule and builds one
 * Outcome. run first reads the module's RandomId register. It then writes every entry and reads
 * every value back. When the target asks for a restart and everything has passed so far, it
 * restarts the module and moves the master to the line settings just written. It waits for the
 * module to answer, then reads everything back again. note records each problem, and steps and
 * failures reach the caller only through the target's say callback.
 */
#include "Programming.h"

#include "DeviceAdapter.h"

#include <algorithm>

namespace production {

namespace {

// One module's programming: the outcome it builds and how problems and steps are said.
class Programmer
{
public:
    Programmer(transport::ModbusMaster &m, const std::vector<Entry> &entries,
               const ModuleTarget &target)
        : m_master(m), m_target(target)
    {
        // The entries are copied so that verifyAll can fill in each one's shown text and read-back
        // word inside the outcome.
        m_outcome.entries = entries;
    }

    Outcome run();

private:
    void note(transport::Error e, const std::string &what)
    {
        // A verify failure gives way to a failure of the line, which says more.
        if (m_outcome.pass() || m_outcome.failure == transport::Error::VerifyFailed)
            m_outcome.failure = e;
        // Every problem is listed, even once the failure kind is set, so the report gives them
        // all.
        m_outcome.problems.push_back(what);
        say("FAIL " + what);
    }
    void step(const std::string &what)
    {
        // Step lines stop once anything failed; FAIL lines are still said through say.
        if (m_target.steps && m_outcome.pass())
            say(what);
    }
    void say(const std::string &text)
    {
        if (m_target.say)
            m_target.say(text);
    }
    // Without a stop callback, the wait is never cut short.
    bool stopped() const { return m_target.stop && m_target.stop(); }
    bool writeAll();
    bool verifyAll(std::uint8_t at, const std::string &stage);
    void restartAndVerify();
    void pause(std::int64_t us);

    transport::ModbusMaster &m_master;
    const ModuleTarget &m_target;
    Outcome m_outcome;
};

Outcome Programmer::run()
{
    // The id read also shows that the module answers at this station before anything is written.
    const transport::Reply id = m_master.readRegister(m_target.station, device::reg::RandomId);
    if (id.ok()) {
        m_outcome.id = std::to_string(id.value());
        step("module id " + m_outcome.id);
    } else {
        note(id.error, "read id: " + id.describe());
    }
    // A failed id read skips writing. verifyAll returns true even when a value differs, so pass()
    // is asked again, and only a module whose values all stuck is restarted.
    if (m_outcome.pass() && writeAll() && verifyAll(m_target.station, "after writing") &&
        m_outcome.pass() && m_target.restart)
        restartAndVerify();
    return m_outcome;
}

bool Programmer::writeAll()
{
    for (const Entry &e : m_outcome.entries) {
        // The first failed write stops the loop; later entries are not written and no step line is
        // said.
        const transport::Reply w = m_master.writeRegister(m_target.station, e.reg->address, e.word);
        if (!w.ok()) {
            note(w.error, "write " + e.reg->name + ' ' + e.text + ": " + w.describe());
            return false;
        }
    }
    step("written " + std::to_string(m_outcome.entries.size()) + " register(s)");
    return true;
}

bool Programmer::verifyAll(std::uint8_t at, const std::string &stage)
{
    for (Entry &e : m_outcome.entries) {
        const transport::Reply back = m_master.readRegister(at, e.reg->address);
        if (!back.ok()) {
            note(back.error, stage + ": read " + e.reg->name + ": " + back.describe());
            return false;
        }
        // shown and readBack are stored before the compare, so the outcome holds what the module
        // really has. A mismatch is noted and the loop goes on to check the rest.
        e.shown = device::shownText(*e.reg, back.value());
        e.readBack = back.value();
        if (back.value() != e.word)
            note(transport::Error::VerifyFailed,
                 stage + ": " + e.reg->name + " is " + e.shown + ", expected " + e.text);
    }
    step("verified " + stage);
    return true;
}

void Programmer::restartAndVerify()
{
    const std::uint8_t station = m_target.station;
    const transport::Reply r =
        m_master.writeRegister(station, device::reg::Restart, device::restartGuard());
    if (!r.ok()) {
        note(r.error, "restart: " + r.describe());
        return;
    }
    // The module comes back at the settings just written.
    const LineAfterRestart after = lineAfterRestart(m_outcome.entries);
    transport::LineSettings next = m_target.line;
    // A zero field of after, or a parity that parseParity refuses, keeps the current line's value.
    // For example, after.baud 19200 with after.stopBits 0 gives the old stop bits at 19200 baud.
    if (after.baud != 0)
        next.baud = after.baud;
    if (after.stopBits != 0)
        next.stopBits = after.stopBits;
    if (const auto parity = transport::parseParity(after.parity))
        next.parity = *parity;
    // A module reached by the broadcast station is read back through it again.
    const std::uint8_t at =
        station != 0 && after.station != 0 ? static_cast<std::uint8_t>(after.station) : station;
    if (const transport::Error e = m_master.setLine(next); e != transport::Error::None) {
        note(e, "switch to " + next.describe() + ": " + transport::errorText(e));
        return;
    }
    transport::Reply alive;
    // Up to kRestartTries reads of Temperature, with 200 ms after each failure, about 3 s in all.
    // Interrupted or a port-level error ends the wait at once.
    for (int i = 0; i < kRestartTries; ++i) {
        alive = m_master.readRegister(at, device::reg::Temperature);
        if (alive.ok() || alive.error == transport::Error::Interrupted ||
            transport::errorClass(alive.error) == transport::ErrorClass::Port)
            break;
        pause(kRestartPauseUs);
    }
    // alive holds the last try's reply, so its error is the one reported.
    if (!alive.ok())
        note(alive.error, "after restart at " + next.describe() + ": " + alive.describe());
    else
        verifyAll(at, "after restart at station " + std::to_string(at) + ", " + next.describe());
}

// Sleeps in slices that look for a stop.
void Programmer::pause(std::int64_t us)
{
    // The target's clock is used when it is set; otherwise the system clock is used.
    serial::Clock &clock = m_target.clock ? *m_target.clock : serial::Clock::system();
    constexpr std::int64_t kSliceUs = 50000;
    // Slices are at most 50 ms and the last one is shorter; 200000 µs sleeps in four slices,
    // checking for a stop before each.
    for (std::int64_t slept = 0; slept < us && !stopped(); slept += kSliceUs)
        clock.sleepUs(std::min(kSliceUs, us - slept));
}

} // namespace

Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries,
                      const ModuleTarget &target)
{
    // A fresh Programmer for each call, so no outcome carries over from one module to the next.
    return Programmer(m, entries, target).run();
}

} // namespace production
