// The Windows hub walk and disk list from recorded answers of SetupAPI, the configuration
// manager and the hub driver (wine has no USB devices to answer with).
#include <gtest/gtest.h>

#include <map>

#include "device/port_record.h"
#include "device/usb_topology.h"
#include "platform/trace.h"
#include "platform/windows/device_text.h"
#include "platform/windows/device_tree.h"
#include "platform/windows/disks_windows.h"
#include "platform/windows/usb_topology_windows.h"

namespace stampline::windows_platform {
namespace {

// The connection-status value that the recorded answers use for a connected device;
// PortStatesAndFailedRequests reads status 4 back as Overcurrent.
constexpr std::uint32_t kConnected = 1;

// Answers as recorded on a station PC: hub device paths, their ports, drivers' keys.
class RecordedDeviceTree : public DeviceTree {
public:
    // interfaces() answers with hubs for the UsbHub class and with disks for every other class.
    std::vector<DeviceInterfaceRecord> hubs, disks;
    std::map<std::string, std::map<int, HubPortRecord>> ports;  // hub path -> port -> answer
    // The port count each hub path reports; hub_port refuses any port outside 1..count.
    std::map<std::string, int> port_counts;
    std::map<std::string, std::string> driver_keys;  // driver key -> instance id
    // Returned by disk_drives in this order; parents maps a drive's handle to its parent record.
    std::vector<DeviceRecord> drives;
    std::map<std::uint32_t, DeviceRecord> parents;

    std::optional<std::vector<DeviceInterfaceRecord>> interfaces(InterfaceClass which) override {
        return which == InterfaceClass::UsbHub ? hubs : disks;
    }
    std::vector<DeviceRecord> disk_drives() override { return drives; }
    // A drive whose handle has no entry has no parent, so its parent_instance_id stays empty
    // (handle 8 in DiskDrivesCarryTheirUsbParent).
    std::optional<DeviceRecord> parent(const DeviceRecord& device) override {
        const auto it = parents.find(device.handle);
        if (it == parents.end()) return std::nullopt;
        return it->second;
    }
    // An unknown driver key gives no instance, which the topology reports as an empty instance_id
    // rather than as a failure.
    std::optional<std::string> instance_of_driver_key(std::string_view key) override {
        const auto it = driver_keys.find(std::string(key));
        if (it == driver_keys.end()) return std::nullopt;
        return it->second;
    }
    // An unknown hub gives no count, so port_count for it fails.
    std::optional<int> hub_ports(std::string_view hub) override {
        const auto it = port_counts.find(std::string(hub));
        if (it == port_counts.end()) return std::nullopt;
        return it->second;
    }
    // A port within 1..count that was never recorded answers an empty record, read as NoDevice; a
    // port outside that range answers nothing.
    std::optional<HubPortRecord> hub_port(std::string_view hub, int port) override {
        const auto h = ports.find(std::string(hub));
        if (h == ports.end() || port < 1 || port > port_counts[std::string(hub)]) return std::nullopt;
        const auto p = h->second.find(port);
        return p == h->second.end() ? HubPortRecord{} : p->second;
    }

