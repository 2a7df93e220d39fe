#pragma once

// Frames for tests, written as the monitor shows them: hex("01 03 00 00 00 01") is those bytes,
// frame("01 03 00 00 00 01") the same followed by its CRC.

#include "rtu/Rtu.h"

#include <QByteArray>

QByteArray hex(const char *text);
QByteArray frame(const char *text);

// The same bytes as the protocol's byte vector, which the code below the window takes and gives:
// asFrame(frame("01 03 02 00 FD")).
inline rtu::Frame asFrame(const QByteArray &bytes)
{
    return rtu::Frame(bytes.begin(), bytes.end());
}
