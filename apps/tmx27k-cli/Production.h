#pragma once

// What apply, gang programming and address commissioning share: the profile, the CSV report that
// records every module, and the programming of one module over an open transaction engine.

#include "Cli.h"

#include "device/RegisterMap.h"

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

namespace cli {

struct Entry
{
    const device::Register *reg;
    QString text;
    quint16 word;
    QString shown; // as read back last
};

struct Profile
{
    QList<Entry> entries; // in the safe write order: communication settings last
    bool restart = false;
    QString report;
};

// Reads and checks a profile (a file, a pipe or - for standard input). Returns an error text,
// empty on success.
QString parseProfile(Cli &c, const QString &path, Profile &profile);

// Puts entries into the safe write order: table order, communication settings last.
QList<Entry> inWriteOrder(const QList<Entry> &entries);

// The CSV report, checked before anything is sent so that a module is never programmed without
// its row: the file must open for appending and, when it has rows, carry the same header (rows
// of other registers under its columns would be misread). A last line without its newline gets
// one before the new row. Rows may be appended one after the other.
struct Report
{
    QFile file;
    QString header;
    bool writeHeader = false;
    bool newlineFirst = false;

    QString open(const QString &path);
    QString append(const QString &row);
};

QString csvField(const QString &text);

// Opens the profile's report, if it names one, with the header of its registers; a report that
// cannot be used is said on standard error. ExitOk, or ExitFailure before anything was sent.
int openProfileReport(Cli &c, const Profile &profile, Report &report);

// The result of programming one module.
struct Outcome
{
    transport::Error failure = transport::Error::None;
    QStringList problems;
    QString id;
    QList<Entry> entries; // with the values read back
    bool pass() const { return failure == transport::Error::None; }
};

// Reads the module's identifier, writes the entries, reads every value back and with `restart`
// reaches the module again at its new settings and station (up to 3 s) and reads back once more.
// `say` gets "FAIL what" for every problem and, with `steps`, a line for every step done.
Outcome programModule(transport::ModbusMaster &m, const QList<Entry> &entries, quint8 station,
                      const transport::LineSettings &line, bool restart,
                      const std::function<void(const QString &)> &say, bool steps);

// --port given more than once, or as a list (COM1,COM2) or a range (COM1-COM8): the ports in the
// order given. Empty with `error` set when the list is bad; one entry for a single port.
QStringList portList(const Cli &c, QString *error);

// Report columns: time, port, id, `before`, the entries, result; and a row of them.
QString reportHeader(const QStringList &before, const QList<Entry> &entries);
QString reportRow(const QString &port, const Outcome &o, const QStringList &before);
QJsonObject outcomeJson(const Outcome &o, const QString &reportError);

// apply over several ports at once, one module each (Gang.cpp).
int applyGang(Cli &c, Profile &profile, const QStringList &ports);

} // namespace cli
