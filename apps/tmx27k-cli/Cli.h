#pragma once

// tmx27k-cli: the module's commands without the window. run() parses the command line and runs
// one command; results go to standard output, progress and diagnostics to standard error.

#include "cliutil/CommandLine.h"
#include "cliutil/ElapsedTimer.h"
#include "cliutil/Json.h"
#include "cliutil/Output.h"
#include "device/RegisterMap.h"
#include "serial/PortName.h"
#include "serial/SerialLibrary.h"
#include "transport/ModbusMaster.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit codes, the same for every command.
enum Exit : int
{
    ExitOk = 0,
    ExitFailure = 1,  // anything else: a file that cannot be written, nothing found by scan
    ExitUsage = 2,    // bad command line or value; nothing was sent
    ExitPort = 3,     // port missing, busy or failed
    ExitNoReply = 4,  // no reply or an incomplete one
    ExitProtocol = 5, // CRC error, exception, mismatch of station, function, length or echo
    ExitVerify = 6,   // value read back differs from the value written; apply found a difference
    ExitSensor = 7,   // the module answered, and reports that its sensor failed
    ExitInterrupted = 130, // stopped by Ctrl-C, SIGTERM or SIGHUP before the command was done
};
int exitFor(transport::Error error);

// Ctrl-C, SIGTERM and SIGHUP (terminal closed) only raise a flag, which every wait of the tool
// looks at, so that a command ends within a poll slice and still says what it has (statistics,
// plot, report row). SIGPIPE is ignored: a closed standard output is a failed write, which the
// commands that print for long (monitor) take as the end.
void installStopHandlers();
bool stopRequested();

class Cli
{
public:
    Cli(cliutil::Output &out, cliutil::Output &err,
        SerialLibrary &library = SerialLibrary::system());

    // arguments[0] is the program's name.
    int run(const std::vector<std::string> &arguments);

    // --- used by the commands ---
    cliutil::Output &out;
    cliutil::Output &err;
    SerialLibrary &library;
    cliutil::CommandLine parser;
    std::vector<std::string> args; // positional arguments after the command name
    std::string command;

    bool isSet(const char *name) const { return parser.isSet(name); }
    // The option's value as typed; the last one where it was given more than once.
    std::string value(const char *name) const;
    // Every value of an option given more than once, in order.
    std::vector<std::string> values(const char *name) const;
    // A number option's value, parsed and range-checked before the command ran; `fallback` when
    // the option is not given.
    double number(std::string_view name, double fallback) const;
    bool json() const { return m_jsonAsked || isSet("json"); }
    // Whether the option's value came from --config FILE rather than the command line itself.
    bool configured(std::string_view name) const
    {
        return std::find(m_configured.begin(), m_configured.end(), name) != m_configured.end();
    }

    // Line options, checked by run() before the command runs.
    transport::LineSettings line;
    std::uint8_t station = 0;
    transport::Timing timing;

    // Resolves `port` (without one, the --port given or the window's saved port) and opens it;
    // reports failures itself. Returns ExitOk or the exit code to return. Commands that drive
    // several ports name each one.
    int openMaster(const std::optional<serial::PortName> &port = std::nullopt);
    // Every --port, in the order given, parsed once before the command runs.
    const std::vector<serial::PortName> &ports() const { return m_ports; }
    transport::ModbusMaster &master() { return *m_master; }
    // The engine openMaster() opened, handed over to a caller that drives several ports.
    std::unique_ptr<transport::ModbusMaster> takeMaster() { return std::move(m_master); }
    bool hasMaster() const { return m_master != nullptr; }
    // Set where several ports are in use at once: --verbose names the port on each line.
    bool labelTrace = false;
    // Held while writing to out or err from more than one thread.
    std::recursive_mutex &outputLock() { return m_outputLock; }
    const std::string &portText() const { return m_portText; }
    int portNumber() const { return m_port; }

