#pragma once

// The virtual TMX27K without any I/O: its registers, its clock-driven behaviour (temperature
// drift, the reset window after power-on) and the Modbus RTU request handling that turns one
// received frame into one reply frame or into silence.

#include "rtu/Rtu.h"
#include "serial/Clock.h"
#include "serial/LineSettings.h"
#include "sim/CommSettings.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim {

// Modbus exception codes the module answers with (DeviceFailure: the reset arrived after its
// window).
namespace exc = rtu::exception;

struct ModuleConfig
{
    double temperature = 25.0;       // degrees Celsius around which the reading drifts
    bool sensorError = false;        // the reading is -2048
    CommSettings comm;               // at power-on
    std::optional<std::uint16_t> id; // random when empty
    std::uint16_t restartGuard = 0;
    std::uint16_t resetGuard = 0;
};

class ModuleModel
{
public:
    // How far and how slowly the reading wanders around the set value.
    static constexpr int kDriftTenths = 3;
    static constexpr std::chrono::seconds kDriftPeriod{90};
    // After power-on the module accepts a reset of its communication settings for this long.
    static constexpr std::chrono::milliseconds kResetWindow{2000};
    static constexpr int kMaxReadCount = rtu::kMaxReadCount;

    struct Result
    {
        rtu::Frame reply; // with CRC; empty = stay silent
        std::string note; // why the module stayed silent or what the request did; may be empty
    };

    ModuleModel(const ModuleConfig &config, const serial::Clock &clock, std::uint32_t seed);

    // One complete frame as received, with the settings of the sender's side of the line.
    Result handle(const rtu::Frame &frame, const serial::LineSettings &line);

    // Register access as functions 03 and 06 see it. read() is empty for an address that cannot
    // be read; write() returns 0 or the exception code, and performs restarts and resets.
    std::optional<std::uint16_t> read(std::uint16_t address) const;
    std::uint8_t write(std::uint16_t address, std::uint16_t value);

    // Switching the module off and on: stored communication settings take effect and the reset
    // window opens again. The temperature keeps drifting as before (it is the room's).
    void powerCycle();

    const CommSettings &activeComm() const { return active_; }
    CommSettings storedComm() const;
    bool inResetWindow() const;

    void setTemperature(double celsius) { temperature_ = celsius; }
    double temperature() const { return temperature_; }
    void setSensorError(bool on) { sensorError_ = on; }
    bool sensorError() const { return sensorError_; }
    // A worn-out memory: writes are answered with a correct echo but nothing is stored (a
    // restart still happens), so a read-back finds the old value.
    void setIgnoreWrites(bool on) { ignoreWrites_ = on; }
    bool ignoresWrites() const { return ignoreWrites_; }
    std::int16_t temperatureTenths() const;

    // "address=1 baud=5 ..." of every readable register, for the console.
    std::string describe() const;

private:
    rtu::Frame readHolding(std::uint8_t station, const rtu::Frame &frame, std::string &note) const;
    rtu::Frame writeSingle(std::uint8_t station, const rtu::Frame &frame, std::string &note);
    std::uint8_t validate(std::uint16_t address, std::uint16_t value) const;
    std::uint16_t stored(std::uint16_t address) const;

    const serial::Clock &clock_;
    serial::Clock::TimePoint bornAt_;
    serial::Clock::TimePoint poweredAt_;
    double temperature_;
    bool sensorError_;
    bool ignoreWrites_ = false;
    std::uint16_t restartGuard_;
    std::uint16_t resetGuard_;
    CommSettings active_;
    // every writable and readable register except temperature
    std::map<std::uint16_t, std::uint16_t> stored_;
};

} // namespace sim
