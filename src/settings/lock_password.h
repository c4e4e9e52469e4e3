#pragma once
// The production lock's password. The station keeps only its SHA-256 digest: the shipped
// default is the digest of the factory password, and a station may set its own in the
// settings file as "LockPasswordSHA256" (64 hexadecimal digits) under "Setting". The key is
// read, never written, so saving settings leaves it as the station's engineer set it. It is
// read only by a load that finds the lock off (MPVersion 0), as MPVersion itself: once the
// station is locked, no later load changes the password.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace stampline::settings {

class LockPassword {
public:
    using Digest = std::array<std::uint8_t, 32>;

    LockPassword();  // the factory password
    // nullopt unless `hex` is exactly 64 hexadecimal digits.
    static std::optional<LockPassword> FromDigestHex(std::string_view hex);
    static LockPassword FromPlainText(std::string_view password);

    // True when `answer` is the password (letter case counts).
    bool Matches(std::string_view answer) const;

private:
    explicit LockPassword(const Digest& digest) : digest_(digest) {}
    Digest digest_{};
};

}  // namespace stampline::settings
