#pragma once

// The modules on the virtual line: one, as a single module on its own wire, or several sharing
// one RS-485 bus, each with its own registers, identifier, temperature and faults. Every module
// hears every frame; the one addressed answers. A request to station 0 is obeyed by all, and
// when more than one answers the replies collide on the wire.

#include "sim/Console.h"
#include "sim/FaultInjector.h"
#include "sim/ModuleModel.h"

#include "rtu/Rtu.h"
#include "serial/Clock.h"
#include "serial/LineSettings.h"
#include "sim/Words.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Bus
{
public:
    struct Options
    {
        ModuleConfig module;       // the first module; the others differ in station and id
        std::vector<int> stations; // station of each module; empty: one at module.comm.address
        std::uint32_t seed = 0;
        bool paced = false;
        std::optional<int> turnaroundMs;
    };

    // What the modules do with one received frame.
    struct Heard
    {
        std::vector<Chunk> chunks; // what goes out on the wire, in time order from the frame's end
        std::string note;          // for the traffic log
        Words faults;              // faults applied, collisions included
    };

    Bus(const Options &options, const serial::Clock &clock);

    std::size_t size() const { return m_modules.size(); }
    ModuleModel &module(std::size_t i) const { return m_modules[i]->model; }
    FaultInjector &faults(std::size_t i) const { return m_modules[i]->faults; }
    bool isBus() const { return m_modules.size() > 1; }

    Heard handle(const rtu::Frame &frame, const serial::LineSettings &line);

    // A flood asked of any module, sent once.
    bool floodPending() const;
    rtu::Frame takeFlood();

    // Console commands: station selection, adding and removing modules, and every command of a
    // single module, which goes to the selected one.
    Console::Answer command(const std::string &line);
    static Words help();

    // The AND of overlapping bytes: an RS-485 line driven by two transmitters at once is pulled
    // to the dominant (low, 0) level wherever either sends a 0 bit.
    static rtu::Frame collide(const std::vector<rtu::Frame> &replies);

    // "station 1, id 40127, 9600 8N1" of module i.
    std::string describe(std::size_t i) const;

private:
    struct Module
    {
        Module(const ModuleConfig &config, const serial::Clock &clock, std::uint32_t seed)
            : model(config, clock, seed), faults(seed ^ 0x5EEDu)
        {}
        ModuleModel model;
        FaultInjector faults;
    };
    void add(const ModuleConfig &config);

    const serial::Clock &m_clock;
    Options m_options;
    std::vector<std::unique_ptr<Module>> m_modules;
    std::size_t m_selected = 0;
    std::uint32_t m_nextSeed;
};

} // namespace sim
