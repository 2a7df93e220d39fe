#pragma once

// The command line of the headless programs. It parses the way their first versions did with
// QCommandLineParser (single-dash words are long options, options may follow positional
// arguments, "--" ends the options) and gives the same error texts, so that scripts and the
// help-reading tools (bash completion, manual pages) see no difference.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cliutil {

class CommandLine
{
public:
    // names: every spelling without dashes ("h", "help"). takesValue: the option needs a value,
    // given as the next argument or after '=' ("--port COM1", "--port=COM1").
    void addOption(std::vector<std::string> names, bool takesValue = false);
    void addFlag(const char *name) { addOption({name}, false); }
    void addValueOption(const char *name) { addOption({name}, true); }

    // After the first positional argument, the rest is positional too (default: options may
    // follow positional arguments).
    void setPositionalEndsOptions(bool on) { m_positionalEndsOptions = on; }
    // An argument that looks like a negative number ("-1.5", "-.5") is a positional argument,
    // not an option: "write offset -1.5".
    void setNegativeNumbersArePositional(bool on) { m_negativeNumbers = on; }

    // arguments[0] is the program's name. false: errorText() says why; what could be parsed is
    // still there.
    bool parse(const std::vector<std::string> &arguments);
    bool parse(int argc, const char *const *argv);

    // "Unknown option 'x'.", "Unknown options: x, y.", "Missing value after '--port'.",
    // "Unexpected value after '--json'."; empty after a successful parse.
    std::string errorText() const;

    // By any of the option's names.
    bool isSet(std::string_view name) const;
    // The last value given, empty when none.
    std::string value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<std::string> &positionalArguments() const { return m_positional; }
    // The options as they were spelled, in order, once for each time given.
    const std::vector<std::string> &optionNames() const { return m_found; }
    const std::vector<std::string> &unknownOptionNames() const { return m_unknown; }

private:
    struct Option
    {
        std::vector<std::string> names;
        bool takesValue = false;
        std::vector<std::string> values;
        bool set = false;
    };
    Option *find(std::string_view name);
    const Option *find(std::string_view name) const;
    bool looksNegative(const std::string &argument) const;

    std::vector<Option> m_options;
    std::vector<std::string> m_positional;
    std::vector<std::string> m_found;
    std::vector<std::string> m_unknown;
    std::string m_error;
    bool m_positionalEndsOptions = false;
    bool m_negativeNumbers = false;
};

// A number option's kind and range, as the programs' option tables give them, so that every
// number option is read by one parser.
struct NumberRange
{
    enum Kind
    {
        None,
        Whole,
        Decimal
    } kind = None;
    double low = 0, high = 0;
    const char *expected = "";                // the refusal: "--NAME TEXT: " + this
    bool aboveLow = false, belowHigh = false; // the bounds themselves are out
    bool hex = false;                         // a whole number may be written 0x... too

    // The number `text` stands for, blanks around it allowed; empty when it is none of this
    // kind or out of the range.
    std::optional<double> parse(std::string_view text) const;
};

// What an options file may say of an option: whether it may name it at all, and the name of
// its value (nullptr: a flag).
struct FileOption
{
    bool known = false;
    const char *value = nullptr;
};

// The options of a file given with --config: one "NAME = VALUE" a line with the options' own
// names (a leading "--" allowed), a flag alone or "NAME = yes" (no, false, off and 0 leave it
// out), '#' or ';' starting a comment. Each becomes an argument ("--NAME=VALUE" or "--NAME") in
// `arguments` and its name in `names`; options that `given` has already are left out, so that
// the command line wins. Returns the error ("FILE:4: no option 'x' for a configuration file"),
// empty when fine.
std::string optionsFromFile(std::string_view text, const std::string &path,
                            const std::function<FileOption(const std::string &name)> &describe,
                            const CommandLine &given, std::vector<std::string> &arguments,
                            std::vector<std::string> &names);

// The arguments of main() as strings.
std::vector<std::string> argumentList(int argc, const char *const *argv);

} // namespace cliutil
