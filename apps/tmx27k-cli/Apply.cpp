// apply: the production station. The profile, its write order and the report are the production
// library's; this file reads the command line, programs the module and prints the result.

#include "Production.h"

#include "codec/Codec.h"
#include "device/RegisterMap.h"
#include "production/DeviceAdapter.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <thread>

namespace cli {

std::string parseProfile(Cli &c, const std::string &path, Profile &profile)
{
    std::string text;
    const std::string error =
        production::readProfile(path, text, [&c](const std::string &what) { c.progress(what); });
    if (!error.empty())
        return error;
    production::ValueRules rules;
    rules.encode = [](const std::string &name, const std::string &value,
                      std::string &why) -> std::optional<std::uint16_t> {
        return encodeForWrite(name, value, false, &why);
    };
    if (!c.isSet("force"))
        rules.refuse = [](const std::string &name, std::uint16_t word) {
            return unusableRate(name, word);
        };
    const std::string where = path == "-" ? "<stdin>" : path;
    return production::parseProfile(text, where, rules, profile);
}

int openProfileReport(Cli &c, const Profile &profile, Report &report)
{
    if (profile.report.empty())
        return ExitOk;
    const std::string error =
        report.open(profile.report, production::reportHeader({}, profile.entries));
    if (!error.empty()) {
        c.progress("tmx27k-cli: " + error + "; nothing was sent");
        return ExitFailure;
    }
    return ExitOk;
}

Outcome programModule(transport::ModbusMaster &m, const std::vector<Entry> &entries,
                      std::uint8_t station, const transport::LineSettings &line, bool restart,
                      const std::function<void(const std::string &)> &say, bool steps)
{
    Outcome o;
    o.entries = entries;
    auto note = [&](transport::Error e, const QString &what) {
        if (o.failure == transport::Error::None || o.failure == transport::Error::VerifyFailed)
            o.failure = e;
        o.problems.push_back(what.toStdString());
        say((QStringLiteral("FAIL ") + what).toStdString());
    };
    auto step = [&](const QString &what) {
        if (steps && o.pass())
            say(what.toStdString());
    };
    auto verifyAll = [&](quint8 at, const QString &stage) {
        for (Entry &e : o.entries) {
            const transport::Reply back = m.readRegister(at, e.reg->address);
            if (!back.ok()) {
                note(back.error, QStringLiteral("%1: read %2: %3")
                                     .arg(stage, qs(e.reg->name), qs(back.describe())));
                return false;
            }
            e.shown = shownValue(e.reg->address, back.value());
            if (back.value() != e.word)
                note(transport::Error::VerifyFailed,
                     QStringLiteral("%1: %2 is %3, expected %4")
                         .arg(stage, qs(e.reg->name), qs(e.shown), qs(e.text)));
        }
        step(QStringLiteral("verified ") + stage);
        return true;
    };

    const transport::Reply idReply = m.readRegister(station, device::reg::RandomId);
    if (idReply.ok()) {
        o.id = std::to_string(idReply.value());
        step(QStringLiteral("module id ") + qs(o.id));
    } else {
        note(idReply.error,
             QStringLiteral("read id: ") + QString::fromStdString(idReply.describe()));
    }

    bool written = o.pass();
    for (const Entry &e : o.entries) {
        if (!written)
            break;
        const transport::Reply w = m.writeRegister(station, e.reg->address, e.word);
        if (!w.ok()) {
            note(w.error, QStringLiteral("write %1 %2: %3")
                              .arg(qs(e.reg->name), qs(e.text), qs(w.describe())));
            written = false;
        }
    }
    if (written)
        step(QStringLiteral("written %1 register(s)").arg(o.entries.size()));
    // A module whose values did not stick is not restarted: it stays where it can be reached.
    if (written && verifyAll(station, QStringLiteral("after writing")) && o.pass() && restart) {
        const transport::Reply r =
            m.writeRegister(station, device::reg::Restart, device::restartGuard());
        if (!r.ok()) {
            note(r.error, QStringLiteral("restart: ") + QString::fromStdString(r.describe()));
        } else {
            // The module comes back at the settings just written.
            const production::LineAfterRestart after = production::lineAfterRestart(o.entries);
            transport::LineSettings next = line;
            if (after.baud != 0)
                next.baud = after.baud;
            if (after.stopBits != 0)
                next.stopBits = after.stopBits;
            if (const auto parity = transport::parseParity(after.parity))
                next.parity = *parity;
            // A module reached by the broadcast station is read back through it again.
            const quint8 at =
                station != 0 && after.station != 0 ? static_cast<quint8>(after.station) : station;
            if (const transport::Error e = m.setLine(next); e != transport::Error::None) {
                note(e, QStringLiteral("switch to %1: %2")
                            .arg(QString::fromStdString(next.describe()),
                                 QString::fromStdString(transport::errorText(e))));
            } else {
                // Give the module up to 3 s to start again.
                transport::Reply alive;
                for (int i = 0; i < 15; ++i) {
                    alive = m.readRegister(at, device::reg::Temperature);
                    if (alive.ok() || alive.error == transport::Error::Interrupted ||
                        transport::errorClass(alive.error) == transport::ErrorClass::Port)
                        break;
                    for (int slice = 0; slice < 4 && !stopRequested(); ++slice)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!alive.ok())
                    note(alive.error, QStringLiteral("after restart at %1: %2")
                                          .arg(QString::fromStdString(next.describe()),
                                               QString::fromStdString(alive.describe())));
                else
                    verifyAll(at, QStringLiteral("after restart at station %1, %2")
                                      .arg(at)
                                      .arg(QString::fromStdString(next.describe())));
            }
        }
    }
    return o;
}

std::vector<std::string> portList(const Cli &c, std::string *error)
{
    static const QRegularExpression range(QStringLiteral("^COM(\\d+)-(?:COM)?(\\d+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList ports, keys;
    for (const std::string &value : c.values("port")) {
        const QString option = qs(value);
        for (const QString &part : option.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString p = part.trimmed();
            const QRegularExpressionMatch m = range.match(p);
            QStringList these{p};
            if (m.hasMatch()) {
                const int from = m.captured(1).toInt(), to = m.captured(2).toInt();
                if (from < 1 || to > SIO_MAX_PORT || from > to) {
                    *error = QStringLiteral("--port %1: expected a range such as COM1-COM8")
                                 .arg(p)
                                 .toStdString();
                    return {};
                }
                these.clear();
                for (int n = from; n <= to; ++n)
                    these << QStringLiteral("COM%1").arg(n);
            }
            for (const QString &t : these) {
                // Every entry's form is checked and named in one form before any port opens.
                const QString key = qs(Cli::portKey(t.toStdString()));
                if (key.isEmpty()) {
                    *error = QStringLiteral("--port %1: expected COM1..COM100 or a device path")
                                 .arg(t)
                                 .toStdString();
                    return {};
                }
                if (const qsizetype at = keys.indexOf(key); at >= 0) {
                    *error = (ports[at] == t ? QStringLiteral("--port %1 is given twice").arg(t)
                                             : QStringLiteral("--port %1 and %2 are the same port")
                                                   .arg(ports[at], t))
                                 .toStdString();
                    return {};
                }
                keys << key;
                ports << t;
            }
        }
    }
    std::vector<std::string> list;
    for (const QString &p : ports)
        list.push_back(p.toStdString());
    return list;
}

namespace {

cliutil::json::Value fromQt(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        // Whole numbers are kept as such; they are written without a fraction either way.
        if (v.toVariant().typeId() == QMetaType::LongLong)
            return static_cast<std::int64_t>(v.toInteger());
        return v.toDouble();
    case QJsonValue::String:
        return v.toString().toStdString();
    case QJsonValue::Array: {
        cliutil::json::Array items;
        for (const QJsonValue &item : v.toArray())
            items.push_back(fromQt(item));
        return items;
    }
    case QJsonValue::Object:
        return fromQt(v.toObject());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return nullptr;
}

} // namespace

cliutil::json::Object fromQt(const QJsonObject &object)
{
    cliutil::json::Object members;
    for (auto it = object.begin(); it != object.end(); ++it)
        members.insert(it.key().toStdString(), fromQt(it.value()));
    return members;
}

cliutil::json::Object outcomeJson(const Outcome &o, const std::string &reportError)
{
    cliutil::json::Object values;
    for (const Entry &e : o.entries)
        values.insert(e.reg->name, e.shown);
    cliutil::json::Array problems;
    for (const std::string &p : o.problems)
        problems.push_back(p);
    return {{"result", o.pass() ? "pass" : "fail"},
            {"id", o.id},
            {"values", values},
            {"problems", problems},
            {"reportError", reportError}};
}

int cmdApply(Cli &c)
{
    if (c.args.size() != 1)
        return c.usage("apply takes one profile");
    std::string portError;
    const std::vector<std::string> ports = portList(c, &portError);
    if (!portError.empty())
        return c.usage(portError);
    Profile profile;
    if (const std::string error = parseProfile(c, c.args[0], profile); !error.empty())
        return stopRequested() ? ExitInterrupted : c.usage(error);
    if (c.isSet("restart"))
        profile.restart = true;
    if (c.isSet("report"))
        profile.report = c.value("report");
    if (ports.size() > 1)
        return applyGang(c, profile, ports);
    c.portOverride = ports.empty() ? std::string() : ports.front(); // a list of one

    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    Report report;
    if (const int r = openProfileReport(c, profile, report); r != ExitOk)
        return r;
    const Outcome o = programModule(
        c.master(), profile.entries, c.station, c.line, profile.restart,
        [&c](const std::string &text) { c.progress(text); }, false);
    std::string reportError;
    if (!profile.report.empty()) {
        reportError = report.append(production::reportRow(c.portText(), o, o.pass(), {}));
        if (!reportError.empty())
            c.progress("tmx27k-cli: " + reportError + "; this module's result is not recorded");
    }
    if (c.json())
        c.printJson(outcomeJson(o, reportError));
    else
        c.out << (o.pass() ? "PASS" : "FAIL") << (o.id.empty() ? "" : " id " + o.id) << "\n";
    return reportError.empty() ? exitFor(o.failure) : int{ExitFailure};
}

} // namespace cli
