#pragma once
// SHA-256 digests of the station's files and texts, as lower-case hexadecimal text. The
// one place the program computes SHA-256 for its records.
#include <string>
#include <string_view>

namespace stampline::settings {

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace stampline::settings
