#pragma once
// Texts of the core are 8-bit Latin-1; the window speaks the wide (UTF-16) API. Every text
// crosses here, never through the system's ANSI code page (which differs between stations).
#include <string>
#include <string_view>

namespace stampline::win32 {

inline std::wstring Widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (const char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

// Characters outside Latin-1 become '?'.
inline std::string Narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace stampline::win32
