/*
 * Runs the simulated modules that share one virtual line, hands each received frame to every
 * module, and merges their replies into what the wire carries. Modules are created through add,
 * which gives each a seed kSeedStep past the previous one, so creation order fixes every module's
 * seed. handle asks each ModuleModel for a reply, shapes it through that module's FaultInjector,
 * then groups replies whose wire times overlap and ANDs each group into one chunk with collide.
 * command serves the console: station, add and remove work on the module list and m_selected, and
 * any other line goes to a Console built on the selected module.
 */
#include "sim/Bus.h"

#include "sim/RtuFramer.h"

#include <algorithm>

namespace sim {

namespace {

// Seeds of further modules: far apart, so that their identifiers and faults differ.
constexpr std::uint32_t kSeedStep = 0x9E3779B9u;

} // namespace

Bus::Bus(const Options &options, const serial::Clock &clock)
    : m_clock(clock), m_options(options), m_nextSeed(options.seed)
{
    // With no stations listed there is one module, exactly as configured; otherwise one per
    // station, with ids counted up from the configured id, e.g. id 100 with stations {1, 4, 7}
    // gives ids 100, 101 and 102, while an unset id stays unset for each.
    if (options.stations.empty()) {
        add(options.module);
        return;
    }
    for (std::size_t i = 0; i < options.stations.size(); ++i) {
        ModuleConfig config = options.module;
        config.comm.address = static_cast<std::uint16_t>(options.stations[i]);
        if (config.id)
            config.id = static_cast<std::uint16_t>(*config.id + i);
        add(config);
    }
}

void Bus::add(const ModuleConfig &config)
{
    // The seed is used before it is stepped; unsigned arithmetic wraps past 2^32 without fault.
    m_modules.push_back(std::make_unique<Module>(config, m_clock, m_nextSeed));
    m_nextSeed += kSeedStep;
}

std::string Bus::describe(std::size_t i) const
{
    const ModuleModel &m = m_modules[i]->model;
    return m.activeComm().describe() + ", id " + std::to_string(*m.read(0x0021));
}

// Example: replies {0xF0, 0x12} and {0x3C} give {0x30, 0x12}; the first byte is ANDed, the second
// has no partner and goes out as sent, so the wire is as long as the longest reply.
rtu::Frame Bus::collide(const std::vector<rtu::Frame> &replies)
{
    rtu::Frame wire;
    for (const rtu::Frame &r : replies) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i < wire.size())
                wire[i] = static_cast<std::uint8_t>(wire[i] & r[i]);
            else
                wire.push_back(r[i]);
        }
    }
    return wire;
}

Bus::Heard Bus::handle(const rtu::Frame &frame, const serial::LineSettings &line)
{
    Heard heard;
    Words notes;
    // Every module's reply as it goes out, each after its own turnaround and delay.
    struct Sent
    {
        std::vector<Chunk> chunks;
        rtu::Frame bytes;
        std::string station;
    };
    std::vector<Sent> sent;
    for (std::size_t i = 0; i < size(); ++i) {
        ModuleModel &model = module(i);
        const CommSettings before = model.activeComm();
        const ModuleModel::Result result = model.handle(frame, line);
        // The label uses the address the request was handled at, which matches the settings the
        // reply is sent with.
        const std::string who = "station " + std::to_string(before.address) + ": ";
        // A lone module's note is passed on as it is; on a bus, notes for frames meant for another
        // station are dropped and the rest are prefixed with the station and joined below.
        if (!isBus())
            heard.note = result.note;
        else if (!result.note.empty() && !result.note.starts_with("ignored: station"))
            notes.push_back(who + result.note);
        if (result.reply.empty())
            continue;
        // The reply goes out at the settings the request came in with; a restart or a reset of
        // the communication settings takes effect after it.
        ReplyTiming timing;
        // Unless a turnaround is given, it is 2 ms when paced and 0 otherwise; unpaced replies
        // also get a byte time of zero.
        timing.turnaround =
            std::chrono::milliseconds(m_options.turnaroundMs.value_or(m_options.paced ? 2 : 0));
        timing.byteTime =
            m_options.paced ? RtuFramer::byteTime(before.baud()) : std::chrono::microseconds(0);
        const Shaped shaped = faults(i).shape(result.reply, timing);
        for (const std::string &f : shaped.faults)
            heard.faults.push_back(isBus() ? who + f : f);
        // A reply that the faults removed entirely sends nothing, though its faults were already
        // recorded.
        if (shaped.chunks.empty())
            continue;
        Sent s{shaped.chunks, {}, std::to_string(before.address)};
        for (const Chunk &c : shaped.chunks)
            s.bytes.insert(s.bytes.end(), c.bytes.begin(), c.bytes.end());
        sent.push_back(std::move(s));
    }
    if (isBus())
        heard.note = join(notes, "; ");
    // Replies whose times on the wire overlap collide: the wire carries the AND of what they
    // send, from the earliest start, at the pace of the first. A reply that starts after the
    // others have left the wire (a module with a longer delay) goes out on its own.
    std::stable_sort(sent.begin(), sent.end(), [](const Sent &a, const Sent &b) {
        // The sort is stable, so replies starting at the same moment keep module order, and the
        // lower-numbered module leads its group.
        return a.chunks.front().at < b.chunks.front().at;
    });
    // A group grows while the next reply starts before the latest end so far: with A at 0 ms for 5
    // ms, B at 3 ms for 4 ms and C at 6 ms, the end moves from 5 to 7, so C still joins.
    for (std::size_t first = 0; first < sent.size();) {
        std::size_t last = first + 1;
        auto end = sent[first].chunks.front().at + line.wireTime(sent[first].bytes.size());
        for (; last < sent.size() && sent[last].chunks.front().at < end; ++last)
            end = std::max(end,
                           sent[last].chunks.front().at + line.wireTime(sent[last].bytes.size()));
        if (last - first == 1) {
            heard.chunks.insert(heard.chunks.end(), sent[first].chunks.begin(),
                                sent[first].chunks.end());
        } else {
            std::vector<rtu::Frame> replies;
            Words senders;
            for (std::size_t k = first; k < last; ++k) {
                replies.push_back(sent[k].bytes);
                senders.push_back(sent[k].station);
            }
            // The collided bytes go out as one chunk with the timing of the leading reply's first
            // chunk; the other replies' chunk splits are not kept.
            Chunk wire = sent[first].chunks.front();
            wire.bytes = collide(replies);
            heard.chunks.push_back(wire);
            heard.faults.push_back("collision: stations " + join(senders, ", ") +
                                   " answered at once");
        }
        first = last;
    }
    return heard;
}

