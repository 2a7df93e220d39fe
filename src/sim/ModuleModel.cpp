/*
 * Models the module's register memory and its Modbus RTU behaviour on top of a shared clock.
 * handle() screens a frame by line settings, length, CRC and station, then sends function 03 to
 * readHolding() and 06 to writeSingle(), which reach the registers through read() and write().
 * write() runs validate() first and performs restarts and resets itself. stored_ holds the
 * register values, while active_ holds the communication settings in force; active_ changes only
 * at construction, in powerCycle() and at a reset, never through a plain write. Time enters
 * through bornAt_ for the temperature drift and poweredAt_ for the reset window.
 */
#include "sim/ModuleModel.h"

#include "device/RegisterMap.h"
#include "sim/LineSettings.h"
#include "sim/Words.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace sim {

// Both time points start at the same instant, so a new module begins with its reset window open
// and its drift at phase zero.
ModuleModel::ModuleModel(const ModuleConfig &config, const serial::Clock &clock, std::uint32_t seed)
    : clock_(clock), bornAt_(clock.now()), poweredAt_(bornAt_), temperature_(config.temperature),
      sensorError_(config.sensorError), restartGuard_(config.restartGuard),
      resetGuard_(config.resetGuard), active_(config.comm)
{
    std::mt19937 random(seed);
    // value_or evaluates its argument eagerly, so one number is drawn from the seeded generator
    // even when the configuration fixes the identifier.
    const std::uint16_t id = config.id.value_or(
        static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(random)));

    // Every register starts at its delivery value; the line settings are the ones given.
    for (const device::Register &r : device::registers())
        if (r.access == device::Access::ReadWrite)
            stored_[r.address] = static_cast<std::uint16_t>(r.limits.defaultValue);
    using namespace device::reg;
    // These overwrite the delivery values just set, so the stored and active settings agree at
    // start and a first restart changes nothing.
    stored_[Address] = config.comm.address;
    stored_[BaudRate] = static_cast<std::uint16_t>(config.comm.baudPosition);
    stored_[StopBits] = static_cast<std::uint16_t>(config.comm.stopPosition);
    stored_[Parity] = static_cast<std::uint16_t>(config.comm.parityPosition);
    stored_[RandomId] = id;
}

CommSettings ModuleModel::storedComm() const
{
    using namespace device::reg;
    CommSettings c;
    c.address = stored(Address);
    c.baudPosition = stored(BaudRate);
    c.stopPosition = stored(StopBits);
    c.parityPosition = stored(Parity);
    return c;
}

// An address never stored reads as 0; read() reaches here only for registers the table knows.
std::uint16_t ModuleModel::stored(std::uint16_t address) const
{
    const auto it = stored_.find(address);
    return it == stored_.end() ? 0 : it->second;
}

bool ModuleModel::inResetWindow() const
{
    // The comparison is strict: with kResetWindow at 2000 ms, a reset 1999 ms after power-on is
    // accepted and one at 2000 ms is not.
    return clock_.now() - poweredAt_ < kResetWindow;
}

void ModuleModel::powerCycle()
{
    // Stored settings take effect here and not when written; bornAt_ is left alone, so the
    // temperature curve carries on unbroken.
    active_ = storedComm();
    poweredAt_ = clock_.now();
}

std::int16_t ModuleModel::temperatureTenths() const
{
    if (sensorError_)
        return device::kSensorError;
    // Counts seconds since construction, not since the last power cycle. With an update time of 5,
    // 12.7 s is cut to 10 s, so the reading holds from 10 s until just before 15 s.
    double elapsed = std::chrono::duration<double>(clock_.now() - bornAt_).count();
    // The module measures once per update time; between measurements the reading stands still.
    const std::uint16_t update = stored(device::reg::UpdateTime);
    if (update > 0)
        elapsed = std::floor(elapsed / update) * update;
    // One full sine takes kDriftPeriod: at 22.5 s the phase is pi/2 and the drift +3 tenths, so
    // 25.0 degrees with offset 0 reads 253.
    const double phase = 2 * std::numbers::pi * elapsed / static_cast<double>(kDriftPeriod.count());
    const double drift = kDriftTenths * std::sin(phase);
    // The stored offset is taken as signed, so 0xFFFF lowers the reading by one tenth; the clamp
    // keeps the sum within int16.
    const auto offset = static_cast<std::int16_t>(stored(device::reg::Offset));
    const long value = std::lround(temperature_ * 10 + drift) + offset;
    return static_cast<std::int16_t>(std::clamp<long>(value, -32768, 32767));
}

