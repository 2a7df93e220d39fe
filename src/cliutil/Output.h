#pragma once

// Text to a file descriptor (standard output, standard error) through a buffer, with every
// write checked: a full disk (ENOSPC) or a reader that went away (EPIPE, with SIGPIPE ignored)
// is seen by the caller, which a production script must be able to rely on. After the first
// failed write the stream keeps failing and drops what it is given, like a closed file.

#include <concepts>
#include <string>
#include <string_view>

namespace cliutil {

class Output
{
public:
    explicit Output(int fd);
    // Into memory, for a program run inside a test; never fails.
    explicit Output(std::string &memory);
    ~Output(); // flushes
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    Output &operator<<(std::string_view text);
    Output &operator<<(const std::string &text) { return *this << std::string_view(text); }
    Output &operator<<(const char *text) { return *this << std::string_view(text); }
    Output &operator<<(char ch) { return *this << std::string_view(&ch, 1); }
    // Whole numbers in decimal; a double has no default form here (say which with a formatter).
    template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>) Output &operator<<(T n)
    {
        return *this << std::string_view(std::to_string(n));
    }

    // Writes what is buffered. false when this or an earlier write failed.
    bool flush();
    bool ok() const { return m_error == 0; }
    // errno of the first failed write, 0 when none failed.
    int error() const { return m_error; }
    // The system's text for it ("Broken pipe", "No space left on device").
    std::string errorString() const;
    int fd() const { return m_fd; } // -1 for memory

private:
    int m_fd = -1;
    std::string *m_memory = nullptr;
    int m_error = 0;
    std::string m_buffer;
};

} // namespace cliutil
