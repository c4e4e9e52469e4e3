#pragma once
// What the Windows USB topology and disk enumeration ask the system: SetupAPI's device
// interfaces, the configuration manager's devices and parents, and the USB hub driver's
// node requests. WindowsDeviceTree asks the system; tests hand recorded answers in, and
// the decoding into the platform interfaces (usb_topology_windows.h, disks_windows.h) is
// the same for both.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stampline::windows_platform {

enum class InterfaceClass { Disk, UsbHub };

struct DeviceInterfaceRecord {
    std::string path;         // the interface's device path (opens it)
    std::string instance_id;  // the device instance the interface belongs to
};

struct DeviceRecord {
    std::string instance_id;
    std::uint32_t handle = 0;  // device-instance handle (DEVINST)
};

// IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX (and _V2, the connector properties and
// the name requests) of one hub port.
struct HubPortRecord {
    std::uint32_t connection_status = 0;  // USB_CONNECTION_STATUS
    bool device_is_hub = false;
    bool super_speed = false;            // the device runs at SuperSpeed or faster
    bool usb20_port = true;              // the port speaks USB 2.0 (false: a SuperSpeed-only port)
    std::uint32_t companion_port = 0;    // the port's twin of the other speed class on this hub; 0 none
    std::string driver_key;              // the device's driver key name (empty: none)
    std::string hub_name;                // a hub on the port: its symbolic name (empty: none)
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;
    // The present interfaces of a class in enumeration order; nullopt when the list
    // cannot be had.
    virtual std::optional<std::vector<DeviceInterfaceRecord>> interfaces(InterfaceClass which) = 0;
    // The present disk-drive devices.
    virtual std::vector<DeviceRecord> disk_drives() = 0;
    virtual std::optional<DeviceRecord> parent(const DeviceRecord& device) = 0;
    // The USB device whose driver key name this is.
    virtual std::optional<std::string> instance_of_driver_key(std::string_view driver_key) = 0;
    // The port count of the hub at `hub_path` (a device path or a hub's symbolic name).
    virtual std::optional<int> hub_ports(std::string_view hub_path) = 0;
    virtual std::optional<HubPortRecord> hub_port(std::string_view hub_path, int port) = 0;
};

// The system's answers.
class WindowsDeviceTree : public DeviceTree {
public:
    std::optional<std::vector<DeviceInterfaceRecord>> interfaces(InterfaceClass which) override;
    std::vector<DeviceRecord> disk_drives() override;
    std::optional<DeviceRecord> parent(const DeviceRecord& device) override;
    std::optional<std::string> instance_of_driver_key(std::string_view driver_key) override;
    std::optional<int> hub_ports(std::string_view hub_path) override;
    std::optional<HubPortRecord> hub_port(std::string_view hub_path, int port) override;
};

// The device path that opens a hub known by its symbolic name ("USB#ROOT_HUB30#..." or
// already "\\?\USB#..."): the name with the "\\.\" prefix when it has none.
std::string HubDevicePath(std::string_view hub_name);

}  // namespace stampline::windows_platform
