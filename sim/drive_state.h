#pragma once
// What an emulated K8x controller keeps in flash, and the state file it lasts in beside
// the drive's image ("<image>.state", one key=value per line).
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace stampline::sim {

// The part of a stored image's block 0 the controller keeps (identity template and
// parameter record).
inline constexpr std::size_t Block0Kept = 0xC00;

struct StoredState {
    std::uint8_t download_counter = 0;
    std::uint8_t drive_current = 0;
    bool firmware_stored = false;
    std::uint8_t image_count = 0;
    // Block 0 of each stored image up to Block0Kept.
    std::array<std::vector<std::uint8_t>, 2> block0;
    std::vector<std::uint8_t> defect_table;  // 32768 bytes, empty: none
};

// The state in `path`; a missing file is a fresh drive, a damaged value reads as absent,
// and images that do not all read back count as no firmware.
StoredState LoadStoredState(const std::filesystem::path& path);
// Replaces `path` with `state`; false when it could not be written.
bool SaveStoredState(const std::filesystem::path& path, const StoredState& state);

}  // namespace stampline::sim
