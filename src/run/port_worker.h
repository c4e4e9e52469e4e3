#pragma once
// The port worker: one thread per identified slot of a run, taking its drive through the
// enabled production steps in their fixed order and recording every step in its own slot.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "device/command_failure.h"
#include "device/port_record.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"
#include "run/port_table.h"
#include "settings/settings_record.h"

namespace stampline::run {

inline constexpr std::size_t WorkBufferBytes = 65536;
inline constexpr int DriveLetterTries = 101;
inline constexpr std::chrono::milliseconds DriveLetterPause{1000};

// The operations a worker calls for its one drive. The production set talks to the drive
// through the device, steps and format layers; tests may substitute their own.
class DriveSteps {
public:
    virtual ~DriveSteps() = default;
    virtual void PrepareBridge() = 0;  // bridge type 7 only; result ignored
    virtual bool FlashModuleCheck(std::span<std::uint8_t> work) = 0;
    virtual bool RebuildBadBlockMark(std::span<std::uint8_t> work, bool close_after_rebuild) = 0;
    virtual bool SataInterfaceTest(std::span<std::uint8_t> work) = 0;
    virtual bool FlashInterfaceTest(std::span<std::uint8_t> work, std::uint32_t& value, std::uint8_t& flag) = 0;
    virtual void CheckDefectTableErase(std::span<std::uint8_t> work) = 0;  // result ignored
    virtual bool PreFormat(std::span<std::uint8_t> work, bool erase, bool later_to_early, bool repair_used) = 0;
    virtual void RecoverCodeBlock(std::span<std::uint8_t> work) = 0;  // result ignored
    virtual bool DownloadFirmware(std::span<std::uint8_t> work, std::uint8_t drive_current,
                                  const std::string& serial_number) = 0;
    virtual bool ReadWriteTest(std::span<std::uint8_t> work) = 0;
    virtual bool WaitFirmwareReady(std::span<std::uint8_t> work) = 0;
    // The boot-record preparation: the legacy variant or the standard one.
    virtual bool PrepareBootRecord(bool legacy) = 0;
    // One look for the volume of the drive; fills the slot's volume and letter when found.
    virtual bool FindDriveLetter(std::string& volume_path, char& drive_letter) = 0;
    // The disk format of the volume; 0 on success.
    virtual int FormatDrive(const std::string& volume_path, bool quick, const std::string& label,
                            int format_type) = 0;
    // Asked once when a step has failed (`step` is its result code): why the drive's latest
    // command failed, or nullopt when that command completed and the step failed on the
    // drive's own answer. The production set also notes the reason in the port's trace.
    virtual std::optional<device::CommandFailure> StepFailed(ResultCode step) {
        (void)step;
        return std::nullopt;
    }
};

// Makes the operations for one slot's drive; `stop` ends every command and wait early.
using DriveStepsFactory =
    std::function<std::unique_ptr<DriveSteps>(int slot, const PortRecord& record, StopToken stop)>;

// The seven test-item switches of a run.
struct TestItems {
    bool EnFlashModule = false;
    bool EnSataTest = false;
    bool EnFlashTest = false;
    bool EnPreFormat = false;
    bool EnDownload = false;
    bool EnRWTest = false;
    bool EnFormat = false;
};

// The option boxes the worker reads; fixed for the run (the controls are disabled).
struct WorkerOptions {
    bool EraseEarlyBad = false;     // "Erase Rebuild Early Bad"
    bool LaterToEarly = true;       // "Later -> Early"
    bool RepairUsed = false;        // "Repair Used Module"
    bool RecoverCodeBlock = false;  // "Recover Code Block"
    bool CloseAfterRebuild = false; // "Close AP after Rebuild "
    int FormatType = 0;             // position in the file-system box
    std::string DiskLabel;
    std::uint8_t DrvCurrent = 0;
    bool LegacyBootRecord = false;  // the older system's boot-record variant
};

// The block a worker starts with.
struct WorkerStart {
    int Port = 0;
    bool RebuildMode = false;
    TestItems items;
    WorkerOptions options;
    settings::IniState Settings;  // snapshot taken when the block was prepared
};

// How the worker reaches the UI thread: it only posts, never waits.
class PortEvents {
public:
    virtual ~PortEvents() = default;
    // Posts WM_PORT_REFRESH.
    virtual void PortRefresh(int slot) = 0;
    // The worker's last act: posts the kill of the slot's timer and the final refresh.
    virtual void PortEnded(int slot) = 0;
};

// The worker's body. Writes only through `ticket`; once the ticket is revoked (time-out,
// close) it leaves at its next write, command or wait without touching the slot again.
void RunPortWorker(const WorkerStart& start, PortTable& table, const SlotTicket& ticket, DriveSteps& steps,
                   Clock& clock, StopToken stop, PortEvents& events);

// The time-out of a slot as the handler applies it: ResultCode 8, the running enabled step
// and every later enabled step Fail (in execution order), Overall and YieldPending -1,
// Progress 100.
void MarkTimedOut(PortRecord& record, const TestItems& items);

}  // namespace stampline::run
