#pragma once
// SHA-256 from the system's own cryptography (OpenSSL on Linux, bcrypt on Windows).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace stampline {

using Sha256Digest = std::array<std::uint8_t, 32>;

// nullopt when the system's provider fails.
std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> data);

}  // namespace stampline
