#pragma once
// The data-path tests: the SATA interface test (32 KiB patterns through the two sector
// buffers of "satatest.bin"), bringing up the production firmware, and the read/write
// test that writes, reads and compares sector patterns spread over the whole capacity.
#include <array>
#include <chrono>
#include <span>
#include <cstdint>
#include <string_view>
#include <vector>

#include "device/commands.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

// Vendor-area addresses of the loop-back buffers; buffer 1 adds 0x4000000.
inline constexpr std::uint32_t PatternWriteLba = 0x220;
inline constexpr std::uint32_t PatternReadLba = 0x4020;
inline constexpr std::uint32_t PatternBufferOneOffset = 0x4000000;
inline constexpr std::size_t PatternBytes = 32768;
inline constexpr int PatternIterations = 20;

// The sector whose first bytes read E5 'V' 'T' once the SATA firmware answers.
inline constexpr std::uint32_t ReadyMarkerLba = 0x1234FF;
inline constexpr std::array<std::uint8_t, 3> ReadyMarker{0xE5, 'V', 'T'};

inline constexpr std::uint32_t ChunkSectors = 0x200000;  // one gigabyte of 512-byte sectors
inline constexpr std::uint8_t MaxTransferSectors = 126;

// Seed of interface-test iteration n: 0x1000 + 11 n; word i of the pattern is seed + i.
std::uint16_t PatternSeed(int iteration);
void FillInterfacePattern(std::span<std::uint8_t> data, std::uint16_t seed);

// Word i of a transfer at LBA L: (L mod 256) * 256 + i, little-endian.
void FillSectorPattern(std::span<std::uint8_t> data, std::uint32_t lba);
// Index of the first word that differs from the pattern, or -1.
long FirstPatternMismatch(std::span<const std::uint8_t> data, std::uint32_t lba);

struct RwOperation {
    bool write;
    std::uint32_t offset;  // from the chunk's first LBA
    std::uint8_t sectors;
};
// The fourteen operations run in each tested chunk.
extern const std::array<RwOperation, 14> RwSequence;

struct ChunkPlan {
    std::uint64_t capacity = 0;   // sectors
    std::uint32_t gigabytes = 0;  // G = capacity / 2^21
    std::uint32_t stride = 1;     // S
    std::vector<std::uint32_t> chunks;  // chunk numbers tested
};
// The chunks of a capacity in sectors: G from the whole capacity (a drive of 256 GiB or
// more is planned over all its gigabytes: a count kept in one byte would test only the
// last sector of a 256 GiB drive and still pass it), S = 1, 2, 4, 8 or 16 for G below 16,
// 32, 64, 128 and above; every S-th chunk from 0.
ChunkPlan PlanChunks(std::uint64_t capacity);

// Capacity from IDENTIFY DEVICE data (words 60-61) or READ CAPACITY(10) data (last LBA + 1).
std::uint64_t CapacityFromIdentify(std::span<const std::uint8_t> identify);
std::uint64_t CapacityFromReadCapacity(std::span<const std::uint8_t> reply);

bool PatternTest(device::Controller& ctl, std::string_view path, int sector_buffer, WorkBuffer buffer);
// SATA: loads "satatest.bin" and runs both pattern tests. USB: does nothing and passes.
bool SataInterfaceTest(device::Controller& ctl, std::string_view path, const RunParameters& run,
                       WorkBuffer buffer);

// Brings the drive from the loader into the production firmware. Always true: whether
// the firmware came up shows in the commands that follow.
// SATA: reset mode 2, SET FEATURES DC/56, then reads the marker sector. A failed read
// waits 1000 ms (11 failures end the wait); a readable sector without the marker waits
// ReadyPollPause and ReadyPollLimit such reads end the wait.
// USB: reset mode 2 (one image) or 4 (two), then INQUIRY up to 11 times, 1000 ms apart.
inline constexpr std::chrono::milliseconds ReadyPollPause{300};
inline constexpr int ReadyPollLimit = 100;
bool WaitFirmwareReady(device::Controller& ctl, std::string_view path, const RunParameters& run,
                       WorkBuffer buffer);

bool WriteTestSectors(device::Controller& ctl, std::string_view path, std::uint32_t lba, std::uint8_t count,
                      WorkBuffer buffer);
bool ReadTestSectors(device::Controller& ctl, std::string_view path, std::uint32_t lba, std::uint8_t count,
                     WorkBuffer buffer);

// The "R/W Test" step. Fails when the capacity cannot be read (or reads as 0) instead of
// testing a made-up one.
bool ReadWriteTest(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer);

}  // namespace stampline::steps
