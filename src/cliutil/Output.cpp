#include "cliutil/Output.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cliutil {

namespace {

// Writes all of it, going on after a signal or a partial write; errno of the failure, else 0.
int writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        const int n = ::_write(fd, data, static_cast<unsigned>(size));
#else
        const ssize_t n = ::write(fd, data, size);
#endif
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO; // nothing taken and no reason given: retrying would spin
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Past this much text the buffer is written out without waiting for flush().
constexpr std::size_t kBufferLimit = 16384;

} // namespace

Output::Output(int fd) : m_fd(fd) {}

Output::Output(std::string &memory) : m_memory(&memory) {}

Output::~Output()
{
    flush();
}

Output &Output::operator<<(std::string_view text)
{
    if (m_error != 0)
        return *this;
    m_buffer.append(text);
    if (m_buffer.size() >= kBufferLimit)
        flush();
    return *this;
}

bool Output::flush()
{
    if (m_memory)
        m_memory->append(m_buffer);
    else if (m_error == 0 && !m_buffer.empty())
        m_error = writeAll(m_fd, m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return m_error == 0;
}

std::string Output::errorString() const
{
    return m_error == 0 ? std::string() : std::string(std::strerror(m_error));
}

} // namespace cliutil
