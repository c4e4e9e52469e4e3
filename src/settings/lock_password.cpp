#include "settings/lock_password.h"

#include <charconv>

#include "platform/sha256.h"

namespace stampline::settings {

namespace {
std::optional<LockPassword::Digest> DigestOf(std::string_view text) {
    return stampline::Sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Compares in a time that does not depend on where the first difference lies.
bool SameDigest(const LockPassword::Digest& a, const LockPassword::Digest& b) {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// SHA-256 of the factory password, so the password itself is not kept in the program.
constexpr std::string_view kFactoryDigest = "1cb6d55d98610c486fc21735cb105beda1b19005287e008854091d4c9c9474bc";
}  // namespace

LockPassword::LockPassword() : digest_(FromDigestHex(kFactoryDigest)->digest_) {}

std::optional<LockPassword> LockPassword::FromDigestHex(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const char* pair = hex.data() + 2 * i;
        const auto [end, ec] = std::from_chars(pair, pair + 2, digest[i], 16);
        if (ec != std::errc() || end != pair + 2) return std::nullopt;
    }
    return LockPassword(digest);
}

// A digest the system could not make stays all zero, which no answer's digest matches.
LockPassword LockPassword::FromPlainText(std::string_view password) {
    return LockPassword(DigestOf(password).value_or(Digest{}));
}

bool LockPassword::Matches(std::string_view answer) const {
    const auto given = DigestOf(answer);
    return given && SameDigest(*given, digest_);
}

}  // namespace stampline::settings
