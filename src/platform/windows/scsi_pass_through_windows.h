#pragma once
// SCSI pass-through on Windows: per command, CreateFileW on the disk's device path and
// one DeviceIoControl with IOCTL_SCSI_PASS_THROUGH_DIRECT (data in a page-aligned buffer,
// a sense buffer behind the request); IOCTL_STORAGE_GET_DEVICE_NUMBER for the device number.
#include <cstddef>
#include <cstdint>

#include "platform/scsi.h"

namespace stampline::windows_platform {

// The sense buffer that follows the request; SenseInfoOffset points at it.
inline constexpr std::size_t kSenseLength = 32;

// Sizes and offsets of the request as this build lays it out, for the layout tests.
struct PassThroughLayout {
    std::size_t request_size;          // SCSI_PASS_THROUGH_DIRECT
    std::size_t data_buffer_offset;    // its DataBuffer pointer
    std::size_t sense_info_offset;     // its SenseInfoOffset field
    std::size_t cdb_offset;            // its Cdb array
    std::size_t sense_offset;          // the sense buffer in the request-with-sense block
    std::size_t block_size;            // the whole block handed to DeviceIoControl
};
PassThroughLayout PassThroughRequestLayout();

class WindowsScsiPassThrough : public ScsiPassThrough {
public:
    PassThroughReply execute(const PassThroughRequest& request) override;
    std::optional<DeviceNumber> device_number(std::string_view path) override;
};

}  // namespace stampline::windows_platform
