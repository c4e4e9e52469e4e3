#pragma once
// The one path from a named command to a drive: a 12-byte command block with an
// optional data phase, sent through the OS pass-through on the drive's device path.
// Opens per command; keeps no state between calls.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/command_failure.h"
#include "platform/flavor.h"
#include "platform/scsi.h"

namespace stampline::device {

inline constexpr int CMD_OK = 0;
inline constexpr int CMD_NO_DEVICE = -1;
inline constexpr int CMD_FAILED = -2;

using AtaStatusReturn = std::array<std::uint8_t, 14>;  // byte 3 error, byte 13 status (bit 0 ERR)

// Records every command block sent, one whole line each, from any thread:
// "<device path>\t<in|out>\t<transfer length>\t<12 bytes as upper-case hex pairs>".
class CdbTraceFile;

class Transport {
public:
    Transport(ScsiPassThrough& scsi, Flavor flavor, CdbTraceFile* cdb_trace = nullptr);

    Flavor flavor() const { return flavor_; }
    // Time-out in seconds for a direction in this flavor (in: SATA 5, USB 300; out 10).
    std::uint32_t timeout_s(DataDirection direction) const;

    // CMD_NO_DEVICE for an empty path (nothing sent), CMD_OK when the transfer
    // completed, CMD_FAILED otherwise. A no-data command: direction Out, empty data.
    int SendCommand(std::string_view device_path, DataDirection direction, const CommandBlock& cdb,
                    std::span<std::uint8_t> data);
    // One data-in transfer; `transferred` receives the platform's count after the call
    // (also on failure), and is left untouched when the path cannot be opened.
    bool PassThroughIn(std::string_view device_path, const CommandBlock& cdb, std::span<std::uint8_t> data,
                       std::uint32_t& transferred);
    // One data-out or no-data transfer; `transferred` is written only on success.
    bool PassThroughOut(std::string_view device_path, const CommandBlock& cdb, std::span<std::uint8_t> data,
                        std::uint32_t& transferred);
    // SATA flavor: A1 1E ... with a zeroed 14-byte reply; result as SendCommand.
    int ReadAtaStatus(std::string_view device_path, AtaStatusReturn& status);
    bool QueryDeviceNumber(std::string_view path, DeviceNumber& number);

    // Why the latest transfer through this transport failed (an empty path counts, as
    // no device); nullopt once a later transfer completed, and before the first. Every
    // command keeps its own result; the reason travels beside it. A port worker has a
    // transport of its own, so there this is the reason for its one drive.
    std::optional<CommandFailure> last_failure() const;

    ScsiPassThrough& scsi() { return scsi_; }

private:
    PassThroughReply transfer(std::string_view path, DataDirection direction, const CommandBlock& cdb,
                              std::span<std::uint8_t> data);
    void note(std::optional<CommandFailure> failure);

    ScsiPassThrough& scsi_;
    Flavor flavor_;
    CdbTraceFile* cdb_trace_;
    mutable std::mutex failure_mutex_;
    std::optional<CommandFailure> last_failure_;
};

}  // namespace stampline::device
