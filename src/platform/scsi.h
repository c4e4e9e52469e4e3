#pragma once
// SCSI pass-through on a device path: what the transport needs from the OS.
// One call = open the path, one request with a 12-byte command block, close.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace stampline {

enum class DataDirection { In, Out };

struct PassThroughRequest {
    std::string_view device_path;
    std::span<const std::uint8_t> cdb;   // the command block handed to the device (12 bytes)
    DataDirection direction = DataDirection::Out;
    std::span<std::uint8_t> data;        // in: filled by the device; out: sent (empty: no data)
    std::uint32_t timeout_s = 10;
};

inline constexpr std::size_t SenseBufferSize = 32;

struct PassThroughReply {
    bool opened = false;            // false: the path could not be opened, nothing was sent
    bool ok = false;                // the request completed (status and sense are not examined)
    std::uint32_t transferred = 0;  // data length as the platform reports it after the call
    // Why a request that was sent did not complete, as far as the platform tells: it ran
    // out of time, or the device returned a SCSI status (0x02 CHECK CONDITION with sense).
    bool timed_out = false;
    std::uint8_t scsi_status = 0;
    std::uint8_t sense_length = 0;
    std::array<std::uint8_t, SenseBufferSize> sense{};
};

// Storage device number of a disk or volume; two paths are the same device when type
// and number agree.
struct DeviceNumber {
    std::uint32_t device_type = 0;
    std::uint32_t device_number = 0;
    std::uint32_t partition_number = 0;
};

class ScsiPassThrough {
public:
    virtual ~ScsiPassThrough() = default;
    virtual PassThroughReply execute(const PassThroughRequest& request) = 0;
    virtual std::optional<DeviceNumber> device_number(std::string_view path) = 0;
};

}  // namespace stampline
