#pragma once
// File names in the station's texts (settings, the command line, the station file) are
// Latin-1. A path is made from such a text, and a text from a path, without the system's
// code page (which differs between stations): on Linux the bytes stay as they are, on
// Windows each Latin-1 character is its UTF-16 code unit.
#include <filesystem>
#include <string>
#include <string_view>

namespace stampline {

std::filesystem::path PathFromText(std::string_view latin1);
// Characters outside Latin-1 become '?'.
std::string TextFromPath(const std::filesystem::path& path);

}  // namespace stampline
