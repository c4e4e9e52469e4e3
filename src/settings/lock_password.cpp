#include "settings/lock_password.h"

#include <charconv>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace stampline::settings {

namespace {
LockPassword::Digest Sha256(std::string_view text) {
    LockPassword::Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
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

LockPassword LockPassword::FromPlainText(std::string_view password) { return LockPassword(Sha256(password)); }

bool LockPassword::Matches(std::string_view answer) const {
    const Digest given = Sha256(answer);
    return CRYPTO_memcmp(given.data(), digest_.data(), digest_.size()) == 0;
}

}  // namespace stampline::settings
