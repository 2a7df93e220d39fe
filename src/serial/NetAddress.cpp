#include "serial/NetAddress.h"

#include <cctype>

namespace serial {

namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRfc2217 = "rfc2217://";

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
    return std::string(kind == Kind::Tcp ? kTcp : kRfc2217) + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

bool looksLikeNetAddress(std::string_view text)
{
    return startsWithNoCase(text, kTcp) || startsWithNoCase(text, kRfc2217);
}

std::optional<NetAddress> parseNetAddress(std::string_view text, std::string *error)
{
    const std::string expected =
        "expected tcp://HOST:PORT or rfc2217://HOST:PORT (a host name or address and a port "
        "1..65535)";
    NetAddress a;
    std::string_view rest;
    if (startsWithNoCase(text, kTcp)) {
        a.kind = NetAddress::Kind::Tcp;
        rest = text.substr(kTcp.size());
    } else if (startsWithNoCase(text, kRfc2217)) {
        a.kind = NetAddress::Kind::Rfc2217;
        rest = text.substr(kRfc2217.size());
    } else {
        fail(error, expected);
        return std::nullopt;
    }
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
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            fail(error, "an IPv6 address needs brackets and a port, as [::1]:4001; " + expected);
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (!validIpv6(host)) {
            fail(error, "'" + std::string(host) + "' is not an IPv6 address; " + expected);
            return std::nullopt;
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            fail(error, "the port is missing; " + expected);
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            fail(error, "an IPv6 address needs brackets, as [::1]:4001; " + expected);
            return std::nullopt;
        }
        if (!validHostName(host)) {
            fail(error, "'" + std::string(host) + "' is not a host name or address; " + expected);
            return std::nullopt;
        }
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
