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

#include "Production.h"

#include "codec/Codec.h"
#include "device/RegisterMap.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

// A profile is a few dozen lines; anything much larger is not one.
constexpr qint64 kMaxProfileBytes = 64 * 1024;

// Reads the whole profile: a regular file, a pipe (a FIFO, a shell's <(...)) or, for "-",
// standard input, as a stream up to its end. Returns an error text, empty on success.
QString readProfile(Cli &c, const QString &path, QByteArray &text)
{
    const bool standardInput = path == QLatin1String("-");
    const QString shown = standardInput ? QStringLiteral("standard input") : path;
#ifndef _WIN32
    struct stat st = {};
    const int statResult = standardInput ? ::fstat(STDIN_FILENO, &st)
                                         : ::stat(QFile::encodeName(path).constData(), &st);
    auto cannotRead = [&] {
        return QStringLiteral("cannot read %1: %2")
            .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    };
    if (statResult != 0)
        return cannotRead();
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return QStringLiteral(
                   "%1 is %2, not a profile: give a file, a pipe or - for standard input")
            .arg(shown, S_ISDIR(st.st_mode)   ? QStringLiteral("a folder")
                        : S_ISCHR(st.st_mode) ? QStringLiteral("a terminal or device")
                                              : QStringLiteral("not a regular file or a pipe"));
    // A named pipe waits for its writer; say so (not for a shell's <(...), which has one).
    if (S_ISFIFO(st.st_mode) && !standardInput && !path.startsWith(QLatin1String("/dev/fd/")) &&
        !path.startsWith(QLatin1String("/proc/")))
        c.progress(QStringLiteral("reading the profile from the pipe %1 (Ctrl-C stops)").arg(path));
    const int fd = standardInput
                       ? STDIN_FILENO
                       : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return cannotRead();
    char buffer[4096];
    QString error;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            error = cannotRead();
            break;
        }
        text.append(buffer, n);
        if (text.size() > kMaxProfileBytes) {
            error = QStringLiteral("%1 is larger than %2 KiB: not a profile")
                        .arg(shown)
                        .arg(kMaxProfileBytes / 1024);
            break;
        }
    }
    if (!standardInput)
        ::close(fd);
    return error;
#else
    (void)c;
    QFile f(standardInput ? QString() : path);
    const bool opened =
        standardInput ? f.open(stdin, QIODevice::ReadOnly) : f.open(QIODevice::ReadOnly);
    if (!opened)
        return QStringLiteral("cannot read %1: %2").arg(shown, f.errorString());
    text = f.read(kMaxProfileBytes + 1);
    if (text.size() > kMaxProfileBytes)
        return QStringLiteral("%1 is larger than %2 KiB: not a profile")
            .arg(shown)
            .arg(kMaxProfileBytes / 1024);
    return {};
#endif
}

// The value without its comment: ';' starts one anywhere, '#' at the start or after a blank.
QString withoutComment(const QString &value)
{
    qsizetype end = value.indexOf(QLatin1Char(';'));
    for (qsizetype i = 0; i < value.size(); ++i)
        if (value[i] == QLatin1Char('#') && (i == 0 || value[i - 1].isSpace())) {
            end = end < 0 ? i : std::min(end, i);
            break;
        }
    return (end < 0 ? value : value.left(end)).trimmed();
}

std::optional<bool> yesOrNo(const QString &value)
{
    const QString v = value.toLower();
    if (QStringList{"yes", "true", "1", "on"}.contains(v))
        return true;
    if (QStringList{"no", "false", "0", "off"}.contains(v))
        return false;
    return std::nullopt;
}

} // namespace

QList<Entry> inWriteOrder(const QList<Entry> &entries)
{
    QList<Entry> ordered;
    for (const bool comm : {false, true})
        for (const device::Register &r : device::registers())
            for (const Entry &e : entries)
                if (e.reg == &r && r.afterRestart == comm)
                    ordered << e;
    return ordered;
}

