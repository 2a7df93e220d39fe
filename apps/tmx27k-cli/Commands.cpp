// The short commands: ports, read, dump, write, restart, reset-comm, frame.

#include "Cli.h"

#include "cliutil/Text.h"
#include "cliutil/Unicode.h"
#include "codec/Codec.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "production/Files.h"
#include "production/LoneModule.h"
#include "production/ResetComm.h"
#include "production/Text.h"
#include "serial/PortInfo.h"
#include "serial/PortMap.h"

#include <algorithm>
#include <optional>

namespace cli {

namespace {

using transport::Error;

using cliutil::isBlank;
using cliutil::nextCharacter;
using cliutil::padded;

// The text split into its characters, each as its UTF-8 bytes.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> list;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        nextCharacter(text, i);
        list.push_back(text.substr(from, i - from));
    }
    return list;
}

// What read and dump ask for: a register of the table by its name, or any address by its
// number ("0x10", "16"), which is read as its raw word: a register the table does not know, or
// one whose value a diagnosis wants unconverted.
struct ReadTarget
{
    std::string key; // the name, or the address as "0x0010"
    std::uint16_t address = 0;
    const device::Register *reg = nullptr; // the table's row; null when read by address
    bool byAddress = false;
};

std::string addressKey(std::uint16_t address)
{
    return "0x" + device::hexWord(address).erase(2, 1);
}

// A register address typed as a number: 0x10 or 16, up to 0xFFFF.
std::optional<std::uint16_t> typedAddress(std::string_view text)
{
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::optional<long long> n = cliutil::parseWhole(text.substr(hex ? 2 : 0), hex ? 16 : 10);
    if (!n || *n < 0 || *n > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*n);
}

// Reads registers in order; prints as it goes. An exception for one register (dump), or a
// sensor failure, is reported and the rest are still read; other failures end the command.
int readAndPrint(Cli &c, const std::vector<ReadTarget> &targets, bool withMeaning)
{
    const bool raw = c.isSet("raw");
    cliutil::json::Object values;
    cliutil::json::Object status;
    int result = ExitOk;
    for (const ReadTarget &t : targets) {
        const transport::Reply reply = c.master().readRegister(c.station, t.address);
        // At station 0 every module answers: replies that overlap on the wire arrive garbled.
        // One module with a bad line garbles its reply the same way, so the error keeps its own
        // name and the likelier cause on a shared line is given beside it.
        if (c.station == device::kBroadcastStation &&
            (reply.error == Error::BadCrc || reply.error == Error::Incomplete ||
             reply.error == Error::WrongLength || reply.error == Error::WrongFunction))
            return c.failError("read " + t.key, reply.error,
                               transport::errorText(reply.error) +
                                   " (at station 0 this is how replies overlap when " +
                                   production::severalModulesText() + ")");
        if (!reply.ok()) {
            if (reply.error != Error::Exception || !withMeaning)
                return c.fail("read " + t.key, reply);
            c.fail("read " + t.key, reply);
            values.insert(t.key, nullptr);
            status.insert(t.key, transport::errorName(reply.error));
            result = result == ExitOk ? int{ExitProtocol} : result;
            continue;
        }
        const std::uint16_t word = reply.value();
        const std::string_view failed = t.reg ? device::readingStatus(*t.reg, word) : "";
        if (!failed.empty()) {
            // The module answered, but what it holds is no reading: a failure, said with the raw
            // value so that the cause can be looked up, and never printed as a value.
            c.failWith(std::string(failed),
                       "read " + t.key + ": " + std::string(failed) +
                           ": the module reports a failed sensor (raw " +
                           std::to_string(rawValue(t.address, word)) + ")",
                       ExitSensor);
            status.insert(t.key, std::string(failed));
            result = result == ExitOk ? int{ExitSensor} : result;
        }
        const bool number = raw || t.byAddress;
        const std::int64_t n = t.byAddress ? std::int64_t{word} : rawValue(t.address, word);
        if (c.json()) {
            values.insert(t.key, number  ? cliutil::json::Value(n)
                                 : t.reg ? device::jsonValue(*t.reg, word)
                                         : cliutil::json::Value(word));
        } else {
            const std::string shown = number           ? std::to_string(n)
                                      : failed.empty() ? shownValue(t.address, word)
                                                       : std::string();
            if (withMeaning)
                c.out << padded(t.key, 16) << ' ' << padded(shown, 10) << ' '
                      << (t.reg ? t.reg->meaning : std::string()) << "\n";
            else
                c.out << shown << "\n";
        }
        c.out.flush();
    }
    if (c.json()) {
        cliutil::json::Object object{
            {"port", c.portText()}, {"station", c.station}, {"values", values}};
        if (!status.empty())
            object.insert("status", status);
        c.printJson(object);
    }
    return result;
}

