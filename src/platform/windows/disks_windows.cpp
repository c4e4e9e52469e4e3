/*
 * Implements DiskEnumerator for Windows. Disk interfaces and disk drives come from the DeviceTree
 * it is given, while volumes and the in-use checks go straight to the volume APIs. volumes() lists
 * each volume with its mount roots, marks the volume holding the Windows folder, and sorts volumes
 * with drive letters first. disk_in_use maps a disk path to its disk number, then checks every
 * volume lying on that disk for the system volume, a page file, or a lock that is refused. No
 * state is kept beyond the tree reference.
 */
#include "platform/windows/disks_windows.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <vector>

#include "platform/windows/device_handle.h"
#include "platform/windows/device_text.h"
#include "platform/windows/wide_text.h"

namespace stampline::windows_platform {

namespace {

// The handle opens with no access rights, which is enough for a storage number query. The result
// is empty when no number comes back.
std::optional<DWORD> DiskNumberOf(const std::wstring& path) {
    const auto number = StorageNumberOf(DeviceHandle(path, 0));
    if (!number) return std::nullopt;
    return number->DeviceNumber;
}

// The disks a volume lies on (a spanned volume lies on several).
std::vector<DWORD> VolumeDisks(const std::wstring& volume_path) {
    DeviceHandle volume(volume_path, 0);
    std::vector<DWORD> disks;
    if (!volume.ok()) return disks;
    // Room for 17 extents: the one inside VOLUME_DISK_EXTENTS plus 16 more.
    std::vector<std::uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 16 * sizeof(DISK_EXTENT));
    DWORD returned = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return disks;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    // The count is capped at 17 so that reading never goes past the buffer.
    const DWORD count = std::min<DWORD>(extents->NumberOfDiskExtents, 17);
    for (DWORD i = 0; i < count; ++i) disks.push_back(extents->Extents[i].DiskNumber);
    return disks;
}

struct SystemVolume {
    std::wstring name;                 // "\\?\Volume{...}\"
    std::vector<std::wstring> roots;   // "E:\", mount points
};

std::vector<SystemVolume> ListVolumes() {
    std::vector<SystemVolume> list;
    wchar_t name[MAX_PATH + 1];
    const HANDLE find = FindFirstVolumeW(name, MAX_PATH + 1);
    if (find == INVALID_HANDLE_VALUE) return list;
    do {
        SystemVolume volume;
        volume.name = name;
        // Room for 1024 characters of mount paths. If the call fails, the volume is still listed,
        // with no roots.
        std::vector<wchar_t> paths(1024);
        DWORD length = 0;
        if (GetVolumePathNamesForVolumeNameW(name, paths.data(), static_cast<DWORD>(paths.size()), &length)) {
            // The answer is a multi-string: each path ends in a null, and an empty string ends the
            // list.
            for (const wchar_t* p = paths.data(); *p != L'\0'; p += wcslen(p) + 1) volume.roots.emplace_back(p);
        }
        list.push_back(std::move(volume));
    } while (FindNextVolumeW(find, name, MAX_PATH + 1));
    FindVolumeClose(find);
    return list;
}

// Goes from the Windows folder to the mount point that holds it, then to that mount point's volume
// GUID name. Any failure returns empty, and then no volume is marked as the system volume.
std::wstring SystemFolderVolumeName() {
    wchar_t windows[MAX_PATH + 1];
    if (GetWindowsDirectoryW(windows, MAX_PATH + 1) == 0) return {};
    wchar_t mount[MAX_PATH + 1];
    if (!GetVolumePathNameW(windows, mount, MAX_PATH + 1)) return {};
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumeNameForVolumeMountPointW(mount, name, MAX_PATH + 1)) return {};
    return name;
}

VolumeDriveType DriveTypeOf(const std::wstring& root) {
    switch (GetDriveTypeW(root.c_str())) {
        case DRIVE_REMOVABLE: return VolumeDriveType::Removable;
        case DRIVE_FIXED: return VolumeDriveType::Fixed;
        case DRIVE_REMOTE: return VolumeDriveType::Remote;
        case DRIVE_CDROM: return VolumeDriveType::CdRom;
        case DRIVE_RAMDISK: return VolumeDriveType::RamDisk;
        default: return VolumeDriveType::Unknown;
    }
}

}  // namespace

