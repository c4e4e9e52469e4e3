#pragma once
// The twelve drive slots: what the scan finds and what a run records per drive.
// PortRecord is a plain value. The device scan fills a ScanTable and merges it into the
// port table's records; during a run the records are shared through run/port_table.h,
// which guards each slot and hands out consistent snapshots.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/command_failure.h"

namespace stampline {

inline constexpr int SlotCount = 12;

enum class StepStatus : std::int32_t { Fail = -1, NotRun = 0, Pass = 1, Running = 2 };

enum class ResultCode : std::int32_t {
    NoError = 0,
    ModuleCheckFail = 1,
    SataTestFail = 2,
    FlashTestFail = 3,
    PreFormatFail = 4,
    DownloadFail = 5,
    RwTestFail = 6,
    FormatFail = 7,
    TimedOut = 8,
};

// "Fail", "", "Pass", "Running".
std::string_view StatusListText(StepStatus status);
// "Fail", "----", "Pass" (a running step is never logged; it reads "Running").
std::string_view StatusLogText(StepStatus status);
// "", "M00", "A00", "B00", "C00", "D00", "E00", "F00", "T00".
std::string_view ResultShortCode(ResultCode code);
// "No Error", "Flash Module Check Fail", ..., "Time Out".
std::string_view ResultLongText(ResultCode code);

// Field widths of the record's text fields (terminator included).
inline constexpr std::size_t UsbInstanceIdSize = 80;
inline constexpr std::size_t DevicePathSize = 260;
inline constexpr std::size_t SerialNumberSize = 52;

struct PortRecord {
    std::int32_t Present = 0;
    std::int32_t Identified = 0;
    std::uint8_t BridgeType = 0;
    std::string UsbInstanceId;  // at most 79 characters
    // The physical port: the root hub's number in walk order, then the port on each hub
    // down to the drive's ("2-3.1": root hub 2, its port 3, that hub's port 1).
    std::string PortPath;
    std::string DevicePath;     // at most 259 characters; empty: no device
    char DriveLetter = 0;       // the volume found by the format step (see DrivePath)
    std::string VolumePath;     // the volume (partition) of the drive, found by the format step
    std::int32_t CapacityMiB = 0;
    std::int32_t Overall = 0;  // 1 pass, -1 fail, 0 not finished or not run
    ResultCode Result = ResultCode::NoError;
    std::uint32_t FlashTestValue = 0;
    std::uint8_t FlashTestFlag = 0;
    std::int32_t YieldPending = 0;
    std::int32_t Progress = 0;
    std::string SerialNumber;  // at most 51 characters
    std::uint32_t UsbDevInst = 0;
    // Why the system itself uses the slot's disk (mounted, swap, held, the system disk);
    // empty when it does not. A slot in use is never identified: it gets no command
    // beyond identification and no run.
    std::string InUse;
    // Set with the first failure of a run when the failed step's latest command to the
    // drive did not complete: why (the drive was gone, did not answer, refused it). Empty
    // when the step failed on the drive's own answer. Cleared by the scan at START.
    std::optional<device::CommandFailure> FailureReason;
    // The seven step statuses, in record order.
    StepStatus ModuleStatus = StepStatus::NotRun;
    StepStatus PreFormatStatus = StepStatus::NotRun;
    StepStatus DownloadStatus = StepStatus::NotRun;
    StepStatus SataStatus = StepStatus::NotRun;
    StepStatus FlashStatus = StepStatus::NotRun;
    StepStatus RwStatus = StepStatus::NotRun;
    StepStatus FormatStatus = StepStatus::NotRun;
};

using PortRecords = std::array<PortRecord, SlotCount>;
using ScanTable = PortRecords;

// Cuts a text to what a field of `size` bytes (terminator included) holds.
inline std::string FitField(std::string_view text, std::size_t size) {
    return std::string(text.substr(0, size > 0 ? size - 1 : 0));
}

}  // namespace stampline
