#pragma once
// Device notifications as the main window receives them: WM_DEVICECHANGE. On a real
// station the main window registers itself for USB device-interface notifications
// (RegisterDeviceNotification); on an emulated station each plug or unplug is sent to the
// main window as the same message. Either way the window's WM_DEVICECHANGE handler is what
// starts the settling delay and the rescan.
#include <windows.h>

#include <functional>

#include "platform/device_notifications.h"

namespace stampline::win32 {

class WindowDeviceNotifications : public DeviceNotifications {
public:
    // `emulated`: the emulated station's notifications, or null on a real station.
    explicit WindowDeviceNotifications(DeviceNotifications* emulated) : emulated_(emulated) {}
    ~WindowDeviceNotifications() override;

    bool Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) override;
    void Unregister() override;

    // The main window, once it exists; until it is detached WM_DEVICECHANGE arrives there.
    void Attach(HWND window);
    void Detach();
    // The main window's WM_DEVICECHANGE.
    void OnDeviceChange(WPARAM event, LPARAM data);

private:
    void Forward(const DeviceNotification& notification);

    DeviceNotifications* emulated_;
    std::function<void(const DeviceNotification&)> handler_;
    HWND window_ = nullptr;
    HDEVNOTIFY registration_ = nullptr;
};

}  // namespace stampline::win32
