#pragma once
// Fake USB trees, disk lists and named locks for the walk and discovery tests.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/discovery.h"
#include "platform/disks.h"
#include "platform/named_lock.h"
#include "platform/usb.h"

namespace stampline::test {

struct FakeHub {
    std::optional<int> ports;  // nullopt: the hub cannot be opened
    std::map<int, std::optional<UsbPortConnection>> connections;  // missing port: nothing there
};

class FakeUsbTopology : public UsbTopology {
public:
    std::optional<std::vector<UsbHubInterface>> interfaces = std::vector<UsbHubInterface>{};
    std::map<std::string, FakeHub> hubs;

    std::optional<std::vector<UsbHubInterface>> hub_interfaces() override { return interfaces; }
    std::optional<int> port_count(std::string_view hub) override {
        auto it = hubs.find(std::string(hub));
        if (it == hubs.end()) return std::nullopt;
        return it->second.ports;
    }
    std::optional<UsbPortConnection> port(std::string_view hub, int port) override {
        auto it = hubs.find(std::string(hub));
        if (it == hubs.end()) return std::nullopt;
        auto p = it->second.connections.find(port);
        if (p == it->second.connections.end()) return UsbPortConnection{};
        return p->second;
    }

    // A root hub in the enumeration with `ports` ports (nullopt: cannot be opened).
    FakeHub& root(const std::string& name, std::optional<int> ports, bool usb20 = true) {
        interfaces->push_back({name, true, usb20});
        return hubs[name] = FakeHub{ports, {}};
    }
    static UsbPortConnection device(const std::string& id) {
        UsbPortConnection c;
        c.status = UsbConnectionStatus::Connected;
        c.instance_id = id;
        c.driver_key = "key-" + id;
        return c;
    }
    // An external hub on `port` of `parent`, listed in the enumeration too (not as a root).
    FakeHub& hub_on(const std::string& parent, int port, const std::string& name, std::optional<int> ports) {
        UsbPortConnection c;
        c.status = UsbConnectionStatus::Connected;
        c.hub = true;
        c.hub_name = name;
        hubs[parent].connections[port] = c;
        interfaces->push_back({name, false, true});
        return hubs[name] = FakeHub{ports, {}};
    }
};

class FakeDiskEnumerator : public DiskEnumerator {
public:
    std::optional<std::vector<DiskInterface>> interfaces = std::vector<DiskInterface>{};
    std::vector<DiskDrive> drives;
    std::vector<VolumeEntry> volume_list;

    std::optional<std::vector<DiskInterface>> disk_interfaces() override { return interfaces; }
    std::vector<DiskDrive> disk_drives() override { return drives; }
    std::vector<VolumeEntry> volumes() override { return volume_list; }

    // A USB disk on the USB device `parent`, reached at `path`, the way the system lists it.
    void usb_disk(const std::string& serial, const std::string& parent, const std::string& path,
                  std::uint32_t handle = 0) {
        interfaces->push_back({"\\\\?\\usbstor#disk&ven_k8x&prod_ssd#" + serial + "&0#{53f56307}", path});
        drives.push_back({"USBSTOR\\DISK&VEN_K8X&PROD_SSD\\" + serial + "&0", parent, handle});
    }
};

class FakeNamedLocks : public NamedLocks {
public:
    class Lock : public NamedLock {
    public:
        bool lock() override {
            ++locks;
            held = true;
            return true;
        }
        void unlock() override { held = false; }
        int locks = 0;
        bool held = false;
    };
    NamedLock& get(std::string_view name) override { return named[std::string(name)]; }
    std::map<std::string, Lock> named;
};

// The options of the start-up refresh (the scan is copied whole).
inline device::RefreshOptions InitialRefresh() {
    device::RefreshOptions options;
    options.initial = true;
    return options;
}

}  // namespace stampline::test
