#pragma once
// The defect table the pre-format program builds: per channel a 2048-byte section with
// its header, each bank's bad blocks (early ones, and the later ones when they are moved
// into the early list) and the end mark. The bad blocks come from the flash's seed.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/drive_config.h"

namespace stampline::sim {

// The 32768-byte table for `channels` × `banks` with the parameter record's limit of bad
// blocks per die (per mille of its blocks; 0: all of them); nullopt when the program fails, with its
// records (code, channel, bank, die, count) added to the format report `report`.
std::optional<std::vector<std::uint8_t>> BuildDefectTable(const FlashConfig& flash, std::uint8_t channels,
                                                          std::uint8_t banks, std::uint8_t def_per_mille,
                                                          bool later_to_early, std::array<std::uint8_t, 512>& report);

}  // namespace stampline::sim