std::optional<std::uint16_t> ModuleModel::read(std::uint16_t address) const
{
    // Temperature is computed on every read and never kept in stored_.
    if (address == device::reg::Temperature)
        return static_cast<std::uint16_t>(temperatureTenths());
    const device::Register *r = device::findRegister(address);
    if (!r || r->access == device::Access::WriteOnly)
        return std::nullopt;
    return stored(address);
}

std::uint8_t ModuleModel::validate(std::uint16_t address, std::uint16_t value) const
{
    const device::Register *r = device::findRegister(address);
    if (!r || r->access == device::Access::ReadOnly)
        return exc::IllegalAddress;
    // A guard register accepts only its one configured value, and that check replaces the table
    // limits.
    if (r->kind == device::ValueKind::Guard)
        return value == (address == device::reg::Restart ? restartGuard_ : resetGuard_)
                   ? 0
                   : exc::IllegalValue;
    // The register table's limits: what the command line refuses, this module refuses too.
    return device::withinLimits(*r, value) ? 0 : exc::IllegalValue;
}

std::uint8_t ModuleModel::write(std::uint16_t address, std::uint16_t value)
{
    // A refused value changes nothing, and a restart or reset that fails validation does not
    // happen either.
    if (const std::uint8_t code = validate(address, value))
        return code;
    if (address == device::reg::Restart) {
        // A restart stores nothing, and it still happens while ignoreWrites_ is set.
        powerCycle();
        return 0;
    }
    if (address == device::reg::ResetComm) {
        // Outside the window the reset is refused with DeviceFailure and the settings stay as they
        // are.
        if (!inResetWindow())
            return exc::DeviceFailure;
        // Factory settings go into both the active and the stored copies, so they still hold after
        // the next restart.
        const CommSettings f = factoryComm();
        active_ = f;
        stored_[device::reg::Address] = f.address;
        stored_[device::reg::BaudRate] = static_cast<std::uint16_t>(f.baudPosition);
        stored_[device::reg::StopBits] = static_cast<std::uint16_t>(f.stopPosition);
        stored_[device::reg::Parity] = static_cast<std::uint16_t>(f.parityPosition);
        return 0;
    }
    // The ignore flag suppresses only plain stores; the caller still gets 0 and echoes the write.
    if (!ignoreWrites_)
        stored_[address] = value;
    return 0;
}

ModuleModel::Result ModuleModel::handle(const rtu::Frame &frame, const serial::LineSettings &line)
{
    const std::optional<std::string> mismatch = lineMismatch(line, active_);
    // During the reset window the module also listens at the factory settings, so that a module
    // whose settings nobody remembers can be reset after switching it on.
    const bool onlyFactoryLine =
        mismatch && inResetWindow() && !lineMismatch(line, factoryComm()).has_value();
    // A line that matches neither the active settings nor, inside the window, the factory ones
    // gets no reply at all.
    if (mismatch && !onlyFactoryLine)
        return {{}, "ignored: " + *mismatch};
    // Station, function and the two CRC bytes make four, the least these checks let through.
    if (frame.size() < 4)
        return {{}, "dropped: " + std::to_string(frame.size()) + " byte(s) are no frame"};
    if (frame.size() > rtu::kMaxFrame)
        return {{}, "dropped: " + std::to_string(frame.size()) + " bytes are longer than a frame"};
    if (!rtu::crcOk(frame))
        return {{}, "dropped: bad CRC"};

    // Station 0 is accepted along with the module's own address. The CRC is checked before this,
    // so a garbled frame is never treated as addressed.
    const auto station = static_cast<std::uint8_t>(frame[0]);
    if (station != active_.address && station != 0)
        return {{},
                "ignored: station " + std::to_string(station) + ", module is station " +
                    std::to_string(active_.address)};
    const auto function = static_cast<std::uint8_t>(frame[1]);
    // On the factory line, only a write request of exactly kWriteLength bytes to ResetComm gets
    // through.
    if (onlyFactoryLine &&
        !(function == rtu::function::WriteSingle && frame.size() == rtu::kWriteLength &&
          rtu::wordAt(frame, 2) == device::reg::ResetComm))
        return {{},
                "ignored: " + *mismatch +
                    " (only the reset is heard at 9600 8N1 in the reset window)"};

    // Replies carry the module's own station, also to a broadcast, and the station in force
    // when the request came: a restart or reset takes effect after the reply.
    const auto own = static_cast<std::uint8_t>(active_.address);
    std::string note;
    rtu::Frame reply;
    // Any function other than 03 and 06 gets an IllegalFunction exception rather than silence.
    switch (function) {
    case rtu::function::ReadHolding:
        reply = readHolding(own, frame, note);
        break;
    case rtu::function::WriteSingle:
        reply = writeSingle(own, frame, note);
        break;
    default:
        reply = rtu::exceptionReply(own, function, exc::IllegalFunction);
        note = "function " + std::to_string(function) + " is not supported";
        break;
    }
    return {reply, note};
}

