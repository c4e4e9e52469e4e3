/*
 * Runs each SCSI command by opening the device, building a pass-through object that points at the
 * request's command and data and at the reply's sense buffer, issuing it, and closing both again.
 * device_number maps a block device path to a disk number and a partition, and uses sysfs to find
 * a partition's parent disk.
 */
#include "platform/linux/sg_pass_through.h"

#include "platform/linux/sysfs_util.h"

#include <scsi/sg_pt.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>

namespace stampline::linux_platform {

namespace {

constexpr std::uint32_t FileDeviceDisk = 7;

struct PtObject {
    void operator()(sg_pt_base* object) const { destruct_scsi_pt_obj(object); }
};

// Owns the descriptor from scsi_pt_open_device, opened read-write and without verbose output, and
// closes it on every return path.
class DeviceFd {
public:
    explicit DeviceFd(const std::string& path) : fd_(scsi_pt_open_device(path.c_str(), false, 0)) {}
    ~DeviceFd() {
        if (fd_ >= 0) scsi_pt_close_device(fd_);
    }
    DeviceFd(const DeviceFd&) = delete;
    DeviceFd& operator=(const DeviceFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

LinuxScsiPassThrough::LinuxScsiPassThrough(std::filesystem::path sysfs) : sysfs_(std::move(sysfs)) {}

PassThroughReply LinuxScsiPassThrough::execute(const PassThroughRequest& request) {
    PassThroughReply reply;
    const std::string path(request.device_path);
    if (path.empty()) return reply;
    DeviceFd fd(path);
    if (!fd.ok()) return reply;
    // Past this point a failure belongs to the command, not to the opening; opened stays false
    // only when the device could not be opened.
    reply.opened = true;

    std::unique_ptr<sg_pt_base, PtObject> object(construct_scsi_pt_obj());
    if (!object) return reply;
    set_scsi_pt_cdb(object.get(), request.cdb.data(), static_cast<int>(request.cdb.size()));
    // Sense data is written straight into the reply's buffer.
    set_scsi_pt_sense(object.get(), reply.sense.data(), static_cast<int>(reply.sense.size()));
    const int length = static_cast<int>(request.data.size());
    if (length > 0) {
        if (request.direction == DataDirection::In)
            set_scsi_pt_data_in(object.get(), request.data.data(), length);
        else
            set_scsi_pt_data_out(object.get(), request.data.data(), length);
    }
    const int result = do_scsi_pt(object.get(), fd.get(), static_cast<int>(request.timeout_s), 0);
    const int os_error = get_scsi_pt_os_err(object.get());
    const int transport_error = get_scsi_pt_transport_err(object.get());

    // The transferred count comes from the residual, kept within the requested length.
    const int resid = get_scsi_pt_resid(object.get());
    int moved = length;
    // With 512 bytes requested, a residual of 12 gives 500, a residual above 512 gives 0, and a
    // zero or negative residual gives the full 512.
    if (resid > length)
        moved = 0;
    else if (resid > 0)
        moved = length - resid;
    reply.transferred = static_cast<std::uint32_t>(moved);
    // The SCSI status and sense are not examined: a request that completed is a success.
    // They are kept in the reply, so that a failure can say what the device answered.
    reply.ok = result == 0 && os_error == 0 && transport_error == 0;
    // A time-out shows as the call's own result, as ETIMEDOUT, or as the host status
    // DID_TIME_OUT (the low byte of the transport error).
    reply.timed_out = result == SCSI_PT_DO_TIMEOUT || os_error == ETIMEDOUT || (transport_error & 0xFF) == 0x03;
    const int status = get_scsi_pt_status_response(object.get());
    // A negative or zero status gives 0; otherwise only the low byte is kept.
    reply.scsi_status = status > 0 ? static_cast<std::uint8_t>(status & 0xFF) : 0;
    const int sense_length = get_scsi_pt_sense_len(object.get());
    reply.sense_length =
        static_cast<std::uint8_t>(std::clamp(sense_length, 0, static_cast<int>(reply.sense.size())));
    return reply;
}

std::optional<DeviceNumber> LinuxScsiPassThrough::device_number(std::string_view path) {
    struct stat info {};
    if (::stat(std::string(path).c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return std::nullopt;
    unsigned disk_major = ::major(info.st_rdev);
    unsigned disk_minor = ::minor(info.st_rdev);
    std::uint32_t partition = 0;

    // For a partition, sysfs/dev/block/MAJ:MIN resolves into its disk's folder: its own partition
    // file holds the number, and the parent's dev file holds the disk's numbers. For node 8:18
    // with partition 2 under disk 8:16, the result is disk 8:16, partition 2.
    const auto node = sysfs_ / "dev" / "block" / (std::to_string(disk_major) + ":" + std::to_string(disk_minor));
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(node, ec);
    if (!ec) {
        if (const auto part = ReadNumber(resolved / "partition")) {
            partition = *part;
            if (const auto parent_dev = ReadAttribute(resolved.parent_path() / "dev")) {
                if (const auto numbers = ParseDevNumbers(*parent_dev)) {
                    disk_major = numbers->first;
                    disk_minor = numbers->second;
                }
            }
        }
    }
    // Major 8 and minor 16 give (8 << 20) | 16 = 8388624; only the low 20 bits of the minor are
    // kept.
    return DeviceNumber{FileDeviceDisk, (disk_major << 20) | (disk_minor & 0xFFFFF), partition};
}

}  // namespace stampline::linux_platform
