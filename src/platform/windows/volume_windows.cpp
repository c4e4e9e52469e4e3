/*
 * Gives raw access to disks and volumes by device path. A private Device wrapper owns one handle
 * and carries out the I/O controls, the seeks and the chunked reads and writes. WindowsDisk and
 * WindowsVolume each own one Device and map their interface calls onto it; the volume also
 * remembers whether it holds the lock, so it can release the lock when destroyed. The factory
 * classes open a Device with read and write access and wrap it, the volume factory turning the
 * open error into a VolumeError, while drive_type opens with no access only to read the media
 * type.
 */
#include "platform/windows/volume_windows.h"

#include <windows.h>
#include <winioctl.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace stampline::windows_platform {

namespace {

class Device {
public:
    // Read and write sharing is requested so that the open succeeds while others hold the device;
    // the last error is captured at once, before any other call can change it.
    Device(std::string_view path, DWORD access)
        : h_(CreateFileW(WideFromLatin1(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr)),
          error_(h_ == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
    ~Device() {
        if (ok()) CloseHandle(h_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }

    template <class Out>
    bool query(DWORD code, Out& out) const {
        DWORD returned = 0;
        return DeviceIoControl(h_, code, nullptr, 0, &out, sizeof out, &returned, nullptr) != 0;
    }
    bool control(DWORD code, const void* in = nullptr, DWORD in_size = 0) const {
        DWORD returned = 0;
        return DeviceIoControl(h_, code, const_cast<void*>(in), in_size, nullptr, 0, &returned, nullptr) != 0;
    }
    bool read(std::uint64_t offset, std::span<std::uint8_t> data) const {
        // Each pass seeks to the running offset, so a short transfer resumes where it stopped; a
        // zero-byte transfer or any failed call ends the loop with false.
        while (!data.empty()) {
            if (!seek(offset)) return false;
            DWORD n = 0;
            // Each call moves at most 1 << 24 bytes (16 MiB); e.g. 40 MiB goes as 16, 16 and 8
            // MiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 24));
            if (!::ReadFile(h_, data.data(), chunk, &n, nullptr) || n == 0) return false;
            data = data.subspan(n);
            offset += n;
        }
        return true;
    }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> data) const {
        while (!data.empty()) {
            if (!seek(offset)) return false;
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 24));
            if (!WriteFile(h_, data.data(), chunk, &n, nullptr) || n == 0) return false;
            data = data.subspan(n);
            offset += n;
        }
        return true;
    }
    std::optional<DiskGeometry> geometry() const {
        DISK_GEOMETRY g{};
        if (!query(IOCTL_DISK_GET_DRIVE_GEOMETRY, g)) return std::nullopt;
        return DiskGeometry{static_cast<std::uint64_t>(g.Cylinders.QuadPart), g.TracksPerCylinder, g.SectorsPerTrack,
                            g.BytesPerSector};
    }

private:
    bool seek(std::uint64_t offset) const {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != 0;
    }
    HANDLE h_;
    DWORD error_;
};

class WindowsDisk : public Disk {
public:
    explicit WindowsDisk(std::unique_ptr<Device> device) : device_(std::move(device)) {}
    std::optional<DiskGeometry> geometry() override { return device_->geometry(); }
    bool read_first_sector(std::span<std::uint8_t> sector) override { return device_->read(0, sector); }
    // If the write fails, the properties update is not attempted.
    bool write_partition_layout(std::span<const std::uint8_t> sector) override {
        // The system takes up the new table when asked to read the disk's properties again.
        return device_->write(0, sector) && device_->control(IOCTL_DISK_UPDATE_PROPERTIES);
    }

private:
    std::unique_ptr<Device> device_;
};

class WindowsDiskLayout : public DiskLayout {
public:
    std::unique_ptr<Disk> open_disk(std::string_view device_path) override {
        auto device = std::make_unique<Device>(device_path, GENERIC_READ | GENERIC_WRITE);
        if (!device->ok()) return nullptr;
        return std::make_unique<WindowsDisk>(std::move(device));
    }
};

class WindowsVolume : public Volume {
public:
    explicit WindowsVolume(std::unique_ptr<Device> device) : device_(std::move(device)) {}
    // A held lock is released on destruction, and the result of that unlock is ignored.
    ~WindowsVolume() override {
        if (locked_) unlock();
    }
    // locked_ takes the result of the lock call, so a failed lock leaves it false.
    bool lock() override { return locked_ = device_->control(FSCTL_LOCK_VOLUME); }
    bool dismount() override { return device_->control(FSCTL_DISMOUNT_VOLUME); }
    // locked_ is cleared only when the unlock succeeds, so after a failed unlock the destructor
    // tries again.
    bool unlock() override {
        const bool ok = device_->control(FSCTL_UNLOCK_VOLUME);
        if (ok) locked_ = false;
        return ok;
    }
    std::optional<DiskGeometry> geometry() override { return device_->geometry(); }
    std::optional<PartitionInfo> partition_info() override {
        PARTITION_INFORMATION p{};
        if (!device_->query(IOCTL_DISK_GET_PARTITION_INFO, p)) return std::nullopt;
        return PartitionInfo{static_cast<std::uint64_t>(p.StartingOffset.QuadPart),
                             static_cast<std::uint64_t>(p.PartitionLength.QuadPart), p.HiddenSectors,
                             p.PartitionNumber, p.PartitionType};
    }
    // Only the partition type is set; the handle decides which partition is changed.
    bool set_partition_type(std::uint8_t type) override {
        SET_PARTITION_INFORMATION set{};
        set.PartitionType = type;
        return device_->control(IOCTL_DISK_SET_PARTITION_INFO, &set, sizeof set);
    }
    // A failed length query returns 0.
    std::uint64_t size() override {
        GET_LENGTH_INFORMATION length{};
        if (!device_->query(IOCTL_DISK_GET_LENGTH_INFO, length)) return 0;
        return static_cast<std::uint64_t>(length.Length.QuadPart);
    }
    bool read(std::uint64_t offset, std::span<std::uint8_t> data) override { return device_->read(offset, data); }
    bool write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return device_->write(offset, data);
    }

private:
    std::unique_ptr<Device> device_;
    bool locked_ = false;
};

