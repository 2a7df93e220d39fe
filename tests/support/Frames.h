#pragma once

// Frames for tests, written as the monitor shows them: hex("01 03 00 00 00 01") is those bytes,
// frame("01 03 00 00 00 01") the same followed by its CRC.

#include <QByteArray>

QByteArray hex(const char *text);
QByteArray frame(const char *text);
