/*
 * Keeps the controller's flash state as a text file of key=value lines, with byte values as
 * uppercase hex. LoadStoredState reads line by line, skips lines without '=' and unknown keys,
 * then works out firmware_stored itself from the image count and the Image lines it read.
 * SaveStoredState builds the whole text in memory and hands it to ReplaceRecordFile. It writes the
 * defect table without its trailing zeros, and loading pads the table back to 32768 bytes.
 */
#include "sim/drive_state.h"

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/record_file.h"

namespace stampline::sim {

namespace {

// Two digits per byte, high nibble first; for example 0x5A gives "5A" and {0x01, 0xFF} gives
// "01FF".
std::string hex(std::span<const std::uint8_t> data) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(data.size() * 2);
    for (auto b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
// Accepts digits in either case; an odd length or any non-hex character returns false, and the
// caller then ignores the value.
bool unhex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2) return false;
    out.clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int h = nibble(text[i]), l = nibble(text[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return true;
}

}  // namespace

StoredState LoadStoredState(const std::filesystem::path& path) {
    StoredState state;
    std::ifstream in(path);
    if (!in) return state;  // a fresh drive
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        std::vector<std::uint8_t> bytes_value;
        // std::stoi throws on text with no leading number, and the handler below leaves that key
        // at its default. An Image or DefectTable value with bad hex or the wrong length is
        // skipped without error.
        try {
            // The counter keeps only its low byte ("300" reads as 44), DriveCurrent keeps its low
            // two bits (5 reads as 1), and ImageCount is clamped to 0..2. For an Image key, key[5]
            // - '0' picks slot 0 or 1.
            if (key == "DownloadCounter") state.download_counter = static_cast<std::uint8_t>(std::stoi(value) & 0xFF);
            else if (key == "DriveCurrent") state.drive_current = static_cast<std::uint8_t>(std::stoi(value) & 3);
            else if (key == "ImageCount") state.image_count = static_cast<std::uint8_t>(std::clamp(std::stoi(value), 0, 2));
            else if ((key == "Image0" || key == "Image1") && unhex(value, bytes_value) &&
                     bytes_value.size() == Block0Kept)
                state.block0[key[5] - '0'] = bytes_value;
            else if (key == "DefectTable" && unhex(value, bytes_value) && bytes_value.size() <= 32768) {
                bytes_value.resize(32768, 0);  // stored without its trailing zeros
                state.defect_table = bytes_value;
            }
        } catch (const std::exception&) {
            // a damaged value reads as absent
        }
    }
    // For example, ImageCount=2 with only Image0 present gives firmware_stored false and
    // image_count 0. A count of 0 also means no firmware.
    state.firmware_stored = state.image_count > 0;
    for (int i = 0; i < state.image_count; ++i)
        if (state.block0[i].size() != Block0Kept) state.firmware_stored = false;
    if (!state.firmware_stored) state.image_count = 0;
    return state;
}

bool SaveStoredState(const std::filesystem::path& path, const StoredState& state) {
    std::ostringstream out;
    out << "# Emulated K8x controller state\n";
    out << "DownloadCounter=" << static_cast<int>(state.download_counter) << "\n";
    out << "DriveCurrent=" << static_cast<int>(state.drive_current) << "\n";
    // Writes 0 and no Image lines when firmware is not stored, so a reload gives the same result
    // as the rule LoadStoredState applies.
    out << "ImageCount=" << static_cast<int>(state.firmware_stored ? state.image_count : 0) << "\n";
    for (int i = 0; i < state.image_count && state.firmware_stored; ++i)
        out << "Image" << i << "=" << hex(state.block0[i]) << "\n";
    // An empty table writes no line and reloads as empty. An all-zero table writes "DefectTable="
    // with no digits, which reloads as 32768 zeros, so it is kept as a table.
    if (!state.defect_table.empty()) {
        std::size_t used = state.defect_table.size();
        while (used > 0 && state.defect_table[used - 1] == 0) --used;
        out << "DefectTable=" << hex(std::span(state.defect_table).first(used)) << "\n";
    }
    // Only the ok flag of ReplaceRecordFile's result is returned.
    return ReplaceRecordFile(path, out.str()).ok;
}

}  // namespace stampline::sim
