#pragma once

// Network addresses that stand where a serial device would: "tcp://HOST:PORT" (raw bytes to a
// device server) and "rfc2217://HOST:PORT" (Telnet with COM-port control). The text comes from a
// command line or a settings file, so it is parsed strictly: a host name, an IPv4 address or an
// IPv6 address in brackets, and a decimal port 1..65535, nothing else (no user info, path,
// query, fragment, spaces or percent escapes).

#include <optional>
#include <string>
#include <string_view>

namespace serial {

struct NetAddress
{
    enum class Kind
    {
        Tcp,
        Rfc2217
    };
    Kind kind = Kind::Tcp;
    std::string host; // without brackets
    int port = 0;

    // "tcp://127.0.0.1:4001", with brackets around an IPv6 host.
    std::string text() const;
};

// Whether the text asks for a network line at all (begins with "tcp://" or "rfc2217://" in any
// case); such a text is then parsed by parseNetAddress and refused if it is malformed.
bool looksLikeNetAddress(std::string_view text);

// The address, or nothing with `error` (if given) saying what is wrong and what is expected.
std::optional<NetAddress> parseNetAddress(std::string_view text, std::string *error = nullptr);

} // namespace serial
