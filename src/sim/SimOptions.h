#pragma once

// The command line of tmx27k-sim.

#include "sim/ModuleModel.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace sim {

struct SimOptions
{
    ModuleConfig module;                   // guard values are filled in by the caller
    QList<QPair<quint16, quint16>> writes; // --set NAME=VALUE: register, value
    QList<int> stations;                   // --stations: several modules on one bus
    bool ignoreWrites = false;             // --ignore-writes
    QString link;                          // --link
    int com = 0;                           // --com, 0 = none
    bool paced = false;
    std::optional<int> turnaroundMs;
    QList<QStringList> faultCommands; // console fault commands that the options stand for
    std::optional<quint32> seed;
    bool quiet = false;
};

struct ParsedOptions
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Error
    };
    Action action = Action::Run;
    SimOptions options;
    QString error; // for Action::Error
};

// arguments[0] is the program name.
ParsedOptions parseOptions(const QStringList &arguments);

QString helpText();

} // namespace sim
