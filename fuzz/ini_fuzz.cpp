// libFuzzer target for the private-profile text rules: arbitrary file bytes, a section,
// a key and a value taken from the input. Checks that reading never fails, that a write
// can be read back, and that writing the same value again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ini_file.h"

namespace {
// Names as a settings file can hold them: letters and digits only, at least one.
std::string Name(std::string_view raw) {
    std::string name;
    for (char c : raw)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    return name.empty() ? std::string("K") : name;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::settings;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Layout: section '\0' key '\0' value '\0' file text. Missing parts stay empty.
    std::string_view parts[3];
    std::string_view rest = input;
    for (auto& part : parts) {
        const auto end = rest.find('\0');
        part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    const std::string section = Name(parts[0]), key = Name(parts[1]);
    // Blanks around a value are kept when written; reading drops them.
    const std::string value(parts[2].substr(0, 64));
    const std::string text(rest);

    (void)ini_text::Sections(text);
    (void)ini_text::Keys(text, section);
    (void)ini_text::Find(text, section, key);
    (void)ParseIniInteger(value);

    const std::string once = ini_text::Write(text, section, key, value);
    const auto back = ini_text::Find(once, section, key);
    if (!back) std::abort();  // a written key must be found again
    if (ini_text::Write(once, section, key, value) != once) std::abort();  // writing is idempotent
    return 0;
}