QString parseProfile(Cli &c, const QString &path, Profile &profile)
{
    QByteArray text;
    if (const QString error = readProfile(c, path, text); !error.isEmpty())
        return error;
    const QString where = path == QLatin1String("-") ? QStringLiteral("<stdin>") : path;
    QString section;
    int lineNo = 0;
    QList<Entry> entries;
    QStringList applyKeys;
    for (const QByteArray &raw : text.split('\n')) {
        ++lineNo;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return QStringLiteral("%1:%2: expected NAME = VALUE").arg(where).arg(lineNo);
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = withoutComment(line.mid(eq + 1));
        if (section == QLatin1String("apply")) {
            if (applyKeys.contains(key))
                return QStringLiteral("%1:%2: %3 given twice").arg(where).arg(lineNo).arg(key);
            applyKeys << key;
            if (key == QLatin1String("restart")) {
                const auto yes = yesOrNo(value);
                if (!yes)
                    return QStringLiteral("%1:%2: restart = '%3': expected yes or no")
                        .arg(where)
                        .arg(lineNo)
                        .arg(value);
                profile.restart = *yes;
            } else if (key == QLatin1String("report")) {
                if (value.isEmpty())
                    return QStringLiteral("%1:%2: report: expected a file name")
                        .arg(where)
                        .arg(lineNo);
                profile.report = value;
            } else {
                return QStringLiteral("%1:%2: unknown setting '%3'")
                    .arg(where)
                    .arg(lineNo)
                    .arg(key);
            }
            continue;
        }
        if (!section.isEmpty() && section != QLatin1String("registers"))
            return QStringLiteral("%1:%2: unknown section [%3]")
                .arg(where)
                .arg(lineNo)
                .arg(section);
        QString error;
        const auto word = encodeForWrite(key, value, false, &error);
        if (!word)
            return QStringLiteral("%1:%2: %3").arg(where).arg(lineNo).arg(error);
        for (const Entry &e : entries)
            if (e.reg->name == key)
                return QStringLiteral("%1:%2: %3 given twice").arg(where).arg(lineNo).arg(key);
        if (const QString why = unusableRate(key, *word); !why.isEmpty() && !c.isSet("force"))
            return QStringLiteral("%1:%2: %3").arg(where).arg(lineNo).arg(why);
        entries << Entry{device::findRegister(key), value, *word, {}};
    }
    if (entries.isEmpty())
        return QStringLiteral("%1 names no register").arg(where);
    profile.entries = inWriteOrder(entries);
    return {};
}

QString Report::open(const QString &path)
{
    file.setFileName(path);
    const QFileInfo info(path);
    writeHeader = !info.exists() || !info.isFile() || info.size() == 0;
    if (!writeHeader) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the report %1: %2").arg(path, old.errorString());
        QString first = QString::fromUtf8(old.readLine(64 * 1024));
        while (first.endsWith(QLatin1Char('\n')) || first.endsWith(QLatin1Char('\r')))
            first.chop(1);
        if (first != header)
            return QStringLiteral("the report %1 has other columns (%2) than this profile writes "
                                  "(%3): give a new report file for this profile")
                .arg(path, first, header);
        old.seek(old.size() - 1);
        newlineFirst = old.read(1) != "\n";
    }
    // A device or a pipe cannot be appended to (nor seeked): it is simply written.
    const QIODevice::OpenMode mode = info.exists() && !info.isFile()
                                         ? QIODevice::WriteOnly
                                         : QIODevice::WriteOnly | QIODevice::Append;
    if (!file.open(mode | QIODevice::Text))
        return QStringLiteral("cannot write the report %1: %2").arg(path, file.errorString());
    return {};
}

QString Report::append(const QString &row)
{
    QByteArray data;
    if (newlineFirst)
        data += '\n';
    if (writeHeader)
        data += header.toUtf8() + '\n';
    data += row.toUtf8() + '\n';
    const bool written = file.write(data) == data.size() && file.flush();
    writeHeader = newlineFirst = false;
    if (!written || file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.unsetError();
        return QStringLiteral("cannot write the report row to %1: %2").arg(file.fileName(), why);
    }
    return {};
}

int openProfileReport(Cli &c, const Profile &profile, Report &report)
{
    if (profile.report.isEmpty())
        return ExitOk;
    report.header = reportHeader({}, profile.entries);
    if (const QString error = report.open(profile.report); !error.isEmpty()) {
        c.progress(QStringLiteral("tmx27k-cli: ") + error + QStringLiteral("; nothing was sent"));
        return ExitFailure;
    }
    return ExitOk;
}

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

