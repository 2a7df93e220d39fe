/*
 * Parses program arguments against a table of registered options. addOption fills the table. parse
 * resets every option and the positional, found and unknown lists, then walks arguments[1..];
 * isSet, value, values and errorText read what the last parse left. find looks an option up by any
 * of its spellings and serves both parse and the queries. NumberRange::parse checks one number
 * text against a kind and bounds, and optionsFromFile turns "NAME = VALUE" lines into extra
 * arguments for a later parse.
 */
#include "cliutil/CommandLine.h"

#include "cliutil/Unicode.h"

#include <algorithm>

namespace cliutil {

void CommandLine::addOption(std::vector<std::string> names, bool takesValue)
{
    // A new option starts unset with no values. Names are not checked against earlier options, so
    // a name registered twice always resolves to the first option.
    m_options.push_back(Option{std::move(names), takesValue, {}, false});
}

CommandLine::Option *CommandLine::find(std::string_view name)
{
    // Linear search over every option's spellings; the first option that lists the name wins.
    for (Option &o : m_options)
        if (std::find(o.names.begin(), o.names.end(), name) != o.names.end())
            return &o;
    return nullptr;
}

const CommandLine::Option *CommandLine::find(std::string_view name) const
{
    // The result is handed back as const, so this only saves a second copy of the search loop.
    return const_cast<CommandLine *>(this)->find(name);
}

bool CommandLine::looksNegative(const std::string &argument) const
{
    // "-5" and "-.5" qualify, but "-" alone or "-x" do not. Nothing qualifies unless
    // setNegativeNumbersArePositional was turned on.
    return m_negativeNumbers && argument.size() >= 2 && argument[0] == '-' &&
           ((argument[1] >= '0' && argument[1] <= '9') || argument[1] == '.');
}

bool CommandLine::parse(int argc, const char *const *argv)
{
    return parse(argumentList(argc, argv));
}

bool CommandLine::parse(const std::vector<std::string> &arguments)
{
    // Resetting first lets one CommandLine parse twice without values or set flags leaking from
    // the earlier run.
    m_positional.clear();
    m_found.clear();
    m_unknown.clear();
    m_error.clear();
    for (Option &o : m_options) {
        o.values.clear();
        o.set = false;
    }
    // An empty list fails without even a program name, and errorText then returns empty text.
    bool ok = !arguments.empty();
    bool onlyPositional = false;
    // Starts at 1 to skip the program name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool dashes = argument.starts_with("--");
        // A lone "-", any word not starting with '-', and negative numbers are positional. So is
        // everything after "--", or after the first positional argument when positionalEndsOptions
        // is on.
        if (onlyPositional || argument.size() < 2 || argument[0] != '-' ||
            looksNegative(argument)) {
            m_positional.push_back(argument);
            onlyPositional = onlyPositional || m_positionalEndsOptions;
            continue;
        }
        // "--" itself is dropped, not kept as a positional argument.
        if (argument == "--") {
            onlyPositional = true;
            continue;
        }
        // "--name", "--name=value", and the same with one dash.
        const std::string_view word = std::string_view(argument).substr(dashes ? 2 : 1);
        // For "--port=COM1", word is "port=COM1", assign is 4 and name is "port". Without '=',
        // assign is npos and name is the whole word.
        const std::size_t assign = word.find('=');
        const std::string name(word.substr(0, assign));
        Option *option = find(name);
        // Unknown names are collected and parsing goes on, so errorText can list all of them.
        if (!option) {
            m_unknown.push_back(name);
            ok = false;
            continue;
        }
        // m_found keeps the spelling as typed, once per occurrence.
        m_found.push_back(name);
        option->set = true;
        if (option->takesValue) {
            // "--port=" gives an empty value; it does not take the next argument.
            if (assign != std::string_view::npos) {
                option->values.emplace_back(word.substr(assign + 1));
            } else if (i + 1 < arguments.size()) {
                // The next argument becomes the value even if it starts with '-'. The ++i keeps it
                // from being read as an option.
                option->values.push_back(arguments[++i]);
            } else {
                // m_error holds one message, so a later missing or unexpected value overwrites an
                // earlier one.
                m_error = "Missing value after '" + argument + "'.";
                ok = false;
            }
        } else if (assign != std::string_view::npos) {
            // The quote stops at '=': "--json=1" gives "Unexpected value after '--json'."
            m_error = "Unexpected value after '" + argument.substr(0, argument.find('=')) + "'.";
            ok = false;
        }
    }
    return ok;
}

