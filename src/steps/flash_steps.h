#pragma once
// The steps that work on the raw flash through the test programs: the flash module check,
// the flash interface test (SRAM, flash initial and ECC self-tests), pre-format, the
// bad-block mark rebuild, and the defect-table check and code-block recovery of "GDP.bin".
// A failing step leaves its report at the start of the work buffer.
#include <cstdint>
#include <functional>
#include <string_view>

#include "device/commands.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

// Event codes of "GDP.bin".
inline constexpr std::uint8_t EventTablePresent = 14;
inline constexpr std::uint8_t EventTableMissing = 15;
inline constexpr std::uint8_t EventPreFormatPassed = 10;
inline constexpr std::uint8_t EventPreFormatFailed = 11;
inline constexpr std::uint8_t EventRebuildDone = 18;
inline constexpr std::uint8_t EventRebuildEccFail = 19;
inline constexpr std::uint8_t EventRebuildIncorrect = 20;

// Module-check record codes.
inline constexpr std::uint8_t RecordSettingMismatch = 0x80;
inline constexpr std::uint8_t RecordScannedLayout = 0x81;
inline constexpr std::uint8_t RecordSettingMatched = 0x82;
inline constexpr std::uint8_t RecordChipId = 0x83;
inline constexpr std::size_t ReportRecordSize = 14;

// Values of the port's FlashTestValue when the flash interface test fails.
inline constexpr std::uint32_t FlashTestSramFailed = 0x40;
inline constexpr std::uint32_t FlashTestInitialFailed = 0x41;
inline constexpr std::uint32_t FlashTestEccFailed = 0x42;

struct PreFormatOptions {
    bool erase_rebuild_early_bad = false;  // "Erase Rebuild Early Bad"
    bool later_to_early = false;           // "Later -> Early"
    bool repair_used_module = false;       // "Repair Used Module"
};

// Option bytes of the program functions, from the OptionBase of the load.
std::uint8_t CheckDefectTableOption(std::uint8_t option_base, bool erase);
std::uint8_t RecoverCodeBlockOption(std::uint8_t option_base);
std::uint8_t PreFormatOption(std::uint8_t option_base, const PreFormatOptions& options);
std::uint8_t RebuildOption(std::uint8_t option_base, bool close_after_rebuild);

// The ECC seeds: a pseudo-random value from 0x100 to 0x6FF per attempt.
using SeedSource = std::function<std::uint32_t()>;
std::uint16_t EccSeed(std::uint32_t random);

// Is the flash on the board the configured one? Writes the ModuleCheckReport (count byte,
// then 14-byte records). The check fails when the module's channel/bank count differs,
// when a chip answers with another ID, and when the identification cannot be read at
// all; a chip whose own identification cannot be read is reported with a zero ID. A
// module that cannot tell what it carries has not been checked, so it must not pass.
bool FlashModuleCheck(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer);

// The "Flash Test" step. Sets FlashTestValue (0x40/0x41/0x42) and FlashTestFlag (the
// controller's error byte) on failure; the report of the test program is in the buffer,
// or an empty report when the program gave none. `seeds` defaults to a generator seeded
// from the clock.
bool FlashInterfaceTest(device::Controller& ctl, std::string_view path, const RunParameters& run,
                        WorkBuffer buffer, std::uint32_t& FlashTestValue, std::uint8_t& FlashTestFlag,
                        SeedSource seeds = {});

// 1 table present, 2 table missing, 0 otherwise (also when the program did not load).
int CheckDefectTable(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
                     bool erase);
// True after a successful load; the event is read once and not judged.
bool RecoverCodeBlock(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer);
// Polls every 300 ms until the program reports pass or fail, the worker is stopped or the
// drive is gone (no device: then the report is empty); on failure the FormatReport is in
// the buffer.
bool PreFormat(device::Controller& ctl, std::string_view path, const RunParameters& run, WorkBuffer buffer,
               const PreFormatOptions& options);
bool RebuildBadBlockMark(device::Controller& ctl, std::string_view path, const RunParameters& run,
                         WorkBuffer buffer, bool close_after_rebuild);

// Fetch the test programs' reports into the start of the buffer (512 bytes).
// A failed read leaves an empty report: a count of 0 (format report) or a terminator
// entry (flash-test report).
void ReadFormatReport(device::Controller& ctl, std::string_view path, WorkBuffer buffer);
void ReadFlashTestReport(device::Controller& ctl, std::string_view path, WorkBuffer buffer);

}  // namespace stampline::steps