// The registers named or numbered on the command line; a usage error names the first that is
// neither.
std::optional<std::vector<ReadTarget>> readTargets(Cli &c, const std::vector<std::string> &args)
{
    std::vector<ReadTarget> targets;
    for (const std::string &name : args) {
        if (const auto address = typedAddress(name)) {
            targets.push_back({addressKey(*address), *address, nullptr, true});
            continue;
        }
        const device::Register *r = device::findRegister(name);
        if (!r) {
            c.usage("unknown register '" + name +
                    "' (see read --help; a number such as 0x10 reads "
                    "that address)");
            return std::nullopt;
        }
        if (r->access == device::Access::WriteOnly) {
            c.usage(name + " cannot be read");
            return std::nullopt;
        }
        targets.push_back({name, r->address, r, false});
    }
    return targets;
}

} // namespace

int cmdPorts(Cli &c)
{
    if (const std::string map = PortMap::readFailure(); !map.empty())
        return c.failError("ports", transport::Error::PortMissing, map);
    cliutil::json::Array list;
    const std::vector<std::string> paths = PortMap::devicePaths();
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const std::string &path = paths[static_cast<std::size_t>(p)];
#ifdef _WIN32
        // \\.\COMn is no file to the file system: the port's opening says whether it is there.
        const int r = c.library.sio_open(p);
        if (r == SIO_NODEVICE)
            continue;
#else
        if (path.empty() || production::fileKind(path) == production::FileKind::Missing)
            continue;
        const int r = c.library.sio_open(p);
#endif
        if (r == SIO_OK)
            c.library.sio_close(p);
        const char *state = r == SIO_OK                             ? "free"
                            : r == SIO_BUSY || r == SIO_ALREADYOPEN ? "busy"
                            : r == SIO_NOPERMISSION                 ? "no permission"
                                                                    : "unusable";
        const std::string adapter = PortInfo::adapterText(PortInfo::usbAdapter(path));
        const std::string port = "COM" + std::to_string(p);
        if (c.json()) {
            list.push_back(cliutil::json::Object{
                {"port", port}, {"path", path}, {"state", state}, {"adapter", adapter}});
        } else {
            c.out << "COM" << cliutil::padRight(std::to_string(p), 6) << ' '
                  << cliutil::padRight(path, 20) << ' ' << cliutil::padRight(state, 8)
                  << (adapter.empty() ? "" : " " + adapter) << "\n";
        }
    }
    if (c.json())
        c.printJson({{"ports", list}});
    else
        c.out.flush();
    return ExitOk;
}

int cmdRead(Cli &c)
{
    if (c.args.empty())
        return c.usage("read: name at least one register");
    const auto targets = readTargets(c, c.args);
    if (!targets)
        return ExitUsage;
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    return readAndPrint(c, *targets, false);
}