class WindowsVolumeAccess : public VolumeAccess {
public:
    std::unique_ptr<Volume> open_volume(std::string_view volume_path, VolumeError* error) override {
        auto device = std::make_unique<Device>(volume_path, GENERIC_READ | GENERIC_WRITE);
        if (!device->ok()) {
            if (error != nullptr) {
                // With a null error pointer the mapping is skipped; otherwise the error captured
                // when the handle was opened decides the category.
                switch (device->error()) {
                    case ERROR_FILE_NOT_FOUND:
                    case ERROR_PATH_NOT_FOUND: *error = VolumeError::NotFound; break;
                    case ERROR_ACCESS_DENIED:
                    case ERROR_SHARING_VIOLATION: *error = VolumeError::AccessDenied; break;
                    default: *error = VolumeError::Failed; break;
                }
            }
            return nullptr;
        }
        // Success writes None, so the caller need not preset the value.
        if (error != nullptr) *error = VolumeError::None;
        return std::make_unique<WindowsVolume>(std::move(device));
    }

    DriveType drive_type(std::string_view volume_path) override {
        // The disk's removable-media bit, through the volume.
        Device device(volume_path, 0);
        if (!device.ok()) return DriveType::Unknown;
        DISK_GEOMETRY g{};
        if (!device.query(IOCTL_DISK_GET_DRIVE_GEOMETRY, g)) return DriveType::Unknown;
        // Any media type other than removable, unknown included, counts as fixed.
        return g.MediaType == RemovableMedia ? DriveType::Removable : DriveType::Fixed;
    }
};

}  // namespace

std::unique_ptr<DiskLayout> MakeWindowsDiskLayout() { return std::make_unique<WindowsDiskLayout>(); }
std::unique_ptr<VolumeAccess> MakeWindowsVolumeAccess() { return std::make_unique<WindowsVolumeAccess>(); }

}  // namespace stampline::windows_platform