std::optional<std::vector<DiskInterface>> WindowsDiskEnumerator::disk_interfaces() {
    const auto records = tree_.interfaces(InterfaceClass::Disk);
    if (!records) return std::nullopt;
    std::vector<DiskInterface> disks;
    // The same device path fills both fields.
    for (const auto& record : *records) disks.push_back(DiskInterface{record.path, record.path});
    return disks;
}

std::vector<DiskDrive> WindowsDiskEnumerator::disk_drives() {
    std::vector<DiskDrive> drives;
    for (const auto& device : tree_.disk_drives()) {
        DiskDrive drive;
        drive.instance_id = device.instance_id;
        // A drive whose parent cannot be found keeps empty parent fields.
        if (const auto parent = tree_.parent(device)) {
            drive.parent_instance_id = parent->instance_id;
            drive.parent_handle = parent->handle;
        }
        drives.push_back(std::move(drive));
    }
    return drives;
}

std::vector<VolumeEntry> WindowsDiskEnumerator::volumes() {
    const std::wstring system_volume = SystemFolderVolumeName();
    std::vector<VolumeEntry> entries;
    for (const auto& volume : ListVolumes()) {
        VolumeEntry entry;
        entry.path = VolumeDevicePath(Latin1FromWide(volume.name));
        // Both names are in the same form with a trailing backslash, and case is ignored.
        entry.system = !system_volume.empty() && _wcsicmp(volume.name.c_str(), system_volume.c_str()) == 0;
        for (const auto& root : volume.roots) {
            if (entry.root.empty()) entry.root = Latin1FromWide(root);
            // The first root becomes the entry's root unless a drive-letter root such as "E:\"
            // exists, which replaces it. Only the first letter root is taken, and its letter is
            // upper-cased.
            if (root.size() == 3 && root[1] == L':' && entry.letter == 0) {
                entry.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
                entry.root = Latin1FromWide(root);
            }
        }
        // The drive type of a volume-GUID path is not told: ask through its root.
        entry.type = DriveTypeOf(entry.root.empty() ? volume.name : WideFromLatin1(entry.root));
        entries.push_back(std::move(entry));
    }
    // A volume with no letter sorts as 'z'+1, which is after every upper-cased letter. For
    // example, letters D, none and C sort to C, D, then the letterless volume. The stable sort
    // keeps enumeration order among volumes without letters.
    std::stable_sort(entries.begin(), entries.end(), [](const VolumeEntry& a, const VolumeEntry& b) {
        return (a.letter == 0 ? 'z' + 1 : a.letter) < (b.letter == 0 ? 'z' + 1 : b.letter);
    });
    return entries;
}

std::optional<std::string> WindowsDiskEnumerator::disk_in_use(std::string_view disk_path) {
    // When the disk number cannot be read, no reason is reported.
    const auto disk = DiskNumberOf(WideFromLatin1(disk_path));
    if (!disk) return std::nullopt;
    const std::wstring system_volume = SystemFolderVolumeName();
    for (const auto& volume : ListVolumes()) {
        const auto path = WideFromLatin1(VolumeDevicePath(Latin1FromWide(volume.name)));
        const auto disks = VolumeDisks(path);
        // Volumes that do not lie on this disk are skipped.
        if (std::find(disks.begin(), disks.end(), *disk) == disks.end()) continue;
        if (!system_volume.empty() && _wcsicmp(volume.name.c_str(), system_volume.c_str()) == 0)
            return std::string("the system disk");
        for (const auto& root : volume.roots) {
            // A pagefile.sys at any root of the volume marks the disk as in use.
            const auto page_file = root + L"pagefile.sys";
            if (GetFileAttributesW(page_file.c_str()) != INVALID_FILE_ATTRIBUTES)
                return "a page file on " + Latin1FromWide(root);
        }
        // A volume another program holds open cannot be locked.
        DeviceHandle open(path, GENERIC_READ | GENERIC_WRITE);
        // A volume that cannot be opened for read and write is skipped, not reported.
        if (!open.ok()) continue;
        DWORD returned = 0;
        if (!DeviceIoControl(open.get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
            // The report names the volume's first root, or "a volume" when it has no root.
            const std::string where = volume.roots.empty() ? "a volume" : Latin1FromWide(volume.roots.front());
            return where + " is open in another program";
        }
        // The lock is released at once, so the check leaves the volume as it found it; the handle
        // closes at scope end.
        DeviceIoControl(open.get(), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    }
    // None of the checks found a reason on any volume of this disk.
    return std::nullopt;
}

}  // namespace stampline::windows_platform