    // A device with driver key `key` (instance `instance`) on `port` of `hub`.
    void device(const std::string& hub, int port, const std::string& key, const std::string& instance,
                bool super_speed = false) {
        HubPortRecord& r = ports[hub][port];
        r.connection_status = kConnected;
        r.driver_key = key;
        r.super_speed = super_speed;
        driver_keys[key] = instance;
    }
    // An xHCI root hub: ports 1..n speak USB 2.0, ports n+1..2n are their SuperSpeed twins.
    void xhci_root(const std::string& path, int connectors) {
        // The ROOT_HUB30 instance id is what makes the topology treat this hub as a SuperSpeed
        // root.
        hubs.push_back({path, "USB\\ROOT_HUB30\\4&2AF3B5E2&0&0"});
        // With 4 connectors the hub reports 8 ports, while the topology reports 4.
        port_counts[path] = 2 * connectors;
        for (int c = 1; c <= connectors; ++c) {
            // Connector c is paired with port n + c and back: with n = 4, 1 pairs with 5 and 3
            // pairs with 7.
            ports[path][c].companion_port = static_cast<std::uint32_t>(connectors + c);
            auto& twin = ports[path][connectors + c];
            twin.usb20_port = false;
            twin.companion_port = static_cast<std::uint32_t>(c);
        }
    }
};

const std::string kXhci = "\\\\?\\usb#root_hub30#4&2af3b5e2&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
const std::string kEhci = "\\\\?\\usb#root_hub20#4&1c3ae2d&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
const std::string kCompanion = "\\\\?\\usb#root_hub#4&9a0c3b1&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// Root hubs are recognised from the instance id without regard to case, since the xHCI id is given
// in lower case; usb20 holds for the EHCI and xHCI roots but not for the full-speed root or the
// external hub.
TEST(WindowsUsbTopology, RootHubsAreWalkedWhenTheyCarryHighSpeedPorts) {
    RecordedDeviceTree tree;
    tree.hubs = {{kCompanion, "USB\\ROOT_HUB\\4&9A0C3B1&0"},
                 {kEhci, "USB\\ROOT_HUB20\\4&1C3AE2D&0"},
                 {kXhci, "usb\\root_hub30\\4&2af3b5e2&0&0"},
                 {"\\\\?\\usb#vid_05e3&pid_0610#5&1#{f18a0e88}", "USB\\VID_05E3&PID_0610\\5&1"}};
    WindowsUsbTopology usb(tree);
    const auto hubs = usb.hub_interfaces();
    ASSERT_TRUE(hubs);
    ASSERT_EQ(hubs->size(), 4u);
    const bool expected[][2] = {{true, false}, {true, true}, {true, true}, {false, false}};  // root, usb20
    for (std::size_t i = 0; i < hubs->size(); ++i) {
        EXPECT_EQ((*hubs)[i].path, tree.hubs[i].path);
        EXPECT_EQ((*hubs)[i].root, expected[i][0]) << i;
        EXPECT_EQ((*hubs)[i].usb20, expected[i][1]) << i;
    }
}

// An xHCI root hub with four connectors: a high-speed drive on connector 1, a SuperSpeed
// drive on connector 3 (seen on twin port 7), an external hub on connector 4 with a drive
// on its port 2 (the slot of that port number on the root hub), then an EHCI root hub of
// two ports with a drive on port 2.
TEST(WindowsUsbTopology, DrivesTakeTheSlotsOfTheirConnectors) {
    RecordedDeviceTree tree;
    tree.xhci_root(kXhci, 4);
    tree.device(kXhci, 1, "{36fc9e60-c465-11cf-8056-444553540000}\\0011", "USB\\VID_1234&PID_0001\\A1");
    tree.device(kXhci, 7, "{36fc9e60-c465-11cf-8056-444553540000}\\0012", "USB\\VID_1234&PID_0001\\A3", true);
    // The hub driver names the child hub without the "\\.\" prefix, which is added here the same
    // way HubDevicePath adds it.
    auto& hub_port = tree.ports[kXhci][4];
    hub_port.connection_status = kConnected;
    hub_port.device_is_hub = true;
    hub_port.hub_name = "USB#VID_05E3&PID_0610#6&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
    const std::string external = "\\\\.\\" + hub_port.hub_name;
    tree.port_counts[external] = 4;
    tree.device(external, 2, "{36fc9e60-c465-11cf-8056-444553540000}\\0013", "USB\\VID_1234&PID_0001\\B2");
    tree.hubs.push_back({kEhci, "USB\\ROOT_HUB20\\4&1C3AE2D&0"});
    tree.port_counts[kEhci] = 2;
    tree.device(kEhci, 2, "{36fc9e60-c465-11cf-8056-444553540000}\\0014", "USB\\VID_1234&PID_0001\\C2");

    WindowsUsbTopology usb(tree);
    EXPECT_EQ(usb.port_count(kXhci), 4);  // the SuperSpeed twins are not counted
    // Connector 3 reports the drive that was recorded only on its SuperSpeed twin, port 7.
    const auto on3 = usb.port(kXhci, 3);
    ASSERT_TRUE(on3);
    EXPECT_EQ(on3->status, UsbConnectionStatus::Connected);
    EXPECT_EQ(on3->instance_id, "USB\\VID_1234&PID_0001\\A3");

    ScanTable scan;
    NullTrace trace;
    EXPECT_EQ(device::WalkUsbTopology(usb, scan, trace), 2);
    // The xHCI connectors take slots 0..3 and the EHCI ports start at 4, so EHCI port 2 lands in
    // slot 5; the external hub's port 2 takes slot 1, the slot of root connector 2.
    const std::map<int, std::string> present = {{0, "USB\\VID_1234&PID_0001\\A1"},
                                                {1, "USB\\VID_1234&PID_0001\\B2"},
                                                {2, "USB\\VID_1234&PID_0001\\A3"},
                                                {5, "USB\\VID_1234&PID_0001\\C2"}};
    // Every slot is checked, so a drive placed in a wrong slot also shows up as an unexpected
    // Present there.
    for (int slot = 0; slot < SlotCount; ++slot) {
        const auto it = present.find(slot);
        EXPECT_EQ(scan[static_cast<std::size_t>(slot)].Present, it != present.end() ? 1 : 0) << "slot " << slot;
        EXPECT_EQ(scan[static_cast<std::size_t>(slot)].UsbInstanceId, it != present.end() ? it->second : "")
            << "slot " << slot;
    }
}

TEST(WindowsUsbTopology, PortStatesAndFailedRequests) {
    RecordedDeviceTree tree;
    tree.hubs.push_back({kEhci, "USB\\ROOT_HUB20\\4&1C3AE2D&0"});
    tree.port_counts[kEhci] = 3;
    tree.ports[kEhci][1].connection_status = 4;  // overcurrent
    tree.ports[kEhci][2].connection_status = kConnected;  // a device whose driver key is unknown
    tree.ports[kEhci][2].driver_key = "{unknown}\\0001";
    WindowsUsbTopology usb(tree);
    EXPECT_EQ(usb.port(kEhci, 1)->status, UsbConnectionStatus::Overcurrent);
    EXPECT_EQ(usb.port(kEhci, 2)->instance_id, "");
    EXPECT_EQ(usb.port(kEhci, 3)->status, UsbConnectionStatus::NoDevice);
    // Port 4 is beyond the hub's count of 3.
    EXPECT_FALSE(usb.port(kEhci, 4));
    EXPECT_FALSE(usb.port_count("\\\\.\\no-such-hub"));
}

TEST(WindowsDiskEnumerator, DiskDrivesCarryTheirUsbParent) {
    RecordedDeviceTree tree;
    const std::string path =
        "\\\\?\\usbstor#disk&ven_k8x&prod_ssd&rev_1.00#0123456789&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    tree.disks = {{path, "USBSTOR\\DISK&VEN_K8X&PROD_SSD&REV_1.00\\0123456789&0"}};
    // Only the USB storage drive, handle 7, has a recorded parent (handle 3); the SCSI drive keeps
    // an empty parent.
    tree.drives = {{"USBSTOR\\DISK&VEN_K8X&PROD_SSD&REV_1.00\\0123456789&0", 7}, {"SCSI\\DISK&VEN_ATA\\4&1", 8}};
    tree.parents[7] = {"USB\\VID_1234&PID_0001\\0123456789", 3};
    WindowsDiskEnumerator disks(tree);
    const auto interfaces = disks.disk_interfaces();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 1u);
    // Both interface_id and path come from the same interface path.
    EXPECT_EQ((*interfaces)[0].interface_id, path);
    EXPECT_EQ((*interfaces)[0].path, path);
    const auto drives = disks.disk_drives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].parent_instance_id, "USB\\VID_1234&PID_0001\\0123456789");
    EXPECT_EQ(drives[0].parent_handle, 3u);
    EXPECT_EQ(drives[1].parent_instance_id, "");
}

