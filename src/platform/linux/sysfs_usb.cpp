#include "platform/linux/sysfs_usb.h"

#include <algorithm>
#include <tuple>

#include "platform/linux/sysfs_util.h"

namespace stampline::linux_platform {

namespace {

constexpr std::uint32_t HighSpeedMbps = 480;
constexpr std::uint32_t HubClass = 0x09;

bool IsRootHubName(const std::string& name) {
    if (name.size() <= 3 || name.compare(0, 3, "usb") != 0) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The numbers of a name, for ordering: "usb3" -> {3}, "1-3.2" -> {1, 3, 2}.
std::vector<unsigned> NameNumbers(const std::string& name) {
    std::vector<unsigned> numbers;
    unsigned value = 0;
    bool in_number = false;
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            in_number = true;
        } else if (in_number) {
            numbers.push_back(value);
            value = 0;
            in_number = false;
        }
    }
    if (in_number) numbers.push_back(value);
    return numbers;
}

// A hub name that can only name a device directory (no path separators or dot-dots).
bool IsHubName(std::string_view hub) {
    const std::string name(hub);
    return IsRootHubName(name) || IsUsbDeviceName(name);
}

bool IsHubDevice(const std::filesystem::path& dir) {
    return ReadNumber(dir / "bDeviceClass", 16).value_or(0) == HubClass;
}

// The device directory name of what sits on port `port` of `hub`: "1-3" on port 3 of
// usb1, "1-3.2" on port 2 of hub 1-3.
std::string ChildName(const std::string& hub, int port) {
    if (IsRootHubName(hub)) return hub.substr(3) + "-" + std::to_string(port);
    return hub + "." + std::to_string(port);
}

// The port's directory under the hub's interface: usb1/1-0:1.0/usb1-port3,
// 1-3/1-3:1.0/1-3-port2.
std::filesystem::path PortDir(const std::filesystem::path& devices, const std::string& hub, int port) {
    const std::string interface = IsRootHubName(hub) ? hub.substr(3) + "-0:1.0" : hub + ":1.0";
    return devices / hub / interface / (hub + "-port" + std::to_string(port));
}

// A USB 3 port is two ports to the system: its high-speed half on one hub and its
// SuperSpeed half on a twin hub, tied by their "peer" links. A SuperSpeed device
// enumerates on the twin only; this finds it from the high-speed half, so it keeps the
// slot of the physical port it is plugged into. Empty when the port has no twin or
// nothing sits on it.
std::string SuperSpeedTwinChild(const std::filesystem::path& devices, const std::string& hub, int port) {
    std::error_code ec;
    const auto peer = std::filesystem::canonical(PortDir(devices, hub, port) / "peer", ec);
    if (ec) return {};
    const std::string name = peer.filename().string();  // "usb2-port3", "2-3-port2"
    const auto mark = name.rfind("-port");
    if (mark == std::string::npos || mark == 0) return {};
    const std::string twin_hub = name.substr(0, mark);
    const std::string digits = name.substr(mark + 5);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return {};
    if (!(IsRootHubName(twin_hub) || IsUsbDeviceName(twin_hub))) return {};
    const std::string child = ChildName(twin_hub, std::stoi(digits));
    if (!std::filesystem::is_directory(devices / child, ec)) return {};
    return child;
}

std::string Describe(const std::filesystem::path& dir) {
    std::string text;
    for (const char* attribute : {"idVendor", "idProduct", "manufacturer", "product", "serial", "speed"}) {
        if (const auto value = ReadAttribute(dir / attribute))
            text += std::string("          ") + attribute + ": " + *value + "\n";
    }
    return text;
}

}  // namespace

SysfsUsbTopology::SysfsUsbTopology(std::filesystem::path sysfs) : devices_(std::move(sysfs) / "bus/usb/devices") {}

std::optional<std::vector<UsbHubInterface>> SysfsUsbTopology::hub_interfaces() {
    std::error_code ec;
    std::filesystem::directory_iterator it(devices_, ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<std::vector<unsigned>, UsbHubInterface>> hubs;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const bool root = IsRootHubName(name);
        if (!root && !(IsUsbDeviceName(name) && IsHubDevice(entry.path()))) continue;
        UsbHubInterface hub;
        hub.path = name;
        hub.root = root;
        // Only high-speed hubs are walked. A USB 3 controller shows each physical port twice,
        // on a high-speed root hub and on a SuperSpeed one (5000 Mbit/s and up) that carries
        // only SuperSpeed links; counting the SuperSpeed twin's ports too would push every
        // later controller's slots past the twelve.
        hub.usb20 = ReadNumber(entry.path() / "speed").value_or(0) == HighSpeedMbps;
        auto key = NameNumbers(name);
        key.insert(key.begin(), root ? 0u : 1u);  // root hubs first
        hubs.emplace_back(std::move(key), std::move(hub));
    }
    std::sort(hubs.begin(), hubs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<UsbHubInterface> result;
    for (auto& [key, hub] : hubs) result.push_back(std::move(hub));
    return result;
}

std::optional<int> SysfsUsbTopology::port_count(std::string_view hub) {
    if (!IsHubName(hub)) return std::nullopt;
    const auto ports = ReadNumber(devices_ / std::string(hub) / "maxchild");
    if (!ports || *ports > 255) return std::nullopt;
    return static_cast<int>(*ports);
}

std::optional<UsbPortConnection> SysfsUsbTopology::port(std::string_view hub, int port) {
    if (!IsHubName(hub) || port < 1 || port > 255) return std::nullopt;
    const std::string hub_name(hub);
    std::error_code ec;
    if (!std::filesystem::is_directory(devices_ / hub_name, ec)) return std::nullopt;

    std::string child = ChildName(hub_name, port);
    UsbPortConnection connection;
    if (!std::filesystem::is_directory(devices_ / child, ec)) {
        child = SuperSpeedTwinChild(devices_, hub_name, port);
        if (child.empty()) return connection;  // nothing on this port
    }
    const auto dir = devices_ / child;

    connection.status = UsbConnectionStatus::Connected;
    if (IsHubDevice(dir)) {
        connection.hub = true;
        connection.hub_name = child;
        return connection;
    }
    connection.driver_key = child;
    connection.instance_id = UsbInstanceIdOf(dir);
    connection.description = Describe(dir);
    return connection;
}

}  // namespace stampline::linux_platform
