// apply: the production station. A profile names register values:
//
//   [registers]          ; keys outside any section count as well
//   offset = 0.5
//   led-mode = mode1
//   baud = 19200
//   [apply]
//   restart = yes        ; same as --restart
//   report = modules.csv ; same as --report
//
// Values are written in table order with the communication settings (address, baud rate, stop
// bits, parity) last, so that nothing after them depends on the line. Every value is read back;
// with a restart the module is then reached at its new settings and read back once more.

#include "Cli.h"

#include "device/RegisterMap.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <thread>

namespace cli {

namespace {

struct Entry
{
    const device::Register *reg;
    QString text;
    quint16 word;
    QString shown; // as read back last
};

struct Profile
{
    QList<Entry> entries;
    bool restart = false;
    QString report;
};

// Returns an error text, empty on success.
QString parseProfile(const QString &path, Profile &profile)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
    QString section;
    int lineNo = 0;
    QList<Entry> entries;
    while (!f.atEnd()) {
        ++lineNo;
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return QStringLiteral("%1:%2: expected NAME = VALUE").arg(path).arg(lineNo);
        const QString key = line.left(eq).trimmed().toLower();
        QString value = line.mid(eq + 1).trimmed();
        if (const qsizetype semi = value.indexOf(QLatin1String(" ;")); semi >= 0)
            value = value.left(semi).trimmed();
        if (section == QLatin1String("apply")) {
            if (key == QLatin1String("restart"))
                profile.restart = QStringList{"yes", "true", "1", "on"}.contains(value.toLower());
            else if (key == QLatin1String("report"))
                profile.report = value;
            else
                return QStringLiteral("%1:%2: unknown setting '%3'").arg(path).arg(lineNo).arg(key);
            continue;
        }
        if (!section.isEmpty() && section != QLatin1String("registers"))
            return QStringLiteral("%1:%2: unknown section [%3]").arg(path).arg(lineNo).arg(section);
        QString error;
        const auto word = encodeForWrite(key, value, false, &error);
        if (!word)
            return QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(error);
        for (const Entry &e : entries)
            if (e.reg->name == key)
                return QStringLiteral("%1:%2: %3 given twice").arg(path).arg(lineNo).arg(key);
        entries << Entry{device::findRegister(key), value, *word, {}};
    }
    if (entries.isEmpty())
        return QStringLiteral("%1 names no register").arg(path);
    // Safe order: table order, communication settings last.
    for (const bool comm : {false, true})
        for (const device::Register &r : device::registers())
            for (const Entry &e : entries)
                if (e.reg == &r && r.afterRestart == comm)
                    profile.entries << e;
    return {};
}

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

} // namespace

