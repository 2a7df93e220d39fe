// The short commands: ports, read, dump, write, restart, reset-comm, frame.

#include "Cli.h"

#include "codec/CodecQt.h"
#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "serial/PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

namespace cli {

namespace {

using transport::Error;

QString adapterName(const QString &devicePath)
{
    // USB serial adapters: /sys/class/tty/NAME/device is the interface, its parents the device.
    const QString name = QFileInfo(QFileInfo(devicePath).canonicalFilePath()).fileName();
    QString dir = QStringLiteral("/sys/class/tty/%1/device").arg(name);
    if (!QFileInfo::exists(dir))
        return {};
    dir = QFileInfo(dir).canonicalFilePath();
    for (int up = 0; up < 4 && !dir.isEmpty(); ++up) {
        QFile product(dir + QStringLiteral("/product"));
        if (product.open(QIODevice::ReadOnly))
            return QString::fromUtf8(product.readAll()).trimmed();
        dir = QFileInfo(dir).path();
    }
    return {};
}

// Reads registers in order; prints as it goes. Exceptions of single registers are reported and
// the rest still read; other failures end the command.
int readAndPrint(Cli &c, const QList<const device::Register *> &regs, bool withMeaning)
{
    const bool raw = c.isSet("raw");
    QJsonObject values;
    int result = ExitOk;
    for (const device::Register *r : regs) {
        const QString name = QString::fromStdString(r->name);
        const transport::Reply reply = c.master().readRegister(c.station, r->address);
        if (!reply.ok()) {
            if (reply.error != Error::Exception || !withMeaning)
                return c.fail(QStringLiteral("read %1").arg(name), reply);
            c.fail(QStringLiteral("read %1").arg(name), reply);
            result = ExitProtocol;
            continue;
        }
        const QString shown = raw ? QString::number(rawValue(r->address, reply.value()))
                                  : shownValue(r->address, reply.value());
        if (c.json()) {
            values.insert(name,
                          raw ? QJsonValue(static_cast<double>(rawValue(r->address, reply.value())))
                              : QJsonValue(shown));
        } else if (withMeaning) {
            c.out << padded(name, 16) << ' ' << padded(shown, 10) << ' '
                  << QString::fromStdString(r->meaning) << "\n";
        } else {
            c.out << shown << "\n";
        }
        c.out.flush();
    }
    if (c.json())
        c.printJson({{QStringLiteral("port"), c.portText()},
                     {QStringLiteral("station"), c.station},
                     {QStringLiteral("values"), values}});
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

int displayWidth(const QString &text)
{
    int width = 0;
    for (const char32_t u : text.toUcs4())
        width += wide(u) ? 2 : 1;
    return width;
}

QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - displayWidth(text)), QLatin1Char(' '));
}

int cmdPorts(Cli &c)
{
    QJsonArray list;
    for (int p = 1; p <= PortMap::kMaxPort; ++p) {
        const QString path = QString::fromStdString(PortMap::devicePath(p));
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        const int r = c.library.sio_open(p);
        if (r == SIO_OK)
            c.library.sio_close(p);
        const QString state = r == SIO_OK                             ? QStringLiteral("free")
                              : r == SIO_BUSY || r == SIO_ALREADYOPEN ? QStringLiteral("busy")
                              : r == SIO_NOPERMISSION ? QStringLiteral("no permission")
                                                      : QStringLiteral("unusable");
        const QString adapter = adapterName(path);
        if (c.json()) {
            list.append(QJsonObject{{QStringLiteral("port"), QStringLiteral("COM%1").arg(p)},
                                    {QStringLiteral("path"), path},
                                    {QStringLiteral("state"), state},
                                    {QStringLiteral("adapter"), adapter}});
        } else {
            c.out << QStringLiteral("COM%1").arg(p, -6) << ' '
                  << QStringLiteral("%1").arg(path, -20) << ' '
                  << QStringLiteral("%1").arg(state, -8)
                  << (adapter.isEmpty() ? QString() : QStringLiteral(" ") + adapter) << "\n";
        }
    }
    if (c.json())
        c.printJson({{QStringLiteral("ports"), list}});
    else if (list.isEmpty())
        c.out.flush();
    return ExitOk;
}

