/*
 * Implements the private-profile rules over raw file bytes. SplitLines cuts the text into lines,
 * records byte offsets into the whole text and classifies each line as a section header, a key or
 * neither; every reader and writer works from those offsets. Reads go through IniSnapshot, which
 * indexes once the first section of each name and the first key inside it, so each IniFile read
 * loads the file, builds a snapshot and looks the key up. Writes go through ini_text::Write, which
 * splices a value into the original bytes; WriteStrings loads the file, applies every entry in
 * order and replaces the file once.
 */
#include "settings/ini_file.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/record_file.h"

#include <limits>
#include <system_error>

namespace stampline::settings {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only ASCII letters fold; bytes of 0x80 and above stay as they are, so non-ASCII names match only
// byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

enum class LineKind { Other, Section, Key };

// All offsets count from the start of the whole text, not from the line, so Write can copy spans
// of the original bytes directly.
struct Line {
    std::size_t begin = 0;        // first byte of the line
    std::size_t content_end = 0;  // end of the line's text (before its line end)
    std::size_t end = 0;          // past the line end
    LineKind kind = LineKind::Other;
    std::string_view name;        // section or key name, trimmed (a view into the text split)
    std::size_t value_begin = 0;  // key lines: first byte after '=' and the blanks after it
    bool blank = true;
};

// A line ends at CR LF, a lone CR or a lone LF, so "a\r\n\nb" gives three lines. A text that ends
// with a line end gives no empty last line, and an empty text gives no lines at all.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        std::size_t e = pos;
        while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
        line.content_end = e;
        // A last line without a line end keeps end == content_end; Write tests exactly that before
        // appending after such a line.
        if (e < text.size()) {
            if (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n')
                e += 2;
            else
                e += 1;
        }
        line.end = e;
        pos = e;

        const std::string_view content = text.substr(line.begin, line.content_end - line.begin);
        const std::string_view trimmed = Trim(content);
        line.blank = trimmed.empty();
        // A leading '[' makes a section even without ']': "[ Vendor " has the name "Vendor".
        if (!trimmed.empty() && trimmed.front() == '[') {
            line.kind = LineKind::Section;
            std::string_view name = trimmed.substr(1);
            if (auto close = name.find(']'); close != std::string_view::npos) name = name.substr(0, close);
            line.name = Trim(name);
        } else if (!trimmed.empty() && trimmed.front() != ';') {
            // The '=' is searched in the untrimmed content, so begin + eq + 1 is the byte just
            // after it. Only the first '=' splits: "a=b=c" is key "a" with value "b=c".
            if (auto eq = content.find('='); eq != std::string_view::npos) {
                line.kind = LineKind::Key;
                line.name = Trim(content.substr(0, eq));
                std::size_t v = line.begin + eq + 1;
                while (v < line.content_end && IsBlank(text[v])) ++v;
                line.value_begin = v;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// Trailing blanks are trimmed and the quotes dropped only when both ends carry the same quote: `
// "x y" ` reads as `x y`, but `'a"` stays as it is. The 2047-character cut comes last.
std::string ValueOf(std::string_view text, const Line& line) {
    std::string_view v = Trim(text.substr(line.value_begin, line.content_end - line.value_begin));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > kIniMaxValueLength) v = v.substr(0, kIniMaxValueLength);
    return std::string(v);
}

// Index of the first section line named `section`, or npos.
std::size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == LineKind::Section && EqualsNoCase(lines[i].name, section)) return i;
    return std::string_view::npos;
}

// One past the last line of the section whose header is at `header`.
std::size_t SectionEnd(const std::vector<Line>& lines, std::size_t header) {
    std::size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != LineKind::Section) ++i;
    return i;
}

// Only the range of the section at `header` is searched; since FindSection returns the first
// header of a name, keys in a later section of the same name are never found, just as in the
// snapshot index.
std::size_t FindKey(const std::vector<Line>& lines, std::size_t header, std::string_view key) {
    const std::size_t end = SectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == LineKind::Key && EqualsNoCase(lines[i].name, key)) return i;
    return std::string_view::npos;
}

// The first line end in the text decides the style of every new line; a text without any gets CR
// LF.
std::string_view LineEndOf(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') return "\n";
        if (text[i] == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? "\r\n" : "\r";
    }
    return "\r\n";
}

std::string_view OneLine(std::string_view value) {
    if (auto cut = value.find_first_of("\r\n"); cut != std::string_view::npos) value = value.substr(0, cut);
    return value;
}