Outcome programModule(transport::ModbusMaster &m, const QList<Entry> &entries, quint8 station,
                      const transport::LineSettings &line, bool restart,
                      const std::function<void(const QString &)> &say, bool steps)
{
    Outcome o;
    o.entries = entries;
    auto note = [&](transport::Error e, const QString &what) {
        if (o.failure == transport::Error::None || o.failure == transport::Error::VerifyFailed)
            o.failure = e;
        o.problems << what;
        say(QStringLiteral("FAIL ") + what);
    };
    auto step = [&](const QString &what) {
        if (steps && o.pass())
            say(what);
    };
    auto verifyAll = [&](quint8 at, const QString &stage) {
        for (Entry &e : o.entries) {
            const transport::Reply back = m.readRegister(at, e.reg->address);
            if (!back.ok()) {
                note(back.error,
                     QStringLiteral("%1: read %2: %3")
                         .arg(stage, e.reg->name, QString::fromStdString(back.describe())));
                return false;
            }
            e.shown = shownValue(e.reg->address, codec::toByteArray(back.frame));
            if (back.value() != e.word)
                note(transport::Error::VerifyFailed, QStringLiteral("%1: %2 is %3, expected %4")
                                                         .arg(stage, e.reg->name, e.shown, e.text));
        }
        step(QStringLiteral("verified ") + stage);
        return true;
    };

    const transport::Reply idReply = m.readRegister(station, device::reg::RandomId);
    if (idReply.ok()) {
        o.id = QString::number(idReply.value());
        step(QStringLiteral("module id ") + o.id);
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
                              .arg(e.reg->name, e.text, QString::fromStdString(w.describe())));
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
            transport::LineSettings next = line;
            quint8 at = station;
            for (const Entry &e : o.entries) {
                if (e.reg->address == device::reg::BaudRate)
                    next.baud = device::baudForPosition(e.word);
                else if (e.reg->address == device::reg::StopBits)
                    next.stopBits = device::stopBitsForPosition(e.word);
                else if (e.reg->address == device::reg::Parity)
                    next.parity =
                        *transport::parseParity(device::parityForPosition(e.word).toStdString());
                else if (e.reg->address == device::reg::Address && at != 0)
                    at = static_cast<quint8>(e.word);
            }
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

QStringList portList(const Cli &c, QString *error)
{
    static const QRegularExpression range(QStringLiteral("^COM(\\d+)-(?:COM)?(\\d+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList ports, keys;
    for (const QString &option : c.parser.values(QStringLiteral("port"))) {
        for (const QString &part : option.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString p = part.trimmed();
            const QRegularExpressionMatch m = range.match(p);
            QStringList these{p};
            if (m.hasMatch()) {
                const int from = m.captured(1).toInt(), to = m.captured(2).toInt();
                if (from < 1 || to > SIO_MAX_PORT || from > to) {
                    *error = QStringLiteral("--port %1: expected a range such as COM1-COM8").arg(p);
                    return {};
                }
                these.clear();
                for (int n = from; n <= to; ++n)
                    these << QStringLiteral("COM%1").arg(n);
            }
            for (const QString &t : these) {
                // Every entry's form is checked and named in one form before any port opens.
                const QString key = Cli::portKey(t);
                if (key.isEmpty()) {
                    *error =
                        QStringLiteral("--port %1: expected COM1..COM100 or a device path").arg(t);
                    return {};
                }
                if (const qsizetype at = keys.indexOf(key); at >= 0) {
                    *error = ports[at] == t ? QStringLiteral("--port %1 is given twice").arg(t)
                                            : QStringLiteral("--port %1 and %2 are the same port")
                                                  .arg(ports[at], t);
                    return {};
                }
                keys << key;
                ports << t;
            }
        }
    }
    return ports;
}

QString reportHeader(const QStringList &before, const QList<Entry> &entries)
{
    QStringList columns =
        QStringList{QStringLiteral("time"), QStringLiteral("port"), QStringLiteral("id")} + before;
    for (const Entry &e : entries)
        columns << e.reg->name;
    columns << QStringLiteral("result");
    return columns.join(QLatin1Char(','));
}

QString reportRow(const QString &port, const Outcome &o, const QStringList &before)
{
    QStringList row;
    row << QDateTime::currentDateTime().toString(Qt::ISODate) << csvField(port) << o.id << before;
    for (const Entry &e : o.entries)
        row << csvField(e.shown);
    row << (o.pass() ? QStringLiteral("pass") : QStringLiteral("fail"));
    return row.join(QLatin1Char(','));
}

QJsonObject outcomeJson(const Outcome &o, const QString &reportError)
{
    QJsonObject values;
    for (const Entry &e : o.entries)
        values.insert(e.reg->name, e.shown);
    return {{QStringLiteral("result"), o.pass() ? QStringLiteral("pass") : QStringLiteral("fail")},
            {QStringLiteral("id"), o.id},
            {QStringLiteral("values"), values},
            {QStringLiteral("problems"), QJsonArray::fromStringList(o.problems)},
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
        profile.report = c.value("report");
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
    if (!profile.report.isEmpty()) {
        reportError = report.append(reportRow(c.portText(), o, {}));
        if (!reportError.isEmpty())
            c.progress(QStringLiteral("tmx27k-cli: ") + reportError +
                       QStringLiteral("; this module's result is not recorded"));
    }
    if (c.json())
        c.printJson(outcomeJson(o, reportError));
    else
        c.out << (o.pass() ? "PASS" : "FAIL")
              << (o.id.isEmpty() ? QString() : QStringLiteral(" id ") + o.id) << "\n";
    return reportError.isEmpty() ? exitFor(o.failure) : int{ExitFailure};
}

} // namespace cli
