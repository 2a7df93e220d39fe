#include "serial/NetAddress.h"

#include <cctype>
#include <utility>

namespace serial {

namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kModbusTcp = "modbus-tcp://";
// Modbus TCP's registered port.
constexpr int kModbusTcpPort = 502;

struct Scheme
{
    std::string_view prefix;
    NetAddress::Kind kind;
};
constexpr Scheme kSchemes[] = {{kTcp, NetAddress::Kind::Tcp},
                               {kRfc2217, NetAddress::Kind::Rfc2217},
                               {kModbusTcp, NetAddress::Kind::ModbusTcp}};

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

// A DNS name or an IPv4 address: labels of letters, digits and hyphens, joined by dots.
bool validHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-')
                return false;
            label = 0;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (!std::isalnum(c) && !(c == '-' && label > 0))
            return false;
        ++label;
    }
    return true;
}

// The inside of "[...]": hexadecimal groups, colons and an IPv4 tail; no zone index.
bool validIpv6(std::string_view host)
{
    if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string_view::npos)
        return false;
    for (const char ch : host) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!std::isxdigit(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

} // namespace

std::string NetAddress::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    std::string_view scheme = kTcp;
    for (const Scheme &s : kSchemes)
        if (s.kind == kind)
            scheme = s.prefix;
    return std::string(scheme) + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool looksLikeNetAddress(std::string_view text)
{
    for (const Scheme &s : kSchemes)
        if (startsWithNoCase(text, s.prefix))
            return true;
    return false;
}

namespace {

// Where the password of "scheme://user:PASSWORD@host" begins (after the colon) and ends (the
// last '@'), if the text has one.
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view text)
{
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = scheme + 3;
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::nullopt;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos || colon > at)
        return std::nullopt;
    return std::pair{colon + 1, at};
}

} // namespace

bool hasPassword(std::string_view text)
{
    return passwordSpan(text).has_value();
}

std::string withoutPassword(std::string_view text)
{
    const auto span = passwordSpan(text);
    if (!span)
        return std::string(text);
    return std::string(text.substr(0, span->first)) + "***" +
           std::string(text.substr(span->second));
}

std::optional<NetAddress> parseNetAddress(std::string_view text, std::string *error)
{
    const std::string expected =
        "expected tcp://HOST:PORT, rfc2217://HOST:PORT or modbus-tcp://HOST[:PORT] (a host name "
        "or address and a port 1..65535)";
    NetAddress a;
    std::string_view rest;
    bool known = false;
    for (const Scheme &s : kSchemes) {
        if (!known && startsWithNoCase(text, s.prefix)) {
            a.kind = s.kind;
            rest = text.substr(s.prefix.size());
            known = true;
        }
    }
    if (!known) {
        fail(error, expected);
        return std::nullopt;
    }
    const bool portOptional = a.kind == NetAddress::Kind::ModbusTcp;
    for (const char ch : rest) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c >= 0x7F) {
            fail(error,
                 "spaces, control characters and non-ASCII letters are not allowed; " + expected);
            return std::nullopt;
        }
    }
    const auto refuse = [&](char c, const char *what) {
        if (rest.find(c) == std::string_view::npos)
            return false;
        fail(error, std::string(what) + " ('" + c + "') is not allowed; " + expected);
        return true;
    };
    if (refuse('@', "user information") || refuse('/', "a path") || refuse('?', "a query") ||
        refuse('#', "a fragment") || refuse('%', "a percent escape") || refuse('\\', "a backslash"))
        return std::nullopt;

    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        const bool bare = portOptional && close + 1 == rest.size();
        if (close == std::string_view::npos ||
            (!bare && (close + 1 >= rest.size() || rest[close + 1] != ':'))) {
            fail(error, "an IPv6 address needs brackets and a port, as [::1]:4001; " + expected);
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = bare ? std::string_view() : rest.substr(close + 2);
        if (!validIpv6(host)) {
            fail(error, "'" + std::string(host) + "' is not an IPv6 address; " + expected);
            return std::nullopt;
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos && !portOptional) {
            fail(error, "the port is missing; " + expected);
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            fail(error, "an IPv6 address needs brackets, as [::1]:4001; " + expected);
            return std::nullopt;
        }
        if (!validHostName(host)) {
            fail(error, "'" + std::string(host) + "' is not a host name or address; " + expected);
            return std::nullopt;
        }
    }
    if (port.empty() && portOptional && rest.back() != ':') {
        a.host = std::string(host);
        a.port = kModbusTcpPort;
        return a;
    }
    long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9' || value > 65535) {
            value = -1;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (port.empty() || port.size() > 5 || value < 1 || value > 65535) {
        fail(error, "'" + std::string(port) + "' is not a port 1..65535; " + expected);
        return std::nullopt;
    }
    a.host = std::string(host);
    a.port = static_cast<int>(value);
    return a;
}

} // namespace serial
