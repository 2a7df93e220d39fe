// The local serial line on Windows (COMM API), to the same contract as the POSIX one.
// Port n is \\.\COMn, opened without sharing, so a port in use elsewhere fails with "access
// denied"; where a driver lets a second program in all the same (wine), our programs still keep
// out of each other's ports through a named object per port (claimPort). Reads return at once
// (ReadIntervalTimeout = MAXDWORD with zero totals); writes end after the port's write time-out
// (WriteTotalTimeoutConstant). The DCB and time-outs found at open are put back at close.

#include "serial/Line.h"
#include "serial/PortMap.h"
#include "serial/sio.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>

namespace {

// Requested driver queue sizes; the driver may choose others.
constexpr DWORD kQueueSize = 4096;

// Output lines as last asked for. EscapeCommFunction does not update the DCB, so every
// SetCommState must carry them, or it would switch DTR and RTS back to what the DCB says.
struct LineControl
{
    bool dtrOn = true;
    bool rtsOn = true;
    bool hwFlow = false;
};

// UTF-16 text of the system as the library's UTF-8.
std::string utf8(const wchar_t *text, int length)
{
    if (length <= 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's words for a Win32 error code, without the line break that ends them.
std::string systemText(DWORD error)
{
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::string text = n > 0 && buffer ? utf8(buffer, static_cast<int>(n)) : std::string();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

// Why opening a port failed. Windows has no device groups to join: a port that another program
// holds answers "access denied", which is reported as busy.
serial::Opened failed(int port, int code, DWORD error = 0)
{
    serial::Opened o;
    o.failure.code = code;
    o.failure.device = "COM" + std::to_string(port);
    if (error != 0)
        o.failure.systemText = systemText(error);
    return o;
}

// Windows' own serial driver lets one handle at a time open a port, but not every driver does:
// wine's ports open twice. A named object per port, which exists while one of our programs holds
// the port and goes with that program's last handle (also when it is killed), keeps our programs
// out of each other's ports there too, as flock() does on POSIX. False when another program holds
// the claim; a claim that cannot be made at all (nullptr) leaves the check to the driver.
bool claimPort(int port, HANDLE *claim)
{
    const std::wstring name = L"Global\\tmx27k-serial-COM" + std::to_wstring(port);
    const HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (h && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return false;
    }
    if (!h && error == ERROR_ACCESS_DENIED) // made by another user's program, which holds it
        return false;
    *claim = h;
    return true;
}

void releaseClaim(HANDLE claim)
{
    if (claim)
        CloseHandle(claim);
}

std::wstring deviceName(int port)
{
    return L"\\\\.\\COM" + std::to_wstring(port);
}

// The DCB's flags are bit-fields; they are set from constants only, so that no conversion
// warning hides a real one.
void applyLineControl(const LineControl &p, DCB &dcb)
{
    if (p.dtrOn)
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    else
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    if (p.hwFlow) {
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fOutxCtsFlow = TRUE;
    } else {
        if (p.rtsOn)
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
        else
            dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fOutxCtsFlow = FALSE;
    }
}

// A time-out of 0 would mean "wait for ever" to the COMM API; 1 ms is the nearest it can do to
// "take what fits at once".
DWORD writeTimeoutConstant(int timeoutMs)
{
    return timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 1;
}

bool setTimeouts(HANDLE h, int writeTimeoutMs)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD; // with zero totals: return at once with what is there
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeTimeoutConstant(writeTimeoutMs);
    return SetCommTimeouts(h, &t) != FALSE;
}

// SetCommState refuses values the driver cannot do with ERROR_INVALID_PARAMETER.
int setStateResult()
{
    return GetLastError() == ERROR_INVALID_PARAMETER ? SIO_NOTSUPPORTED : SIO_IOERROR;
}

// Ports without modem lines (some virtual and network ports) refuse the request; there is
// nothing to switch, which is success.
int escapeResult(BOOL ok)
{
    if (ok)
        return SIO_OK;
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_PARAMETER)
        return SIO_OK;
    return SIO_IOERROR;
}

class Win32Line final : public serial::Line
{
public:
    Win32Line(int port, HANDLE handle, HANDLE claim, const DCB &dcb, const COMMTIMEOUTS &timeouts)
        : m_port(port), m_handle(handle), m_claim(claim), m_savedDcb(dcb), m_savedTimeouts(timeouts)
    {}

    // Each step may fail on an adapter that has gone; the handle is closed regardless.
    void close() override
    {
        SetCommState(m_handle, &m_savedDcb);
        SetCommTimeouts(m_handle, &m_savedTimeouts);
        CloseHandle(m_handle);
        releaseClaim(m_claim);
        m_handle = INVALID_HANDLE_VALUE;
        m_claim = nullptr;
    }

    int setLine(int baud, int mode) override
    {
        BYTE parity = NOPARITY;
        switch (mode & 0x38) {
        case P_NONE:
            parity = NOPARITY;
            break;
        case P_ODD:
            parity = ODDPARITY;
            break;
        case P_EVEN:
            parity = EVENPARITY;
            break;
        case P_MRK:
            parity = MARKPARITY;
            break;
        case P_SPC:
            parity = SPACEPARITY;
            break;
        default:
            return SIO_BADPARM;
        }
        const BYTE dataBits = static_cast<BYTE>(5 + (mode & 0x03));

        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (!GetCommState(m_handle, &dcb))
            return SIO_IOERROR;
        dcb.BaudRate = static_cast<DWORD>(sio_baudForCode(baud));
        dcb.ByteSize = dataBits;
        // A UART sends 1.5 stop bits where 2 are asked for with 5 data bits; Win32 says so.
        if (mode & STOP_2)
            dcb.StopBits = dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
        else
            dcb.StopBits = ONESTOPBIT;
        dcb.Parity = parity;
        if (parity == NOPARITY)
            dcb.fParity = FALSE;
        else
            dcb.fParity = TRUE;
        applyLineControl(m_control, dcb);
        if (!SetCommState(m_handle, &dcb))
            return setStateResult();
        return SIO_OK;
    }

    int setFlowControl(int mode) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (!GetCommState(m_handle, &dcb))
            return SIO_IOERROR;
        LineControl next = m_control;
        next.hwFlow = (mode & FLOW_HW) != 0; // either bit: CTS watched and RTS driven by the driver
        applyLineControl(next, dcb);
        dcb.fOutX = FALSE; // 0x04: obey XON/XOFF from the other side
        dcb.fInX = FALSE;  // 0x08: send XON/XOFF
        if (mode & 0x04)
            dcb.fOutX = TRUE;
        if (mode & 0x08)
            dcb.fInX = TRUE;
        if (!SetCommState(m_handle, &dcb))
            return setStateResult();
        m_control.hwFlow = next.hwFlow;
        return SIO_OK;
    }

    int setDtr(int on) override
    {
        const int result = escapeResult(EscapeCommFunction(m_handle, on ? SETDTR : CLRDTR));
        if (result == SIO_OK)
            m_control.dtrOn = on != 0;
        return result;
    }

    int setRts(int on) override
    {
        // Under handshake the driver owns RTS (Win32 calls changing it then an error); the wish is
        // kept and takes effect when flow control is switched off.
        if (m_control.hwFlow) {
            m_control.rtsOn = on != 0;
            return SIO_OK;
        }
        const int result = escapeResult(EscapeCommFunction(m_handle, on ? SETRTS : CLRRTS));
        if (result == SIO_OK)
            m_control.rtsOn = on != 0;
        return result;
    }

    int baud() override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (!GetCommState(m_handle, &dcb))
            return SIO_IOERROR;
        return static_cast<int>(dcb.BaudRate);
    }