std::string CommandLine::errorText() const
{
    // A value error takes precedence over unknown options when both occurred.
    if (!m_error.empty())
        return m_error;
    if (m_unknown.size() == 1)
        return "Unknown option '" + m_unknown.front() + "'.";
    if (m_unknown.empty())
        return {};
    std::string text = "Unknown options: ";
    for (std::size_t i = 0; i < m_unknown.size(); ++i)
        text += (i ? ", " : "") + m_unknown[i];
    return text + ".";
}

bool CommandLine::isSet(std::string_view name) const
{
    const Option *o = find(name);
    return o && o->set;
}

std::string CommandLine::value(std::string_view name) const
{
    const Option *o = find(name);
    // A repeated option keeps every value; this returns the last one, while values() returns them
    // all.
    return o && !o->values.empty() ? o->values.back() : std::string();
}

std::vector<std::string> CommandLine::values(std::string_view name) const
{
    const Option *o = find(name);
    return o ? o->values : std::vector<std::string>();
}

std::vector<std::string> argumentList(int argc, const char *const *argv)
{
    std::vector<std::string> list;
    // A negative argc is treated as zero.
    list.reserve(static_cast<std::size_t>(std::max(argc, 0)));
    for (int i = 0; i < argc; ++i)
        list.emplace_back(argv[i]);
    return list;
}

std::optional<double> NumberRange::parse(std::string_view text) const
{
    std::optional<double> v;
    if (kind == Whole) {
        const std::string_view t = trimmedBlanks(text);
        // Hex is read only with the hex flag and a "0x" prefix followed by at least one character.
        // For example, with hex set, "0x1F" is parsed as base 16 from "1F".
        const bool hexForm = hex && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
        if (const auto n = hexForm ? parseWhole(t.substr(2), 16) : parseWhole(t))
            v = static_cast<double>(*n);
    } else if (kind == Decimal) {
        v = parseDecimal(text);
    }
    // Bounds count as inside unless aboveLow or belowHigh is set, and kind None never yields a
    // value. In the range 1..247, "247" passes and "248" fails; with belowHigh set, "247" fails
    // too.
    if (v && (aboveLow ? *v > low : *v >= low) && (belowHigh ? *v < high : *v <= high))
        return v;
    return std::nullopt;
}

std::string optionsFromFile(std::string_view text, const std::string &path,
                            const std::function<FileOption(const std::string &name)> &describe,
                            const CommandLine &given, std::vector<std::string> &arguments,
                            std::vector<std::string> &names)
{
    // The lowering is ASCII-only, which lets "Yes" or "OFF" match the flag words.
    const auto lower = [](std::string_view t) {
        std::string s(t);
        for (char &ch : s)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        return s;
    };
    std::size_t number = 0, start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // A last line without '\n' still counts. After a trailing '\n', start passes the size and
        // the loop ends.
        const std::string_view line = trimmedBlanks(text.substr(start, end - start));
        start = end + 1;
        // Every line is counted, blanks and comments included, so error positions match the file.
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const auto equals = line.find('=');
        std::string name(trimmedBlanks(line.substr(0, equals)));
        // Only a "--" prefix is stripped; a single leading dash stays part of the name.
        if (name.rfind("--", 0) == 0)
            name.erase(0, 2);
        // No '=' gives an empty value. "NAME =" also gives an empty value, but it counts as having
        // '='.
        const std::string value = equals == std::string_view::npos
                                      ? std::string()
                                      : std::string(trimmedBlanks(line.substr(equals + 1)));
        const FileOption o = describe(name);
        // An unknown name stops reading at that line; arguments pushed before it stay.
        if (!o.known)
            return where + "no option '" + name + "' for a configuration file";
        // An option already on the command line is skipped entirely and not recorded in names.
        if (given.isSet(name))
            continue;
        if (o.value) {
            // A value option written as a bare name is refused, with a hint built from the name
            // and o.value.
            if (equals == std::string_view::npos)
                return where + name + " needs a value: " + name + " = " + o.value;
            arguments.push_back("--" + name + "=" + value);
        } else {
            const std::string v = lower(value);
            // A false flag is left out of both arguments and names.
            if (v == "no" || v == "false" || v == "off" || v == "0")
                continue;
            // An empty value, as from a bare name or "NAME =", turns the flag on.
            if (!v.empty() && v != "yes" && v != "true" && v != "on" && v != "1")
                return where + name + " takes yes or no";
            arguments.push_back("--" + name);
        }
        names.push_back(name);
    }
    // Empty text means the whole file was accepted.
    return {};
}

} // namespace cliutil
