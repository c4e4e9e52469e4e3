#pragma once
// A device or volume opened with CreateFileW, closed when it goes, and what the backend asks
// of such a handle in more than one place.
#include <windows.h>
#include <winioctl.h>

#include <optional>
#include <string>

namespace stampline::windows_platform {

class DeviceHandle {
public:
    // `path` as the system names devices and volumes ("\\?\...", "\\.\PhysicalDrive1").
    DeviceHandle(const std::wstring& path, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
        : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~DeviceHandle() {
        if (ok()) CloseHandle(handle_);
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The storage number (device type, disk number, partition) of an open device; nothing when
// the driver does not answer.
inline std::optional<STORAGE_DEVICE_NUMBER> StorageNumberOf(const DeviceHandle& device) {
    if (!device.ok()) return std::nullopt;
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!DeviceIoControl(device.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number, &returned,
                         nullptr))
        return std::nullopt;
    return number;
}

}  // namespace stampline::windows_platform