int cmdDump(Cli &c)
{
    if (!c.args.empty() && !c.isSet("raw"))
        return c.usage("dump takes addresses only with --raw (dump --raw 0x10 0x11)");
    std::vector<ReadTarget> targets;
    if (c.args.empty()) {
        for (const device::Register &r : device::registers())
            if (r.access != device::Access::WriteOnly)
                targets.push_back({r.name, r.address, &r, false});
    } else {
        for (const std::string &text : c.args) {
            const auto address = typedAddress(text);
            if (!address)
                return c.usage("dump --raw '" + text + "': expected an address, 0x10 or 16");
            targets.push_back(
                {addressKey(*address), *address, device::findRegister(*address), true});
        }
    }
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    return readAndPrint(c, targets, true);
}

namespace {

// write ADDR WORD: a word to any address, which no register row checks; --force says that the
// user knows what the address holds.
struct WriteTarget
{
    std::string key;
    std::uint16_t address = 0;
    std::uint16_t word = 0;
    const device::Register *reg = nullptr; // null when written by address
};

std::optional<WriteTarget> writeTarget(Cli &c)
{
    const std::string &name = c.args[0];
    const bool force = c.isSet("force");
    if (const auto address = typedAddress(name)) {
        const auto word = typedAddress(c.args[1]);
        if (!word) {
            c.usage("write " + name + " '" + c.args[1] +
                    "': expected a word, 0 to 65535 or 0x0000 "
                    "to 0xFFFF");
            return std::nullopt;
        }
        if (!force) {
            c.usage("write " + name +
                    ": a register written by its address has no limits that "
                    "could be checked; add --force to send " +
                    c.args[1] + " all the same");
            return std::nullopt;
        }
        return WriteTarget{addressKey(*address), *address, *word, nullptr};
    }
    std::string error;
    std::string rounded;
    const auto word =
        encodeForWrite(name, c.args[1], c.isSet("raw"), force, &error, c.isSet("round"), &rounded);
    if (!word) {
        c.usage(error);
        return std::nullopt;
    }
    if (!rounded.empty())
        c.note(rounded);
    const device::Register *r = device::findRegister(name);
    if (!device::withinLimits(*r, *word))
        c.note("--force: sending " + name + " " + c.args[1] + ", outside " +
               device::limitsText(*r) + "; the module may refuse it");
    if (const std::string why = unusableRate(name, *word); !why.empty()) {
        if (!force) {
            c.usage(why);
            return std::nullopt;
        }
        c.note("--force: writing a rate that this computer cannot use");
    }
    return WriteTarget{name, r->address, *word, r};
}

// The word as write prints it: the register's value, or the raw word written by address.
cliutil::json::Value writtenJson(const WriteTarget &t, std::uint16_t word)
{
    return t.reg ? device::jsonValue(*t.reg, word) : cliutil::json::Value(word);
}

std::string writtenText(const WriteTarget &t, std::uint16_t word)
{
    return t.reg ? shownValue(t.address, word) : std::to_string(word);
}

std::int64_t writtenRaw(const WriteTarget &t, std::uint16_t word)
{
    return t.reg ? rawValue(t.address, word) : std::int64_t{word};
}

} // namespace

