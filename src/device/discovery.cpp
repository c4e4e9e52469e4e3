/*
 * Finds the USB mass-storage disks and ties them to the port slots that the USB topology walk
 * fills. ScanDevices resets the scan table, walks the topology and calls DiscoverDisks.
 * DiscoverDisks lists disk interfaces under the cross-process discovery lock and links each one to
 * its parent USB device through the fragments that MapUsbStorDevices builds. MatchPortsToDisks
 * then gives each present slot the disk whose parent identifier equals the slot's, and probes that
 * disk's bridge and in-use state. RefreshDeviceList runs scan, merge and match, repeats once more
 * after a delay when confirming, and decides whether START is enabled.
 */
#include "device/discovery.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "device/bridge.h"
#include "device/usb_topology.h"
#include "platform/bytes.h"

namespace stampline::device {

namespace {

constexpr std::size_t EnumeratorPrefixLength = 8;  // "USBSTOR\"
constexpr std::uint32_t IdentifyCapacityUnset = 0x0FFFFFFF;
constexpr auto ConfirmDelay = std::chrono::milliseconds(1500);

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F, which a signed char
    // would pass as negative.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Holds the discovery lock for one enumeration (nothing when it cannot be had: discovery
// then proceeds without it).
class DiscoveryLock {
public:
    // A lock that cannot be taken is forgotten, so the destructor only unlocks what this object
    // holds.
    explicit DiscoveryLock(NamedLocks* locks) {
        if (locks != nullptr) {
            lock_ = &locks->get(DiscoveryLockName);
            if (!lock_->lock()) lock_ = nullptr;
        }
    }
    ~DiscoveryLock() {
        if (lock_ != nullptr) lock_->unlock();
    }
    // Copying is forbidden so that one acquisition is released exactly once.
    DiscoveryLock(const DiscoveryLock&) = delete;
    DiscoveryLock& operator=(const DiscoveryLock&) = delete;

private:
    NamedLock* lock_ = nullptr;
};

}  // namespace

bool ContainsNoCase(std::string_view text, std::string_view pattern) {
    const auto it = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    // std::search returns text.begin() for an empty pattern, and that equals end() when text is
    // empty too; the second test makes an empty pattern match even then.
    return it != text.end() || pattern.empty();
}

// Any of the platform pointers may be null; every method that needs one checks it and fails,
// returns empty or skips that step.
DeviceScanner::DeviceScanner(const Platform& platform, Transport& transport, Trace& trace)
    : usb_(platform.usb), disks_(platform.disks), locks_(platform.locks), clock_(platform.clock),
      transport_(transport), trace_(trace) {}

int DeviceScanner::ScanDevices(ScanTable& scan, std::vector<DiskRecord>& disks) {
    scan = ScanTable{};
    disks.clear();
    if (usb_ != nullptr) WalkUsbTopology(*usb_, scan, trace_);
    // The topology results stay in scan even when discovery fails and 0 is returned.
    if (!DiscoverDisks(disks, MaxDiskRecords)) return 0;
    return static_cast<int>(disks.size());
}

bool DeviceScanner::DiscoverDisks(std::vector<DiskRecord>& disks, std::size_t places) {
    DiscoveryLock lock(locks_);
    disks.clear();
    if (disks_ == nullptr) return false;
    const auto interfaces = disks_->disk_interfaces();
    if (!interfaces) return false;

    for (const auto& disk : *interfaces) {
        // The cap counts disks kept, not interfaces seen.
        if (disks.size() >= places) break;
        if (!ContainsNoCase(disk.interface_id, "usbstor")) continue;
        // A path longer than the slot's field cannot be kept: a cut one could open a
        // different device, so such a disk is not listed (nor probed).
        if (disk.path.empty() || disk.path.size() >= DevicePathSize) continue;
        if (transport_.flavor() == Flavor::Sata) {
            // The SATA flavor lists a disk only when its bridge answers a register read.
            std::array<std::uint8_t, 1> reg{};
            if (!ReadBridgeRegister(transport_, disk.path, BridgePortRegister, reg)) continue;
        }
        DiskRecord record;
        record.DevicePath = disk.path;
        record.InterfaceId = disk.interface_id;
        disks.push_back(std::move(record));
    }

    // A disk whose identifier contains no entry's fragment keeps an empty ParentInstanceId and so
    // matches no slot. When several fragments fit, the last entry wins, because the inner loop
    // never stops early.
    const auto map = MapUsbStorDevices();
    for (auto& record : disks) {
        for (const auto& entry : map) {
            if (record.InterfaceId.find(entry.InstanceFragment) != std::string::npos) {
                record.ParentInstanceId = entry.ParentInstanceId;
                record.UsbDevInst = entry.UsbDevInst;
            }
        }
    }
    return true;
}

std::vector<UsbStorEntry> DeviceScanner::MapUsbStorDevices() {
    std::vector<UsbStorEntry> map;
    if (disks_ == nullptr) return map;
    for (const auto& drive : disks_->disk_drives()) {
        if (map.size() >= MaxUsbStorEntries) break;
        // This enumerator test is case-sensitive, unlike the usbstor test on interfaces.
        if (drive.instance_id.compare(0, 7, "USBSTOR") != 0) continue;
        // Without a fragment the entry would tie every disk to its parent.
        if (drive.instance_id.size() <= EnumeratorPrefixLength) continue;
        UsbStorEntry entry;
        // USBSTOR\DISK&VEN_A\7&1 becomes disk&ven_a#7&1 once the prefix is dropped, the text
        // lowered and the first backslash and any slash replaced. That is the form sought inside
        // the interface identifier.
        entry.InstanceFragment = Lower(std::string_view(drive.instance_id).substr(EnumeratorPrefixLength));
        if (const auto slash = entry.InstanceFragment.find('\\'); slash != std::string::npos)
            entry.InstanceFragment[slash] = '#';
        std::replace(entry.InstanceFragment.begin(), entry.InstanceFragment.end(), '/', '#');
        entry.ParentInstanceId = Lower(drive.parent_instance_id);
        entry.UsbDevInst = drive.parent_handle;
        map.push_back(std::move(entry));
    }
    return map;
}

MatchCounts DeviceScanner::MatchPortsToDisks(PortRecords& table, std::span<DiskRecord> disks,
                                             MatchVariant variant) {
    // Refresh takes only slots whose Present is exactly 1 and lets each disk go to one slot. Start
    // takes any nonzero Present and may hand one disk to several slots with the same identifier.
    const bool refresh = variant == MatchVariant::Refresh;
    const int found = static_cast<int>(disks.size());
    int claimed = 0;
    MatchCounts counts;
    for (auto& slot : table) {
        if (refresh ? slot.Present != 1 : slot.Present == 0) continue;
        ++counts.PresentCount;
        // Lowered because disk parents are stored in lower case and compared with plain equality.
        slot.UsbInstanceId = Lower(slot.UsbInstanceId);
        // A slot without an identifier matches nothing (nor a disk without a parent).
        if (!slot.UsbInstanceId.empty()) {
            for (auto& disk : disks) {
                if (refresh && disk.Claimed) continue;
                if (disk.ParentInstanceId != slot.UsbInstanceId) continue;
                slot.DevicePath = disk.DevicePath;
                slot.UsbDevInst = disk.UsbDevInst;
                slot.BridgeType = IdentifyBridge(transport_, slot.DevicePath, trace_);
                // An in-use query that gives no answer counts as not in use.
                slot.InUse = disks_ != nullptr ? disks_->disk_in_use(slot.DevicePath).value_or("") : "";
                if (refresh) {
                    disk.Claimed = true;
                    ++claimed;
                }
                break;
            }
        }
        // A slot that matched no disk this time is judged on the BridgeType and InUse it already
        // held.
        if (slot.BridgeType != 0 && slot.InUse.empty()) {
            slot.Identified = 1;
            ++counts.IdentifiedCount;
            if (refresh) {
                // A failed capacity read stores 0.
                slot.CapacityMiB = ReadListCapacity(slot.DevicePath);
                // Every disk found has its slot: the rest cannot take one. (Counting
                // present slots instead would stop before a later drive whenever a
                // device without a disk sits on an earlier port.)
                if (claimed == found) break;
            }
        } else {
            slot.Identified = 0;
        }
    }
    return counts;
}

void MergeScan(PortRecords& table, const ScanTable& scan) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (scan[i].Present != 0) {
            table[i].Present = scan[i].Present;
            table[i].UsbInstanceId = scan[i].UsbInstanceId;
            table[i].PortPath = scan[i].PortPath;
            table[i].Identified = 0;
            table[i].Progress = 0;
        } else {
            table[i] = PortRecord{};
        }
    }
}

