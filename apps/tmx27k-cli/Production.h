#pragma once

// What apply, gang programming and address commissioning share: the profile, the CSV report that
// records every module, and the programming of one module over an open transaction engine.

#include "Cli.h"

#include "production/Profile.h"
#include "production/Programming.h"
#include "production/Report.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace cli {

using production::Entry;
using production::Profile;
using production::Report;

inline QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// Reads and checks a profile (a file, a pipe or - for standard input) with the command line's
// value rules. Returns an error text, empty on success.
QString parseProfile(Cli &c, const QString &path, Profile &profile);

// Opens the profile's report, if it names one, with the header of its registers; a report that
// cannot be used is said on standard error. ExitOk, or ExitFailure before anything was sent.
int openProfileReport(Cli &c, const Profile &profile, Report &report);

using production::Outcome;

// production::programModule with the command line's stop flag and clock: reads the module's
// identifier, writes the entries, reads every value back and with `restart` reaches the module
// again at its new settings and station (up to 3 s) and reads back once more. `say` gets
// "FAIL what" for every problem and, with `steps`, a line for every step done.
Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries, quint8 station,
                      const transport::LineSettings &line, bool restart,
                      const std::function<void(const QString &)> &say, bool steps);

// --port given more than once, or as a list (COM1,COM2) or a range (COM1-COM8): the ports in the
// order given. Empty with `error` set when the list is bad; one entry for a single port.
QStringList portList(const Cli &c, QString *error);

QJsonObject outcomeJson(const Outcome &o, const QString &reportError);

// apply over several ports at once, one module each (Gang.cpp).
int applyGang(Cli &c, Profile &profile, const QStringList &ports);

} // namespace cli
