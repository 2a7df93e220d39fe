/*
 * Drives the simulator as a child process and the tool's own end of its serial line. SimProcess
 * starts the program, takes the device path from its first standard-output line and sends console
 * commands line by line. It gathers standard error for log(). ToolPort opens that device in raw
 * mode and exchanges frames: it writes a request, then polls for the reply until the line falls
 * quiet.
 */
#include "support/SimHarness.h"

#include "codec/CodecQt.h"

#include <QElapsedTimer>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

SimProcess::~SimProcess()
{
    // The simulator is asked to end first and killed only if it is still running after 3 s.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

bool SimProcess::start(const QStringList &arguments)
{
    process_.setProgram(QStringLiteral(TMX_SIM_PATH));
    process_.setArguments(arguments);
    process_.start();
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("did not start: ") + process_.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits in 100 ms slices, up to 5 s in all, for a complete first line.
    while (!process_.canReadLine() && timer.elapsed() < 5000)
        process_.waitForReadyRead(100);
    if (!process_.canReadLine()) {
        error_ = QStringLiteral("no device line; log: ") + log();
        return false;
    }
    device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    return !device_.isEmpty();
}

QString SimProcess::command(const QString &line)
{
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(1000);
    QElapsedTimer timer;
    timer.start();
    while (!process_.canReadLine() && timer.elapsed() < 5000)
        process_.waitForReadyRead(100);
    // On time-out no line is complete, so readLine yields nothing and the answer is empty.
    return QString::fromUtf8(process_.readLine()).trimmed();
}

QString SimProcess::log()
{
    // Drains standard error until it has been quiet for a moment.
    process_.setReadChannel(QProcess::StandardError);
    // Each wait lasts up to 100 ms, so the loop ends after the first quiet 100 ms. The channel is
    // then set back to standard output, where start() and command() read their lines.
    while (process_.waitForReadyRead(100))
        stderr_ += process_.readAllStandardError();
    stderr_ += process_.readAllStandardError();
    process_.setReadChannel(QProcess::StandardOutput);
    return QString::fromUtf8(stderr_);
}

bool ToolPort::open(const QString &device, speed_t speed, bool twoStopBits)
{
    close();
    // O_NONBLOCK keeps open from waiting on modem lines; reads are made only after poll reports
    // data.
    fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        close();
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speed);
    // CLOCAL ignores modem-control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    if (twoStopBits)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        close();
        return false;
    }
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

void ToolPort::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QByteArray ToolPort::collect(int waitMs, int quietMs)
{
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Until the first byte the budget is whatever remains of waitMs. After that, each poll
        // gets the full quietMs. With waitMs 1000, a reply starting at 300 ms ends collection 100
        // ms after its last byte.
        const qint64 left = received.isEmpty() ? waitMs - timer.elapsed() : quietMs;
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    return received;
}

QByteArray ToolPort::exchange(const QByteArray &request, int waitMs, int quietMs)
{
    // A short or failed write returns empty without reading any reply.
    if (::write(fd_, request.constData(), static_cast<size_t>(request.size())) != request.size())
        return {};
    return collect(waitMs, quietMs);
}

QByteArray rtuFrame(const char *hex)
{
    return codec::withCrc(
        codec::GetByteArrForHexString(QString::fromLatin1(hex), QStringLiteral(" ")));
}