    // Commands that change a module (write, restart, apply) at station 0 without --broadcast:
    // station 0 stands for "the one module on this line", because every module on the line
    // would take the change. Reads the identifier at station 0 and gives the station that the
    // module named in its reply. ExitOk, or the exit code with `problem` set; nothing printed,
    // nothing written. Costs nothing when a station other than 0 was given.
    int loneStation(transport::ModbusMaster &m, std::uint8_t &found, std::string &problem);
    // The same on the engine that openMaster() opened, saying the problem: sets `station`.
    int useLoneStation();
    // --broadcast: the change goes to every module on the line, on purpose.
    bool broadcast() const { return isSet("broadcast"); }

    int usage(const std::string &message);
    // A failure said on standard error: "tmx27k-cli: MESSAGE", or under --json one object
    // {"error":NAME,"exit":CODE,"message":MESSAGE}. Returns `code`.
    int failWith(const std::string &name, const std::string &message, int code);
    // Prints a failed transaction (text or JSON) and returns its exit code.
    int fail(const std::string &what, const transport::Reply &reply);
    int failError(const std::string &what, transport::Error error, const std::string &detail = {});
    void printJson(const cliutil::json::Object &object);
    void note(const std::string &text);     // "note: ..." on standard error
    void progress(const std::string &text); // standard error, also in --json mode

    // The window's saved rate, or 9600 when none is saved.
    static int savedBaud();

private:
    int runCommand(const std::vector<std::string> &arguments);
    // --complete -- WORD...: what may follow the words typed (the last one is being typed), one a
    // line, from the command and option tables; "@file:EXT" asks the shell for file names.
    std::vector<std::string> completions(const std::vector<std::string> &words);
    // The port given, or without one the window's saved port (said on standard error with where
    // it came from); a failure is said here. ExitOk or the exit code to return.
    int resolvePort(const std::optional<serial::PortName> &given, int *port,
                    std::string *temporaryPath);
    int checkNumbers();
    int checkLineOptions();
    cliutil::ElapsedTimer m_started;
    std::unique_ptr<transport::ModbusMaster> m_master;
    std::vector<serial::PortName> m_ports;
    std::string m_portText;
    int m_port = 0;
    std::recursive_mutex m_outputLock;
    bool m_outputChecked = false;
    bool m_jsonAsked = false;
    std::vector<std::string> m_configured;                // options taken from --config
    std::map<std::string, double, std::less<>> m_numbers; // the number options given
};

// Commands, each in its own file.
int cmdPorts(Cli &c);
int cmdRead(Cli &c);
int cmdDump(Cli &c);
int cmdWrite(Cli &c);
int cmdRestart(Cli &c);
int cmdResetComm(Cli &c);
int cmdFrame(Cli &c);
int cmdScan(Cli &c);
int cmdMonitor(Cli &c);
int cmdApply(Cli &c);
int cmdCommission(Cli &c);
int cmdCompare(Cli &c);

// Register values as the window shows them: "25.3", "9600", "mode1", "on", "Err".
std::string shownValue(std::uint16_t address, std::uint16_t word);
// The register's number for --raw: signed where the register is signed.
std::int64_t rawValue(std::uint16_t address, std::uint16_t value);

// Turns a value given for a writable register into the 16-bit word to write, with the window's
// encodings and the register table's limits (`force`: a value outside them still passes, one that
// is no number of the register's kind never does). A number the module cannot store exactly
// (offset 0.25: it keeps tenths) is refused with the nearest values it can, unless `round`, which
// takes the nearest and says so in `rounded` ("offset 0.25 sent as 0.2"). Empty with `error` set
// when the value is not acceptable.
std::optional<std::uint16_t> encodeForWrite(const std::string &name, const std::string &text,
                                            bool positions, bool force, std::string *error,
                                            bool round = false, std::string *rounded = nullptr);
// Why a value outside the register's limits is refused: "offset 20: the module accepts -12.8 to
// 12.7 degrees Celsius and refuses anything else; add --force ...".
std::string outsideLimits(const device::Register &r, const std::string &text);

// Why the word must not be written without --force (a baud rate that no serial port of this
// computer can set, which would cut the module off after a restart); empty when it may.
std::string unusableRate(const std::string &name, std::uint16_t word);

} // namespace cli