    // Windows' serial driver has no RS-485 mode of its own to switch; adapters for Windows switch
    // direction themselves.
    int setRs485(int mode) override
    {
        if (mode == SIO_RS485_OFF)
            return SIO_OK;
        return fail(SIO_NOTSUPPORTED, "COM" + std::to_string(m_port) +
                                          ": this port has no RS-485 mode (on Windows, use an "
                                          "adapter with automatic direction control)");
    }

    int setWriteTimeout(int ms) override
    {
        if (!setTimeouts(m_handle, ms))
            return SIO_IOERROR;
        m_writeTimeoutMs = ms;
        return SIO_OK;
    }

    int read(char *buf, int len) override
    {
        DWORD got = 0;
        if (!ReadFile(m_handle, buf, static_cast<DWORD>(len), &got, nullptr))
            return SIO_IOERROR; // typically an adapter that was pulled
        if (got > 0)
            return static_cast<int>(got);
        // Some drivers keep answering "nothing" after their device is gone; this call fails then.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_handle, &errors, &status))
            return SIO_IOERROR;
        return 0;
    }

    int write(const char *buf, int len) override
    {
        // Ends after WriteTotalTimeoutConstant with what was sent by then; drivers report the
        // time-out either as success with a short count or as ERROR_SEM_TIMEOUT.
        DWORD written = 0;
        if (WriteFile(m_handle, buf, static_cast<DWORD>(len), &written, nullptr))
            return static_cast<int>(written);
        const DWORD error = GetLastError();
        if (error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT || written > 0)
            return static_cast<int>(written);
        return SIO_IOERROR;
    }

private:
    int m_port;
    HANDLE m_handle;
    HANDLE m_claim;               // claimPort's object, held while the port is open
    DCB m_savedDcb;               // found at open, put back at close
    COMMTIMEOUTS m_savedTimeouts; // likewise
    LineControl m_control;
};

} // namespace