rtu::Frame ModuleModel::readHolding(std::uint8_t station, const rtu::Frame &frame,
                                    std::string &note) const
{
    // A read request of the wrong length goes unanswered, unlike a bad count, which gets an
    // exception.
    if (frame.size() != 8) {
        note = "dropped: a read request has 8 bytes, not " + std::to_string(frame.size());
        return {};
    }
    const std::uint16_t start = rtu::wordAt(frame, 2);
    const std::uint16_t count = rtu::wordAt(frame, 4);
    // A count of 0, or one above kMaxReadCount, gets exception 03 before any address is looked at.
    if (count < 1 || count > kMaxReadCount) {
        note = "exception 03: " + std::to_string(count) + " registers asked, 1 to 125 allowed";
        return rtu::exceptionReply(station, rtu::function::ReadHolding, exc::IllegalValue);
    }
    // The sum is computed in int, so start 0xFFF0 with count 17 gives 0x10001 and is refused
    // instead of wrapping around to register 0.
    if (start + count > 0x10000) {
        note = "exception 02: block runs past register 0xFFFF";
        return rtu::exceptionReply(station, rtu::function::ReadHolding, exc::IllegalAddress);
    }
    std::vector<std::uint16_t> words;
    // A single unreadable register in the block, such as a write-only one, fails the whole read
    // and no partial data is sent.
    for (int i = 0; i < count; ++i) {
        const auto address = static_cast<std::uint16_t>(start + i);
        const std::optional<std::uint16_t> value = read(address);
        if (!value) {
            note = "exception 02: register " + hex4(address) + " cannot be read";
            return rtu::exceptionReply(station, rtu::function::ReadHolding, exc::IllegalAddress);
        }
        words.push_back(*value);
    }
    return rtu::readReply(station, words);
}

rtu::Frame ModuleModel::writeSingle(std::uint8_t station, const rtu::Frame &frame,
                                    std::string &note)
{
    if (frame.size() != 8) {
        note = "dropped: a write request has 8 bytes, not " + std::to_string(frame.size());
        return {};
    }
    const std::uint16_t address = rtu::wordAt(frame, 2);
    const std::uint16_t value = rtu::wordAt(frame, 4);
    // A restart or reset changes active_, but the reply still carries the station passed in by
    // handle().
    const CommSettings before = active_;
    if (const std::uint8_t code = write(address, value)) {
        note = "exception " + twoDigits(code) + ": write of " + hex4(value) + " to register " +
               hex4(address);
        return rtu::exceptionReply(station, rtu::function::WriteSingle, code);
    }
    if (address == device::reg::Restart)
        note = "restart: now " + active_.describe();
    else if (address == device::reg::ResetComm)
        note = "communication settings reset: now " + active_.describe();
    else if (device::findRegister(address)->afterRestart && storedComm() != before)
        note = "stored; takes effect at the next restart";
    return rtu::writeEcho(station, address, value);
}

std::string ModuleModel::describe() const
{
    Words parts;
    for (const device::Register &r : device::registers()) {
        if (r.access == device::Access::WriteOnly)
            continue;
        // read() returns a value for every table register that is not write-only, and the loop has
        // already skipped those.
        const std::uint16_t value = *read(r.address);
        parts.push_back(r.name + "=" + std::to_string(device::numericValue(r, value)));
    }
    return "registers: " + join(parts, " ") + "\nline: " + active_.describe() +
           (inResetWindow() ? " (reset window open)" : "");
}

} // namespace sim
