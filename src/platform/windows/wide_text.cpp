/*
 * Converts between Latin-1 byte strings and UTF-16 at one code unit per byte, and turns system
 * error codes into short English messages. PathFromText and TextFromPath apply the same mapping to
 * filesystem paths, so a path survives the round trip only while every character is at most 0xFF.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include "platform/path_text.h"

namespace stampline::windows_platform {

std::wstring WideFromLatin1(std::string_view latin1) {
    std::wstring wide;
    wide.reserve(latin1.size());
    // The byte passes through unsigned char first, so 0x80 to 0xFF become U+0080 to U+00FF instead
    // of being sign-extended.
    for (const char c : latin1) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

std::string Latin1FromWide(std::wstring_view wide) {
    std::string latin1;
    latin1.reserve(wide.size());
    for (const wchar_t c : wide) latin1.push_back(static_cast<unsigned>(c) <= 0xFF ? static_cast<char>(c) : '?');
    return latin1;
}

std::string ErrorText(std::uint32_t error) {
    wchar_t* buffer = nullptr;
    // The system allocates the message buffer, and LocalFree releases it below whether or not a
    // message was found.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer != nullptr) text = Latin1FromWide(std::wstring_view(buffer, n));
    if (buffer != nullptr) LocalFree(buffer);
    // Trailing line breaks, spaces and periods are trimmed; e.g. "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // An unknown code, or a message made only of trimmed characters, gives "error <code>".
    if (text.empty()) text = "error " + std::to_string(error);
    return text;
}

}  // namespace stampline::windows_platform

namespace stampline {

std::filesystem::path PathFromText(std::string_view latin1) {
    return std::filesystem::path(windows_platform::WideFromLatin1(latin1));
}

std::string TextFromPath(const std::filesystem::path& path) {
    return windows_platform::Latin1FromWide(path.native());
}

}  // namespace stampline