// `reason` is filled only when the read fails; a missing file counts as a failure here.
bool LoadText(const std::filesystem::path& path, std::string& out, std::string* reason = nullptr) {
    const FileResult read = ReadFile(path, out, kIniMaxFileBytes);
    if (!read && reason) *reason = read.reason;
    return read.ok;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Worked cases: "-0x10" gives -16, "$FFFFFFFF" gives -1, and "-2147483648" gives INT32_MIN. "0x",
// "x", "", " 5" and "2147483648" give nullopt. Blanks are not skipped, because ValueOf has already
// trimmed the value.
std::optional<std::int32_t> ParseIniInteger(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    // A lone "0" fails the length test and falls through to decimal.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X' || s[i] == '$')) {
        hex = true;
        i += 1;
    }
    if (i >= s.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * (hex ? 16 : 10) + digit;
        // The check runs after every digit, so the 64-bit accumulator can never overflow; an
        // 11-digit decimal fails here.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (hex) {
        // Up to 32 bits, wrapping into int32 as the conversion of the platform does.
        std::uint32_t bits = static_cast<std::uint32_t>(value);
        // Negating in unsigned arithmetic: "-$1" gives 0xFFFFFFFF, which is -1.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    if (negative) {
        // 2147483648 is allowed only here, because its negation is INT32_MIN.
        if (value > 2147483648ull) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

namespace ini_text {

std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key) {
    return IniSnapshot(std::string(text)).Find(section, key);
}

std::vector<std::string> Sections(std::string_view text) { return IniSnapshot(std::string(text)).Sections(); }

// Each key name is listed once, under its first spelling, and only from the first section of that
// name: "Name0" and "NAME0" give one entry.
std::vector<std::string> Keys(std::string_view text, std::string_view section) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto lines = SplitLines(text);
    const std::size_t header = FindSection(lines, section);
    if (header == std::string_view::npos) return out;
    const std::size_t end = SectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (lines[i].kind != LineKind::Key) continue;
        if (seen.insert(Lower(lines[i].name)).second) out.emplace_back(lines[i].name);
    }
    return out;
}

// There are three cases: a missing section is appended at the end, an existing key gets its value
// spliced in place, and a new key is inserted into the existing section.
std::string Write(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    value = OneLine(value);
    const auto lines = SplitLines(text);
    const std::string_view eol = LineEndOf(text);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + value.size() + 8);

    const std::size_t header = FindSection(lines, section);
    if (header == std::string_view::npos) {
        out.append(text);
        // Without the added line end, the new header would be glued onto the last line. An empty
        // text gets no leading line end.
        if (!text.empty() && text.back() != '\n' && text.back() != '\r') out.append(eol);
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(value).append(eol);
        return out;
    }

    const std::size_t at = FindKey(lines, header, key);
    // Everything from line.begin up to `from` (key, '=', blanks) and everything from content_end
    // on (this line's end and later lines) is copied unchanged.
    if (at != std::string_view::npos) {
        const Line& line = lines[at];
        std::size_t from = line.value_begin;
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            // A value that starts with blanks replaces the old value's blanks too;
            // otherwise every save would add the old blanks in front of the new ones.
            while (from > line.begin && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
            if (text.substr(from, line.content_end - from) == value) return std::string(text);
        } else if (ValueOf(text, line) == value) {
            return std::string(text);
        }
        out.append(text.substr(0, from));
        out.append(value);
        out.append(text.substr(line.content_end));
        return out;
    }

    // New key after the last non-blank line of the section.
    std::size_t last = header;
    const std::size_t end = SectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (!lines[i].blank) last = i;
    const Line& anchor = lines[last];
    out.append(text.substr(0, anchor.end));
    if (anchor.end == anchor.content_end) out.append(eol);  // the anchor ends the file without a line end
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(anchor.end));
    return out;
}

}  // namespace ini_text

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

bool IniFile::exists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(path_, ec);
}

std::optional<std::string> IniFile::Text(std::string* reason) const {
    std::string text;
    if (!LoadText(path_, text, reason)) return std::nullopt;
    return text;
}

// The index is shared as const through shared_ptr, so copies of a snapshot share one parse.
struct IniSnapshot::Index {
    std::string text;
    std::vector<Line> lines;
    // Lower-case section name -> its first header line; lower-case "section\nkey" -> the
    // key's first line in that section.
    std::unordered_map<std::string, std::size_t> sections;
    std::unordered_map<std::string, std::size_t> keys;
    std::vector<std::size_t> section_order;  // header lines of the first section of each name
};

