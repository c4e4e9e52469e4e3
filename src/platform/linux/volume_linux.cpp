/*
 * Opens block devices or regular image files as volumes for exclusive raw access.
 * LinuxVolumeAccess stats the path and opens it, with O_EXCL for a block device or flock for a
 * file. It then hands the descriptor to a LinuxVolume, which owns it and closes it on destruction.
 * LinuxVolume reads geometry, partition start and length from the device's sysfs folder, found by
 * major:minor number. It reaches the parent disk's MBR through that disk's device node to read or
 * change a partition's type byte. Reads and writes go through the disk_io helpers.
 */
#include "platform/linux/volume_linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/disk_layout_linux.h"

namespace stampline::linux_platform {

namespace {

namespace fs = std::filesystem;

// Parses a leading unsigned number with stream extraction; leading whitespace and trailing text
// such as a newline are ignored.
std::optional<std::uint64_t> read_number(const fs::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// Returns the first whitespace-delimited word, such as "8:0" from a dev attribute.
std::optional<std::string> read_word(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// The sysfs folder of a block device, e.g. /sys/dev/block/8:17.
fs::path sysfs_dir(const std::string& sysfs_root, dev_t device) {
    // Major 8 and minor 17 give <root>/dev/block/8:17, a link to the device's folder.
    return fs::path(sysfs_root) / "dev" / "block" /
           (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

// The whole disk a partition's sysfs folder belongs to, as a device node path.
std::optional<std::string> parent_disk_node(const fs::path& partition_dir) {
    std::error_code ec;
    // The link is resolved so that the parent folder is the whole disk's folder:
    // .../block/sda/sda1 gives .../block/sda.
    const fs::path resolved = fs::canonical(partition_dir, ec);
    if (ec) return std::nullopt;
    const auto dev = read_word(resolved.parent_path() / "dev");
    if (!dev) return std::nullopt;
    const fs::path by_number = fs::path("/dev/block") / *dev;
    // The /dev/block/MAJ:MIN node is preferred. Without it, the disk's sysfs name under /dev is
    // used, such as /dev/sda.
    if (fs::exists(by_number, ec)) return by_number.string();
    return (fs::path("/dev") / resolved.parent_path().filename()).string();
}

class LinuxVolume : public Volume {
public:
    LinuxVolume(int fd, bool block_device, dev_t device, std::string sysfs_root)
        : fd_(fd), block_device_(block_device), device_(device), sysfs_root_(std::move(sysfs_root)) {}
    // The volume owns fd_, and copying is deleted so the descriptor is closed exactly once.
    ~LinuxVolume() override { ::close(fd_); }
    LinuxVolume(const LinuxVolume&) = delete;
    LinuxVolume& operator=(const LinuxVolume&) = delete;

    // The open is already exclusive (O_EXCL on a block device, flock on a file).
    bool lock() override { return true; }
    bool unlock() override { return true; }

    bool dismount() override {
        if (::fsync(fd_) != 0) return false;
        // fsync pushes the volume's writes. On a block device, BLKFLSBUF then drops the kernel's
        // cached buffers; a plain file stops after fsync.
        return !block_device_ || ::ioctl(fd_, BLKFLSBUF, 0) == 0;
    }

    std::optional<DiskGeometry> geometry() override {
        // For a whole disk or a file, the volume's own size is used.
        std::uint64_t disk_bytes = size();
        if (block_device_) {
            const fs::path dir = sysfs_dir(sysfs_root_, device_);
            // For a partition, the parent disk's size in 512-byte sectors replaces it, so the
            // geometry describes the whole disk. For example, a size of 31116288 gives 15931539456
            // bytes. On any failure the partition's own size stays.
            if (fs::exists(dir / "partition")) {
                std::error_code ec;
                const fs::path parent = fs::canonical(dir, ec).parent_path();
                if (const auto sectors = ec ? std::nullopt : read_number(parent / "size")) disk_bytes = *sectors * 512;
            }
        }
        return disk_io::geometry_of(fd_, disk_bytes);
    }

    std::optional<PartitionInfo> partition_info() override {
        const auto g = geometry();
        // Fails when the geometry is unreadable or reports a zero sector size, which the division
        // below cannot take.
        if (!g || g->bytes_per_sector == 0) return std::nullopt;
        PartitionInfo info;
        // An image file is treated as a single partition 1 that spans the whole file from offset
        // zero.
        if (!block_device_) {
            info.length = size();
            info.partition_number = 1;
            return info;
        }
        const fs::path dir = sysfs_dir(sysfs_root_, device_);
        const auto number = read_number(dir / "partition");
        const auto start = read_number(dir / "start");  // 512-byte units, whatever the sector size
        const auto length = read_number(dir / "size");
        if (!number || !start || !length) return std::nullopt;
        info.starting_offset = *start * 512;
        info.length = *length * 512;
        // hidden_sectors is the start counted in device sectors. A start of 2048 on a disk with
        // 4096-byte sectors is 1048576 bytes, which is 256 sectors.
        info.hidden_sectors = static_cast<std::uint32_t>(info.starting_offset / g->bytes_per_sector);
        info.partition_number = static_cast<std::uint32_t>(*number);
        std::array<std::uint8_t, 512> mbr{};
        // MBR entries start at 0x1BE and are 16 bytes each, with the type at offset 4; only
        // partitions 1 to 4 have an entry. If the MBR cannot be read or lacks the 55 AA signature,
        // partition_type keeps its default.
        if (with_parent_mbr(mbr, false) && info.partition_number >= 1 && info.partition_number <= 4)
            info.partition_type = mbr[0x1BE + 16 * (info.partition_number - 1) + 4];
        return info;
    }

    bool set_partition_type(std::uint8_t type) override {
        if (!block_device_) return false;  // a plain file has no partition table of its own
        const auto number = read_number(sysfs_dir(sysfs_root_, device_) / "partition");
        // Partitions numbered 5 and up have no entry in the MBR table, so they are refused. For
        // partition 2 the type byte is at 0x1BE + 16 + 4 = 0x1D2.
        if (!number || *number < 1 || *number > 4) return false;
        std::array<std::uint8_t, 512> mbr{};
        const std::size_t at = 0x1BE + 16 * (*number - 1) + 4;
        return with_parent_mbr(mbr, true, [&] { mbr[at] = type; });
    }

    std::uint64_t size() override { return disk_io::size_of(fd_).value_or(0); }

    bool read(std::uint64_t offset, std::span<std::uint8_t> data) override {
        return disk_io::read_all(fd_, offset, data);
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return disk_io::write_all(fd_, offset, data);
    }

private:
    // Reads the parent disk's MBR into `mbr`; with `write_back`, applies `change` and
    // writes it back (the kernel keeps using its partitions; only the type byte moves).
    template <typename Change = void (*)()>
    bool with_parent_mbr(std::array<std::uint8_t, 512>& mbr, bool write_back, Change change = [] {}) {
        // The MBR is read through a separate descriptor on the whole disk, because fd_ covers only
        // this partition.
        const auto node = parent_disk_node(sysfs_dir(sysfs_root_, device_));
        if (!node) return false;
        const int fd = ::open(node->c_str(), (write_back ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return false;
        // Bytes 510 and 511 must hold the 55 AA boot signature; without it nothing is changed or
        // written.
        bool ok = disk_io::read_all(fd, 0, mbr) && mbr[510] == 0x55 && mbr[511] == 0xAA;
        if (ok && write_back) {
            change();
            // change is applied only after a successful read and signature check. The whole
            // 512-byte sector is then written back and synced.
            ok = disk_io::write_all(fd, 0, mbr) && ::fsync(fd) == 0;
        }
        ::close(fd);
        return ok;
    }

    int fd_;
    bool block_device_;
    dev_t device_;
    std::string sysfs_root_;
};

class LinuxVolumeAccess : public VolumeAccess {
public:
    explicit LinuxVolumeAccess(std::string sysfs_root) : sysfs_root_(std::move(sysfs_root)) {}

    std::unique_ptr<Volume> open_volume(std::string_view volume_path, VolumeError* error) override {
        VolumeError ignored;
        // Callers may pass a null error pointer, in which case the result goes to a local.
        VolumeError& result = error ? *error : ignored;
        const std::string path(volume_path);
        struct stat st{};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) {
            result = VolumeError::NotFound;
            return nullptr;
        }
        const bool block_device = S_ISBLK(st.st_mode);
        // Only block devices and regular files can be opened; directories and other node types
        // fail.
        if (!block_device && !S_ISREG(st.st_mode)) {
            result = VolumeError::Failed;
            return nullptr;
        }
        // O_EXCL on a block device: refused (EBUSY) while mounted or opened exclusively.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (block_device ? O_EXCL : 0));
        if (fd < 0) {
            // EBUSY from the O_EXCL open means the device is mounted or held, and it maps to
            // AccessDenied.
            result = errno == EBUSY ? VolumeError::AccessDenied
                     : errno == ENOENT ? VolumeError::NotFound
                                       : VolumeError::Failed;
            return nullptr;
        }
        // Regular files take a non-blocking exclusive flock instead. If another process holds the
        // lock, the open gives AccessDenied and the descriptor is closed.
        if (!block_device && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            result = errno == EWOULDBLOCK ? VolumeError::AccessDenied : VolumeError::Failed;
            ::close(fd);
            return nullptr;
        }
        result = VolumeError::None;
        // st_rdev names the device only for a block device. LinuxVolume reads sysfs only when
        // block_device is set.
        return std::make_unique<LinuxVolume>(fd, block_device, st.st_rdev, sysfs_root_);
    }

    DriveType drive_type(std::string_view volume_path) override {
        const std::string path(volume_path);
        struct stat st{};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return DriveType::Unknown;
        // Image files count as fixed drives.
        if (S_ISREG(st.st_mode)) return DriveType::Fixed;
        if (!S_ISBLK(st.st_mode)) return DriveType::Unknown;
        fs::path dir = sysfs_dir(sysfs_root_, st.st_rdev);
        std::error_code ec;
        // A partition's removable flag lives on its parent disk, so the folder moves up to the
        // disk first.
        if (fs::exists(dir / "partition", ec)) dir = fs::canonical(dir, ec).parent_path();
        if (ec) return DriveType::Unknown;
        const auto removable = read_number(dir / "removable");
        if (!removable) return DriveType::Unknown;
        // Any non-zero removable value means the drive is removable.
        return *removable ? DriveType::Removable : DriveType::Fixed;
    }

private:
    std::string sysfs_root_;
};

}  // namespace

std::unique_ptr<VolumeAccess> MakeLinuxVolumeAccess(std::string sysfs_root) {
    return std::make_unique<LinuxVolumeAccess>(std::move(sysfs_root));
}

}  // namespace stampline::linux_platform
