/*
 * Finds disks attached through USB mass storage (usb-storage or uas) by walking each sysfs block
 * device up to its USB interface, and reports them as interfaces and drives named after that
 * interface and the disk. Whether a disk is in use combines DiskInUse with the devices under the
 * root file system. The volumes are the partitions sysfs lists, each marked as system or not and
 * given its mount point and drive type. Mounts and SystemBlocks read the mount table and follow
 * the root through stacked devices for both disk_in_use and volumes.
 */
#include "platform/linux/sysfs_disks.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/disk_use.h"
#include "platform/linux/sysfs_util.h"

namespace stampline::linux_platform {

namespace {

// Numeric-aware order: sdb < sdc < sdaa, sdb1 < sdb2 < sdb10.
bool NaturalLess(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        // Same stem, different lengths: shorter first (sdz before sdaa, sdb2 before sdb10).
        const auto stem = [](const std::string& s) { return s.substr(0, s.find_first_of("0123456789")); };
        // Only names with the same stem are decided by length: "sdb2" and "sdb10" share "sdb", so
        // the shorter comes first. All other pairs fall to plain string order.
        if (stem(a) == stem(b)) return a.size() < b.size();
    }
    return a < b;
}

// Mount-table fields escape blanks as octal (\040).
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes "my\040disk" to "my disk"; an escape whose digits are not all octal stays as it
        // is.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

SysfsDiskEnumerator::SysfsDiskEnumerator() : SysfsDiskEnumerator(Paths{}) {}
SysfsDiskEnumerator::SysfsDiskEnumerator(Paths paths) : paths_(std::move(paths)) {}

std::vector<SysfsDiskEnumerator::UsbDisk> SysfsDiskEnumerator::UsbDisks() const {
    std::vector<UsbDisk> disks;
    std::error_code ec;
    std::filesystem::directory_iterator it(paths_.sysfs / "block", ec);
    if (ec) return disks;
    for (const auto& entry : it) {
        const auto real = std::filesystem::canonical(entry.path(), ec);
        if (ec) continue;
        // Walk up from the block device to the USB interface that carries it.
        for (auto dir = real.parent_path(); dir.has_relative_path() && dir != dir.root_path(); dir = dir.parent_path()) {
            const std::string name = dir.filename().string();
            if (!IsUsbInterfaceName(name)) continue;
            std::error_code link_ec;
            const auto driver = std::filesystem::read_symlink(dir / "driver", link_ec).filename().string();
            if (!link_ec && (driver == "usb-storage" || driver == "uas"))
                disks.push_back({entry.path().filename().string(), name, dir.parent_path()});
            break;
        }
    }
    std::sort(disks.begin(), disks.end(), [](const UsbDisk& a, const UsbDisk& b) { return NaturalLess(a.name, b.name); });
    return disks;
}

std::optional<std::vector<DiskInterface>> SysfsDiskEnumerator::disk_interfaces() {
    std::error_code ec;
    // A missing sysfs block folder gives nullopt, unlike an empty list, which means there are no
    // USB disks.
    if (!std::filesystem::is_directory(paths_.sysfs / "block", ec)) return std::nullopt;
    std::vector<DiskInterface> result;
    for (const auto& disk : UsbDisks())
        result.push_back({"usbstor#disk#" + disk.interface + "&" + disk.name, (paths_.dev / disk.name).string()});
    return result;
}

std::vector<DiskDrive> SysfsDiskEnumerator::disk_drives() {
    std::vector<DiskDrive> result;
    for (const auto& disk : UsbDisks()) {
        // This and disk_interfaces build their names from the same interface and disk name, so an
        // interface and its drive carry the same pair.
        result.push_back({"USBSTOR\\DISK\\" + disk.interface + "&" + disk.name, UsbInstanceIdOf(disk.usb_device),
                          UsbHandleOf(disk.usb_device)});
    }
    return result;
}

std::optional<std::string> SysfsDiskEnumerator::disk_in_use(std::string_view disk_path) {
    const std::filesystem::path path(disk_path);
    // Only a path directly in the dev folder is checked: with dev at /dev, "/dev/sdb" passes,
    // while "/dev/mapper/x" or a bare name gives nullopt.
    if (path.parent_path() != paths_.dev) return std::nullopt;  // not one of our block devices
    const std::string name = path.filename().string();
    if (auto reason = DiskInUse({paths_.sysfs, paths_.dev, paths_.mountinfo, paths_.swaps}, name)) return reason;
    // A root file system seen only through its mapped device still lives on this disk.
    const auto system = SystemBlocks(Mounts());
    for (const auto& block : system)
        if (block == name || (block.rfind(name, 0) == 0 && ReadNumber(paths_.sysfs / "class/block" / block / "partition")))
            return std::string("the system disk");
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> SysfsDiskEnumerator::Mounts() const {
    std::vector<std::pair<std::string, std::string>> mounts;
    std::ifstream in(paths_.mounts);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target)) continue;
        std::error_code ec;
        // Resolving the source turns a link into the device node it names. Sources that cannot be
        // resolved, and nodes outside the dev folder, are dropped.
        const auto real = std::filesystem::canonical(Unescape(source), ec);
        if (!ec && real.parent_path() == paths_.dev) mounts.emplace_back(real.filename().string(), Unescape(target));
    }
    return mounts;
}

std::vector<std::string> SysfsDiskEnumerator::SystemBlocks(
    const std::vector<std::pair<std::string, std::string>>& mounts) const {
    std::vector<std::string> blocks;
    // A configured system block takes the place of a search for the device mounted at "/".
    if (!paths_.system_block.empty()) {
        blocks.push_back(paths_.system_block);
    } else {
        for (const auto& [block, target] : mounts)
            if (target == "/") blocks.push_back(block);
    }
    // A root on a mapped device (LVM, encryption) lives on the partitions below it.
    for (std::size_t i = 0; i < blocks.size() && i < 64; ++i) {
        std::error_code ec;
        std::filesystem::directory_iterator slaves(paths_.sysfs / "class/block" / blocks[i] / "slaves", ec);
        if (ec) continue;
        for (const auto& slave : slaves) blocks.push_back(slave.path().filename().string());
    }
    return blocks;
}

std::vector<VolumeEntry> SysfsDiskEnumerator::volumes() {
    std::vector<VolumeEntry> result;
    std::error_code ec;
    std::filesystem::directory_iterator it(paths_.sysfs / "class/block", ec);
    if (ec) return result;
    const auto mounts = Mounts();
    const auto system = SystemBlocks(mounts);
    std::vector<std::string> names;
    for (const auto& entry : it) {
        if (ReadNumber(entry.path() / "partition")) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& name : names) {
        VolumeEntry volume;
        volume.path = (paths_.dev / name).string();
        volume.system = std::find(system.begin(), system.end(), name) != system.end();
        for (const auto& [block, target] : mounts)
            if (block == name && volume.root.empty()) volume.root = target;
        const auto real = std::filesystem::canonical(paths_.sysfs / "class/block" / name, ec);
        // A partition's sysfs folder sits inside its disk's, so removable is read from the parent;
        // a value that cannot be read gives Unknown.
        const auto removable = ec ? std::nullopt : ReadNumber(real.parent_path() / "removable");
        volume.type = !removable ? VolumeDriveType::Unknown : (*removable != 0 ? VolumeDriveType::Removable : VolumeDriveType::Fixed);
        result.push_back(std::move(volume));
    }
    return result;
}

}  // namespace stampline::linux_platform
