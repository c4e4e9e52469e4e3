#pragma once
// Turning the report a failed step left behind into readable lines: which flash chip
// reported which fault, which chips have too many bad blocks, how the flash found on the
// board differs from the configured one.
//
// Reports are raw bytes from the test programs or the module check. Decoding never reads
// past the bytes it is given (the stored report keeps 500), and chip indexes of 32 or
// more are shown but not counted.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/port_record.h"
#include "steps/download_parameters.h"

namespace stampline::steps {

inline constexpr std::size_t StoredReportSize = 500;
inline constexpr int BadChipSlots = 32;

// (bank / CeCount) * Channel + channel; a CeCount of 0 counts as 1.
int ChipIndex(const DownloadParameters& p, unsigned channel, unsigned bank);

// `records` starts at record 0; at most `count` records that lie wholly inside it.
std::vector<std::string> DecodeRecordReport(unsigned count, std::span<const std::uint8_t> records,
                                            const DownloadParameters& p);
// 4-byte entries until one whose byte 0, 1 or 2 is 0xFF, or the end of `report`.
std::vector<std::string> DecodeFlashTestReport(std::span<const std::uint8_t> report, const DownloadParameters& p);

// What the error dialog shows for a slot: the module-check and pre-format reports decoded
// as records, the flash-test report as entries, any other code as its long text.
std::vector<std::string> DecodeStepReport(ResultCode code, std::span<const std::uint8_t> report,
                                          const DownloadParameters& p);

// The step of a result code in plain words, as a sentence continues it: "the module
// check", "the SATA test", "the flash test", "pre-format", "the firmware download", "the
// read/write test", "the format"; empty for NoError and TimedOut.
std::string_view StepPhrase(ResultCode code);

// The plain-language cause when the slot's failed step lost its drive: "Drive removed
// during the flash test" (the drive was gone) or "Drive stopped answering during the flash
// test" (a command timed out or broke on the way); empty when the drive still answered.
std::string DriveLossText(const PortRecord& record);

// The error report of a slot, from its record and its stored report for the failed step.
// When the drive was lost during the step: the loss text and the command that failed, and
// no decoded report (the drive never sent one). Otherwise the decoded report, followed by
// the command when the drive refused the step's last one.
std::vector<std::string> ErrorReportLines(const PortRecord& record, std::span<const std::uint8_t> report,
                                          const DownloadParameters& p);

}  // namespace stampline::steps
