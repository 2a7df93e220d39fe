#pragma once

// Runs the built tmx27k-sim as a child process and talks to it as the tool would: through the
// slave device it prints, and through its console on standard input.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <termios.h>

class SimProcess
{
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the module and reads the device path from its first line. False on failure (the
    // reason is in error()).
    bool start(const QStringList &arguments);
    QString device() const { return device_; }
    QString error() const { return error_; }
    QProcess &process() { return process_; }

    // Sends one console command and returns the first line of its answer (empty on time-out).
    QString command(const QString &line);

    // Everything the module wrote to standard error so far.
    QString log();

private:
    QProcess process_;
    QString device_;
    QString error_;
    QByteArray stderr_;
};

// The tool's end of the line, in raw mode at the given settings.
class ToolPort
{
public:
    ToolPort() = default;
    ~ToolPort() { close(); }
    ToolPort(const ToolPort &) = delete;
    ToolPort &operator=(const ToolPort &) = delete;

    bool open(const QString &device, speed_t speed, bool twoStopBits = false);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Writes the request and collects the reply: up to waitMs for the first byte, then until the
    // line has been quiet for quietMs. Empty when nothing came.
    QByteArray exchange(const QByteArray &request, int waitMs = 1000, int quietMs = 100);
    // Only the collecting part.
    QByteArray collect(int waitMs, int quietMs = 100);

private:
    int fd_ = -1;
};

// A frame with its CRC, from hex text such as "01 03 00 00 00 01".
QByteArray rtuFrame(const char *hex);
