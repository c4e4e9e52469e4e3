/*
 * Builds the key file and writes it to the home folder. BuildKeyFile fills all 128 bytes with
 * masked random filler, then overwrites every second byte from offset 20 with the masked 24-byte
 * encryption field. WriteKeyFile replaces the file as a whole and reports the outcome through the
 * operator.
 */
#include "settings/key_file.h"

#include <chrono>
#include <memory>
#include <random>

#include "platform/record_file.h"

namespace stampline::settings {

std::array<std::uint8_t, kEncryptionFieldSize> EncryptionField(std::string_view text) {
    std::array<std::uint8_t, kEncryptionFieldSize> field{};
    // Text longer than 24 characters is cut; shorter text leaves the remaining bytes zero, and
    // those zeros are masked and stored too.
    for (std::size_t k = 0; k < field.size() && k < text.size(); ++k) field[k] = static_cast<std::uint8_t>(text[k]);
    return field;
}

RandomSource DefaultRandomSource() {
    std::random_device device;
    const auto now = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // The engine is shared, so every copy of the returned function advances the same state.
    auto engine = std::make_shared<std::mt19937>(device() ^ now);
    return [engine] { return static_cast<std::uint32_t>((*engine)()); };
}

std::array<std::uint8_t, kKeyFileSize> BuildKeyFile(std::string_view encryption_text, const RandomSource& random) {
    const auto field = EncryptionField(encryption_text);
    std::array<std::uint8_t, kKeyFileSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = MaskByte(static_cast<std::uint8_t>(random() & 0xFF), i);
    // The mask position is k, not the byte offset. For example, 'A' (65) at k = 1 becomes (66 XOR
    // 255) = 189 at offset 22; the last field byte lands at offset 66.
    for (std::size_t k = 0; k < field.size(); ++k) bytes[20 + 2 * k] = MaskByte(field[k], k);
    return bytes;
}

bool WriteKeyFile(const std::filesystem::path& home, std::string_view encryption_text, const RandomSource& random,
                  Operator& op) {
    const auto path = home / kKeyFileName;
    const auto bytes = BuildKeyFile(encryption_text, random);
    const FileResult written =
        ReplaceRecordFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) {
        op.message_box("Unable to write to " + path.string() + ": " + written.reason, "Error");
        return false;
    }
    op.show_message(kKeyFileDoneMessage);
    return true;
}

}  // namespace stampline::settings
