#pragma once

// The virtual TMX27K without any I/O: its registers, its clock-driven behaviour (temperature
// drift, the reset window after power-on) and the Modbus RTU request handling that turns one
// received frame into one reply frame or into silence.

#include "rtu/Rtu.h"
#include "sim/Clock.h"
#include "sim/CommSettings.h"
#include "sim/LineSettings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <chrono>
#include <optional>

namespace sim {

// Modbus exception codes the module answers with (DeviceFailure: the reset arrived after its
// window).
namespace exc = rtu::exception;

struct ModuleConfig
{
    double temperature = 25.0; // degrees Celsius around which the reading drifts
    bool sensorError = false;  // the reading is -2048
    CommSettings comm;         // at power-on
    std::optional<quint16> id; // random when empty
    quint16 restartGuard = 0;
    quint16 resetGuard = 0;
};

class ModuleModel
{
public:
    // How far and how slowly the reading wanders around the set value.
    static constexpr int kDriftTenths = 3;
    static constexpr std::chrono::seconds kDriftPeriod{90};
    // After power-on the module accepts a reset of its communication settings for this long.
    static constexpr std::chrono::milliseconds kResetWindow{2000};
    static constexpr int kMaxReadCount = rtu::kMaxReadCount;

    struct Result
    {
        QByteArray reply; // with CRC; empty = stay silent
        QString note;     // why the module stayed silent or what the request did; may be empty
    };

    ModuleModel(const ModuleConfig &config, const Clock &clock, quint32 seed);

    // One complete frame as received, with the settings of the sender's side of the line.
    Result handle(const QByteArray &frame, const LineSettings &line);

    // Register access as functions 03 and 06 see it. read() is empty for an address that cannot
    // be read; write() returns 0 or the exception code, and performs restarts and resets.
    std::optional<quint16> read(quint16 address) const;
    quint8 write(quint16 address, quint16 value);

    // Switching the module off and on: stored communication settings take effect and the reset
    // window opens again. The temperature keeps drifting as before (it is the room's).
    void powerCycle();

    const CommSettings &activeComm() const { return active_; }
    CommSettings storedComm() const;
    bool inResetWindow() const;

    void setTemperature(double celsius) { temperature_ = celsius; }
    double temperature() const { return temperature_; }
    void setSensorError(bool on) { sensorError_ = on; }
    bool sensorError() const { return sensorError_; }
    // A worn-out memory: writes are answered with a correct echo but nothing is stored (a
    // restart still happens), so a read-back finds the old value.
    void setIgnoreWrites(bool on) { ignoreWrites_ = on; }
    bool ignoresWrites() const { return ignoreWrites_; }
    qint16 temperatureTenths() const;

    // "address=1 baud=5 ..." of every readable register, for the console.
    QString describe() const;

private:
    QByteArray readHolding(quint8 station, const QByteArray &frame, QString &note) const;
    QByteArray writeSingle(quint8 station, const QByteArray &frame, QString &note);
    quint8 validate(quint16 address, quint16 value) const;

    const Clock &clock_;
    TimePoint bornAt_;
    TimePoint poweredAt_;
    double temperature_;
    bool sensorError_;
    bool ignoreWrites_ = false;
    quint16 restartGuard_;
    quint16 resetGuard_;
    CommSettings active_;
    QMap<quint16, quint16> stored_; // every writable and readable register except temperature
};

// addr, function | 0x80, code, CRC (rtu::exceptionReply as a QByteArray)
QByteArray exceptionReply(quint8 station, quint8 function, quint8 code);

} // namespace sim
