#pragma once
// Text between the station (Latin-1 bytes) and the Windows W functions (UTF-16), and the
// system's error texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace stampline::windows_platform {

// Each Latin-1 byte is one UTF-16 code unit.
std::wstring WideFromLatin1(std::string_view latin1);
// Code units above 0xFF become '?'.
std::string Latin1FromWide(std::wstring_view wide);
// The system's words for an error code (GetLastError), without the trailing line end.
std::string ErrorText(std::uint32_t error);

}  // namespace stampline::windows_platform
