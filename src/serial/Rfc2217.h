#pragma once

// The Telnet side of a COM-port-control (RFC 2217) client, without sockets: bytes from the
// server go in, the serial data in them and the answers owed to the server come out. Kept apart
// from the socket code so that a fuzzer and the tests can feed it anything.
//
// Negotiation: the client offers BINARY both ways, suppress-go-ahead and COM-PORT-OPTION, and
// answers every request of the server once (RFC 1143's rule: never answer a request for a
// state the option is already in), so that two sides cannot loop. Options it does not know are
// refused. A server's acknowledgement of modem-line control is recorded when it comes but never
// waited for: a server in front of a line without modem pins (a pty) sends none.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace serial {

class Rfc2217Session
{
public:
    enum Parity : std::uint8_t
    {
        ParityNone = 1,
        ParityOdd = 2,
        ParityEven = 3,
        ParityMark = 4,
        ParitySpace = 5
    };
    enum StopBits : std::uint8_t
    {
        StopOne = 1,
        StopTwo = 2
    };
    enum Control : std::uint8_t
    {
        NoFlowControl = 1,
        DtrOn = 8,
        DtrOff = 9,
        RtsOn = 11,
        RtsOff = 12
    };

    // What the server acknowledged of the line settings since the last clearAcks().
    struct Acks
    {
        std::optional<std::uint32_t> baud;
        std::optional<std::uint8_t> dataBits;
        std::optional<std::uint8_t> parity;
        std::optional<std::uint8_t> stopBits;
    };

    // The offers sent right after connecting.
    std::string start();
    // Takes bytes from the server: serial data is appended to `data`, answers to `reply`.
    void receive(const std::uint8_t *bytes, std::size_t size, std::string &data,
                 std::string &reply);

    // Serial data for the server, with every 0xFF doubled.
    static std::string escape(const char *data, std::size_t size);
    // The four sub-negotiations that set a line.
    static std::string setLine(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                               std::uint8_t stopBits);
    static std::string setControl(std::uint8_t control);

    // The server agreed to COM-port control (DO COM-PORT-OPTION), or refused it (DONT).
    bool comPortAccepted() const { return m_local[kComPort] == State::Yes; }
    bool comPortRefused() const { return m_comPortRefused; }
    const Acks &acks() const { return m_acks; }
    void clearAcks() { m_acks = Acks{}; }

    static constexpr std::uint8_t kComPort = 44;

private:
    enum class State : std::uint8_t
    {
        No,
        Yes,
        WantYes // we asked and wait for the answer
    };
    enum class Parse : std::uint8_t
    {
        Data,
        Iac,
        Option, // after WILL, WONT, DO or DONT
        SubOption,
        SubData,
        SubIac
    };

    void command(std::uint8_t verb, std::uint8_t option, std::string &reply);
    void subnegotiation();

    std::array<State, 256> m_local{};  // options we perform (WILL)
    std::array<State, 256> m_remote{}; // options the server performs (DO)
    Parse m_parse = Parse::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    std::string m_sub;
    bool m_subTooLong = false;
    bool m_comPortRefused = false;
    Acks m_acks;
};

} // namespace serial
