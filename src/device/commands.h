#pragma once
// The controller command set: one function per command, the same names and results in
// both flavors. The encoding (SAT ATA PASS-THROUGH (12) through the bridge, or the
// controller's FF 04 vendor blocks and plain SCSI) is a strategy chosen by the Flavor.
//
// A Controller is cheap: each port worker makes its own, bound to its trace sink and
// its stop token. Once a stop is requested every command fails at once without
// sending anything, and every wait ends early.
//
// A command whose transfer does not fit the caller's buffer is not sent and fails (the
// device would otherwise read or write past it); transfers use the leading bytes of a
// longer buffer. In the SATA flavor a sector command is not sent either when its LBA
// does not fit the 28-bit task file or its count is 0 (which ATA reads as 256).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "device/transport.h"
#include "platform/clock.h"
#include "platform/stop_signal.h"
#include "platform/trace.h"

namespace stampline::device {

inline constexpr std::uint32_t VendorAreaBase = 0x08000000;

using ChipEnableMap = std::array<std::uint8_t, 8>;

enum class DownloadKind : std::uint8_t { ProgramImage = 0, Firmware = 1 };
enum class TransferMode { Pio, Udma };

// The data blocks of ReadProgramData; the function code differs per flavor.
enum class ProgramData {
    FlashIdentification,  // SATA 05, USB 05; p1 p2 = 0 0
    ChipIdentification,   // SATA 06, USB 07; p1 = channel, p2 = bank
    FirstErrorReport,     // SATA 31, USB 06
    SecondErrorReport,    // SATA 32, USB 06
};

// StartProgramFunction codes (the same in both flavors).
inline constexpr std::uint8_t FnDefectTableCheck = 0x01;  // also code-block recovery
inline constexpr std::uint8_t FnPreFormat = 0x03;
inline constexpr std::uint8_t FnRebuildBadBlockMark = 0x04;

// RunFlashTestStep results.
inline constexpr int FlashStepNoAnswer = 0;
inline constexpr int FlashStepPassed = 1;
inline constexpr int FlashStepFailed = 2;

class CommandEncoding;  // the per-flavor strategy (device/encoding.h)

class Controller {
public:
    Controller(Transport& transport, Clock& clock, Trace& trace, StopToken stop = {});
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    Flavor flavor() const { return transport_.flavor(); }
    Transport& transport() { return transport_; }
    Clock& clock() { return clock_; }
    Trace& trace() { return trace_; }
    StopToken stop_token() const { return stop_; }
    bool stopped() const { return stop_.stop_requested(); }
    // Why the latest command block sent to a drive failed; nullopt when it completed (see
    // Transport::last_failure). A command not sent because of a stop leaves it as it was.
    std::optional<CommandFailure> last_failure() const { return transport_.last_failure(); }
    // True when the latest command found no device: the drive is gone, and polling it
    // again cannot bring an answer.
    bool drive_gone() const {
        const auto failure = last_failure();
        return failure && failure->kind == FailureKind::NoDevice;
    }
    // Sleeps on the clock; false when stopped.
    bool wait(std::chrono::milliseconds duration) { return clock_.sleep_for(duration, stop_); }

    // Loader level.
    bool ResetController(std::string_view path, std::uint8_t mode);  // waits 1200 ms
    bool StartLoadedProgram(std::string_view path);                  // waits 1200 ms
    // 0 accepted; SATA: the ATA error register when ERR is set; 0xFF when the transfer
    // failed (after the "time out" line).
    std::uint8_t DownloadBlock(std::string_view path, DownloadKind kind, std::uint8_t sectors, std::uint8_t block,
                               std::span<std::uint8_t> data, TransferMode mode = TransferMode::Pio);
    bool FinishDownload(std::string_view path);
    // USB: the counter is reply byte 15 + 9 x (reply byte 8); a reply whose byte 8 is
    // neither 0 nor 1 carries no counter, and the read fails.
    bool ReadDownloadCounter(std::string_view path, std::uint8_t& counter);
    bool SetDriveCurrent(std::string_view path, std::uint8_t value);

    // Test-program level.
    bool SetChipEnableMap(std::string_view path, const ChipEnableMap& map);
    bool StartProgramFunction(std::string_view path, std::uint8_t function, std::uint8_t option);
    std::uint8_t ReadEventCode(std::string_view path);  // 0xFF when reading failed
    int RunFlashTestStep(std::string_view path, std::uint8_t step, std::uint8_t channels, std::uint8_t banks,
                         std::uint16_t seed, std::uint8_t& error);
    // Reads one 512-byte block into the start of `buffer`.
    bool ReadProgramData(std::string_view path, ProgramData block, std::uint8_t p1, std::uint8_t p2,
                         std::span<std::uint8_t> buffer);
    // SATA: n sectors at lba + VendorAreaBase; USB: 32768 bytes, no address, sub-code
    // byte x = 0x80 when `flash_type_code` has any of bits 3-5 set, else 0x40.
    bool WriteVendorArea(std::string_view path, std::uint32_t lba, std::uint8_t sectors, std::uint8_t layout,
                         std::span<std::uint8_t> data, std::uint8_t flash_type_code);
    bool ReadVendorArea(std::string_view path, std::uint32_t lba, std::uint8_t sectors, std::uint8_t layout,
                        std::span<std::uint8_t> buffer);

    // Firmware level and plain disk commands.
    bool ReadFirmwareInfo(std::string_view path, std::span<std::uint8_t> buffer);  // 512 bytes
    bool IdentifyDevice(std::string_view path, std::span<std::uint8_t> buffer);    // SATA only, 512 bytes
    bool WriteSectors(std::string_view path, std::uint32_t lba, std::uint8_t count, std::span<std::uint8_t> data);
    bool ReadSectors(std::string_view path, std::uint32_t lba, std::uint8_t count, std::span<std::uint8_t> buffer);
    bool ReadSectorsPio(std::string_view path, std::uint8_t count, std::uint32_t lba,
                        std::span<std::uint8_t> buffer);  // SATA only
    bool SetFeatures(std::string_view path, std::uint8_t feature, std::uint32_t value);  // SATA only
    // READ CAPACITY(10) through SendCommand (USB; 8 bytes, big-endian last LBA and
    // block length).
    bool ReadCapacity(std::string_view path, std::span<std::uint8_t> buffer);
    // The same block through PassThroughIn directly (device list, partitioning).
    bool ReadCapacityDirect(std::string_view path, std::span<std::uint8_t> buffer);
    // INQUIRY through PassThroughIn directly; `transferred` is what the platform reported.
    bool Inquiry(std::string_view path, std::uint8_t length, std::span<std::uint8_t> buffer,
                 std::uint32_t& transferred);
    bool PrepareBridge(std::string_view path, std::uint8_t value);
    bool FlushCache(std::string_view path);  // SATA only, through the bridge's own DF block

private:
    Transport& transport_;
    Clock& clock_;
    Trace& trace_;
    StopToken stop_;
    std::unique_ptr<CommandEncoding> encoding_;
};

}  // namespace stampline::device
