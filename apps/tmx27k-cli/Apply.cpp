// apply: the production station. The profile, its write order and the report are the production
// library's; this file reads the command line, programs the module and prints the result.

#include "Production.h"

#include "codec/Codec.h"
#include "device/RegisterMap.h"
#include "production/DeviceAdapter.h"
#include "production/PortList.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <optional>
#include <thread>

namespace cli {

QString parseProfile(Cli &c, const QString &path, Profile &profile)
{
    std::string text;
    const std::string error = production::readProfile(
        path.toStdString(), text, [&c](const std::string &what) { c.progress(qs(what)); });
    if (!error.empty())
        return qs(error);
    production::ValueRules rules;
    rules.encode = [](const std::string &name, const std::string &value,
                      std::string &why) -> std::optional<std::uint16_t> {
        QString whyNot;
        const auto word = encodeForWrite(qs(name), qs(value), false, &whyNot);
        why = whyNot.toStdString();
        return word;
    };
    if (!c.isSet("force"))
        rules.refuse = [](const std::string &name, std::uint16_t word) {
            return unusableRate(qs(name), word).toStdString();
        };
    const std::string where = path == QLatin1String("-") ? "<stdin>" : path.toStdString();
    return qs(production::parseProfile(text, where, rules, profile));
}

int openProfileReport(Cli &c, const Profile &profile, Report &report)
{
    if (profile.report.empty())
        return ExitOk;
    const std::string error =
        report.open(profile.report, production::reportHeader({}, profile.entries));
    if (!error.empty()) {
        c.progress(QStringLiteral("tmx27k-cli: ") + qs(error) +
                   QStringLiteral("; nothing was sent"));
        return ExitFailure;
    }
    return ExitOk;
}

Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries, quint8 station,
                      const transport::LineSettings &line, bool restart,
                      const std::function<void(const QString &)> &say, bool steps)
{
    production::ModuleTarget target;
    target.station = station;
    target.line = line;
    target.restart = restart;
    target.say = [&say](const std::string &text) { say(qs(text)); };
    target.steps = steps;
    target.stop = stopRequested;
    return production::programModule(m, entries, target);
}

QStringList portList(const Cli &c, QString *error)
{
    std::vector<std::string> options, ports;
    for (const QString &option : c.values("port"))
        options.push_back(option.toStdString());
    *error = qs(production::expandPorts(
        options, SIO_MAX_PORT,
        [](const std::string &text) { return Cli::portKey(qs(text)).toStdString(); }, ports));
    QStringList list;
    if (error->isEmpty())
        for (const std::string &p : ports)
            list << qs(p);
    return list;
}

QJsonObject outcomeJson(const Outcome &o, const QString &reportError)
{
    QJsonObject values;
    for (const Entry &e : o.entries)
        values.insert(qs(e.reg->name), qs(e.shown));
    QStringList problems;
    for (const std::string &p : o.problems)
        problems << qs(p);
    return {{QStringLiteral("result"), o.pass() ? QStringLiteral("pass") : QStringLiteral("fail")},
            {QStringLiteral("id"), qs(o.id)},
            {QStringLiteral("values"), values},
            {QStringLiteral("problems"), QJsonArray::fromStringList(problems)},
            {QStringLiteral("reportError"), reportError}};
}

int cmdApply(Cli &c)
{
    if (c.args.size() != 1)
        return c.usage(QStringLiteral("apply takes one profile"));
    QString portError;
    const QStringList ports = portList(c, &portError);
    if (!portError.isEmpty())
        return c.usage(portError);
    Profile profile;
    if (const QString error = parseProfile(c, c.args[0], profile); !error.isEmpty())
        return stopRequested() ? ExitInterrupted : c.usage(error);
    if (c.isSet("restart"))
        profile.restart = true;
    if (c.isSet("report"))
        profile.report = c.value("report").toStdString();
    if (ports.size() > 1)
        return applyGang(c, profile, ports);
    c.portOverride = ports.value(0); // a list of one

    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    Report report;
    if (const int r = openProfileReport(c, profile, report); r != ExitOk)
        return r;
    const Outcome o = programModule(
        c.master(), profile.entries, c.station, c.line, profile.restart,
        [&c](const QString &text) { c.progress(text); }, false);
    QString reportError;
    if (!profile.report.empty()) {
        reportError =
            qs(report.append(production::reportRow(c.portText().toStdString(), o, o.pass(), {})));
        if (!reportError.isEmpty())
            c.progress(QStringLiteral("tmx27k-cli: ") + reportError +
                       QStringLiteral("; this module's result is not recorded"));
    }
    if (c.json())
        c.printJson(outcomeJson(o, reportError));
    else
        c.out << (o.pass() ? "PASS" : "FAIL")
              << (o.id.empty() ? QString() : QStringLiteral(" id ") + qs(o.id)) << "\n";
    return reportError.isEmpty() ? exitFor(o.failure) : int{ExitFailure};
}

} // namespace cli
