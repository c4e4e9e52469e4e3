#pragma once
// SHA-256 digests of the station's files and texts as lower-case hexadecimal text, over the
// platform's SHA-256.
#include <string>
#include <string_view>

namespace stampline::settings {

// 64 lower-case hexadecimal digits; empty when the system's provider fails.
std::string Sha256Hex(std::string_view bytes);

}  // namespace stampline::settings
