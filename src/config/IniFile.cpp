/*
 * Reads and edits INI text the way QSettings reads it, keeping every byte it does not change.
 * parse splits the text into logical lines with readLine, records each key's byte range and each
 * section's insertion point, and decodes keys and values through UTF-16 helpers that follow Qt's
 * escaping. setValue and remove build an edited copy of the text and hand it to replaceText, which
 * reparses that copy and accepts it only when exactly the one key changed. escapedKey and
 * escapedValue produce the text for a new or replaced entry.
 */
#include "config/IniFile.h"

#include "cliutil/Unicode.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace config {

namespace {

// QSettings works on UTF-16 code units: escapes such as %U20AC or \x41 name units, and invalid
// UTF-8 reads as U+FFFD. The helpers below convert at the edges so that decoding gives the same
// text QSettings gives.
std::u16string toUtf16(std::string_view in)
{
    std::u16string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        // Each byte that starts no well-formed character is one U+FFFD, as in QString::fromUtf8.
        const cliutil::Decoded d = cliutil::decodeCharacter(in, i);
        const char32_t cp = d.c;
        // An invalid sequence advances one byte rather than its decoded length, so E4 B8 cut short
        // gives two U+FFFD here, where nextCharacter gives one.
        i += d.valid ? d.length : 1;
        if (cp >= 0x10000) {
            // Code points above U+FFFF become a surrogate pair: U+1F600 gives D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        // A high surrogate followed by a low one joins into one code point; a surrogate of either
        // kind standing alone becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        cliutil::appendUtf8(out, cp);
    }
    return out;
}

// Qt decodes the plain runs of a value with one decoder: a sequence cut by an escape continues
// in the next run, and one left unfinished at the end of the value is dropped.
class RunDecoder
{
public:
    void append(std::string_view run, std::u16string &out)
    {
        std::string data = m_pending + std::string(run);
        m_pending.clear();
        std::size_t lead = data.size();
        // Looks back at most three bytes for the lead of the last sequence; if that lead needs
        // more bytes than remain, the tail is held in m_pending for the next run. A run ending E4
        // B8 holds both bytes, and a next run starting AD completes U+4E2D.
        for (std::size_t back = 1; back <= 3 && back <= data.size(); ++back) {
            const auto b = static_cast<unsigned char>(data[data.size() - back]);
            if ((b & 0xC0) == 0x80)
                continue;
            const std::size_t need = cliutil::sequenceLength(b);
            if (need > back)
                lead = data.size() - back;
            break;
        }
        // Bytes still pending when the value ends are never passed to toUtf16, so an unfinished
        // sequence at the end is dropped.
        m_pending = data.substr(lead);
        out += toUtf16(std::string_view(data).substr(0, lead));
    }

private:
    std::string m_pending;
};

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendHex(std::u16string &out, unsigned value, int digits, bool upper)
{
    const char *const hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string text;
    // Writes at least `digits` digits and more when the value needs them: 0x41 with 1 digit gives
    // "41", 0x9 with 2 gives "09".
    do {
        text.insert(text.begin(), static_cast<char16_t>(hex[value % 16]));
        value /= 16;
    } while (value != 0 || static_cast<int>(text.size()) < digits);
    out += text;
}

bool isLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isSpecial(char c)
{
    // The only characters readLine has to stop at; everything else is scanned in the inner loop
    // without checks.
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// One logical line as QSettings reads it: leading blanks and ';' comment lines skipped, a quoted
// part may span lines, an unquoted ';' ends the line. Returns false at the end of the data.
bool readLine(std::string_view data, std::size_t &pos, std::size_t &start, std::size_t &end,
              std::size_t &equals)
{
    const std::size_t n = data.size();
    bool inQuotes = false;
    equals = std::string_view::npos;
    start = pos;
    // Blanks and empty lines before a line are skipped, so start points at its first character.
    while (start < n && isLineSpace(data[start]))
        ++start;
    std::size_t i = start;
    while (i < n) {
        char ch = data[i];
        while (!isSpecial(ch)) {
            if (++i == n)
                goto done;
            ch = data[i];
        }
        ++i;
        // Only the first '=' outside quotes splits key from value; later ones belong to the value.
        if (ch == '=') {
            if (!inQuotes && equals == std::string_view::npos)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            // A break right at start only moves start on; outside quotes a break ends the line,
            // and i steps back so the break stays outside it; inside quotes the line continues.
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // A backslash takes the next character with it, so an escaped line break continues the
            // logical line, and a CR LF or LF CR pair after it counts as one break.
            if (i < n) {
                const char c1 = data[i++];
                if (i < n) {
                    const char c2 = data[i];
                    if ((c1 == '\n' && c2 == '\r') || (c1 == '\r' && c2 == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' at the start of a line makes the whole physical line a comment, skipped with
            // the blanks after it; elsewhere outside quotes it ends the line and i stays on the
            // ';'.
            if (i == start + 1) {
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < n && isLineSpace(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    end = i;
    // end equals start only when nothing but blanks and comments remained, which stops the
    // caller's loop.
    return end > start;
}

// Where the physical line holding a logical line that ended at `end` stops, after its line break.
std::size_t afterLine(std::string_view data, std::size_t end)
{
    // A line that ended at ';' keeps its comment, so the position moves past the comment first;
    // then one CR, one LF, or CR LF is taken.
    if (end < data.size() && data[end] == ';')
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
    if (end < data.size() && data[end] == '\r')
        ++end;
    if (end < data.size() && data[end] == '\n')
        ++end;
    return end;
}

std::string unescapedKey(std::string_view raw)
{
    const std::u16string in = toUtf16(raw);
    std::u16string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const char16_t ch = in[i];
        if (ch == '\\') {
            // A backslash in a stored key stands for '/', the group separator escapedKey writes it
            // for.
            out += u'/';
            ++i;
            continue;
        }
        // A '%' at the end, or one without two hex digits (or 'U' and four) after it, stays a
        // literal '%'.
        if (ch != '%' || i == in.size() - 1) {
            out += ch;
            ++i;
            continue;
        }
        std::size_t first = i + 1;
        std::size_t digits = 2;
        // "%41" gives 'A' and "%U4E2D" gives U+4E2D, each one UTF-16 unit; a pair of %U surrogates
        // is joined later by toUtf8.
        if (in[first] == 'U') {
            ++first;
            digits = 4;
        }
        unsigned value = 0;
        bool ok = first + digits <= in.size();
        for (std::size_t d = 0; ok && d < digits; ++d) {
            const int v = hexValue(in[first + d]);
            ok = v >= 0;
            value = value * 16 + static_cast<unsigned>(v);
        }
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += static_cast<char16_t>(value);
        i = first + digits;
    }
    return toUtf8(out);
}

void chopTrailingBlanks(std::u16string &s, std::size_t limit)
{
    // limit keeps characters that came from an escape or a quoted part, so only plain trailing
    // blanks are chopped.
    while (s.size() > limit && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
}

// QSettings' reading of a value: quotes, backslash escapes, and unquoted commas making a list.
std::vector<std::u16string> unescapedValues(std::string_view str, bool &isList)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    std::vector<std::u16string> list;
    std::u16string cur;
    bool inQuoted = false;
    bool curQuoted = false;
    RunDecoder decoder;
    std::size_t i = 0;
    // chop is the length of cur below which trailing blanks may not be cut; every escape, quote
    // and blank skip raises it to the current length.
    std::size_t chop = 0;
    const std::size_t n = str.size();
    isList = false;
    const auto skipBlanks = [&] {
        while (i < n && (str[i] == ' ' || str[i] == '\t'))
            ++i;
        chop = cur.size();
    };
    // \x and octal escapes: digits as long as they last, in one UTF-16 unit.
    const auto number = [&](unsigned base, char16_t value) {
        // Digits go on while they are valid in the base: "\x41" gives 'A', "\101" in octal gives
        // 'A', and "\x414" gives U+0414 as one unit.
        while (i < n) {
            const int v = hexValue(static_cast<char16_t>(static_cast<unsigned char>(str[i])));
            if (v < 0 || static_cast<unsigned>(v) >= base)
                break;
            value = static_cast<char16_t>(value * base + static_cast<unsigned>(v));
            ++i;
        }
        cur += value;
        chop = cur.size();
    };
    skipBlanks();
    while (i < n) {
        const char c = str[i];
        if (c == '\\') {
            ++i;
            // A backslash at the very end ends the value at once, with no trimming of trailing
            // blanks.
            if (i >= n)
                goto end;
            const char e = str[i++];
            bool named = false;
            for (const auto &esc : escapes)
                if (e == esc[0]) {
                    cur += static_cast<char16_t>(esc[1]);
                    named = true;
                    break;
                }
            if (named) {
                chop = cur.size();
                continue;
            }
            // "\x" with no hex digit after it adds nothing, and any other unnamed escaped
            // character is dropped the same way.
            if (e == 'x') {
                if (i >= n)
                    goto end;
                if (hexValue(static_cast<char16_t>(static_cast<unsigned char>(str[i]))) >= 0) {
                    number(16, 0);
                    continue;
                }
            } else if (e >= '0' && e <= '7') {
                number(8, static_cast<char16_t>(e - '0'));
                continue;
            } else if (e == '\n' || e == '\r') {
                // An escaped line break also swallows a following break of the other kind, so an
                // escaped CR LF counts once.
                if (i < n && (str[i] == '\n' || str[i] == '\r') && str[i] != e)
                    ++i;
            }
            chop = cur.size();
        } else if (c == '"') {
            ++i;
            // Quotes toggle; after a closing quote the blanks behind it are skipped, and a part
            // with any quote keeps its trailing blanks.
            curQuoted = true;
            inQuoted = !inQuoted;
            if (!inQuoted)
                skipBlanks();
        } else if (c == ',' && !inQuoted) {
            // Any unquoted comma makes the value a list: "a," gives the two parts "a" and "".
            if (!curQuoted)
                chopTrailingBlanks(cur, chop);
            isList = true;
            list.push_back(cur);
            cur.clear();
            curQuoted = false;
            ++i;
            skipBlanks();
        } else {
            // A plain run stops at the next backslash, quote or comma and goes through the shared
            // decoder, so UTF-8 split by an escape still decodes.
            std::size_t j = i + 1;
            while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                ++j;
            decoder.append(str.substr(i, j - i), cur);
            i = j;
        }
    }
    if (!curQuoted)
        chopTrailingBlanks(cur, chop);
end:
    list.push_back(cur);
    return list;
}

std::string lowercase(std::string_view s)
{
    std::string l(s);
    for (char &c : l)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

bool startsWith(std::u16string_view s, std::u16string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

IniFile::IniFile(std::string text) : m_text(std::move(text))
{
    parse();
}

void IniFile::parse()
{
    m_entries.clear();
    m_sections.clear();
    std::string_view data = m_text;
    // A leading UTF-8 byte order mark is skipped, so its bytes never start the first line or a
    // key.
    std::size_t pos = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    m_sections.push_back({std::string(), pos}); // keys before any header belong to [General]
    std::string prefix;
    std::size_t start = 0, end = 0, equals = 0;
    while (readLine(data, pos, start, end, equals)) {
        const std::string_view line = data.substr(start, end - start);
        // A header without ']' takes the rest of its line as the name.
        if (line.starts_with('[')) {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                close = line.size();
            std::string_view name = line.substr(1, close - 1);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
                name.remove_prefix(1);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
                name.remove_suffix(1);
            const std::string l = lowercase(name);
            // "[General]" in any case is the top level, "[%General]" names a group called General
            // without the '%', and other names are unescaped like keys and become the key prefix.
            if (l == "general")
                prefix.clear();
            else if (l == "%general")
                prefix = std::string(name.substr(1)) + '/';
            else
                prefix = unescapedKey(name) + '/';
            // The section is stored without its trailing '/'; insertAt starts after the header's
            // line and is moved after each entry, so a new key lands below the section's last
            // entry.
            m_sections.push_back({prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1),
                                  afterLine(data, end)});
            continue;
        }
        // A line with neither a header nor '=' adds no entry; foreignLine reports such lines.
        if (equals == std::string_view::npos)
            continue;
        std::size_t keyEnd = equals;
        while (keyEnd > start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t'))
            --keyEnd;
        Entry e;
        // The key is the group prefix plus the unescaped key; duplicates are all kept and find
        // returns the last.
        e.key = prefix + unescapedKey(data.substr(start, keyEnd - start));
        e.begin = start;
        e.section = m_sections.size() - 1;
        e.valueBegin = equals + 1;
        e.end = end;
        bool isList = false;
        const std::vector<std::u16string> parts =
            unescapedValues(data.substr(e.valueBegin, end - e.valueBegin), isList);
        const std::u16string &s = parts.front();
        if (isList) {
            e.value.kind = Decoded::Kind::List;
        } else if (s.starts_with(u'@') && s.ends_with(u')') && startsWith(s, u"@ByteArray(")) {
            // Bytes, shown as UTF-8 text.
            std::string bytes;
            // "@ByteArray(" is 11 units and ')' one, hence 11 and size - 12; each unit becomes one
            // byte, '?' above 0xFF, and the bytes are read as UTF-8.
            for (char16_t c : s.substr(11, s.size() - 12))
                bytes += c <= 0xFF ? static_cast<char>(c) : '?';
            e.value = {Decoded::Kind::Text, {toUtf8(toUtf16(bytes))}};
        } else if (s.starts_with(u'@') && s.ends_with(u')') && startsWith(s, u"@String(")) {
            // "@String(" is 8 units and ')' one, so the text between them is kept as it is, NUL
            // units included.
            e.value = {Decoded::Kind::Text, {toUtf8(s.substr(8, s.size() - 9))}};
        } else if (s.starts_with(u'@') && s.ends_with(u')') &&
                   (startsWith(s, u"@Variant(") || startsWith(s, u"@DateTime(") ||
                    s == u"@Invalid()")) {
            e.value.kind = Decoded::Kind::Other;
        } else if (startsWith(s, u"@@")) {
            // A leading "@@" stands for a text that starts with one '@'.
            e.value = {Decoded::Kind::Text, {toUtf8(s.substr(1))}};
        } else {
            e.value = {Decoded::Kind::Text, {toUtf8(s)}};
        }
        // List and Other values keep every part for replaceText's comparison; a Text value keeps
        // only its one decoded text.
        if (e.value.kind != Decoded::Kind::Text)
            for (const std::u16string &p : parts)
                e.value.parts.push_back(toUtf8(p));
        m_sections.back().insertAt = afterLine(data, end);
        m_entries.push_back(std::move(e));
    }
}

std::optional<IniFile::ForeignLine> IniFile::foreignLine() const
{
    const std::string_view data = m_text;
    std::size_t pos = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t start = 0, end = 0, equals = 0;
    while (readLine(data, pos, start, end, equals)) {
        // Headers, '#' lines and lines with '=' are expected; the first other logical line is
        // reported.
        if (data[start] == '[' || data[start] == '#' || equals != std::string_view::npos)
            continue;
        // Lines are counted from 1, with each LF, each CR LF and each lone CR before start counted
        // once.
        std::size_t number = 1;
        for (std::size_t i = 0; i < start; ++i)
            if (data[i] == '\n' ||
                (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')))
                ++number;
        std::size_t stop = start;
        while (stop < data.size() && data[stop] != '\n' && data[stop] != '\r')
            ++stop;
        return ForeignLine{number, std::string(data.substr(start, stop - start))};
    }
    return std::nullopt;
}

const IniFile::Entry *IniFile::find(std::string_view key) const
{
    // Searching from the back makes the last of duplicate keys win, the one replaceText's map also
    // keeps.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

std::string IniFile::normalizedKey(std::string_view key)
{
    std::string out;
    // Leading, repeated and trailing slashes go: "//a//b/" becomes "a/b".
    for (const char c : key)
        if (c != '/' || (!out.empty() && out.back() != '/'))
            out += c;
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

std::optional<std::string> IniFile::value(std::string_view key) const
{
    const std::string k = normalizedKey(key);
    // A key that normalizes to nothing, such as "/", matches no entry.
    const Entry *e = k.empty() ? nullptr : find(k);
    if (!e || e->value.kind == Decoded::Kind::Other)
        return std::nullopt;
    // QSettings gives a list as a QStringList, which reads as an empty text.
    return e->value.kind == Decoded::Kind::List ? std::string() : e->value.parts.front();
}

std::vector<std::string> IniFile::keys() const
{
    std::vector<std::string> all;
    // Each key is listed once, in order of first appearance.
    for (const Entry &e : m_entries)
        if (std::find(all.begin(), all.end(), e.key) == all.end())
            all.push_back(e.key);
    return all;
}

std::string IniFile::lineEnd() const
{
    // Copies the first line's ending: CR LF when the first LF follows a CR, otherwise LF, also
    // when the text has no line break.
    const std::size_t lf = m_text.find('\n');
    return lf != std::string::npos && lf > 0 && m_text[lf - 1] == '\r' ? "\r\n" : "\n";
}

bool IniFile::setValue(std::string_view anyKey, std::string_view value)
{
    const std::string normalized = normalizedKey(anyKey);
    const std::string_view key = normalized;
    if (key.empty())
        return false;
    std::string text = m_text;
    if (const Entry *e = find(key)) {
        // Blanks around the old value (before a trailing comment, say) stay as they were.
        std::size_t begin = e->valueBegin;
        std::size_t end = e->end;
        while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
            ++begin;
        while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
            --end;
        // Only the value's characters between those blanks are replaced, so a trailing ';' comment
        // on the line stays.
        text.replace(begin, end - begin, escapedValue(value));
    } else {
        const std::string eol = lineEnd();
        // Only the part before the first '/' names the group: "a/b/c" goes to group "a" as key
        // "b/c", which escapedKey writes as "b\c".
        const std::size_t slash = key.find('/');
        const std::string group(slash == std::string_view::npos ? std::string_view()
                                                                : key.substr(0, slash));
        const std::string line =
            escapedKey(slash == std::string_view::npos ? key : key.substr(slash + 1)) + '=' +
            escapedValue(value) + eol;
        const Section *section = nullptr;
        // The loop keeps the last section with that name, so a group whose header appears twice
        // gets the key in its last block.
        for (const Section &sec : m_sections)
            if (sec.name == group)
                section = &sec;
        const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        // When the top level has no entries yet, a top-level key gets its own [General] header
        // instead of going into the text before the first header.
        const bool implicitGeneral =
            section != nullptr && section == m_sections.data() &&
            std::none_of(m_entries.begin(), m_entries.end(),
                         [](const Entry &other) { return other.section == 0; });
        if (section && !implicitGeneral) {
            const std::size_t at = section->insertAt;
            // If the section's last line has no line break (the end of the text), one is added
            // before the new line.
            const bool unended = at > bom && text[at - 1] != '\n' && text[at - 1] != '\r';
            text.insert(at, unended ? eol + line : line);
        } else if (group.empty() && text.size() > bom) {
            // QSettings puts [General] first.
            text.insert(bom, "[General]" + eol + line + eol);
        } else {
            // A new header is escaped like a key; a group named general in any case is written
            // with a leading '%' so it is not read as the top level.
            std::string header = escapedKey(group);
            if (header.empty())
                header = "General";
            else if (lowercase(header) == "general")
                header = '%' + header;
            if (!text.empty() && text.back() != '\n' && text.back() != '\r')
                text += eol;
            // A blank line separates the new section from existing content; an empty text or one
            // holding only the byte order mark gets none.
            if (text.size() > bom)
                text += eol;
            text += '[' + header + ']' + eol + line;
        }
    }
    // The edited text is accepted only if it reads back with this key now holding exactly value.
    return replaceText(std::move(text), key, std::string(value));
}

bool IniFile::remove(std::string_view anyKey)
{
    const std::string normalized = normalizedKey(anyKey);
    const std::string_view key = normalized;
    std::string text = m_text;
    // Every entry with the key is erased, from the back, so the byte offsets of entries still to
    // erase stay valid.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->key != key)
            continue;
        // When the line ended at a ';' comment, erasing stops at the ';', leaving the comment and
        // the line break.
        const std::size_t stop =
            it->end < text.size() && text[it->end] == ';' ? it->end : afterLine(text, it->end);
        text.erase(it->begin, stop - it->begin);
    }
    return replaceText(std::move(text), key, std::nullopt);
}

bool IniFile::replaceText(std::string text, std::string_view key,
                          const std::optional<std::string> &now)
{
    // No text change means no entry was touched: removal succeeds, and setting succeeds only if
    // the key already reads as the new value.
    if (text == m_text)
        return !now || value(key) == now;
    // The edit must change exactly the one key: a damaged file (an unclosed quote, a line
    // continued by a backslash) could swallow the new line or shift another key.
    const auto decoded = [](const IniFile &f) {
        std::map<std::string, Decoded> all;
        // The map keeps the last entry of a duplicated key, the same one find returns.
        for (const Entry &e : f.m_entries)
            all[e.key] = e.value;
        return all;
    };
    // Reparses the edited text and compares every decoded key with the old set plus this change;
    // any other difference rejects the edit and leaves this object as it was.
    IniFile edited(std::move(text));
    auto expected = decoded(*this);
    if (now)
        expected[std::string(key)] = Decoded{Decoded::Kind::Text, {*now}};
    else
        expected.erase(std::string(key));
    if (decoded(edited) != expected)
        return false;
    *this = std::move(edited);
    return true;
}

std::string IniFile::escapedKey(std::string_view key)
{
    std::u16string out;
    for (const char16_t ch : toUtf16(key)) {
        if (ch == '/') {
            out += u'\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                   (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.') {
            out += ch;
        } else if (ch <= 0xFF) {
            out += u'%';
            appendHex(out, ch, 2, true);
        } else {
            out += u"%U";
            appendHex(out, ch, 4, true);
        }
    }
    return toUtf8(out);
}

std::string IniFile::escapedValue(std::string_view value)
{
    std::u16string str = toUtf16(value);
    // How QSettings stores a text: one holding NUL in @String(...), one starting with @ doubled.
    if (str.find(u'\0') != std::u16string::npos)
        str = u"@String(" + str + u")";
    else if (str.starts_with(u'@'))
        str.insert(str.begin(), u'@');
    std::u16string out;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const char16_t ch : str) {
        // A ';', ',' or '=' anywhere makes the whole value quoted, so it is neither cut off nor
        // read as a list.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // After "\0" or a \x escape a hex digit would be read as more of that number, so it is
        // written as its own \x escape: NUL then 'a' gives "\0\x61", and each hex digit after that
        // is escaped the same way.
        if (escapeNextIfDigit && hexValue(ch) >= 0) {
            out += u"\\x";
            appendHex(out, ch, 1, false);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += u"\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += u"\\a";
            break;
        case '\b':
            out += u"\\b";
            break;
        case '\f':
            out += u"\\f";
            break;
        case '\n':
            out += u"\\n";
            break;
        case '\r':
            out += u"\\r";
            break;
        case '\t':
            out += u"\\t";
            break;
        case '\v':
            out += u"\\v";
            break;
        case '"':
        case '\\':
            out += u'\\';
            out += ch;
            break;
        default:
            // Other units below 0x20 become \x with lowercase hex: 0x1B gives "\x1b".
            if (ch <= 0x1F) {
                out += u"\\x";
                appendHex(out, ch, 1, false);
                escapeNextIfDigit = true;
            } else {
                out += ch;
            }
        }
    }
    // A leading or trailing space forces quotes, because reading trims unquoted blanks at both
    // ends.
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = u'"' + out + u'"';
    return toUtf8(out);
}

} // namespace config
