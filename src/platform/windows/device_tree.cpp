/*
 * Answers DeviceTree's questions from the live system. SetupAPI device lists give interfaces, disk
 * drives and driver-key lookups. The configuration manager gives instance identifiers and parents.
 * Hub ports are read by opening the hub through DeviceHandle and sending the USB hub driver's
 * requests; names of variable length are fetched in two calls by NameRequest. Every wide string is
 * turned into Latin-1 text, and no state is kept between calls, so each method stands on its own.
 */
#include "platform/windows/device_tree.h"

#include <windows.h>
// Before initguid.h: winioctl.h, which it brings in, declares its GUIDs; included again
// below initguid.h it defines them, once.
#include "platform/windows/device_handle.h"
#include <initguid.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>
#include <usbioctl.h>
#include <usbiodef.h>
#include <winioctl.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace stampline::windows_platform {

namespace {

// Owns one SetupAPI device information set and destroys it at scope end. Copying is deleted so the
// set is destroyed once.
class DeviceList {
public:
    DeviceList(const GUID* guid, const wchar_t* enumerator, DWORD flags)
        : set_(SetupDiGetClassDevsW(guid, enumerator, nullptr, flags)) {}
    ~DeviceList() {
        // A failed SetupDiGetClassDevsW leaves INVALID_HANDLE_VALUE, which must not be passed to
        // the destroy call.
        if (ok()) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    bool ok() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

std::string InstanceIdOf(DEVINST instance) {
    // The buffer has one more character than the length the call is given, and it starts zeroed,
    // so the identifier always ends in a terminator. A failed call yields an empty string.
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return Latin1FromWide(id);
}

// A name request of the hub driver (driver key, attached hub): asked once for its length,
// then for the name.
template <class Request, class Field>
std::string NameRequest(HANDLE hub, DWORD code, int port, Field Request::*field) {
    // The fixed-size request is sent first only so the driver reports in ActualLength the full
    // size that the name needs.
    Request probe{};
    probe.ConnectionIndex = static_cast<ULONG>(port);
    DWORD returned = 0;
    if (!DeviceIoControl(hub, code, &probe, sizeof probe, &probe, sizeof probe, &returned, nullptr)) return {};
    const ULONG length = probe.ActualLength;
    // A length no larger than the fixed structure leaves no room for a name. Anything above 64 KiB
    // is refused, which bounds the allocation.
    if (length <= sizeof probe || length > 64 * 1024) return {};
    std::vector<std::uint8_t> buffer(length);
    auto* request = reinterpret_cast<Request*>(buffer.data());
    request->ConnectionIndex = static_cast<ULONG>(port);
    if (!DeviceIoControl(hub, code, request, length, request, length, &returned, nullptr)) return {};
    const auto* name = reinterpret_cast<const wchar_t*>(&(request->*field));
    // The characters run from the name field to the end of the buffer. For example, a length of 40
    // with the field at offset 4 gives 36 bytes, which is 18 wchar_t; trailing nulls are stripped
    // next.
    const std::size_t chars = (length - (reinterpret_cast<const std::uint8_t*>(name) - buffer.data())) / sizeof(wchar_t);
    std::wstring text(name, chars);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return Latin1FromWide(text);
}

}  // namespace

std::optional<std::vector<DeviceInterfaceRecord>> WindowsDeviceTree::interfaces(InterfaceClass which) {
    // Any class other than Disk is treated as the USB hub class.
    const GUID* guid = which == InterfaceClass::Disk ? &GUID_DEVINTERFACE_DISK : &GUID_DEVINTERFACE_USB_HUB;
    DeviceList list(guid, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (!list.ok()) return std::nullopt;
    std::vector<DeviceInterfaceRecord> records;
    // The index grows until the enumeration call fails, which happens past the last interface.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(list.get(), nullptr, guid, index, &data)) break;
        DWORD size = 0;
        // This call passes no buffer, only to learn the required size, so its failure is expected
        // and ignored.
        SetupDiGetDeviceInterfaceDetailW(list.get(), &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<std::uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize must be the size of the fixed structure, not the size of the buffer, or the call
        // rejects it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // The same call fills `device`, whose DevInst gives the instance identifier of the
        // interface.
        if (!SetupDiGetDeviceInterfaceDetailW(list.get(), &data, detail, size, nullptr, &device)) continue;
        records.push_back(DeviceInterfaceRecord{Latin1FromWide(detail->DevicePath), InstanceIdOf(device.DevInst)});
    }
    return records;
}

std::vector<DeviceRecord> WindowsDeviceTree::disk_drives() {
    std::vector<DeviceRecord> records;
    DeviceList list(&GUID_DEVCLASS_DISKDRIVE, nullptr, DIGCF_PRESENT);
    if (!list.ok()) return records;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(list.get(), index, &device)) break;
        // DevInst is kept as the record's handle so that parent() can later pass it back to
        // CM_Get_Parent.
        records.push_back(DeviceRecord{InstanceIdOf(device.DevInst), static_cast<std::uint32_t>(device.DevInst)});
    }
    return records;
}

std::optional<DeviceRecord> WindowsDeviceTree::parent(const DeviceRecord& device) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, static_cast<DEVINST>(device.handle), 0) != CR_SUCCESS) return std::nullopt;
    return DeviceRecord{InstanceIdOf(parent), static_cast<std::uint32_t>(parent)};
}

