#pragma once
// The one path from a named command to a drive: a 12-byte command block with an
// optional data phase, sent through the OS pass-through on the drive's device path.
// Opens per command; keeps no state between calls.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/flavor.h"
#include "platform/scsi.h"

namespace stampline::device {

inline constexpr int CMD_OK = 0;
inline constexpr int CMD_NO_DEVICE = -1;
inline constexpr int CMD_FAILED = -2;

using CommandBlock = std::array<std::uint8_t, 12>;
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

    ScsiPassThrough& scsi() { return scsi_; }

private:
    ScsiPassThrough& scsi_;
    Flavor flavor_;
    CdbTraceFile* cdb_trace_;
};

}  // namespace stampline::device
