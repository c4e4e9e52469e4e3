/*
 * Hashes a byte string with the platform's SHA-256 and spells each digest byte as two lower-case
 * hex digits, high nibble first.
 */
#include "settings/digest.h"

#include <cstdint>

#include "platform/sha256.h"

namespace stampline::settings {

std::string Sha256Hex(std::string_view bytes) {
    const auto digest = Sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!digest) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : *digest) {
        // Example: the byte 0x3C adds "3" and then "c".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace stampline::settings