int cmdWrite(Cli &c)
{
    if (c.args.size() != 2)
        return c.usage("write takes a register name and a value (or an address and a word)");
    const std::optional<WriteTarget> t = writeTarget(c);
    if (!t)
        return ExitUsage;
    const std::string &name = t->key;
    // Every module on the line takes a broadcast: one station address for all of them leaves
    // several modules answering at one station, which no command can tell apart any more.
    if (c.broadcast() && t->address == device::reg::Address) {
        if (!c.isSet("force"))
            return c.usage("write --broadcast address: every module on the line would take "
                           "station " +
                           c.args[1] +
                           ", and modules sharing one station cannot "
                           "be told apart any more; give each module its station with "
                           "--address N (or 'tmx27k-cli commission'), or add --force when only "
                           "one module is connected");
        c.note("--force: every module on the line takes station " + c.args[1]);
    }
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
    if (c.broadcast()) {
        if (const Error e = production::broadcastWrite(c.master(), t->address, t->word);
            e != Error::None)
            return c.failError("write " + name, e);
        if (c.json())
            c.printJson({{"register", name},
                         {"value", writtenJson(*t, t->word)},
                         {"raw", writtenRaw(*t, t->word)},
                         {"broadcast", true},
                         {"verified", false}});
        else
            c.out << writtenText(*t, t->word)
                  << " (broadcast to every module on the line; no reply awaited)\n";
        return ExitOk;
    }
    if (const int s = c.useLoneStation(); s != ExitOk)
        return s;
    const transport::Reply w = c.master().writeRegister(c.station, t->address, t->word);
    if (!w.ok())
        return c.fail("write " + name, w);
    const bool afterRestart = t->reg && t->reg->afterRestart;
    if (afterRestart)
        c.note(name + " takes effect when the module restarts (tmx27k-cli restart)");
    std::uint16_t shownWord = t->word;
    bool verified = false;
    if (!c.isSet("no-verify")) {
        const transport::Reply back = c.master().readRegister(c.station, t->address);
        if (!back.ok())
            return c.fail("read back " + name, back);
        if (back.value() != t->word)
            return c.failError("write " + name, Error::VerifyFailed,
                               "wrote " + std::to_string(writtenRaw(*t, t->word)) + ", read back " +
                                   std::to_string(writtenRaw(*t, back.value())));
        shownWord = back.value();
        verified = true;
    }
    if (c.json())
        c.printJson({{"register", name},
                     {"value", writtenJson(*t, shownWord)},
                     {"raw", writtenRaw(*t, t->word)},
                     {"verified", verified},
                     {"afterRestart", afterRestart}});
    else
        c.out << writtenText(*t, shownWord) << "\n";
    return ExitOk;
}

int cmdRestart(Cli &c)
{
    if (!c.args.empty())
        return c.usage("restart takes no arguments");
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
    if (c.broadcast()) {
        if (const Error e = production::broadcastWrite(c.master(), device::reg::Restart,
                                                       device::restartGuard());
            e != Error::None)
            return c.failError("restart", e);
    } else {
        if (const int s = c.useLoneStation(); s != ExitOk)
            return s;
        const transport::Reply w =
            c.master().writeRegister(c.station, device::reg::Restart, device::restartGuard());
        if (!w.ok())
            return c.fail("restart", w);
    }
    if (c.json())
        c.printJson({{"restarted", true}, {"broadcast", c.broadcast()}});
    else
        c.out << (c.broadcast() ? "restart sent to every module on the line\n" : "restarted\n");
    return ExitOk;
}

int cmdResetComm(Cli &c)
{
    if (!c.args.empty())
        return c.usage("reset-comm takes no arguments");
    const bool wait = c.isSet("wait");
    if (wait && !c.isSet("timeout"))
        c.timing.firstByteTimeoutMs = 100; // many quick tries while the module powers up
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
    production::ResetCommSetup setup;
    setup.station = c.station;
    setup.lines = {c.line};
    if (const transport::LineSettings factory{}; !(c.line == factory))
        setup.lines.push_back(factory);
    setup.guard = device::resetGuard();
    setup.wait = wait;
    c.note("the module accepts the reset only within 2 s of power-on");
    if (wait)
        c.progress("waiting for the module to be switched on (Ctrl-C stops)...");
    const production::ResetCommResult r = production::resetComm(c.master(), setup);
    switch (r.error) {
    case Error::None:
        if (c.json())
            c.printJson({{"reset", true}, {"heardAt", r.heardAt.describe()}});
        else
            c.out << "communication settings reset to the factory settings (heard at "
                  << r.heardAt.describe() << ")\n";
        return ExitOk;
    case Error::EchoMismatch:
        return c.failError("reset-comm", Error::EchoMismatch);
    case Error::Exception:
        return c.failError("reset-comm", Error::Exception,
                           "the module refused the reset: it accepts it only within 2 s of "
                           "power-on (try --wait and switch the module on)");
    default:
        break;
    }
    if (r.last.request.empty())
        return c.failError("reset-comm", r.error);
    return c.fail("reset-comm", r.last);
}

