/*
 * Turns space-separated hex text into bytes, optionally with the frame's CRC appended.
 */
#include "support/Frames.h"

#include "codec/CodecQt.h"

QByteArray hex(const char *text)
{
    return codec::GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" "));
}

QByteArray frame(const char *text)
{
    return codec::withCrc(hex(text));
}
