#include "sim/Bus.h"

#include "sim/LineSettings.h"
#include "sim/RtuFramer.h"

#include <QRegularExpression>
#include <algorithm>

namespace sim {

namespace {

// Seeds of further modules: far apart, so that their identifiers and faults differ.
constexpr quint32 kSeedStep = 0x9E3779B9u;

} // namespace

Bus::Bus(const Options &options, const Clock &clock)
    : m_clock(clock), m_options(options), m_nextSeed(options.seed)
{
    if (options.stations.isEmpty()) {
        add(options.module);
        return;
    }
    for (qsizetype i = 0; i < options.stations.size(); ++i) {
        ModuleConfig config = options.module;
        config.comm.address = static_cast<quint16>(options.stations[i]);
        if (config.id)
            config.id = static_cast<quint16>(*config.id + i);
        add(config);
    }
}

void Bus::add(const ModuleConfig &config)
{
    m_modules.push_back(std::make_unique<Module>(config, m_clock, m_nextSeed));
    m_nextSeed += kSeedStep;
}

QString Bus::describe(qsizetype i) const
{
    const ModuleModel &m = m_modules[static_cast<size_t>(i)]->model;
    return QStringLiteral("%1, id %2").arg(m.activeComm().describe()).arg(*m.read(0x0021));
}

QByteArray Bus::collide(const QList<QByteArray> &replies)
{
    QByteArray wire;
    for (const QByteArray &r : replies) {
        for (qsizetype i = 0; i < r.size(); ++i) {
            if (i < wire.size())
                wire[i] = static_cast<char>(wire[i] & r[i]);
            else
                wire.append(r[i]);
        }
    }
    return wire;
}

Bus::Heard Bus::handle(const QByteArray &frame, const LineSettings &line)
{
    Heard heard;
    QStringList notes;
    QList<QByteArray> sent;
    QStringList senders;
    for (qsizetype i = 0; i < size(); ++i) {
        ModuleModel &model = module(i);
        const CommSettings before = model.activeComm();
        const ModuleModel::Result result = model.handle(frame, line);
        const QString who = QStringLiteral("station %1: ").arg(before.address);
        if (!isBus())
            heard.note = result.note;
        else if (!result.note.isEmpty() &&
                 !result.note.startsWith(QLatin1String("ignored: station")))
            notes << who + result.note;
        if (result.reply.isEmpty())
            continue;
        // The reply goes out at the settings the request came in with; a restart or a reset of
        // the communication settings takes effect after it.
        ReplyTiming timing;
        timing.turnaround =
            std::chrono::milliseconds(m_options.turnaroundMs.value_or(m_options.paced ? 2 : 0));
        timing.byteTime =
            m_options.paced ? RtuFramer::byteTime(before.baud()) : std::chrono::microseconds(0);
        const Shaped shaped = faults(i).shape(result.reply, timing);
        for (const QString &f : shaped.faults)
            heard.faults << (isBus() ? who + f : f);
        if (shaped.chunks.isEmpty())
            continue;
        if (heard.chunks.isEmpty()) {
            heard.chunks = shaped.chunks;
        } else {
            // Several transmitters at once: the wire carries the AND of what they send, from
            // the earliest start, at the pace of the first.
            heard.chunks.front().at = std::min(heard.chunks.front().at, shaped.chunks.front().at);
        }
        QByteArray bytes;
        for (const Chunk &c : shaped.chunks)
            bytes += c.bytes;
        sent << bytes;
        senders << QString::number(before.address);
    }
    if (isBus())
        heard.note = notes.join(QStringLiteral("; "));
    if (sent.size() > 1) {
        Chunk wire = heard.chunks.front();
        wire.bytes = collide(sent);
        heard.chunks = {wire};
        heard.faults << QStringLiteral("collision: stations %1 answered at once")
                            .arg(senders.join(QStringLiteral(", ")));
    }
    return heard;
}

bool Bus::floodPending() const
{
    return std::any_of(m_modules.begin(), m_modules.end(),
                       [](const auto &m) { return m->faults.floodPending(); });
}

QByteArray Bus::takeFlood()
{
    QByteArray flood;
    for (auto &m : m_modules)
        if (m->faults.floodPending())
            flood += m->faults.takeFlood();
    return flood;
}

QStringList Bus::help()
{
    return {
        QStringLiteral("stations               the modules on the line (* the one addressed)"),
        QStringLiteral("station N              address the module at station N with the commands"),
        QStringLiteral("add [ID]               connect a factory-fresh module (station 1, 9600"),
        QStringLiteral("                       8N1, just switched on); it is addressed from now"),
        QStringLiteral("remove                 disconnect the module addressed"),
    };
}

Console::Answer Bus::command(const QString &line)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    Console::Answer answer;
    auto fail = [&answer](const QString &text) {
        answer.ok = false;
        answer.text = text;
        return answer;
    };
    auto selected = [this] {
        return QStringLiteral("module %1 of %2: %3")
            .arg(m_selected + 1)
            .arg(size())
            .arg(describe(m_selected));
    };
    if (verb == QLatin1String("help") && words.size() == 1) {
        answer.text = (Console::help() + help()).join(QLatin1Char('\n'));
    } else if (verb == QLatin1String("stations") && words.size() == 1) {
        QStringList lines;
        for (qsizetype i = 0; i < size(); ++i)
            lines << (i == m_selected ? QStringLiteral("* ") : QStringLiteral("  ")) + describe(i);
        answer.text = lines.join(QLatin1Char('\n'));
    } else if (verb == QLatin1String("station")) {
        bool ok = false;
        const int station = words.value(1).toInt(&ok);
        qsizetype found = -1;
        for (qsizetype i = 0; ok && i < size() && found < 0; ++i)
            if (module(i).activeComm().address == station)
                found = i;
        if (words.size() != 2 || found < 0)
            return fail(
                QStringLiteral("usage: station N, with a station on the line (see stations)"));
        m_selected = found;
        answer.text = selected();
    } else if (verb == QLatin1String("add") && words.size() <= 2) {
        ModuleConfig config = m_options.module;
        config.comm = factoryComm();
        config.id.reset();
        if (words.size() == 2) {
            bool ok = false;
            const int id = words[1].toInt(&ok);
            if (!ok || id < 0 || id > 0xFFFF)
                return fail(QStringLiteral("usage: add [ID], ID 0..65535"));
            config.id = static_cast<quint16>(id);
        }
        add(config);
        m_selected = size() - 1;
        answer.text = QStringLiteral("added ") + selected();
    } else if (verb == QLatin1String("remove") && words.size() == 1) {
        if (size() == 1)
            return fail(QStringLiteral("the last module stays on the line (quit stops it)"));
        const QString gone = describe(m_selected);
        m_modules.erase(m_modules.begin() + m_selected);
        m_selected = 0;
        answer.text = QStringLiteral("removed ") + gone;
    } else {
        return Console(module(m_selected), faults(m_selected)).execute(line);
    }
    return answer;
}

} // namespace sim
