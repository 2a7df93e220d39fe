/*
 * Writes each traffic line to standard error as the local time of day, a tag and the text. rx and
 * tx show at most kShown bytes in hex, then the total count and an optional note, while note
 * writes free text under "--". Every line goes through line(), which drops it when the log is
 * quiet and otherwise writes it and flushes at once.
 */
#include "sim/TrafficLog.h"

#include "codec/Codec.h"

#include <cstdio>
#include <ctime>

namespace sim {

namespace {

// A flood of a million bytes should not become three megabytes of log.
constexpr std::size_t kShown = 64;

std::string withNote(std::string text, const std::string &note)
{
    if (!note.empty())
        text += "  ; " + note;
    return text;
}

// "14:03:07.125", local time.
std::string timeOfDay()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[64];
    // The milliseconds come from the nanoseconds: tv_nsec 7000000 / 1000000 is 7, which "%03ld"
    // prints as ".007".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

} // namespace

std::string TrafficLog::hexOf(std::span<const std::uint8_t> bytes, std::size_t shown,
                              bool withCount)
{
    std::string text = codec::GetHEXString(bytes.first(std::min(bytes.size(), shown)));
    // With shown 64, 300 bytes give the first 64 in hex, then " ... (300 bytes)". Exactly 64 bytes
    // print in full with no suffix.
    if (bytes.size() > shown)
        text += withCount ? " ... (" + std::to_string(bytes.size()) + " bytes)" : " ...";
    return text;
}

void TrafficLog::line(const char *tag, const std::string &text)
{
    if (quiet_)
        return;
    const std::string out = timeOfDay() + ' ' + tag + ' ' + text + '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void TrafficLog::rx(std::span<const std::uint8_t> bytes, const std::string &note)
{
    line("RX", withNote(hexOf(bytes, kShown, true), note));
}

void TrafficLog::tx(std::span<const std::uint8_t> bytes, const std::string &note)
{
    line("TX", withNote(hexOf(bytes, kShown, true), note));
}

void TrafficLog::note(const std::string &text)
{
    line("--", text);
}

} // namespace sim
