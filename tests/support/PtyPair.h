#pragma once

// A pseudo-terminal pair for tests that need a real serial line: the slave side stands in for a
// serial port (reach it through PortMap::setEntry), the master side is the far end of the line.
//
// Facts worth knowing (see the project's field notes): tcgetattr() on the master shows the
// slave's speed, CSTOPB and PARODD; reads on the master fail with EIO while no slave descriptor
// is open; closing the master hangs the slave up.

#include <string>

class PtyPair
{
public:
    enum class Slave
    {
        Closed,
        KeepOpen
    };

    // Opens the master (blocking, no controlling terminal) and, with Slave::KeepOpen, one slave
    // descriptor as well, so the master stays readable while the code under test reopens the
    // slave and its settings can be read before and after. valid() tells whether it worked.
    explicit PtyPair(Slave slave = Slave::Closed);
    ~PtyPair();

    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool valid() const { return m_master >= 0 && !m_slavePath.empty(); }
    int master() const { return m_master; }
    int slave() const { return m_slave; } // -1 unless kept open
    const std::string &slavePath() const { return m_slavePath; }

    // Closes the master early, which hangs up every slave descriptor.
    void closeMaster();
    void closeSlave();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};
