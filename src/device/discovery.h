#pragma once
// Device discovery and port mapping: ties the physical view (which USB device sits on
// which port, from the topology walk), the storage view (which USB mass-storage disks the
// system presents) and the identity view (whether the bridge answers as one of ours)
// together in the slot records.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/port_record.h"
#include "device/transport.h"
#include "platform/clock.h"
#include "platform/disks.h"
#include "platform/named_lock.h"
#include "platform/platform.h"
#include "platform/stop_signal.h"
#include "platform/trace.h"
#include "platform/usb.h"

namespace stampline::device {

inline constexpr std::size_t MaxDiskRecords = 256;
inline constexpr std::size_t MaxUsbStorEntries = 256;
// The system-wide lock that serialises disk discovery between processes.
inline constexpr std::string_view DiscoveryLockName = "RYDBLWxpkf";

struct DiskRecord {
    std::string ParentInstanceId;  // the USB device carrying the disk, lower case; empty when none
    std::string DevicePath;        // what every command to the drive opens
    std::uint32_t UsbDevInst = 0;  // device-instance handle of that USB device
    bool Claimed = false;          // a slot took this disk during a refresh
    std::string InterfaceId;       // the disk interface's identifier the USBSTOR map is matched against
};

struct UsbStorEntry {
    std::string ParentInstanceId;  // lower case
    std::string InstanceFragment;  // lower case, without the enumerator prefix, first '\' as '#'
    std::uint32_t UsbDevInst = 0;
};

// True when `pattern` occurs anywhere in `text`, letters compared without regard to case.
bool ContainsNoCase(std::string_view text, std::string_view pattern);

enum class MatchVariant {
    Refresh,  // slots with Present == 1, claimed flag, capacity read, early end
    Start,    // slots with Present != 0, no claimed flag, no capacity, every slot examined
};

struct MatchCounts {
    int PresentCount = 0;
    int IdentifiedCount = 0;
};

struct RefreshOptions {
    bool initial = false;   // start-up: the scan is copied whole
    bool confirm = false;   // device change: a second scan 1500 ms later decides about START
    bool startup_checks_ok = true;
    int ConnectDevNum = 0;  // 0 = Don't Care, else the number of identified drives START needs
    // Called after every scan that reached the table (WM_PORT_REFRESH and the global
    // identified count belong to the caller).
    std::function<void(const PortRecords&, const MatchCounts&)> on_refreshed;
    StopToken stop;
};

struct RefreshResult {
    int disks = 0;  // disks found by the deciding scan
    MatchCounts counts;
    bool start_enabled = false;
    int scans = 0;  // 1, or 2 with the confirm pass
};

class DeviceScanner {
public:
    // Uses the platform's USB tree, disk enumerator, named locks and clock; commands go
    // through `transport` (whose flavor picks the discovery probe and the capacity source).
    DeviceScanner(const Platform& platform, Transport& transport, Trace& trace);

    // Clears `scan`, walks the USB topology into it and discovers the disks; the number of
    // disks found, 0 when discovery failed.
    int ScanDevices(ScanTable& scan, std::vector<DiskRecord>& disks);
    // Lists the USB mass-storage disks into `disks` (at most `places`) under the discovery
    // lock and ties each to its USB device; false when the disks cannot be listed.
    bool DiscoverDisks(std::vector<DiskRecord>& disks, std::size_t places = MaxDiskRecords);
    std::vector<UsbStorEntry> MapUsbStorDevices();
    MatchCounts MatchPortsToDisks(PortRecords& table, std::span<DiskRecord> disks, MatchVariant variant);
    RefreshResult RefreshDeviceList(PortRecords& table, const RefreshOptions& options);
    // Capacity in MiB for the list; 0 on failure.
    std::int32_t ReadListCapacity(std::string_view path);
    // The volume that lives on the disk at `disk_path`, never the system's own.
    bool FindDriveLetter(std::string_view disk_path, std::string& volume_path, char& drive_letter);

    Transport& transport() { return transport_; }

private:
    UsbTopology* usb_;
    DiskEnumerator* disks_;
    NamedLocks* locks_;
    Clock* clock_;
    Transport& transport_;
    Trace& trace_;
};

// The merge of a non-initial refresh: present slots take Present and UsbInstanceId from the
// scan with Identified and Progress reset; every other slot is cleared.
void MergeScan(PortRecords& table, const ScanTable& scan);

}  // namespace stampline::device