RefreshResult DeviceScanner::RefreshDeviceList(PortRecords& table, const RefreshOptions& options) {
    RefreshResult result;
    // Kept as a local copy so that the confirm pass happens once; the loop then ends on the next
    // scan.
    bool confirm = options.confirm;
    for (;;) {
        ScanTable scan;
        std::vector<DiskRecord> disks;
        const int found = ScanDevices(scan, disks);
        ++result.scans;
        result.disks = found;
        // An initial refresh copies the scan whole. Later refreshes merge it only when disks were
        // found, and otherwise clear every slot.
        if (options.initial)
            table = scan;
        else if (found > 0)
            MergeScan(table, scan);
        else
            table = PortRecords{};

        // With no disks, matching is skipped and START stays disabled, but on_refreshed still sees
        // the table.
        if (found == 0) {
            result.counts = {};
            result.start_enabled = false;
            if (options.on_refreshed) options.on_refreshed(table, result.counts);
            return result;
        }
        result.counts = MatchPortsToDisks(table, disks, MatchVariant::Refresh);
        if (options.on_refreshed) options.on_refreshed(table, result.counts);

        // With ConnectDevNum 4 and 3 identified drives, START stays disabled; 0 accepts any count.
        if (!options.startup_checks_ok ||
            (options.ConnectDevNum != 0 && options.ConnectDevNum != result.counts.IdentifiedCount)) {
            result.start_enabled = false;
            return result;
        }
        if (!confirm) {
            result.start_enabled = true;
            return result;
        }
        confirm = false;
        // Without a clock the confirm scan follows at once; with one, a stop during the wait ends
        // the refresh.
        if (clock_ != nullptr && !clock_->sleep_for(ConfirmDelay, options.stop)) {
            result.start_enabled = false;  // stopped while waiting for the confirm pass
            return result;
        }
    }
}

