/*
 * Owns a pseudo-terminal master and, optionally, one open slave descriptor, closing both on
 * destruction. Any failing step leaves the master closed, so valid() reports false.
 */
#include "support/PtyPair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

PtyPair::PtyPair(Slave slave)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return;
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    const char *name =
        (::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) ? ::ptsname(m_master) : nullptr;
    if (!name) {
        closeMaster();
        return;
    }
    m_slavePath = name;
    if (slave == Slave::KeepOpen) {
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) {
            closeMaster();
            m_slavePath.clear();
        }
    }
}

PtyPair::~PtyPair()
{
    closeSlave();
    closeMaster();
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

void PtyPair::closeSlave()
{
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
}
