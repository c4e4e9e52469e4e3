#pragma once
// "KeyFile.dat": 128 bytes of random filler in which the encryption string is hidden, one
// masked byte at every second position from offset 20.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/operator.h"

namespace stampline::settings {

inline constexpr const char* kKeyFileName = "KeyFile.dat";
inline constexpr std::size_t kKeyFileSize = 128;
inline constexpr std::size_t kEncryptionFieldSize = 24;
inline constexpr const char* kKeyFileDoneMessage = "Generate the key file successfully";

// ((value + position) mod 256) XOR 0xFF; the firmware download masks the encryption string
// with the same rule.
constexpr std::uint8_t MaskByte(std::uint8_t value, std::size_t position) {
    return static_cast<std::uint8_t>(((value + position) & 0xFF) ^ 0xFF);
}

// The 24-byte zero-filled field holding the first 24 characters of `text`.
std::array<std::uint8_t, kEncryptionFieldSize> EncryptionField(std::string_view text);

// A source of pseudo-random numbers; only the low 8 bits are used.
using RandomSource = std::function<std::uint32_t()>;
// Seeded once from the clock and the system's entropy; not for secrets beyond filler.
RandomSource DefaultRandomSource();

std::array<std::uint8_t, kKeyFileSize> BuildKeyFile(std::string_view encryption_text, const RandomSource& random);

// BnKeyFileClick: writes "KeyFile.dat" in the home folder and shows the success message,
// or, when the file cannot be written, "Unable to write to <path>: <reason>" (caption "Error"); the file is replaced as a whole.
bool WriteKeyFile(const std::filesystem::path& home, std::string_view encryption_text, const RandomSource& random,
                  Operator& op);

}  // namespace stampline::settings
