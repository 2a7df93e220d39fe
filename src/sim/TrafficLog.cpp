#include "sim/TrafficLog.h"

#include "codec/CodecQt.h"

#include <QTime>
#include <cstdio>

namespace sim {

namespace {

// A flood of a million bytes should not become three megabytes of log.
QString hexOf(const QByteArray &bytes, const QString &note)
{
    constexpr qsizetype kShown = 64;
    QString text = codec::GetHEXString(bytes.left(kShown));
    if (bytes.size() > kShown)
        text += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    if (!note.isEmpty())
        text += QStringLiteral("  ; ") + note;
    return text;
}

} // namespace

void TrafficLog::line(const char *tag, const QString &text)
{
    if (quiet_)
        return;
    const QByteArray out =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') +
         QLatin1String(tag) + QLatin1Char(' ') + text + QLatin1Char('\n'))
            .toUtf8();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
    std::fflush(stderr);
}

void TrafficLog::rx(const QByteArray &bytes, const QString &note)
{
    line("RX", hexOf(bytes, note));
}

void TrafficLog::tx(const QByteArray &bytes, const QString &note)
{
    line("TX", hexOf(bytes, note));
}

void TrafficLog::note(const QString &text)
{
    line("--", text);
}

} // namespace sim