std::string sio_devicePath(int port)
{
    if (port < 1 || port > SIO_MAX_PORT)
        return {};
    const std::wstring name = deviceName(port);
    return utf8(name.c_str(), static_cast<int>(name.size()));
}

namespace serial {

bool serialLinesHaveRs485()
{
    return false;
}

Opened openSerialLine(int port, int rs485)
{
    (void)rs485; // refused by sio_setRs485 already: Windows' driver has no such mode
    // The claim comes first: a port that another of our programs uses is not touched at all
    // (opening a port raises DTR on many adapters).
    HANDLE claim = nullptr;
    if (!claimPort(port, &claim))
        return failed(port, SIO_BUSY);

    const std::wstring name = deviceName(port);
    // No sharing: the port is ours alone until we close it.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        releaseClaim(claim);
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return failed(port, SIO_BUSY);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return failed(port, SIO_NODEVICE);
        return failed(port, SIO_OPENFAIL, error);
    }
    auto fail = [h, claim, port](int code) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        releaseClaim(claim);
        return failed(port, code, error);
    };

    // The system's words for what a COMM call on some other device says ("invalid handle", on
    // NUL under wine) would mislead; say what it is instead.
    auto notASerialPort = [&fail] {
        Opened o = fail(SIO_OPENFAIL);
        o.failure.systemText = "not a serial port";
        return o;
    };
    if (GetFileType(h) != FILE_TYPE_CHAR)
        return notASerialPort();
    DCB found{};
    found.DCBlength = sizeof(DCB);
    COMMTIMEOUTS foundTimeouts{};
    if (!GetCommState(h, &found) || !GetCommTimeouts(h, &foundTimeouts))
        return notASerialPort(); // a character device, but no serial port

    SetupComm(h, kQueueSize, kQueueSize); // a request only; the driver's sizes stand otherwise

    DCB dcb = found;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE; // a line error must not stall every later read and write
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = static_cast<WORD>(kQueueSize / 4);
    dcb.XoffLim = static_cast<WORD>(kQueueSize / 4);
    applyLineControl(LineControl{}, dcb);
    auto line = std::make_unique<Win32Line>(port, h, claim, found, foundTimeouts);
    if (!SetCommState(h, &dcb) || line->setWriteTimeout(line->writeTimeout()) != SIO_OK) {
        SetCommState(h, &found);
        SetCommTimeouts(h, &foundTimeouts);
        return fail(SIO_OPENFAIL);
    }
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(h, &errors, nullptr);
    return Opened{std::move(line), {}};
}

} // namespace serial
