#include "sim/FaultInjector.h"

#include "sim/ModuleModel.h"

#include <algorithm>

namespace sim {

namespace {

// Whole number in [low, high], or empty.
std::optional<int> number(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<bool> onOff(const QString &text)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

constexpr int kMaxPieces = 256;
constexpr int kMaxMs = 600000;
constexpr int kMaxGarbage = 65536;
constexpr int kMaxFlood = 10000000;

} // namespace

FaultInjector::FaultInjector(quint32 seed) : random_(seed) {}

QByteArray FaultInjector::randomBytes(int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char &b : bytes)
        b = static_cast<char>(byte(random_));
    return bytes;
}

QByteArray FaultInjector::takeFlood()
{
    const int count = floodBytes_;
    floodBytes_ = 0;
    return randomBytes(count);
}

Shaped FaultInjector::shape(const QByteArray &reply, const ReplyTiming &timing)
{
    Shaped shaped;
    if (reply.isEmpty())
        return shaped;
    if (settings_.mute) {
        shaped.faults << QStringLiteral("mute");
        return shaped;
    }
    ++replies_;
    QByteArray out = reply;
    if (settings_.exceptionCode > 0 && out.size() >= 2) {
        out = exceptionReply(static_cast<quint8>(out[0]),
                             static_cast<quint8>(out[1] & ~rtu::kExceptionBit),
                             static_cast<quint8>(settings_.exceptionCode));
        shaped.faults << QStringLiteral("exception %1").arg(settings_.exceptionCode);
    }
    if (settings_.corruptRate > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(random_) < settings_.corruptRate) {
        const auto at = std::uniform_int_distribution<qsizetype>(0, out.size() - 1)(random_);
        const int bit = std::uniform_int_distribution<int>(0, 7)(random_);
        out[at] = static_cast<char>(out[at] ^ (1 << bit));
        shaped.faults << QStringLiteral("corrupted byte %1").arg(at);
    }
    if (settings_.crcEvery > 0 && replies_ % static_cast<quint64>(settings_.crcEvery) == 0) {
        out[out.size() - 1] = static_cast<char>(out[out.size() - 1] ^ 0xFF);
        shaped.faults << QStringLiteral("bad CRC");
    }
    QByteArray prefix;
    if (settings_.garbage > 0) {
        prefix = randomBytes(settings_.garbage);
        shaped.faults << QStringLiteral("%1 garbage byte(s)").arg(settings_.garbage);
    }
    if (settings_.delayMs > 0)
        shaped.faults << QStringLiteral("delay %1 ms").arg(settings_.delayMs);

    const auto pieces = std::min<qsizetype>(settings_.splitPieces, out.size());
    if (pieces > 1)
        shaped.faults
            << QStringLiteral("split in %1, %2 ms apart").arg(pieces).arg(settings_.splitGapMs);
    const std::chrono::microseconds gap = std::chrono::milliseconds(settings_.splitGapMs);
    std::chrono::microseconds cursor =
        timing.turnaround + std::chrono::milliseconds(settings_.delayMs);
    for (qsizetype i = 0; i < pieces; ++i) {
        const qsizetype from = i * out.size() / pieces;
        const qsizetype to = (i + 1) * out.size() / pieces;
        QByteArray piece = out.mid(from, to - from);
        if (i == 0)
            piece.prepend(prefix);
        shaped.chunks.append({cursor, piece, timing.byteTime});
        cursor += timing.byteTime * piece.size() + gap;
    }
    return shaped;
}

std::optional<QString> FaultInjector::command(const QStringList &words, bool &ok)
{
    ok = false;
    if (words.isEmpty())
        return std::nullopt;
    const QString &verb = words.front();
    const QString arg1 = words.value(1);
    const QString arg2 = words.value(2);
    const qsizetype args = words.size() - 1;
    auto usage = [](const char *text) { return QStringLiteral("usage: ") + QLatin1String(text); };

    if (verb == QLatin1String("crc")) {
        if (args == 1 && onOff(arg1)) {
            settings_.crcEvery = *onOff(arg1) ? 1 : 0;
        } else if (args == 2 && arg1 == QLatin1String("every") && number(arg2, 1, 1000000)) {
            settings_.crcEvery = *number(arg2, 1, 1000000);
        } else {
            return usage("crc on|off|every N");
        }
    } else if (verb == QLatin1String("split")) {
        if (args == 1 && arg1 == QLatin1String("off")) {
            settings_.splitPieces = 1;
            settings_.splitGapMs = 0;
        } else if (args == 2 && number(arg1, 1, kMaxPieces) && number(arg2, 0, kMaxMs)) {
            settings_.splitPieces = *number(arg1, 1, kMaxPieces);
            settings_.splitGapMs = *number(arg2, 0, kMaxMs);
        } else {
            return usage("split PIECES GAP_MS (PIECES 1..256) | split off");
        }
    } else if (verb == QLatin1String("delay")) {
        if (args != 1 || !number(arg1, 0, kMaxMs))
            return usage("delay MS (0 turns it off)");
        settings_.delayMs = *number(arg1, 0, kMaxMs);
    } else if (verb == QLatin1String("mute")) {
        if (args != 1 || !onOff(arg1))
            return usage("mute on|off");
        settings_.mute = *onOff(arg1);
    } else if (verb == QLatin1String("garbage")) {
        if (args != 1 || !number(arg1, 0, kMaxGarbage))
            return usage("garbage N (0 turns it off)");
        settings_.garbage = *number(arg1, 0, kMaxGarbage);
    } else if (verb == QLatin1String("exception")) {
        if (args == 1 && arg1 == QLatin1String("off"))
            settings_.exceptionCode = 0;
        else if (args == 1 && number(arg1, 1, 255))
            settings_.exceptionCode = *number(arg1, 1, 255);
        else
            return usage("exception CODE|off (CODE 1..255)");
    } else if (verb == QLatin1String("flood")) {
        if (args != 1 || !number(arg1, 1, kMaxFlood))
            return usage("flood N (1..10000000)");
        requestFlood(*number(arg1, 1, kMaxFlood));
    } else if (verb == QLatin1String("corrupt-rate")) {
        bool numeric = false;
        const double p = arg1.toDouble(&numeric);
        if (args != 1 || !numeric || !(p >= 0.0 && p <= 1.0))
            return usage("corrupt-rate P (0 to 1)");
        settings_.corruptRate = p;
    } else if (verb == QLatin1String("clear")) {
        if (args != 0)
            return usage("clear");
        clear();
        floodBytes_ = 0;
    } else {
        return std::nullopt;
    }
    ok = true;
    return QStringLiteral("faults: ") + describe();
}

QString FaultInjector::describe() const
{
    QStringList parts;
    const FaultSettings &s = settings_;
    if (s.crcEvery == 1)
        parts << QStringLiteral("crc on");
    else if (s.crcEvery > 1)
        parts << QStringLiteral("crc every %1").arg(s.crcEvery);
    if (s.splitPieces > 1)
        parts << QStringLiteral("split %1 %2 ms").arg(s.splitPieces).arg(s.splitGapMs);
    if (s.delayMs > 0)
        parts << QStringLiteral("delay %1 ms").arg(s.delayMs);
    if (s.mute)
        parts << QStringLiteral("mute");
    if (s.garbage > 0)
        parts << QStringLiteral("garbage %1").arg(s.garbage);
    if (s.exceptionCode > 0)
        parts << QStringLiteral("exception %1").arg(s.exceptionCode);
    if (s.corruptRate > 0)
        parts << QStringLiteral("corrupt-rate %1").arg(s.corruptRate);
    if (floodBytes_ > 0)
        parts << QStringLiteral("flood %1 pending").arg(floodBytes_);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

QStringList FaultInjector::commandHelp()
{
    return {
        QStringLiteral("crc on|off|every N     wrong CRC on every reply / every Nth reply"),
        QStringLiteral(
            "split PIECES GAP_MS    send each reply in pieces, GAP_MS apart (split off)"),
        QStringLiteral("delay MS               wait MS more before replying (delay 0)"),
        QStringLiteral("mute on|off            do not reply at all"),
        QStringLiteral("garbage N              N random bytes in front of every reply (garbage 0)"),
        QStringLiteral("exception CODE|off     answer every request with this exception code"),
        QStringLiteral("flood N                N random bytes, once (now if the port is open,"),
        QStringLiteral("                       otherwise when the next request arrives)"),
        QStringLiteral("corrupt-rate P         flip one bit of a reply with probability P (0..1)"),
        QStringLiteral("clear                  all faults off"),
    };
}

} // namespace sim