IniSnapshot::IniSnapshot(std::string text) {
    auto index = std::make_shared<Index>();
    index->text = std::move(text);
    index->lines = SplitLines(index->text);
    std::string section;     // lower-case name of the section being read
    // It starts false, so keys above the first header are never indexed.
    bool first_one = false;  // it is the first section of that name (later ones are never read)
    for (std::size_t i = 0; i < index->lines.size(); ++i) {
        const Line& line = index->lines[i];
        if (line.kind == LineKind::Section) {
            section = Lower(line.name);
            // emplace keeps the first entry for a name; a repeated section leaves first_one false,
            // so none of its keys enter the index.
            first_one = index->sections.emplace(section, i).second;
            if (first_one) index->section_order.push_back(i);
        } else if (line.kind == LineKind::Key && first_one) {
            // A name comes from a single line and cannot hold '\n', so "section\nkey" cannot
            // collide across sections.
            index->keys.emplace(section + '\n' + Lower(line.name), i);
        }
    }
    index_ = std::move(index);
}

const std::string& IniSnapshot::text() const { return index_->text; }

std::vector<std::string> IniSnapshot::Sections() const {
    std::vector<std::string> out;
    out.reserve(index_->section_order.size());
    for (std::size_t line : index_->section_order) out.emplace_back(index_->lines[line].name);
    return out;
}

std::optional<std::string> IniSnapshot::Find(std::string_view section, std::string_view key) const {
    std::string name = Lower(section);
    name += '\n';
    name += Lower(key);
    const auto at = index_->keys.find(name);
    if (at == index_->keys.end()) return std::nullopt;
    return ValueOf(index_->text, index_->lines[at->second]);
}

std::string IniSnapshot::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
    if (auto v = Find(section, key)) return *v;
    return std::string(default_value);
}

// A key that is present but empty or not an integer gives the default; only ReadString returns an
// empty value as it is.
std::int32_t IniSnapshot::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t default_value) const {
    if (auto v = Find(section, key))
        if (auto n = ParseIniInteger(*v)) return *n;
    return default_value;
}

// Each call loads the file again, so a run of reads should use Snapshot() instead.
std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
    return Snapshot().Find(section, key);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view default_value) const {
    return Snapshot().ReadString(section, key, default_value);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t default_value) const {
    return Snapshot().ReadInteger(section, key, default_value);
}

// An unreadable or missing file reports that no section exists.
bool IniFile::SectionExists(std::string_view section) const {
    std::string text;
    if (!LoadText(path_, text)) return false;
    for (const auto& s : ini_text::Sections(text))
        if (EqualsNoCase(s, section)) return true;
    return false;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Find(section, key).has_value();
}

std::vector<std::string> IniFile::Sections() const {
    std::string text;
    if (!LoadText(path_, text)) return {};
    return ini_text::Sections(text);
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
    std::string text;
    if (!LoadText(path_, text)) return {};
    return ini_text::Keys(text, section);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WriteStrings({IniEntry{std::string(section), std::string(key), std::string(value)}});
}

bool IniFile::WriteStrings(const std::vector<IniEntry>& entries) {
    std::string text;
    std::string reason;
    // LoadText also fails for a missing file, so exists() is what tells a missing file apart from
    // an unreadable one.
    const bool existed = LoadText(path_, text, &reason);
    std::error_code ec;
    if (!existed && std::filesystem::exists(path_, ec)) {
        // Present but unreadable (or a folder): rewriting it from nothing would lose its
        // other keys.
        error_ = "Unable to write to " + path_.string() + ": " + reason;
        return false;
    }
    std::string updated = text;
    // Entries are applied in order, so a later entry for the same key overwrites an earlier one
    // before anything is written.
    for (const auto& e : entries) updated = ini_text::Write(updated, e.section, e.key, e.value);
    // An existing file left unchanged is not rewritten. A missing file is still created, even when
    // the entries are empty and the new text is empty.
    if (existed && updated == text) {
        error_.clear();
        return true;
    }
    if (const FileResult written = ReplaceRecordFile(path_, updated); !written) {
        error_ = "Unable to write to " + path_.string() + ": " + written.reason;
        return false;
    }
    error_.clear();
    return true;
}

// Written as decimal, which ParseIniInteger reads back as the same value.
bool IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

}  // namespace stampline::settings
