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

// Reads registers in order; prints as it goes. Exceptions of single registers are reported and
// the rest still read; other failures end the command.
int readAndPrint(Cli &c, const std::vector<const device::Register *> &regs, bool withMeaning)
{
    const bool raw = c.isSet("raw");
    cliutil::json::Object values;
    int result = ExitOk;
    for (const device::Register *r : regs) {
        const std::string &name = r->name;
        const transport::Reply reply = c.master().readRegister(c.station, r->address);
        // At station 0 every module answers: replies that overlap on the wire arrive garbled.
        // One module with a bad line garbles its reply the same way, so the error keeps its own
        // name and the likelier cause on a shared line is given beside it.
        if (c.station == device::kBroadcastStation &&
            (reply.error == Error::BadCrc || reply.error == Error::Incomplete ||
             reply.error == Error::WrongLength || reply.error == Error::WrongFunction))
            return c.failError("read " + name, reply.error,
                               transport::errorText(reply.error) +
                                   " (at station 0 this is how replies overlap when " +
                                   production::severalModulesText() + ")");
        if (!reply.ok()) {
            if (reply.error != Error::Exception || !withMeaning)
                return c.fail("read " + name, reply);
            c.fail("read " + name, reply);
            result = ExitProtocol;
            continue;
        }
        const std::string shown = raw ? std::to_string(rawValue(r->address, reply.value()))
                                      : shownValue(r->address, reply.value());
        if (c.json()) {
            values.insert(name, raw ? cliutil::json::Value(rawValue(r->address, reply.value()))
                                    : cliutil::json::Value(shown));
        } else if (withMeaning) {
            c.out << padded(name, 16) << ' ' << padded(shown, 10) << ' ' << r->meaning << "\n";
        } else {
            c.out << shown << "\n";
        }
        c.out.flush();
    }
    if (c.json())
        c.printJson({{"port", c.portText()}, {"station", c.station}, {"values", values}});
    return result;
}

} // namespace

int cmdPorts(Cli &c)
{
    if (const std::string map = PortMap::readFailure(); !map.empty())
        return c.failError("ports", transport::Error::PortMissing, map);
    cliutil::json::Array list;
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const std::string path = PortMap::devicePath(p);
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
    std::vector<const device::Register *> regs;
    for (const std::string &name : c.args) {
        const device::Register *r = device::findRegister(name);
        if (!r)
            return c.usage("unknown register '" + name + "' (see read --help)");
        if (r->access == device::Access::WriteOnly)
            return c.usage(name + " cannot be read");
        regs.push_back(r);
    }
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    return readAndPrint(c, regs, false);
}

int cmdDump(Cli &c)
{
    if (!c.args.empty())
        return c.usage("dump takes no arguments");
    std::vector<const device::Register *> regs;
    for (const device::Register &r : device::registers())
        if (r.access != device::Access::WriteOnly)
            regs.push_back(&r);
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    return readAndPrint(c, regs, true);
}

int cmdWrite(Cli &c)
{
    if (c.args.size() != 2)
        return c.usage("write takes a register name and a value");
    const std::string name = c.args[0];
    std::string error;
    const bool force = c.isSet("force");
    const auto word = encodeForWrite(name, c.args[1], c.isSet("raw"), force, &error);
    if (!word)
        return c.usage(error);
    const device::Register *r = device::findRegister(name);
    if (!device::withinLimits(*r, *word))
        c.note("--force: sending " + name + " " + c.args[1] + ", outside " +
               device::limitsText(*r) + "; the module may refuse it");
    if (const std::string why = unusableRate(name, *word); !why.empty()) {
        if (!c.isSet("force"))
            return c.usage(why);
        c.note("--force: writing a rate that this computer cannot use");
    }
    // Every module on the line takes a broadcast: one station address for all of them leaves
    // several modules answering at one station, which no command can tell apart any more.
    if (c.broadcast() && r->address == device::reg::Address) {
        if (!force)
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
        if (const Error e = production::broadcastWrite(c.master(), r->address, *word);
            e != Error::None)
            return c.failError("write " + name, e);
        const std::string shown = shownValue(r->address, *word);
        if (c.json())
            c.printJson({{"register", name},
                         {"value", shown},
                         {"raw", rawValue(r->address, *word)},
                         {"broadcast", true},
                         {"verified", false}});
        else
            c.out << shown << " (broadcast to every module on the line; no reply awaited)\n";
        return ExitOk;
    }
    if (const int s = c.useLoneStation(); s != ExitOk)
        return s;
    const transport::Reply w = c.master().writeRegister(c.station, r->address, *word);
    if (!w.ok())
        return c.fail("write " + name, w);
    if (r->afterRestart)
        c.note(name + " takes effect when the module restarts (tmx27k-cli restart)");
    std::string shown = shownValue(r->address, *word);
    bool verified = false;
    if (!c.isSet("no-verify")) {
        const transport::Reply back = c.master().readRegister(c.station, r->address);
        if (!back.ok())
            return c.fail("read back " + name, back);
        if (back.value() != *word)
            return c.failError("write " + name, Error::VerifyFailed,
                               "wrote " + std::to_string(rawValue(r->address, *word)) +
                                   ", read back " +
                                   std::to_string(rawValue(r->address, back.value())));
        shown = shownValue(r->address, back.value());
        verified = true;
    }
    if (c.json())
        c.printJson({{"register", name},
                     {"value", shown},
                     {"raw", rawValue(r->address, *word)},
                     {"verified", verified},
                     {"afterRestart", r->afterRestart}});
    else
        c.out << shown << "\n";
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
