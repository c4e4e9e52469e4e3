#pragma once
// Private-profile INI files: the settings file, the flash part list, the yield-counter files
// and the simulator's station file all follow these rules.
//
// Reading
//   - A line "[name]" opens a section; a line "key=value" holds one key. Section and key
//     names match without regard to ASCII letter case; the first matching section and the
//     first matching key in it win.
//   - Blanks (spaces and tabs) around names and values are ignored; one pair of enclosing
//     quotes (double or single) is dropped from a value; values are cut to 2047 characters.
//   - Lines whose first non-blank character is ';' are comments; lines without '=' are no
//     keys. Both are kept byte for byte by every write.
//   - A key that is present with an empty value reads as empty, not as the default.
//   - Integers: decimal with an optional sign, or hexadecimal after "0x", "0X", "x", "X" or
//     "$" (sign allowed before the prefix). Hexadecimal values take up to 32 bits and wrap to
//     int32 (so "$FFFFFFFF" is -1); decimal values must fit int32. Anything else, or a
//     missing key, gives the caller's default.
//
// Writing
//   - Writing a key replaces the value on its line in place (the text up to the value is
//     kept); a line whose value already reads as the new value is left untouched. Every
//     other byte of the file stays as it was, line ends included.
//   - A new key goes after the last non-blank line of its section; a new section goes to the
//     end of the file. A missing file is created. New lines use the file's own line end
//     (CR LF for a new or line-less file).
//   - A value is cut at its first CR or LF, so a value can never add lines to the file.
//   - Each read and write goes to the file itself (nothing is cached), so two objects, two
//     programs or a hand edit between calls always see the current file. Many keys are read
//     with one read of the file through Snapshot().
//   - A write replaces the file as a whole (temporary file beside it, flushed, renamed
//     over it), so the file is never left empty or half written.
//   - A write that fails returns false; error() then holds "Unable to write to <path>: <reason>".
//   - A file larger than kIniMaxFileBytes is not read at all: it reads as unreadable.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stampline::settings {

inline constexpr std::size_t kIniMaxValueLength = 2047;
// Settings, flash lists and counters are a few kilobytes; a file of this size is no INI
// file of the station's, and reading it would only stall the program.
inline constexpr std::uint64_t kIniMaxFileBytes = 4u << 20;

struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
};

// Integer rule of the INI files, shared by the flash list's numeric tokens.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

// ASCII case-insensitive equality, as the INI names are compared.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The reading rules over file bytes already in memory: one read of a file for many keys.
// The text is split into lines and its sections and keys indexed once, so each lookup
// costs the same however large the file is.
class IniSnapshot {
public:
    explicit IniSnapshot(std::string text = {});
    const std::string& text() const;
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t default_value) const;
    // Section names in file order (first spelling of each).
    std::vector<std::string> Sections() const;

private:
    struct Index;
    std::shared_ptr<const Index> index_;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    bool exists() const;
    // The file's bytes, or nullopt when it is missing or cannot be read (`reason` says why).
    std::optional<std::string> Text(std::string* reason = nullptr) const;
    // The file as it is now, for many reads (empty when missing).
    IniSnapshot Snapshot() const { return IniSnapshot(Text().value_or(std::string())); }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t default_value) const;
    // The value exactly as the reading rules give it, or nullopt when the key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Section names in file order (first spelling of each), and the key names of one section.
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

    // False when the file cannot be written; error() then says "Unable to write to <path>".
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    // The same as WriteString for each entry in order, with one read and one write of the
    // file: either every entry lands or, on failure, none does.
    bool WriteStrings(const std::vector<IniEntry>& entries);

    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    std::string error_;
};

// Works on the bytes of one file; IniFile loads and stores them around each call. Exposed
// for tests and fuzzing of the text rules without a file system.
namespace ini_text {
std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key);
std::vector<std::string> Sections(std::string_view text);
std::vector<std::string> Keys(std::string_view text, std::string_view section);
// Returns the new file content.
std::string Write(std::string_view text, std::string_view section, std::string_view key, std::string_view value);
}  // namespace ini_text

}  // namespace stampline::settings
