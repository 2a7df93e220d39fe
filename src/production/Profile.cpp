/*
 * Loads and checks a production profile written in sections of NAME = VALUE lines. readProfile
 * accepts only a regular file, a pipe or "-", and reads it with a size limit into text.
 * parseProfile then walks that text line by line. It puts [apply] settings into the profile and
 * turns every other key into a register entry through the caller's ValueRules. It stops at the
 * first error, which names the file and line. The checked entries are stored through inWriteOrder,
 * which groups them by their register's afterRestart flag.
 */
#include "Profile.h"

#include "Files.h"
#include "Report.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>

namespace production {

namespace {

bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// The value without its comment: ';' starts one anywhere, '#' at the start or after a blank.
std::string withoutComment(std::string_view value)
{
    // Whichever mark comes first cuts. In "a#b ; c" the '#' follows no blank, so only ';' at 4
    // cuts, giving "a#b". In "5 # x" the '#' at 2 cuts, giving "5". With neither mark, end stays
    // npos and the whole value is kept.
    std::size_t end = value.find(';');
    for (std::size_t i = 0; i < value.size(); ++i)
        if (value[i] == '#' && (i == 0 || isBlank(value[i - 1]))) {
            end = std::min(end, i);
            break;
        }
    return std::string(trimmed(value.substr(0, end)));
}

std::optional<bool> yesOrNo(const std::string &value)
{
    // The value goes through lower first, so any case of these four spellings counts; anything
    // else is empty, so the caller can quote the bad value.
    const std::string v = lower(value);
    if (v == "yes" || v == "true" || v == "1" || v == "on")
        return true;
    if (v == "no" || v == "false" || v == "0" || v == "off")
        return false;
    return std::nullopt;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string readProfile(const std::string &path, std::string &text,
                        const std::function<void(const std::string &)> &waiting,
                        const std::function<bool()> &stopped)
{
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    const FileKind kind = fileKind(path);
    // The reason comes from errno as fileKind left it.
    if (kind == FileKind::Missing)
        return "cannot read " + shown + ": " + systemError(errno);
    if (kind != FileKind::Regular && kind != FileKind::Pipe)
        return shown + " is " +
               (kind == FileKind::Folder   ? "a folder"
                : kind == FileKind::Device ? "a terminal or device"
                                           : "not a regular file or a pipe") +
               ", not a profile: give a file, a pipe or - for standard input";
    // A named pipe waits for its writer; say so (not for a shell's <(...), which has one).
    if (kind == FileKind::Pipe && !standardInput && !startsWith(path, "/dev/fd/") &&
        !startsWith(path, "/proc/") && waiting)
        waiting("reading the profile from the pipe " + path + " (Ctrl-C stops)");
    if (const std::string error = readLimited(path, kMaxProfileBytes, text, stopped);
        !error.empty())
        return "cannot read " + shown + ": " + error;
    // Text that comes back longer than kMaxProfileBytes (65536) is refused; the message divides by
    // 1024 and says 64 KiB.
    if (text.size() > kMaxProfileBytes)
        return shown + " is larger than " + std::to_string(kMaxProfileBytes / 1024) +
               " KiB: not a profile";
    return {};
}

std::vector<Entry> inWriteOrder(const std::vector<Entry> &entries)
{
    std::vector<Entry> ordered;
    // Two passes: first registers whose afterRestart is false, then those where it is true. Within
    // a pass the order follows registers(), not the profile's lines. An entry is kept only when
    // its reg points at an element of registers().
    for (const bool comm : {false, true})
        for (const Register &r : registers())
            for (const Entry &e : entries)
                if (e.reg == &r && r.afterRestart == comm)
                    ordered.push_back(e);
    return ordered;
}

std::string parseProfile(std::string_view text, const std::string &where, const ValueRules &rules,
                         Profile &profile)
{
    std::string section;
    int lineNo = 0;
    std::vector<Entry> entries;
    std::vector<std::string> applyKeys;
    // Editors and spreadsheet programs on Windows save UTF-8 with a byte-order mark in front.
    if (text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    // The loop runs at least once, so lineNo counts from 1. A last line without a newline is still
    // read, since text becomes empty after it.
    while (!text.empty() || lineNo == 0) {
        ++lineNo;
        const std::size_t newline = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        auto at = [&](const std::string &what) {
            return where + ':' + std::to_string(lineNo) + ": " + what;
        };
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // Section names are trimmed and lowered, so "[ Apply ]" selects apply.
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = lower(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        const std::size_t eq = line.find('=');
        // A line that starts with '=' or has no '=' is an error; an empty value after '=' goes on
        // to the rules.
        if (eq == 0 || eq == std::string_view::npos)
            return at("expected NAME = VALUE");
        const std::string key = lower(trimmed(line.substr(0, eq)));
        const std::string value = withoutComment(line.substr(eq + 1));
        // [apply] keys are checked for repeats on their own list; only restart and report are
        // known there.
        if (section == "apply") {
            if (std::find(applyKeys.begin(), applyKeys.end(), key) != applyKeys.end())
                return at(key + " given twice");
            applyKeys.push_back(key);
            if (key == "restart") {
                const auto yes = yesOrNo(value);
                if (!yes)
                    return at("restart = '" + value + "': expected yes or no");
                profile.restart = *yes;
            } else if (key == "report") {
                if (value.empty())
                    return at("report: expected a file name");
                profile.report = value;
            } else {
                return at("unknown setting '" + key + "'");
            }
            continue;
        }
        // Keys before any section or inside [registers] become entries; any other section is
        // refused at its first key line.
        if (!section.empty() && section != "registers")
            return at("unknown section [" + section + "]");
        std::string error;
        // encode runs first and its error text is used as given; a key that encodes must still
        // name a known register.
        const auto word = rules.encode(key, value, error);
        if (!word)
            return at(error);
        const Register *reg = findRegister(key);
        if (!reg)
            return at("unknown register '" + key + "'");
        for (const Entry &e : entries)
            if (e.reg == reg)
                return at(key + " given twice");
        // refuse is optional: when unset, every word that encodes is taken.
        if (rules.refuse)
            if (const std::string why = rules.refuse(key, *word); !why.empty())
                return at(why);
        // The value is kept as given, for messages and the report; shown stays empty until a
        // read-back fills it.
        entries.push_back({reg, value, *word, {}});
    }
    if (entries.empty())
        return where + " names no register";
    // Entries are checked in line order, so an error names the first bad line, but they are stored
    // in write order.
    profile.entries = inWriteOrder(entries);
    return {};
}

} // namespace production