std::optional<std::string> WindowsDeviceTree::instance_of_driver_key(std::string_view driver_key) {
    // Lists the present devices of every class that the "USB" enumerator created.
    DeviceList list(nullptr, L"USB", DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (!list.ok()) return std::nullopt;
    const std::wstring wanted = WideFromLatin1(driver_key);
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(list.get(), index, &device)) break;
        // The buffer starts zeroed and the call is told it is one character shorter, so the key
        // read always ends in a terminator. A key too long for the buffer fails the call, and that
        // device is skipped.
        wchar_t key[256] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(list.get(), &device, SPDRP_DRIVER, nullptr,
                                               reinterpret_cast<PBYTE>(key), sizeof key - sizeof(wchar_t), nullptr))
            continue;
        // The comparison ignores case, and the first device that matches wins.
        if (_wcsicmp(key, wanted.c_str()) == 0) return InstanceIdOf(device.DevInst);
    }
    return std::nullopt;
}

std::optional<int> WindowsDeviceTree::hub_ports(std::string_view hub_path) {
    DeviceHandle hub(WideFromLatin1(hub_path), GENERIC_WRITE, FILE_SHARE_WRITE);
    if (!hub.ok()) return std::nullopt;
    USB_NODE_INFORMATION node{};
    DWORD returned = 0;
    if (!DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                         nullptr))
        return std::nullopt;
    // The port count is the bNumberOfPorts field of the hub descriptor that the hub driver
    // returns.
    return static_cast<int>(node.u.HubInformation.HubDescriptor.bNumberOfPorts);
}

std::optional<HubPortRecord> WindowsDeviceTree::hub_port(std::string_view hub_path, int port) {
    DeviceHandle hub(WideFromLatin1(hub_path), GENERIC_WRITE, FILE_SHARE_WRITE);
    // Ports are numbered from 1. The upper bound is 255 because bNumberOfPorts is a single byte.
    if (!hub.ok() || port < 1 || port > 255) return std::nullopt;
    // The connection information with room for the device's open pipes.
    std::vector<std::uint8_t> buffer(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) + 32 * sizeof(USB_PIPE_INFO));
    auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer.data());
    info->ConnectionIndex = static_cast<ULONG>(port);
    DWORD returned = 0;
    if (!DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, info,
                         static_cast<DWORD>(buffer.size()), info, static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return std::nullopt;
    HubPortRecord record;
    record.connection_status = static_cast<std::uint32_t>(info->ConnectionStatus);
    record.device_is_hub = info->DeviceIsHub != 0;

    // Which protocols the port speaks and how fast its device runs (Windows 8 and later;
    // an older hub driver leaves the port a USB 2.0 one).
    USB_NODE_CONNECTION_INFORMATION_EX_V2 v2{};
    v2.ConnectionIndex = static_cast<ULONG>(port);
    v2.Length = sizeof v2;
    // The caller marks every protocol it asks about, and the answer keeps the ones the port
    // supports.
    v2.SupportedUsbProtocols.Usb110 = 1;
    v2.SupportedUsbProtocols.Usb200 = 1;
    v2.SupportedUsbProtocols.Usb300 = 1;
    // If this request fails, usb20_port stays true and super_speed stays false.
    if (DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX_V2, &v2, sizeof v2, &v2, sizeof v2,
                        &returned, nullptr)) {
        // A port that speaks only USB 1.1 also counts as a USB 2.0-class port.
        record.usb20_port = v2.SupportedUsbProtocols.Usb200 || v2.SupportedUsbProtocols.Usb110;
        record.super_speed = v2.Flags.DeviceIsOperatingAtSuperSpeedOrHigher;
    }
    USB_PORT_CONNECTOR_PROPERTIES connector{};
    connector.ConnectionIndex = static_cast<ULONG>(port);
    if (DeviceIoControl(hub.get(), IOCTL_USB_GET_PORT_CONNECTOR_PROPERTIES, &connector, sizeof connector, &connector,
                        sizeof connector, &returned, nullptr))
        record.companion_port = connector.CompanionPortNumber;

    // Names are requested only for a connected device. A hub gets its symbolic name and any other
    // device its driver key, never both.
    if (record.connection_status == DeviceConnected) {
        if (record.device_is_hub)
            record.hub_name = NameRequest(hub.get(), IOCTL_USB_GET_NODE_CONNECTION_NAME, port,
                                          &USB_NODE_CONNECTION_NAME::NodeName);
        else
            record.driver_key = NameRequest(hub.get(), IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port,
                                            &USB_NODE_CONNECTION_DRIVERKEY_NAME::DriverKeyName);
    }
    return record;
}

}  // namespace stampline::windows_platform
