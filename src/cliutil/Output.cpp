#include "cliutil/Output.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace cliutil {

namespace {

#ifdef _WIN32
// A console shows bytes in its own code page, not UTF-8: text for a console window goes in as
// UTF-16, so that names such as "协议1" read right without changing the console's code page.
// False when fd is no console (a file or a pipe takes the UTF-8 bytes as they are).
bool writeConsole(int fd, const char *data, std::size_t size, int *error)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return false;
    *error = 0;
    const int length = static_cast<int>(size);
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, data, length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, data, length, text.data(), wide);
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        if (!::WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(text.size() - done),
                             &written, nullptr) ||
            written == 0) {
            *error = EIO;
            break;
        }
        done += written;
    }
    return true;
}
#endif

// Writes all of it, going on after a signal or a partial write; errno of the failure, else 0.
int writeAll(int fd, const char *data, std::size_t size)
{
#ifdef _WIN32
    if (int error = 0; writeConsole(fd, data, size, &error))
        return error;
#endif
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
