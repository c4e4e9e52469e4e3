#include "platform/linux/disk_layout_linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace stampline::linux_platform {

namespace disk_io {

bool read_all(int fd, std::uint64_t offset, std::span<std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> size_of(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISBLK(st.st_mode)) return std::nullopt;
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
    return bytes;
}

std::optional<DiskGeometry> geometry_of(int fd, std::uint64_t disk_bytes) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    // Heads and sectors per track are the translated 255 x 63 for every disk. The
    // kernel's own CHS guess for a USB disk is no property of the drive: it is read back
    // from whatever partition table the disk held before, or else made up from the
    // capacity (64 x 32 for most disks below 64 GiB), so two identical drives would get
    // partitions of different lengths.
    DiskGeometry g;
    g.bytes_per_sector = 512;
    g.tracks_per_cylinder = 255;
    g.sectors_per_track = 63;
    if (S_ISBLK(st.st_mode)) {
        int sector_size = 0;
        if (::ioctl(fd, BLKSSZGET, &sector_size) != 0 || sector_size <= 0) return std::nullopt;
        g.bytes_per_sector = static_cast<std::uint32_t>(sector_size);
    } else if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    g.cylinders = disk_bytes / (std::uint64_t{g.bytes_per_sector} * g.tracks_per_cylinder * g.sectors_per_track);
    return g;
}

}  // namespace disk_io

namespace {

class LinuxDisk : public Disk {
public:
    LinuxDisk(int fd, bool block_device) : fd_(fd), block_device_(block_device) {}
    ~LinuxDisk() override { ::close(fd_); }
    LinuxDisk(const LinuxDisk&) = delete;
    LinuxDisk& operator=(const LinuxDisk&) = delete;

    std::optional<DiskGeometry> geometry() override {
        const auto bytes = disk_io::size_of(fd_);
        if (!bytes) return std::nullopt;
        return disk_io::geometry_of(fd_, *bytes);
    }

    bool read_first_sector(std::span<std::uint8_t> sector) override { return disk_io::read_all(fd_, 0, sector); }

    bool write_partition_layout(std::span<const std::uint8_t> sector) override {
        if (!disk_io::write_all(fd_, 0, sector) || ::fsync(fd_) != 0) return false;
        if (!block_device_) return true;
        // The kernel takes up the new table; it refuses while a partition is in use.
        if (::ioctl(fd_, BLKRRPART) == 0) return true;
        // Asking for it takes CAP_SYS_ADMIN, which a station user is not given. udev
        // watches whole disks and rereads the table itself when this writer closes the
        // disk; the wait for the new volume that follows sees the result either way.
        return errno == EACCES || errno == EPERM;
    }

private:
    int fd_;
    bool block_device_;
};

class LinuxDiskLayout : public DiskLayout {
public:
    std::unique_ptr<Disk> open_disk(std::string_view device_path) override {
        const std::string path(device_path);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<LinuxDisk>(fd, S_ISBLK(st.st_mode));
    }
};

}  // namespace

std::unique_ptr<DiskLayout> MakeLinuxDiskLayout() { return std::make_unique<LinuxDiskLayout>(); }

}  // namespace stampline::linux_platform
