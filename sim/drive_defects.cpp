/*
 * Builds the 32768-byte defect table deterministically, so the same seed and geometry always give
 * the same bad blocks. Each channel gets a 2048-byte section: a 16-byte header, then per bank an
 * FB A0 bank marker and 3-byte entries (block high, block low, die) in ascending block order, then
 * FE D1. Problems go to the caller's format report as 14-byte records from byte 1, with byte 0
 * holding their count. A code-6 record stops the build, while code-3 records (too many bad blocks
 * on a die) let it finish; any record makes the result nullopt.
 */
#include "sim/drive_defects.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace stampline::sim {

namespace {

// A small deterministic generator for the bad-block map.
std::uint32_t mix(std::uint32_t x) {
    // Integer hash used as the generator: equal inputs give equal outputs, so a seed reproduces
    // the same map on every run.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BuildDefectTable(const FlashConfig& flash, std::uint8_t channels,
                                                          std::uint8_t banks, std::uint8_t def_per_mille,
                                                          bool later_to_early, std::array<std::uint8_t, 512>& report) {
    std::size_t records = 0;
    auto add_record = [&](std::uint8_t code, std::uint8_t ch, std::uint8_t bank, std::uint8_t die, std::uint16_t n) {
        // Records past 35 are dropped. The report is written from its first record on and is not
        // cleared here, so the caller clears it first.
        if (records >= 35) return;
        auto* r = report.data() + 1 + 14 * records++;
        r[0] = code;
        r[1] = ch;
        r[2] = bank;
        r[3] = die;
        r[4] = static_cast<std::uint8_t>(n >> 8);
        r[5] = static_cast<std::uint8_t>(n);
        report[0] = static_cast<std::uint8_t>(records);
    };
    // A count of zero, more channels or banks than the board has, or more than 16 channels fails
    // before any table is built; 16 sections fill the 32768 bytes exactly.
    if (channels == 0 || banks == 0 || channels > flash.channels || banks > flash.banks || channels > 16) {
        add_record(6, 0, 0, 0, 0);
        return std::nullopt;
    }
    std::vector<std::uint8_t> table(32768, 0);
    // Two dies per chip. With 4096 blocks, per_die is 2048, and a limit of 20 per mille allows 40
    // bad blocks per die; 0 allows all of per_die, which no die can exceed.
    const std::uint32_t blocks = std::max<std::uint32_t>(flash.blocks_per_chip, 16);
    const std::uint32_t per_die = blocks / 2;
    const std::uint32_t limit = def_per_mille ? per_die * def_per_mille / 1000 : per_die;
    for (std::uint8_t ch = 0; ch < channels; ++ch) {
        std::size_t at = 2048u * ch;
        const std::size_t end = at + 2048;
        const std::uint8_t header[16] = {0xE9, 0x86, 0xAA, 0x55, 'V', 'T', 'R', 'K', '8', 'X', '-', 'V', '0', '0', '1', 0};
        std::copy(std::begin(header), std::end(header), table.begin() + static_cast<std::ptrdiff_t>(at));
        at += 16;
        for (std::uint8_t bank = 0; bank < banks; ++bank) {
            std::set<std::uint16_t> bad;
            // Each channel and bank gets its own start value, so banks differ while staying
            // reproducible.
            const std::uint32_t base = mix(flash.early_bad_seed * 7919u + ch * 131u + bank);
            // Block numbers fall below min(blocks, 0xE800). The set drops repeats and orders them,
            // so a bank may list fewer than early_bad_per_chip blocks, and die 0 entries come
            // first.
            for (std::uint32_t i = 0; i < flash.early_bad_per_chip; ++i)
                bad.insert(static_cast<std::uint16_t>(mix(base + i) % std::min<std::uint32_t>(blocks, 0xE800)));
            if (later_to_early)
                for (std::uint32_t i = 0; i < flash.later_bad_per_chip; ++i)
                    bad.insert(static_cast<std::uint16_t>(mix(base ^ (0xA5A5u + i)) % std::min<std::uint32_t>(blocks, 0xE800)));
            // Each entry needs 3 bytes, and the section must still hold the 2-byte end mark.
            if (at + 3 > end - 2) {
                add_record(6, ch, bank, 0, 0);
                return std::nullopt;
            }
            table[at++] = 0xFB;
            table[at++] = 0xA0;
            table[at++] = bank;
            std::array<std::uint16_t, 2> die_count{};
            for (auto block : bad) {
                // Blocks in the upper half are on die 1: with 4096 blocks, block 2100 is on die 1.
                const std::uint8_t die = block >= per_die ? 1 : 0;
                ++die_count[die];
                if (at + 3 > end - 2) {
                    add_record(6, ch, bank, die, 0);
                    return std::nullopt;
                }
                table[at++] = static_cast<std::uint8_t>(block >> 8);
                table[at++] = static_cast<std::uint8_t>(block);
                table[at++] = die;
            }
            // An over-limit die adds a code-3 record, but the build goes on, so every such die is
            // reported before the table is discarded.
            for (std::uint8_t die = 0; die < 2; ++die)
                if (die_count[die] > limit) add_record(3, ch, bank, die, die_count[die]);
        }
        table[at++] = 0xFE;
        table[at++] = 0xD1;
    }
    if (records != 0) return std::nullopt;
    return table;
}

}  // namespace stampline::sim
