#include "serial/sio.h"

int sio_baudForCode(int code)
{
    static const int rates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    if (code < 0 || code >= static_cast<int>(sizeof rates / sizeof rates[0]))
        return 0;
    return rates[code];
}
