#pragma once

// The traffic log on standard error: every received frame (RX) and every piece of a reply sent
// (TX) in hex, and notes on what the module did and why it stayed silent, each with the time of
// day to the millisecond so that it can be set beside the tool's own monitor.

#include <QByteArray>
#include <QString>

namespace sim {

class TrafficLog
{
public:
    explicit TrafficLog(bool quiet) : quiet_(quiet) {}

    void rx(const QByteArray &bytes, const QString &note = {});
    void tx(const QByteArray &bytes, const QString &note = {});
    void note(const QString &text);

private:
    void line(const char *tag, const QString &text);

    bool quiet_;
};

} // namespace sim