int cmdRead(Cli &c)
{
    if (c.args.isEmpty())
        return c.usage(QStringLiteral("read: name at least one register"));
    QList<const device::Register *> regs;
    for (const QString &name : c.args) {
        const device::Register *r = device::findRegister(name.toStdString());
        if (!r)
            return c.usage(QStringLiteral("unknown register '%1' (see read --help)").arg(name));
        if (r->access == device::Access::WriteOnly)
            return c.usage(QStringLiteral("%1 cannot be read").arg(name));
        regs << r;
    }
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    return readAndPrint(c, regs, false);
}

int cmdDump(Cli &c)
{
    if (!c.args.isEmpty())
        return c.usage(QStringLiteral("dump takes no arguments"));
    QList<const device::Register *> regs;
    for (const device::Register &r : device::registers())
        if (r.access != device::Access::WriteOnly)
            regs << &r;
    if (const int r = c.openMaster(); r != ExitOk)
        return r;
    return readAndPrint(c, regs, true);
}

int cmdWrite(Cli &c)
{
    if (c.args.size() != 2)
        return c.usage(QStringLiteral("write takes a register name and a value"));
    const QString name = c.args[0];
    QString error;
    const auto word = encodeForWrite(name, c.args[1], c.isSet("raw"), &error);
    if (!word)
        return c.usage(error);
    if (const QString why = unusableRate(name, *word); !why.isEmpty()) {
        if (!c.isSet("force"))
            return c.usage(why);
        c.note(QStringLiteral("--force: writing a rate that this computer cannot use"));
    }
    const device::Register *r = device::findRegister(name.toStdString());
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
    const transport::Reply w = c.master().writeRegister(c.station, r->address, *word);
    if (!w.ok())
        return c.fail(QStringLiteral("write %1").arg(name), w);
    if (r->afterRestart)
        c.note(QStringLiteral("%1 takes effect when the module restarts (tmx27k-cli restart)")
                   .arg(name));
    QString shown = shownValue(r->address, *word);
    bool verified = false;
    if (!c.isSet("no-verify")) {
        const transport::Reply back = c.master().readRegister(c.station, r->address);
        if (!back.ok())
            return c.fail(QStringLiteral("read back %1").arg(name), back);
        if (back.value() != *word)
            return c.failError(QStringLiteral("write %1").arg(name), Error::VerifyFailed,
                               QStringLiteral("wrote %1, read back %2")
                                   .arg(rawValue(r->address, *word))
                                   .arg(rawValue(r->address, back.value())));
        shown = shownValue(r->address, back.value());
        verified = true;
    }
    if (c.json())
        c.printJson({{QStringLiteral("register"), name},
                     {QStringLiteral("value"), shown},
                     {QStringLiteral("raw"), static_cast<double>(rawValue(r->address, *word))},
                     {QStringLiteral("verified"), verified},
                     {QStringLiteral("afterRestart"), r->afterRestart}});
    else
        c.out << shown << "\n";
    return ExitOk;
}

int cmdRestart(Cli &c)
{
    if (!c.args.isEmpty())
        return c.usage(QStringLiteral("restart takes no arguments"));
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
    const transport::Reply w =
        c.master().writeRegister(c.station, device::reg::Restart, device::restartGuard());
    if (!w.ok())
        return c.fail(QStringLiteral("restart"), w);
    if (c.json())
        c.printJson({{QStringLiteral("restarted"), true}});
    else
        c.out << "restarted\n";
    return ExitOk;
}

