#pragma once

// Network addresses that stand where a serial device would: "tcp://HOST:PORT" (raw bytes to a
// device server), "rfc2217://HOST:PORT" (Telnet with COM-port control) and
// "modbus-tcp://HOST[:PORT]" (a Modbus TCP server or gateway, port 502 unless given). The text
// comes from a command line or a settings file, so it is parsed strictly: a host name, an IPv4
// address or an IPv6 address in brackets, and a decimal port 1..65535, nothing else (no user info,
// path, query, fragment, spaces or percent escapes).

#include <optional>
#include <string>
#include <string_view>

namespace serial {

struct NetAddress
{
    enum class Kind
    {
        Tcp,
        Rfc2217,
        ModbusTcp
    };
    Kind kind = Kind::Tcp;
    std::string host; // without brackets
    int port = 0;

    // "tcp://127.0.0.1:4001", with brackets around an IPv6 host.
    std::string text() const;
};

// Whether the text asks for a network line at all (begins with "tcp://", "rfc2217://" or
// "modbus-tcp://" in any case); such a text is then parsed by parseNetAddress and refused if it is
// malformed.
bool looksLikeNetAddress(std::string_view text);

// The text with the password of any user information ("tcp://user:pw@host:1") replaced by
// "***", for messages that echo what a user typed: the address is refused, but the password
// must not reach a terminal's scroll-back or a log.
std::string withoutPassword(std::string_view text);
// Whether the text has such a password (even one that reads "***").
bool hasPassword(std::string_view text);

// The address, or nothing with `error` (if given) saying what is wrong and what is expected.
std::optional<NetAddress> parseNetAddress(std::string_view text, std::string *error = nullptr);

} // namespace serial