bool Bus::floodPending() const
{
    return std::any_of(m_modules.begin(), m_modules.end(),
                       [](const auto &m) { return m->faults.floodPending(); });
}

// Floods from several modules are joined in module order; each module's flood is taken once.
rtu::Frame Bus::takeFlood()
{
    rtu::Frame flood;
    for (auto &m : m_modules) {
        if (m->faults.floodPending()) {
            const rtu::Frame bytes = m->faults.takeFlood();
            flood.insert(flood.end(), bytes.begin(), bytes.end());
        }
    }
    return flood;
}

Words Bus::help()
{
    return {
        "stations               the modules on the line (* the one addressed)",
        "station N              address the module at station N with the commands",
        "add [ID]               connect a factory-fresh module (station 1, 9600",
        "                       8N1, just switched on); it is addressed from now",
        "remove                 disconnect the module addressed",
    };
}

Console::Answer Bus::command(const std::string &line)
{
    const Words words = splitWords(line);
    const std::string verb = wordAt(words, 0);
    Console::Answer answer;
    auto fail = [&answer](const std::string &text) {
        answer.ok = false;
        answer.text = text;
        return answer;
    };
    auto selected = [this] {
        return "module " + std::to_string(m_selected + 1) + " of " + std::to_string(size()) + ": " +
               describe(m_selected);
    };
    if (verb == "help" && words.size() == 1) {
        Words lines = Console::help();
        for (const std::string &l : help())
            lines.push_back(l);
        answer.text = join(lines, "\n");
    } else if (verb == "stations" && words.size() == 1) {
        Words lines;
        for (std::size_t i = 0; i < size(); ++i)
            lines.push_back((i == m_selected ? "* " : "  ") + describe(i));
        answer.text = join(lines, "\n");
    } else if (verb == "station") {
        // The station is matched by the active address, not by position; with two modules at one
        // address the first wins.
        const std::optional<long long> station = parseInteger(wordAt(words, 1));
        std::optional<std::size_t> found;
        for (std::size_t i = 0; station && i < size() && !found; ++i)
            if (module(i).activeComm().address == *station)
                found = i;
        if (words.size() != 2 || !found)
            return fail("usage: station N, with a station on the line (see stations)");
        m_selected = *found;
        answer.text = selected();
    } else if (verb == "add" && words.size() <= 2) {
        ModuleConfig config = m_options.module;
        // A new module gets factory communication settings and no id unless one is given;
        // everything else comes from the configured first module.
        config.comm = factoryComm();
        config.id.reset();
        if (words.size() == 2) {
            const std::optional<long long> id = parseInteger(words[1]);
            if (!id || *id < 0 || *id > 0xFFFF)
                return fail("usage: add [ID], ID 0..65535");
            config.id = static_cast<std::uint16_t>(*id);
        }
        add(config);
        m_selected = size() - 1;
        answer.text = "added " + selected();
    } else if (verb == "remove" && words.size() == 1) {
        // After removal the selection returns to the first module, since the old index may now be
        // past the end or name a different module.
        if (size() == 1)
            return fail("the last module stays on the line (quit stops it)");
        const std::string gone = describe(m_selected);
        m_modules.erase(m_modules.begin() + static_cast<std::ptrdiff_t>(m_selected));
        m_selected = 0;
        answer.text = "removed " + gone;
    } else {
        // Any other line, bus verbs with the wrong word count included, goes to a Console made
        // afresh for the selected module and its faults.
        return Console(module(m_selected), faults(m_selected)).execute(line);
    }
    return answer;
}

} // namespace sim