TEST(WindowsDeviceText, PathsAndIdentifiers) {
    EXPECT_EQ(RootHubKindOf("USB\\ROOT_HUB30\\4&1"), RootHubKind::SuperSpeed);
    EXPECT_EQ(RootHubKindOf("usb\\root_hub20\\4&1"), RootHubKind::HighSpeed);
    EXPECT_EQ(RootHubKindOf("USB\\ROOT_HUB\\4&1"), RootHubKind::FullSpeed);
    // ROOT_HUB2 counts as no root kind, so the segment has to match one of the three names exactly
    // rather than by prefix.
    EXPECT_EQ(RootHubKindOf("USB\\ROOT_HUB2\\4&1"), RootHubKind::NotRoot);
    EXPECT_EQ(RootHubKindOf("USB\\VID_05E3&PID_0610\\5&1"), RootHubKind::NotRoot);
    EXPECT_EQ(RootHubKindOf(""), RootHubKind::NotRoot);

    // The trailing backslash of a volume name is dropped, and a path without one is kept as it is.
    EXPECT_EQ(VolumeDevicePath("\\\\?\\Volume{8e2f-11}\\"), "\\\\?\\Volume{8e2f-11}");
    EXPECT_EQ(VolumeDevicePath("\\\\.\\E:"), "\\\\.\\E:");
    EXPECT_EQ(DriveLetterDevicePath('E'), "\\\\.\\E:");
    // A bare hub name gets the "\\.\" prefix, a path that already has a prefix is kept, and an
    // empty name stays empty.
    EXPECT_EQ(HubDevicePath("USB#VID_05E3&PID_0610#6&1#{f18a}"), "\\\\.\\USB#VID_05E3&PID_0610#6&1#{f18a}");
    EXPECT_EQ(HubDevicePath("\\\\?\\usb#root_hub30#4&1#{f18a}"), "\\\\?\\usb#root_hub30#4&1#{f18a}");
    EXPECT_EQ(HubDevicePath(""), "");
}

}  // namespace
}  // namespace stampline::windows_platform
