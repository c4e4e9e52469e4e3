/*
 * Sends one SCSI command to a disk through the Windows pass-through-direct control and reports
 * whether the request completed. execute opens the device by its path for every command, stages
 * the data in a page-aligned buffer, fills a request block whose sense buffer sits right behind
 * the request, issues one DeviceIoControl and, for incoming data, copies the bytes back into the
 * request's data. PassThroughRequestLayout reports the sizes and offsets of that block, and
 * device_number asks the storage stack for a device's type, number and partition.
 */
#include "platform/windows/scsi_pass_through_windows.h"

#include <windows.h>
#include <ntddscsi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>

#include "platform/windows/device_handle.h"
#include "platform/windows/wide_text.h"

namespace stampline::windows_platform {

namespace {

// No data phase (SCSI_IOCTL_DATA_UNSPECIFIED of the driver kit).
constexpr UCHAR kUnspecifiedTransfer = 2;

// The request and its sense buffer travel as one block, so the driver finds the sense bytes
// through SenseInfoOffset, counted from the start of the block.
struct PassThroughWithSense {
    SCSI_PASS_THROUGH_DIRECT request;
    ULONG filler;  // keeps the sense buffer aligned
    UCHAR sense[kSenseLength];
};

// A page-aligned transfer buffer (the adapter's alignment need is at most a page).
class AlignedBuffer {
public:
    // A zero size allocates nothing, so data() returns null; otherwise VirtualAlloc commits fresh
    // pages, which start zero-filled.
    explicit AlignedBuffer(std::size_t size)
        : data_(size == 0 ? nullptr : VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~AlignedBuffer() {
        if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
    }
    // Copying is deleted because each copy would release the same pages in its destructor.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::uint8_t* data() const { return static_cast<std::uint8_t*>(data_); }

private:
    void* data_;
};

}  // namespace

// Every value is taken from this build's own structures, so the tests can compare them with the
// sizes and offsets the driver expects.
PassThroughLayout PassThroughRequestLayout() {
    return PassThroughLayout{sizeof(SCSI_PASS_THROUGH_DIRECT),
                             offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer),
                             offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset),
                             offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb),
                             offsetof(PassThroughWithSense, sense),
                             sizeof(PassThroughWithSense)};
}

PassThroughReply WindowsScsiPassThrough::execute(const PassThroughRequest& request) {
    PassThroughReply reply;
    // An empty path or a CDB longer than the request's Cdb array returns before the device is
    // opened, leaving both opened and ok false.
    if (request.device_path.empty() || request.cdb.size() > sizeof(SCSI_PASS_THROUGH_DIRECT{}.Cdb)) return reply;
    DeviceHandle device(WideFromLatin1(request.device_path), GENERIC_READ | GENERIC_WRITE);
    if (!device.ok()) return reply;
    reply.opened = true;

    const std::size_t length = request.data.size();
    AlignedBuffer buffer(length);
    // A failed allocation for a non-empty transfer returns with opened true but ok false.
    if (length > 0 && buffer.data() == nullptr) return reply;
    // Outgoing data is copied in before the call, and incoming data is copied out only after it
    // succeeds.
    if (length > 0 && request.direction == DataDirection::Out)
        std::memcpy(buffer.data(), request.data.data(), length);

    PassThroughWithSense block{};
    block.request.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block.request.CdbLength = static_cast<UCHAR>(request.cdb.size());
    block.request.SenseInfoLength = static_cast<UCHAR>(kSenseLength);
    block.request.SenseInfoOffset = offsetof(PassThroughWithSense, sense);
    // With no data the transfer is marked unspecified, whatever direction the caller gave.
    block.request.DataIn = length == 0 ? kUnspecifiedTransfer
                           : request.direction == DataDirection::In ? SCSI_IOCTL_DATA_IN
                                                                     : SCSI_IOCTL_DATA_OUT;
    block.request.DataTransferLength = static_cast<ULONG>(length);
    // DataBuffer is null when length is zero, which matches the unspecified direction above.
    block.request.DataBuffer = buffer.data();
    block.request.TimeOutValue = request.timeout_s;
    std::copy(request.cdb.begin(), request.cdb.end(), block.request.Cdb);

    DWORD returned = 0;
    // The same block is both input and output, so the driver writes the final DataTransferLength
    // and any sense bytes back into it.
    const BOOL done = DeviceIoControl(device.get(), IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block,
                                      sizeof block, &returned, nullptr);
    // The SCSI status and sense are not examined: a request that completed is a success.
    reply.ok = done != 0;
    // The driver's reported length is capped at the buffer size; e.g. with a 4096-byte buffer a
    // report of 512 copies 512 bytes, and a report of 8192 is cut to 4096.
    reply.transferred = std::min<std::uint32_t>(block.request.DataTransferLength, static_cast<std::uint32_t>(length));
    if (reply.ok && length > 0 && request.direction == DataDirection::In)
        std::memcpy(request.data.data(), buffer.data(), reply.transferred);
    return reply;
}

std::optional<DeviceNumber> WindowsScsiPassThrough::device_number(std::string_view path) {
    // The device is opened with no read or write access, only to be queried; an empty answer from
    // StorageNumberOf gives nullopt.
    const auto number = StorageNumberOf(DeviceHandle(WideFromLatin1(path), 0));
    if (!number) return std::nullopt;
    // DeviceType is widened to 32 bits, and the number and partition are passed on as reported.
    return DeviceNumber{static_cast<std::uint32_t>(number->DeviceType), number->DeviceNumber, number->PartitionNumber};
}

}  // namespace stampline::windows_platform
