#include "sim/ModuleModel.h"

#include "codec/CodecQt.h"
#include "device/RegisterMap.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace sim {

namespace {

constexpr quint16 kMaxStation = 247;

quint16 word(const QByteArray &frame, int at)
{
    return rtu::wordAt(codec::bytesOf(frame), static_cast<std::size_t>(at));
}

QString hex4(quint16 value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QByteArray exceptionReply(quint8 station, quint8 function, quint8 code)
{
    return codec::toByteArray(rtu::exceptionReply(station, function, code));
}

ModuleModel::ModuleModel(const ModuleConfig &config, const Clock &clock, quint32 seed)
    : clock_(clock), bornAt_(clock.now()), poweredAt_(bornAt_), temperature_(config.temperature),
      sensorError_(config.sensorError), restartGuard_(config.restartGuard),
      resetGuard_(config.resetGuard), active_(config.comm)
{
    std::mt19937 random(seed);
    const quint16 id = config.id.value_or(
        static_cast<quint16>(std::uniform_int_distribution<int>(0, 0xFFFF)(random)));

    using namespace device::reg;
    stored_ = {
        {Address, config.comm.address},
        {UpdateTime, 1},
        {BaudRate, static_cast<quint16>(config.comm.baudPosition)},
        {Offset, 0},
        {Led, 1},
        {LedMode, 1},
        {StopBits, static_cast<quint16>(config.comm.stopPosition)},
        {Parity, static_cast<quint16>(config.comm.parityPosition)},
        {AutoSend, 0},
        {AutoSendTime, 0},
        {Protocol, 0},
        {SensorType, 0},
        {RandomId, id},
    };
}

CommSettings ModuleModel::storedComm() const
{
    using namespace device::reg;
    CommSettings c;
    c.address = stored_.value(Address);
    c.baudPosition = stored_.value(BaudRate);
    c.stopPosition = stored_.value(StopBits);
    c.parityPosition = stored_.value(Parity);
    return c;
}

bool ModuleModel::inResetWindow() const
{
    return clock_.now() - poweredAt_ < kResetWindow;
}

void ModuleModel::powerCycle()
{
    active_ = storedComm();
    poweredAt_ = clock_.now();
}

qint16 ModuleModel::temperatureTenths() const
{
    if (sensorError_)
        return device::kSensorError;
    double elapsed = std::chrono::duration<double>(clock_.now() - bornAt_).count();
    // The module measures once per update time; between measurements the reading stands still.
    const quint16 update = stored_.value(device::reg::UpdateTime);
    if (update > 0)
        elapsed = std::floor(elapsed / update) * update;
    const double phase = 2 * std::numbers::pi * elapsed / static_cast<double>(kDriftPeriod.count());
    const double drift = kDriftTenths * std::sin(phase);
    const auto offset = static_cast<qint16>(stored_.value(device::reg::Offset));
    const long value = std::lround(temperature_ * 10 + drift) + offset;
    return static_cast<qint16>(std::clamp<long>(value, -32768, 32767));
}

std::optional<quint16> ModuleModel::read(quint16 address) const
{
    if (address == device::reg::Temperature)
        return static_cast<quint16>(temperatureTenths());
    const device::Register *r = device::findRegister(address);
    if (!r || r->access == device::Access::WriteOnly)
        return std::nullopt;
    return stored_.value(address);
}

quint8 ModuleModel::validate(quint16 address, quint16 value) const
{
    const device::Register *r = device::findRegister(address);
    if (!r || r->access == device::Access::ReadOnly)
        return exc::IllegalAddress;
    switch (r->kind) {
    case device::ValueKind::Guard:
        return value == (address == device::reg::Restart ? restartGuard_ : resetGuard_)
                   ? 0
                   : exc::IllegalValue;
    case device::ValueKind::ListPosition:
        if (value >= r->entries.size())
            return exc::IllegalValue;
        // "Not Supported" rows of the baud-rate list name no rate.
        if (address == device::reg::BaudRate && device::baudForPosition(value) == 0)
            return exc::IllegalValue;
        return 0;
    case device::ValueKind::OnOff:
        return value <= 1 ? 0 : exc::IllegalValue;
    case device::ValueKind::Tenths: {
        // -12.8 to 12.7 degrees: one signed byte of tenths.
        const auto v = static_cast<qint16>(value);
        return v >= -128 && v <= 127 ? 0 : exc::IllegalValue;
    }
    case device::ValueKind::Unsigned16:
        if (address == device::reg::Address)
            return value >= 1 && value <= kMaxStation ? 0 : exc::IllegalValue;
        return 0;
    case device::ValueKind::Seconds:
    case device::ValueKind::Temperature:
        return 0;
    }
    return exc::IllegalAddress;
}

quint8 ModuleModel::write(quint16 address, quint16 value)
{
    if (const quint8 code = validate(address, value))
        return code;
    if (address == device::reg::Restart) {
        powerCycle();
        return 0;
    }
    if (address == device::reg::ResetComm) {
        if (!inResetWindow())
            return exc::DeviceFailure;
        const CommSettings f = factoryComm();
        active_ = f;
        stored_[device::reg::Address] = f.address;
        stored_[device::reg::BaudRate] = static_cast<quint16>(f.baudPosition);
        stored_[device::reg::StopBits] = static_cast<quint16>(f.stopPosition);
        stored_[device::reg::Parity] = static_cast<quint16>(f.parityPosition);
        return 0;
    }
    if (!ignoreWrites_)
        stored_[address] = value;
    return 0;
}

ModuleModel::Result ModuleModel::handle(const QByteArray &frame, const LineSettings &line)
{
    const std::optional<QString> mismatch = lineMismatch(line, active_);
    // During the reset window the module also listens at the factory settings, so that a module
    // whose settings nobody remembers can be reset after switching it on.
    const bool onlyFactoryLine =
        mismatch && inResetWindow() && !lineMismatch(line, factoryComm()).has_value();
    if (mismatch && !onlyFactoryLine)
        return {{}, QStringLiteral("ignored: ") + *mismatch};
    if (frame.size() < 4)
        return {{}, QStringLiteral("dropped: %1 byte(s) are no frame").arg(frame.size())};
    if (frame.size() > qsizetype{rtu::kMaxFrame})
        return {{}, QStringLiteral("dropped: %1 bytes are longer than a frame").arg(frame.size())};
    if (!rtu::crcOk(codec::bytesOf(frame)))
        return {{}, QStringLiteral("dropped: bad CRC")};

    const auto station = static_cast<quint8>(frame[0]);
    if (station != active_.address && station != 0)
        return {{},
                QStringLiteral("ignored: station %1, module is station %2")
                    .arg(station)
                    .arg(active_.address)};
    const auto function = static_cast<quint8>(frame[1]);
    if (onlyFactoryLine &&
        !(function == rtu::function::WriteSingle && frame.size() == qsizetype{rtu::kWriteLength} &&
          word(frame, 2) == device::reg::ResetComm))
        return {{},
                QStringLiteral("ignored: %1 (only the reset is heard at 9600 8N1 in the "
                               "reset window)")
                    .arg(*mismatch)};

    // Replies carry the module's own station, also to a broadcast, and the station in force
    // when the request came: a restart or reset takes effect after the reply.
    const auto own = static_cast<quint8>(active_.address);
    QString note;
    QByteArray reply;
    switch (function) {
    case rtu::function::ReadHolding:
        reply = readHolding(own, frame, note);
        break;
    case rtu::function::WriteSingle:
        reply = writeSingle(own, frame, note);
        break;
    default:
        reply = exceptionReply(own, function, exc::IllegalFunction);
        note = QStringLiteral("function %1 is not supported").arg(function);
        break;
    }
    return {reply, note};
}

QByteArray ModuleModel::readHolding(quint8 station, const QByteArray &frame, QString &note) const
{
    if (frame.size() != 8) {
        note = QStringLiteral("dropped: a read request has 8 bytes, not %1").arg(frame.size());
        return {};
    }
    const quint16 start = word(frame, 2);
    const quint16 count = word(frame, 4);
    if (count < 1 || count > kMaxReadCount) {
        note = QStringLiteral("exception 03: %1 registers asked, 1 to 125 allowed").arg(count);
        return exceptionReply(station, rtu::function::ReadHolding, exc::IllegalValue);
    }
    if (start + count > 0x10000) {
        note = QStringLiteral("exception 02: block runs past register 0xFFFF");
        return exceptionReply(station, rtu::function::ReadHolding, exc::IllegalAddress);
    }
    std::vector<quint16> words;
    for (int i = 0; i < count; ++i) {
        const auto address = static_cast<quint16>(start + i);
        const std::optional<quint16> value = read(address);
        if (!value) {
            note = QStringLiteral("exception 02: register %1 cannot be read").arg(hex4(address));
            return exceptionReply(station, rtu::function::ReadHolding, exc::IllegalAddress);
        }
        words.push_back(*value);
    }
    return codec::toByteArray(rtu::readReply(station, words));
}

QByteArray ModuleModel::writeSingle(quint8 station, const QByteArray &frame, QString &note)
{
    if (frame.size() != 8) {
        note = QStringLiteral("dropped: a write request has 8 bytes, not %1").arg(frame.size());
        return {};
    }
    const quint16 address = word(frame, 2);
    const quint16 value = word(frame, 4);
    const CommSettings before = active_;
    if (const quint8 code = write(address, value)) {
        note = QStringLiteral("exception %1: write of %2 to register %3")
                   .arg(code, 2, 10, QLatin1Char('0'))
                   .arg(hex4(value), hex4(address));
        return exceptionReply(station, rtu::function::WriteSingle, code);
    }
    if (address == device::reg::Restart)
        note = QStringLiteral("restart: now %1").arg(active_.describe());
    else if (address == device::reg::ResetComm)
        note = QStringLiteral("communication settings reset: now %1").arg(active_.describe());
    else if (device::findRegister(address)->afterRestart && storedComm() != before)
        note = QStringLiteral("stored; takes effect at the next restart");
    return codec::toByteArray(rtu::writeEcho(station, address, value));
}

QString ModuleModel::describe() const
{
    QStringList parts;
    for (const device::Register &r : device::registers()) {
        if (r.access == device::Access::WriteOnly)
            continue;
        const quint16 value = *read(r.address);
        const bool isSigned =
            r.kind == device::ValueKind::Temperature || r.kind == device::ValueKind::Tenths;
        parts << QStringLiteral("%1=%2").arg(QString::fromStdString(r.name),
                                             isSigned ? QString::number(static_cast<qint16>(value))
                                                      : QString::number(value));
    }
    return QStringLiteral("registers: ") + parts.join(QLatin1Char(' ')) +
           QStringLiteral("\nline: %1%2")
               .arg(active_.describe(),
                    inResetWindow() ? QStringLiteral(" (reset window open)") : QString());
}

} // namespace sim
