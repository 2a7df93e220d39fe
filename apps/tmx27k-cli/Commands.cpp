// The short commands: ports, read, dump, write, restart, reset-comm, frame.

#include "Cli.h"

#include "cliutil/Text.h"
#include "codec/Codec.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "production/Files.h"
#include "production/Text.h"
#include "serial/PortInfo.h"
#include "serial/PortMap.h"

#include <algorithm>

namespace cli {

namespace {

using transport::Error;

// The next character of UTF-8 text at i, which moves past it. A byte that starts no character,
// or a character cut short, counts as one U+FFFD, as the terminal shows it.
char32_t nextCharacter(std::string_view text, std::size_t &i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    const int more = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
    if (more == 0)
        return U'\uFFFD';
    char32_t u = lead & (0x3Fu >> more);
    for (int k = 0; k < more; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return U'\uFFFD';
        u = (u << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
    }
    return u;
}

// Unicode's white space, which a pasted frame may hold between its bytes.
bool isBlank(char32_t u)
{
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000;
}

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

bool wide(char32_t u)
{
    // East Asian wide and fullwidth ranges: two terminal columns each.
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0x303E) ||
           (u >= 0x3041 && u <= 0x33FF) || (u >= 0x3400 && u <= 0x4DBF) ||
           (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xA000 && u <= 0xA4CF) ||
           (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
           (u >= 0xFFE0 && u <= 0xFFE6) || (u >= 0x20000 && u <= 0x3FFFD);
}

} // namespace

int displayWidth(std::string_view text)
{
    int width = 0;
    for (std::size_t i = 0; i < text.size();)
        width += wide(nextCharacter(text, i)) ? 2 : 1;
    return width;
}

std::string padded(std::string_view text, int width)
{
    std::string out(text);
    out.append(static_cast<std::size_t>(std::max(0, width - displayWidth(text))), ' ');
    return out;
}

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
    const auto word = encodeForWrite(name, c.args[1], c.isSet("raw"), &error);
    if (!word)
        return c.usage(error);
    if (const std::string why = unusableRate(name, *word); !why.empty()) {
        if (!c.isSet("force"))
            return c.usage(why);
        c.note("--force: writing a rate that this computer cannot use");
    }
    const device::Register *r = device::findRegister(name);
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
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
    const transport::Reply w =
        c.master().writeRegister(c.station, device::reg::Restart, device::restartGuard());
    if (!w.ok())
        return c.fail("restart", w);
    if (c.json())
        c.printJson({{"restarted", true}});
    else
        c.out << "restarted\n";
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
    std::vector<transport::LineSettings> tries{c.line};
    const transport::LineSettings factory{};
    if (!(c.line == factory))
        tries.push_back(factory);
    c.note("the module accepts the reset only within 2 s of power-on");
    if (wait)
        c.progress("waiting for the module to be switched on (Ctrl-C stops)...");
    const std::uint16_t guard = device::resetGuard();
    for (;;) {
        transport::Reply last;
        bool refused = false;
        for (const transport::LineSettings &l : tries) {
            if (const Error e = c.master().setLine(l); e != Error::None)
                return c.failError("reset-comm", e);
            last = c.master().writeRegister(c.station, device::reg::ResetComm, guard);
            if (last.ok()) {
                const auto d = device::decode(device::code::ResetCheck, last.frame);
                if (!d || !d->resetConfirmed)
                    return c.failError("reset-comm", Error::EchoMismatch);
                if (c.json())
                    c.printJson({{"reset", true}, {"heardAt", l.describe()}});
                else
                    c.out << "communication settings reset to the factory settings (heard at "
                          << l.describe() << ")\n";
                return ExitOk;
            }
            if (last.error == Error::Exception)
                refused = true;
            if (transport::errorClass(last.error) == transport::ErrorClass::Port ||
                last.error == Error::Interrupted)
                return c.fail("reset-comm", last);
        }
        if (!wait) {
            if (refused)
                return c.failError("reset-comm", Error::Exception,
                                   "the module refused the reset: it accepts it only within 2 s "
                                   "of power-on (try --wait and switch the module on)");
            return c.fail("reset-comm", last);
        }
    }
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
        const std::string framed = codec::GetHEXString(codec::withCrc(bytes));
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
    const rtu::Frame framed = codec::withCrc(body);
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