namespace {

constexpr std::size_t kMaxCodecBytes = 32767; // the codec counts bytes in 16 signed bits

// Runs of tabs, line breaks and spaces as one space.
std::string collapseBlanks(std::string_view text)
{
    std::string out;
    bool blank = false;
    for (const char ch : text) {
        if (ch == ' ' || (ch >= '\t' && ch <= '\r')) {
            blank = true;
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += ch;
    }
    return blank ? out + ' ' : out;
}

// The bytes as typed: pairs of digits apart ("01 03 00"), or run together ("010300").
std::string hexText(const std::vector<std::string> &args)
{
    std::string joined;
    for (const std::string &a : args)
        joined += (&a == args.data() ? "" : " ") + a;
    // Trimmed of white space of any kind at both ends (a pasted no-break space too).
    std::vector<std::string_view> chars = characters(joined);
    const auto blank = [](std::string_view ch) {
        std::size_t i = 0;
        return isBlank(nextCharacter(ch, i));
    };
    while (!chars.empty() && blank(chars.back()))
        chars.pop_back();
    const auto first = std::find_if_not(chars.begin(), chars.end(), blank);
    chars.erase(chars.begin(), first);
    std::string text;
    if (std::find(chars.begin(), chars.end(), " ") == chars.end() && chars.size() > 2 &&
        chars.size() % 2 == 0) {
        for (std::size_t i = 0; i < chars.size(); i += 2)
            text.append(i == 0 ? "" : " ").append(chars[i]).append(chars[i + 1]);
    } else {
        for (const std::string_view ch : chars)
            text.append(ch);
    }
    return collapseBlanks(text);
}

int frameCommand(Cli &c)
{
    const rtu::Frame bytes = codec::GetByteArrForHexString(hexText(c.args), " ");
    const bool check = c.isSet("check");
    const std::size_t limit = kMaxCodecBytes + (check ? 2 : 0);
    if (bytes.size() > limit)
        return c.usage("frame: " + std::to_string(bytes.size() - (check ? 2 : 0)) +
                       " bytes are too many (at most " + std::to_string(kMaxCodecBytes) +
                       " before the CRC; a Modbus RTU frame has at most " +
                       std::to_string(rtu::kMaxFrame) + " in all)");
    if (!check) {
        const std::string framed = codec::GetHEXString(rtu::withCrc(bytes));
        if (c.json())
            c.printJson({{"frame", framed}});
        else
            c.out << framed << "\n";
        return ExitOk;
    }
    if (bytes.size() < 3)
        return c.usage("frame --check: a frame has at least 3 bytes");
    // Compared here rather than with CheckCRC: its 16-bit count cannot hold the up to
    // 32767 + 2 bytes accepted above.
    const std::span<const std::uint8_t> body(bytes.data(), bytes.size() - 2);
    const rtu::Frame framed = rtu::withCrc(body);
    const std::span<const std::uint8_t> expectedCrc(framed.data() + body.size(), 2);
    const std::span<const std::uint8_t> foundCrc(bytes.data() + body.size(), 2);
    const bool ok = std::equal(expectedCrc.begin(), expectedCrc.end(), foundCrc.begin());
    const std::string expected = codec::GetHEXString(expectedCrc);
    if (c.json())
        c.printJson({{"crcOk", ok}, {"expected", expected}});
    else if (ok)
        c.out << "CRC ok\n";
    else
        c.out << "CRC wrong: expected " << expected << ", found " << codec::GetHEXString(foundCrc)
              << "\n";
    return ok ? ExitOk : ExitProtocol;
}

} // namespace

int cmdFrame(Cli &c)
{
    if (c.args.empty())
        return c.usage("frame: give the bytes in hex");
    // Whatever the codec refuses (bad hex, a frame longer than it handles) is the user's input.
    try {
        return frameCommand(c);
    } catch (const codec::CodecError &e) {
        return c.usage(std::string("frame: ") + e.what());
    }
}

} // namespace cli