int cmdResetComm(Cli &c)
{
    if (!c.args.isEmpty())
        return c.usage(QStringLiteral("reset-comm takes no arguments"));
    const bool wait = c.isSet("wait");
    if (wait && !c.isSet("timeout"))
        c.timing.firstByteTimeoutMs = 100; // many quick tries while the module powers up
    if (const int o = c.openMaster(); o != ExitOk)
        return o;
    QList<transport::LineSettings> tries{c.line};
    const transport::LineSettings factory{};
    if (!(c.line == factory))
        tries << factory;
    c.note(QStringLiteral("the module accepts the reset only within 2 s of power-on"));
    if (wait)
        c.progress(QStringLiteral("waiting for the module to be switched on (Ctrl-C stops)..."));
    const quint16 guard = device::resetGuard();
    for (;;) {
        transport::Reply last;
        bool refused = false;
        for (const transport::LineSettings &l : tries) {
            if (const Error e = c.master().setLine(l); e != Error::None)
                return c.failError(QStringLiteral("reset-comm"), e);
            last = c.master().writeRegister(c.station, device::reg::ResetComm, guard);
            if (last.ok()) {
                const auto d = device::decode(device::code::ResetCheck, last.frame);
                if (!d || !d->resetConfirmed)
                    return c.failError(QStringLiteral("reset-comm"), Error::EchoMismatch);
                if (c.json())
                    c.printJson(
                        {{QStringLiteral("reset"), true},
                         {QStringLiteral("heardAt"), QString::fromStdString(l.describe())}});
                else
                    c.out << "communication settings reset to the factory settings (heard at "
                          << QString::fromStdString(l.describe()) << ")\n";
                return ExitOk;
            }
            if (last.error == Error::Exception)
                refused = true;
            if (transport::errorClass(last.error) == transport::ErrorClass::Port ||
                last.error == Error::Interrupted)
                return c.fail(QStringLiteral("reset-comm"), last);
        }
        if (!wait) {
            if (refused)
                return c.failError(QStringLiteral("reset-comm"), Error::Exception,
                                   QStringLiteral("the module refused the reset: it accepts it "
                                                  "only within 2 s of power-on (try --wait and "
                                                  "switch the module on)"));
            return c.fail(QStringLiteral("reset-comm"), last);
        }
    }
}

namespace {

constexpr qsizetype kMaxCodecBytes = 32767; // the codec counts bytes in 16 signed bits

int frameCommand(Cli &c)
{
    QString text = c.args.join(QLatin1Char(' ')).trimmed();
    if (!text.contains(QLatin1Char(' ')) && text.size() > 2 && text.size() % 2 == 0) {
        QStringList pairs;
        for (qsizetype i = 0; i < text.size(); i += 2)
            pairs << text.mid(i, 2);
        text = pairs.join(QLatin1Char(' '));
    }
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    const QByteArray bytes = codec::GetByteArrForHexString(text, QStringLiteral(" "));
    const qsizetype limit = kMaxCodecBytes + (c.isSet("check") ? 2 : 0);
    if (bytes.size() > limit)
        return c.usage(QStringLiteral("frame: %1 bytes are too many (at most %2 before the CRC; "
                                      "a Modbus RTU frame has at most %3 in all)")
                           .arg(bytes.size() - (c.isSet("check") ? 2 : 0))
                           .arg(kMaxCodecBytes)
                           .arg(rtu::kMaxFrame));
    if (!c.isSet("check")) {
        const QString framed = codec::GetHEXString(codec::withCrc(bytes));
        if (c.json())
            c.printJson({{QStringLiteral("frame"), framed}});
        else
            c.out << framed << "\n";
        return ExitOk;
    }
    if (bytes.size() < 3)
        return c.usage(QStringLiteral("frame --check: a frame has at least 3 bytes"));
    // Compared here rather than with CheckCRC: its 16-bit count cannot hold the up to
    // 32767 + 2 bytes accepted above.
    const QByteArray expectedCrc = codec::withCrc(bytes.left(bytes.size() - 2)).right(2);
    const bool ok = bytes.right(2) == expectedCrc;
    const QString expected = codec::GetHEXString(expectedCrc);
    if (c.json())
        c.printJson({{QStringLiteral("crcOk"), ok}, {QStringLiteral("expected"), expected}});
    else if (ok)
        c.out << "CRC ok\n";
    else
        c.out << "CRC wrong: expected " << expected << ", found "
              << codec::GetHEXString(bytes.right(2)) << "\n";
    return ok ? ExitOk : ExitProtocol;
}

} // namespace

int cmdFrame(Cli &c)
{
    if (c.args.isEmpty())
        return c.usage(QStringLiteral("frame: give the bytes in hex"));
    // Whatever the codec refuses (bad hex, a frame longer than it handles) is the user's input.
    try {
        return frameCommand(c);
    } catch (const codec::CodecError &e) {
        return c.usage(QStringLiteral("frame: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace cli
