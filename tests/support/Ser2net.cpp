#include "Ser2net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

// A TCP port on loopback that nothing listens on now.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

bool listening(int port)
{
    // /proc/net/tcp: "sl local_address rem_address st ...", addresses as HEXIP:HEXPORT, st 0A is
    // LISTEN.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.find(':');
        if (state == "0A" && colon != std::string::npos &&
            std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

Ser2net::Ser2net(const QString &device, int rawPort, int rfcPort, int rawBaud)
{
    m_config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile f(m_config);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("connection: &raw\n"
                               "  accepter: tcp,127.0.0.1,%1\n"
                               "  connector: serialdev,%2,%3n81,local\n"
                               "connection: &rfc\n"
                               "  accepter: telnet(rfc2217),tcp,127.0.0.1,%4\n"
                               "  connector: serialdev,%2,9600n81,local\n")
                    .arg(rawPort)
                    .arg(device)
                    .arg(rawBaud)
                    .arg(rfcPort)
                    .toUtf8());
    f.close();
    m_ports = {rawPort, rfcPort};
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::start()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("ser2net"),
                    {QStringLiteral("-n"), QStringLiteral("-c"), m_config, QStringLiteral("-P"),
                     m_dir.filePath(QStringLiteral("pid"))});
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        // Listening, not connected to: ser2net serves one client at a time and takes a while
        // to finish with one that has gone, so a probe connection would make it refuse the
        // test's own client ("Port already in use") if that came just after.
        if (listening(m_ports[0]) && listening(m_ports[1]))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void Ser2net::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
