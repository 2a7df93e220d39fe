#pragma once

// The modules on the virtual line: one, as a single module on its own wire, or several sharing
// one RS-485 bus, each with its own registers, identifier, temperature and faults. Every module
// hears every frame; the one addressed answers. A request to station 0 is obeyed by all, and
// when more than one answers the replies collide on the wire.

#include "sim/Console.h"
#include "sim/FaultInjector.h"
#include "sim/ModuleModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace sim {

struct LineSettings;

class Bus
{
public:
    struct Options
    {
        ModuleConfig module; // the first module; the others differ in station and id
        QList<int> stations; // station of each module; empty: one at module.comm.address
        quint32 seed = 0;
        bool paced = false;
        std::optional<int> turnaroundMs;
    };

    // What the modules do with one received frame.
    struct Heard
    {
        QVector<Chunk> chunks; // what goes out on the wire, in time order from the frame's end
        QString note;          // for the traffic log
        QStringList faults;    // faults applied, collisions included
    };

    Bus(const Options &options, const Clock &clock);

    qsizetype size() const { return static_cast<qsizetype>(m_modules.size()); }
    ModuleModel &module(qsizetype i) const { return m_modules[static_cast<size_t>(i)]->model; }
    FaultInjector &faults(qsizetype i) const { return m_modules[static_cast<size_t>(i)]->faults; }
    bool isBus() const { return m_modules.size() > 1; }

    Heard handle(const QByteArray &frame, const LineSettings &line);

    // A flood asked of any module, sent once.
    bool floodPending() const;
    QByteArray takeFlood();

    // Console commands: station selection, adding and removing modules, and every command of a
    // single module, which goes to the selected one.
    Console::Answer command(const QString &line);
    static QStringList help();

    // The AND of overlapping bytes: an RS-485 line driven by two transmitters at once is pulled
    // to the dominant (low, 0) level wherever either sends a 0 bit.
    static QByteArray collide(const QList<QByteArray> &replies);

    // "station 1, id 40127, 9600 8N1" of module i.
    QString describe(qsizetype i) const;

private:
    struct Module
    {
        Module(const ModuleConfig &config, const Clock &clock, quint32 seed)
            : model(config, clock, seed), faults(seed ^ 0x5EEDu)
        {}
        ModuleModel model;
        FaultInjector faults;
    };
    void add(const ModuleConfig &config);

    const Clock &m_clock;
    Options m_options;
    std::vector<std::unique_ptr<Module>> m_modules;
    qsizetype m_selected = 0;
    quint32 m_nextSeed;
};

} // namespace sim
