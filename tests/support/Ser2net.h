#pragma once

// ser2net, the serial device server, as a test's own child process: a raw TCP accepter and a
// Telnet COM-port-control (RFC 2217) accepter on loopback in front of one device, with a
// configuration of its own in a temporary folder; stopped when the object goes.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <array>

// A TCP port on loopback that nothing listens on now.
int freePort();
// Whether something accepts connections on the loopback port.
bool accepts(int port);
// Whether a socket listens on the port, found without connecting to it.
bool listening(int port);

class Ser2net
{
public:
    Ser2net(const QString &device, int rawPort, int rfcPort, int rawBaud);
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    // Started, and both accepters take connections.
    bool start();
    void stop();

private:
    QTemporaryDir m_dir;
    QString m_config;
    QProcess m_process;
    std::array<int, 2> m_ports{};
};
