/*
 * Passes device plug and unplug events through the main window's WM_DEVICECHANGE and then to one
 * stored handler. Register keeps the handler, and on an emulated station it also subscribes to the
 * emulated notifications. Forward turns each emulated event into a WM_DEVICECHANGE for the
 * attached window. On a real station, Attach registers the window with the system for USB
 * device-interface notifications instead. Either way, OnDeviceChange rebuilds a DeviceNotification
 * from the message and calls the handler.
 */
#include "app/win32/window_notifications.h"

#include <dbt.h>
#include <initguid.h>
#include <usbiodef.h>

namespace stampline::win32 {

// Detach releases the system registration and forgets the window before Unregister ends the
// emulated subscription and clears the handler.
WindowDeviceNotifications::~WindowDeviceNotifications() {
    Detach();
    Unregister();
}

bool WindowDeviceNotifications::Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) {
    handler_ = std::move(handler);
    // The lambda captures this, so the emulated subscription must end before the object goes; the
    // destructor's Unregister ends it.
    if (emulated_) return emulated_->Register(ui, [this](const DeviceNotification& n) { Forward(n); });
    return true;  // the window registers itself once it exists
}

void WindowDeviceNotifications::Unregister() {
    if (emulated_) emulated_->Unregister();
    handler_ = nullptr;
}

void WindowDeviceNotifications::Attach(HWND window) {
    // Detaching first means that a second Attach does not leave the first window's registration
    // open.
    Detach();
    window_ = window;
    // On an emulated station the window serves only as Forward's target, and no system
    // registration is made.
    if (emulated_) return;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    registration_ = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void WindowDeviceNotifications::Detach() {
    if (registration_) UnregisterDeviceNotification(registration_);
    registration_ = nullptr;
    window_ = nullptr;
}

void WindowDeviceNotifications::Forward(const DeviceNotification& n) {
    const WPARAM event = n.event == DeviceEvent::Arrival           ? DBT_DEVICEARRIVAL
                         : n.event == DeviceEvent::RemovalComplete ? DBT_DEVICEREMOVECOMPLETE
                                                                   : DBT_DEVNODES_CHANGED;
    DEV_BROADCAST_DEVICEINTERFACE_W data{};
    data.dbcc_size = sizeof data;
    data.dbcc_devicetype = static_cast<DWORD>(n.device_type);
    data.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    // SendMessageW returns only after the window has handled the message, so the stack-local data
    // is still alive while it is read. Before any window is attached, the event goes straight to
    // OnDeviceChange.
    if (window_)
        SendMessageW(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&data));
    else
        OnDeviceChange(event, reinterpret_cast<LPARAM>(&data));
}

void WindowDeviceNotifications::OnDeviceChange(WPARAM event, LPARAM data) {
    // Events that arrive before Register or after Unregister are dropped.
    if (!handler_) return;
    DeviceNotification n;
    n.event = event == DBT_DEVICEARRIVAL          ? DeviceEvent::Arrival
              : event == DBT_DEVICEREMOVECOMPLETE ? DeviceEvent::RemovalComplete
                                                  : DeviceEvent::Other;
    // Only arrivals and removals carry a header; its device type says what arrived.
    n.device_type = data && n.event != DeviceEvent::Other
                        ? static_cast<int>(reinterpret_cast<const DEV_BROADCAST_HDR*>(data)->dbch_devicetype)
                        : -1;
    handler_(n);
}

}  // namespace stampline::win32