std::int32_t DeviceScanner::ReadListCapacity(std::string_view path) {
    std::uint64_t mib = 0;
    if (transport_.flavor() == Flavor::Sata) {
        std::array<std::uint8_t, IdentifyDataLength> identify{};
        if (!IdentifyBehindBridge(transport_, path, identify)) return 0;
        // Only the 28-bit count at bytes 120-123 is read here, and the unset marker yields 0
        // instead of a size.
        const std::uint32_t sectors = bytes::le32(identify, 120);
        if (sectors == IdentifyCapacityUnset) return 0;
        mib = sectors / 2048;
    } else {
        std::array<std::uint8_t, 8> reply{};
        if (!ReadCapacityDirect(transport_, path, reply)) return 0;
        // The reply holds the last block address and the block length, both big-endian. A last
        // address of 2,097,151 with length 512 gives 2,097,152 × 512 / 1,048,576 = 1024 MiB,
        // computed in 64 bits so the product cannot wrap.
        const std::uint64_t blocks = std::uint64_t{bytes::be32(reply, 0)} + 1;
        mib = blocks * bytes::be32(reply, 4) / (1024 * 1024);
    }
    // Clamped so that a size beyond the int32 range shows as the largest value instead of turning
    // negative.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(mib, std::numeric_limits<std::int32_t>::max()));
}

bool DeviceScanner::FindDriveLetter(std::string_view disk_path, std::string& volume_path, char& drive_letter) {
    DeviceNumber disk;
    // Without the disk's own number nothing can be compared: no volume is offered.
    if (!transport_.QueryDeviceNumber(disk_path, disk)) return false;
    if (disks_ == nullptr) return false;
    for (const auto& volume : disks_->volumes()) {
        if (volume.system) continue;
        DeviceNumber number;
        if (!transport_.QueryDeviceNumber(volume.path, number)) continue;
        // Type and number must both agree. The first non-system volume that matches is returned,
        // and the outputs are left untouched when none does.
        if (number.device_type == disk.device_type && number.device_number == disk.device_number) {
            volume_path = volume.path;
            drive_letter = volume.letter;
            return true;
        }
    }
    return false;
}

}  // namespace stampline::device
