/*
 * Turns the byte stream of a Telnet COM-port-control connection into serial data and Telnet
 * replies, and builds the client's own COM-port requests. receive runs a byte-at-a-time state
 * machine whose position (m_parse) and partial sub-negotiation carry over between calls, so a
 * command split across two reads is still recognized. Option commands go to command, which keeps
 * per-option state in m_local and m_remote and answers a request at most once. Finished COM-port
 * sub-negotiations go to subnegotiation, which records acknowledged line settings in m_acks. start
 * offers only options still in state No, so a second call after they are settled sends nothing.
 */
#include "serial/Rfc2217.h"

namespace serial {

namespace {

constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t SE = 240;

constexpr std::uint8_t BINARY = 0;
constexpr std::uint8_t ECHO = 1;
constexpr std::uint8_t SGA = 3;

// Sub-negotiations of COM-PORT-OPTION: the client's codes; the server answers with code + 100.
constexpr std::uint8_t SET_BAUDRATE = 1;
constexpr std::uint8_t SET_DATASIZE = 2;
constexpr std::uint8_t SET_PARITY = 3;
constexpr std::uint8_t SET_STOPSIZE = 4;
constexpr std::uint8_t SET_CONTROL = 5;
constexpr std::uint8_t kServerOffset = 100;

// The longest sub-negotiation kept; COM-port answers are at most a code and four bytes, and
// anything longer from a confused server is dropped instead of growing without bound.
constexpr std::size_t kMaxSub = 64;

// Options we perform when asked, and options we let the server perform.
bool weDo(std::uint8_t option)
{
    // COM-PORT-OPTION is an option we perform, never one the server may perform; theyMay also
    // accepts ECHO from the server, though start never requests it.
    return option == BINARY || option == SGA || option == Rfc2217Session::kComPort;
}
bool theyMay(std::uint8_t option)
{
    return option == BINARY || option == SGA || option == ECHO;
}

// Appends one three-byte command: put(out, WILL, 44) appends 255 251 44.
void put(std::string &out, std::uint8_t verb, std::uint8_t option)
{
    out += static_cast<char>(IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

// Builds IAC SB 44 code value IAC SE. The value is escaped so that a 0xFF inside it is not read as
// the frame's end; 9600 as 0 0 37 128 contains none and passes unchanged.
std::string sub(std::uint8_t code, const std::string &value)
{
    std::string out;
    out += static_cast<char>(IAC);
    out += static_cast<char>(SB);
    out += static_cast<char>(Rfc2217Session::kComPort);
    out += static_cast<char>(code);
    out += Rfc2217Session::escape(value.data(), value.size());
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

std::string byte(std::uint8_t b)
{
    return std::string(1, static_cast<char>(b));
}

} // namespace

std::string Rfc2217Session::start()
{
    std::string out;
    // Marking WantYes before offering lets command take the server's DO as the answer: it sees
    // WantYes, sends no second WILL and settles on Yes.
    for (const std::uint8_t option : {BINARY, SGA, kComPort}) {
        if (m_local[option] == State::No) {
            m_local[option] = State::WantYes;
            put(out, WILL, option);
        }
    }
    for (const std::uint8_t option : {BINARY, SGA}) {
        if (m_remote[option] == State::No) {
            m_remote[option] = State::WantYes;
            put(out, DO, option);
        }
    }
    return out;
}

void Rfc2217Session::receive(const std::uint8_t *bytes, std::size_t size, std::string &data,
                             std::string &reply)
{
    // Each byte moves the parser exactly one step. Because m_parse survives the call, an IAC at
    // the end of one buffer and its verb at the start of the next still form one command.
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_parse) {
        case Parse::Data:
            if (b == IAC)
                m_parse = Parse::Iac;
            else
                data += static_cast<char>(b);
            break;
        case Parse::Iac:
            // IAC IAC is an escaped 0xFF data byte.
            if (b == IAC) {
                data += static_cast<char>(IAC);
                m_parse = Parse::Data;
            } else if (b >= WILL) { // WILL, WONT, DO, DONT
                m_verb = b;
                m_parse = Parse::Option;
            } else if (b == SB) {
                m_parse = Parse::SubOption;
            } else {
                m_parse = Parse::Data; // NOP, GA, AYT, ...: nothing to do
            }
            break;
        case Parse::Option:
            // The option byte completes the three-byte command; command may append an answer to
            // reply.
            command(m_verb, b, reply);
            m_parse = Parse::Data;
            break;
        case Parse::SubOption:
            m_subOption = b;
            m_sub.clear();
            m_subTooLong = false;
            m_parse = Parse::SubData;
            break;
        case Parse::SubData:
            if (b == IAC) {
                m_parse = Parse::SubIac;
            } else if (m_sub.size() < kMaxSub) {
                m_sub += static_cast<char>(b);
            } else {
                m_subTooLong = true;
            }
            break;
        case Parse::SubIac:
            if (b == SE) {
                if (!m_subTooLong)
                    subnegotiation();
                m_parse = Parse::Data;
            } else if (b == IAC) {
                // A doubled IAC inside a sub-negotiation is a literal 0xFF and counts toward the
                // same limit.
                if (m_sub.size() < kMaxSub)
                    m_sub += static_cast<char>(IAC);
                else
                    m_subTooLong = true;
                m_parse = Parse::SubData;
            } else {
                // IAC followed by anything else ends the sub-negotiation without SE: drop it
                // and read the byte as the command it is.
                m_parse = Parse::Iac;
                // Stepping i back makes the loop's ++i revisit this byte in state Iac. With i at 0
                // the unsigned value wraps, and the increment brings it back to 0.
                --i;
            }
            break;
        }
    }
}

void Rfc2217Session::command(std::uint8_t verb, std::uint8_t option, std::string &reply)
{
    switch (verb) {
    case DO:
        // A request for the state already held gets no answer, so two peers cannot echo each other
        // forever.
        if (m_local[option] == State::Yes)
            break;
        if (weDo(option)) {
            // From WantYes the DO answers our own WILL from start, so nothing is sent; from No it
            // is a fresh request and gets WILL.
            if (m_local[option] == State::No)
                put(reply, WILL, option);
            m_local[option] = State::Yes;
        } else {
            put(reply, WONT, option);
        }
        break;
    case DONT:
        // Recorded apart from m_local, so comPortRefused stays true even though the option's state
        // resets to No.
        if (option == kComPort)
            m_comPortRefused = true;
        if (m_local[option] == State::Yes)
            put(reply, WONT, option);
        // DONT is always obeyed, but WONT goes out only when the option was Yes, so refusing an
        // offer still in WantYes draws no reply.
        m_local[option] = State::No;
        break;
    case WILL:
        if (m_remote[option] == State::Yes)
            break;
        if (theyMay(option)) {
            // The same answer-once rule as for DO, applied to options the server performs.
            if (m_remote[option] == State::No)
                put(reply, DO, option);
            m_remote[option] = State::Yes;
        } else {
            put(reply, DONT, option);
        }
        break;
    case WONT:
        if (m_remote[option] == State::Yes)
            put(reply, DONT, option);
        m_remote[option] = State::No;
        break;
    default:
        break;
    }
}

void Rfc2217Session::subnegotiation()
{
    // Only COM-PORT-OPTION frames with at least a code byte are read; m_sub[0] is the server's
    // code, which is the client's code plus 100.
    if (m_subOption != kComPort || m_sub.empty())
        return;
    const auto code = static_cast<std::uint8_t>(m_sub[0]);
    const auto at = [this](std::size_t i) { return static_cast<std::uint8_t>(m_sub[i]); };
    switch (code) {
    case SET_BAUDRATE + kServerOffset:
        // The baud answer carries four bytes, most significant first: 0 0 37 128 becomes 9600. An
        // answer of any other length is ignored and leaves the earlier ack in place.
        if (m_sub.size() == 5)
            m_acks.baud = (std::uint32_t{at(1)} << 24) | (std::uint32_t{at(2)} << 16) |
                          (std::uint32_t{at(3)} << 8) | at(4);
        break;
    case SET_DATASIZE + kServerOffset:
        if (m_sub.size() == 2)
            m_acks.dataBits = at(1);
        break;
    case SET_PARITY + kServerOffset:
        if (m_sub.size() == 2)
            m_acks.parity = at(1);
        break;
    case SET_STOPSIZE + kServerOffset:
        if (m_sub.size() == 2)
            m_acks.stopBits = at(1);
        break;
    default: // modem and line state notices, flow control, purge: nothing to keep
        break;
    }
}

std::string Rfc2217Session::escape(const char *data, std::size_t size)
{
    std::string out;
    out.reserve(size + 4);
    // Every 0xFF is written twice: 0x41 0xFF becomes 0x41 0xFF 0xFF.
    for (std::size_t i = 0; i < size; ++i) {
        out += data[i];
        if (static_cast<std::uint8_t>(data[i]) == IAC)
            out += data[i];
    }
    return out;
}

std::string Rfc2217Session::setLine(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                                    std::uint8_t stopBits)
{
    std::string rate;
    // Shifts 24, 16, 8 and 0 give the four bytes most significant first: 115200 becomes 0 1 194 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        rate += static_cast<char>((baud >> shift) & 0xFF);
    // The four frames are joined into one string to send; the server's answers come back later
    // through receive and land in m_acks.
    return sub(SET_BAUDRATE, rate) + sub(SET_DATASIZE, byte(dataBits)) +
           sub(SET_PARITY, byte(parity)) + sub(SET_STOPSIZE, byte(stopBits));
}

std::string Rfc2217Session::setControl(std::uint8_t control)
{
    return sub(SET_CONTROL, byte(control));
}

} // namespace serial