int cmdApply(Cli &c)
{
    if (c.args.size() != 1)
        return c.usage(QStringLiteral("apply takes one profile"));
    Profile profile;
    if (const QString error = parseProfile(c.args[0], profile); !error.isEmpty())
        return c.usage(error);
    if (c.isSet("restart"))
        profile.restart = true;
    if (c.isSet("report"))
        profile.report = c.value("report");

    transport::Error failure = transport::Error::None;
    QStringList problems;
    QString id;
    auto note = [&](transport::Error e, const QString &what) {
        if (failure == transport::Error::None || failure == transport::Error::VerifyFailed)
            failure = e;
        problems << what;
        c.progress(QStringLiteral("FAIL ") + what);
    };
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    transport::ModbusMaster &m = c.master();

    auto verifyAll = [&](quint8 station, const QString &stage) {
        for (Entry &e : profile.entries) {
            const transport::Reply back = m.readRegister(station, e.reg->address);
            if (!back.ok()) {
                note(back.error,
                     QStringLiteral("%1: read %2: %3").arg(stage, e.reg->name, back.describe()));
                return false;
            }
            e.shown = shownValue(e.reg->address, back.frame);
            if (back.value() != e.word)
                note(transport::Error::VerifyFailed, QStringLiteral("%1: %2 is %3, expected %4")
                                                         .arg(stage, e.reg->name, e.shown, e.text));
        }
        return true;
    };

    const transport::Reply idReply = m.readRegister(c.station, device::reg::RandomId);
    if (idReply.ok())
        id = QString::number(idReply.value());
    else
        note(idReply.error, QStringLiteral("read id: ") + idReply.describe());

    bool written = failure == transport::Error::None;
    for (const Entry &e : profile.entries) {
        if (!written)
            break;
        const transport::Reply w = m.writeRegister(c.station, e.reg->address, e.word);
        if (!w.ok()) {
            note(w.error, QStringLiteral("write %1 %2: %3").arg(e.reg->name, e.text, w.describe()));
            written = false;
        }
    }
    if (written && verifyAll(c.station, QStringLiteral("after writing")) && profile.restart) {
        const transport::Reply r =
            m.writeRegister(c.station, device::reg::Restart, device::restartGuard());
        if (!r.ok()) {
            note(r.error, QStringLiteral("restart: ") + r.describe());
        } else {
            // The module comes back at the settings just written.
            transport::LineSettings next = c.line;
            quint8 station = c.station;
            for (const Entry &e : profile.entries) {
                if (e.reg->address == device::reg::BaudRate)
                    next.baud = device::baudForPosition(e.word);
                else if (e.reg->address == device::reg::StopBits)
                    next.stopBits = device::stopBitsForPosition(e.word);
                else if (e.reg->address == device::reg::Parity)
                    next.parity = *transport::parseParity(device::parityForPosition(e.word));
                else if (e.reg->address == device::reg::Address && station != 0)
                    station = static_cast<quint8>(e.word);
            }
            if (const transport::Error e = m.setLine(next); e != transport::Error::None) {
                note(e, QStringLiteral("switch to %1: %2")
                            .arg(next.describe(), transport::errorText(e)));
            } else {
                // Give the module up to 3 s to start again.
                transport::Reply alive;
                for (int i = 0; i < 15; ++i) {
                    alive = m.readRegister(station, device::reg::Temperature);
                    if (alive.ok() ||
                        transport::errorClass(alive.error) == transport::ErrorClass::Port)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                if (!alive.ok())
                    note(alive.error, QStringLiteral("after restart at %1: %2")
                                          .arg(next.describe(), alive.describe()));
                else
                    verifyAll(station, QStringLiteral("after restart"));
            }
        }
    }

    const bool pass = failure == transport::Error::None;
    if (!profile.report.isEmpty()) {
        QFile f(profile.report);
        const bool fresh = !f.exists() || QFileInfo(f).size() == 0;
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            c.progress(QStringLiteral("tmx27k-cli: cannot write %1: %2")
                           .arg(profile.report, f.errorString()));
            return ExitFailure;
        }
        QStringList row;
        if (fresh) {
            row << QStringLiteral("time") << QStringLiteral("port") << QStringLiteral("id");
            for (const Entry &e : profile.entries)
                row << e.reg->name;
            row << QStringLiteral("result");
            f.write((row.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8());
            row.clear();
        }
        row << QDateTime::currentDateTime().toString(Qt::ISODate) << csvField(c.portText()) << id;
        for (const Entry &e : profile.entries)
            row << csvField(e.shown);
        row << (pass ? QStringLiteral("pass") : QStringLiteral("fail"));
        f.write((row.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8());
    }
    if (c.json()) {
        QJsonObject values;
        for (const Entry &e : profile.entries)
            values.insert(e.reg->name, e.shown);
        c.printJson(
            {{QStringLiteral("result"), pass ? QStringLiteral("pass") : QStringLiteral("fail")},
             {QStringLiteral("id"), id},
             {QStringLiteral("values"), values},
             {QStringLiteral("problems"), QJsonArray::fromStringList(problems)}});
    } else {
        c.out << (pass ? "PASS" : "FAIL")
              << (id.isEmpty() ? QString() : QStringLiteral(" id ") + id) << "\n";
    }
    return exitFor(failure);
}

} // namespace cli
