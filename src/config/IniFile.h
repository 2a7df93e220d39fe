#pragma once

// The text of a settings file in the INI format that Qt's QSettings reads and writes on Linux
// (~/.config/<organization>/<application>.conf), decoded the way QSettings decodes it and edited
// in place: setting or removing a key touches that key's line only, so comments, line endings,
// unknown groups and every other key stay as they were. Keys are named as QSettings names them,
// "Group/Key", or "Key" for the [General] group; keys and values are UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

class IniFile
{
public:
    IniFile() = default;
    explicit IniFile(std::string text);

    const std::string &text() const { return m_text; }

    // The value of a key as text, or nothing when the key is absent or holds something that is
    // not one text (a list, a serialized variant, @Invalid()). The last of repeated keys counts,
    // as it does for QSettings.
    std::optional<std::string> value(std::string_view key) const;
    // Every key of the file, once each, in the order of their first appearance.
    std::vector<std::string> keys() const;

    // The first line that is neither a section header, a key nor a comment (';' or '#'), which
    // no settings file holds: a file with one is something else (a password file, a script that
    // a link points at by mistake) and must not be written into. Lines count from 1.
    struct ForeignLine
    {
        std::size_t number = 0;
        std::string text;
    };
    std::optional<ForeignLine> foreignLine() const;

    // Edits the text. Returns false, leaving the text as it was, when the file is damaged in a way
    // that would make QSettings read the edit or another key differently (an unclosed quote).
    bool setValue(std::string_view key, std::string_view value);
    bool remove(std::string_view key);

    // QSettings' spelling of a key within its group, and of a text value (quoted, escaped).
    static std::string escapedKey(std::string_view key);
    // A key as every lookup takes it, as QSettings does: no empty parts, no slash at either end
    // ("Baudrate/" and "/Baudrate" are "Baudrate").
    static std::string normalizedKey(std::string_view key);
    static std::string escapedValue(std::string_view value);

private:
    // What a value decodes to, enough to tell whether an edit changed any other key.
    struct Decoded
    {
        enum class Kind
        {
            Text,
            List,
            Other
        } kind = Kind::Other;
        std::vector<std::string> parts;
        bool operator==(const Decoded &) const = default;
    };
    struct Entry
    {
        std::string key; // "Group/Key"
        std::size_t begin = 0, valueBegin = 0, end = 0;
        std::size_t section = 0; // index in m_sections; 0: before any header
        Decoded value;
    };
    struct Section
    {
        std::string name;         // "" for [General]
        std::size_t insertAt = 0; // where a new key of this group goes
    };

    void parse();
    const Entry *find(std::string_view key) const;
    bool replaceText(std::string text, std::string_view key, const std::optional<std::string> &now);
    std::string lineEnd() const;

    std::string m_text;
    std::vector<Entry> m_entries;    // in file order
    std::vector<Section> m_sections; // one per header line, in file order
};

} // namespace config
