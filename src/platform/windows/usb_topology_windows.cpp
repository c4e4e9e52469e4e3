/*
 * Turns the device tree's raw hub answers into the platform's USB view, in which only a hub's USB
 * 2.0 ports are numbered. hub_interfaces marks each hub as root or not and flags the root hubs
 * that carry USB 2.0 ports. Usb20Ports builds a hub's port list filtered to USB 2.0, and
 * port_count and port index into that list by position. port decodes one record through Decode
 * and, for an empty port, looks at its SuperSpeed companion, so that a device is reported on the
 * connector it occupies.
 */
#include "platform/windows/usb_topology_windows.h"

#include "platform/windows/device_text.h"

namespace stampline::windows_platform {

namespace {

// USB_CONNECTION_STATUS of the hub driver.
UsbConnectionStatus Status(std::uint32_t value) {
    // Any value not listed here, 0 included, reads as no device.
    switch (value) {
        case 1: return UsbConnectionStatus::Connected;
        case 2: return UsbConnectionStatus::FailedEnumeration;
        case 3: return UsbConnectionStatus::GeneralFailure;
        case 4: return UsbConnectionStatus::Overcurrent;
        case 5: return UsbConnectionStatus::NotEnoughPower;
        default: return UsbConnectionStatus::NoDevice;
    }
}

}  // namespace

std::optional<std::vector<UsbHubInterface>> WindowsUsbTopology::hub_interfaces() {
    // A failed interface query gives nullopt, while a machine with no hubs gives an empty list.
    const auto records = tree_.interfaces(InterfaceClass::UsbHub);
    if (!records) return std::nullopt;
    std::vector<UsbHubInterface> hubs;
    for (const auto& record : *records) {
        UsbHubInterface hub;
        hub.path = record.path;
        const auto kind = RootHubKindOf(record.instance_id);
        hub.root = kind != RootHubKind::NotRoot;
        // EHCI root hubs carry the high-speed ports; an xHCI root hub carries its USB 2.0
        // and its SuperSpeed ports in one. A full-speed companion's root hub is not walked.
        hub.usb20 = kind == RootHubKind::HighSpeed || kind == RootHubKind::SuperSpeed;
        hubs.push_back(std::move(hub));
    }
    return hubs;
}

std::optional<std::vector<std::pair<int, HubPortRecord>>> WindowsUsbTopology::Usb20Ports(std::string_view hub) {
    const auto total = tree_.hub_ports(hub);
    if (!total) return std::nullopt;
    std::vector<std::pair<int, HubPortRecord>> ports;
    for (int port = 1; port <= *total; ++port) {
        auto record = tree_.hub_port(hub, port);
        if (!record) {
            // Keeping the entry preserves the positions of the ports that follow it.
            ports.emplace_back(port, HubPortRecord{});  // counted: the request fails when asked
            continue;
        }
        // Ports that answer but are not USB 2.0 are dropped, so list position n is the n-th USB
        // 2.0 port; e.g. with USB 2.0 ports 1 to 4 and SuperSpeed-only ports 5 to 8, the list has
        // four entries.
        if (record->usb20_port) ports.emplace_back(port, std::move(*record));
    }
    return ports;
}

std::optional<int> WindowsUsbTopology::port_count(std::string_view hub) {
    // The whole port list is rebuilt on each call, with one hub query per port.
    const auto ports = Usb20Ports(hub);
    if (!ports) return std::nullopt;
    return static_cast<int>(ports->size());
}

UsbPortConnection WindowsUsbTopology::Decode(const HubPortRecord& record) {
    UsbPortConnection connection;
    connection.status = Status(record.connection_status);
    // For any status other than connected, only the status is filled in.
    if (connection.status != UsbConnectionStatus::Connected) return connection;
    if (record.device_is_hub) {
        connection.hub = true;
        connection.hub_name = HubDevicePath(record.hub_name);
        return connection;
    }
    connection.driver_key = record.driver_key;
    if (!record.driver_key.empty())
        connection.instance_id = tree_.instance_of_driver_key(record.driver_key).value_or(std::string());
    return connection;
}

std::optional<UsbPortConnection> WindowsUsbTopology::port(std::string_view hub, int port) {
    const auto ports = Usb20Ports(hub);
    if (!ports || port < 1 || port > static_cast<int>(ports->size())) return std::nullopt;
    // The 1-based position maps to the hub's real port number, and that port's record is read
    // again rather than taken from the list.
    const auto record = tree_.hub_port(hub, (*ports)[static_cast<std::size_t>(port - 1)].first);
    if (!record) return std::nullopt;
    UsbPortConnection connection = Decode(*record);
    // An empty USB 2.0 port whose SuperSpeed twin holds a device: that device is plugged
    // into this connector.
    if (connection.status == UsbConnectionStatus::NoDevice && record->companion_port != 0) {
        // The companion is used only if it reports SuperSpeed and holds something; its decoded
        // connection then replaces this port's connection entirely.
        const auto twin = tree_.hub_port(hub, static_cast<int>(record->companion_port));
        if (twin && twin->super_speed && Status(twin->connection_status) != UsbConnectionStatus::NoDevice)
            return Decode(*twin);
    }
    return connection;
}

}  // namespace stampline::windows_platform
