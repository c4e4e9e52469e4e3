/*
 * Delivers USB device arrivals and removals to the UI thread. Register starts a thread that
 * creates a message-only window, registers it for USB device interface notifications and runs its
 * message loop. The window procedure turns WM_DEVICECHANGE into a DeviceNotification and posts the
 * handler call to the UiThread. Register waits on a promise until that thread reports its id, or 0
 * on failure. Unregister posts WM_QUIT, joins the thread and clears the Delivery's active flag, so
 * calls still queued on the UI thread run no handler.
 */
#include "platform/windows/device_notifications_windows.h"

#include <windows.h>
#include <initguid.h>
#include <dbt.h>
#include <usbiodef.h>

#include <atomic>
#include <future>

namespace stampline::windows_platform {

// Shared by the window thread and every posted message; `active` lets Unregister disable messages
// already queued.
struct WindowsDeviceNotifications::Delivery {
    std::function<void(const DeviceNotification&)> handler;
    std::atomic<bool> active{true};
    UiThread* ui = nullptr;
};

namespace {

constexpr wchar_t kWindowClass[] = L"StamplineDeviceNotifications";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DEVICECHANGE) {
        // The window's user data holds a heap shared_ptr set by the window thread; it is null
        // before that and after shutdown clears it.
        auto* delivery = reinterpret_cast<std::shared_ptr<WindowsDeviceNotifications::Delivery>*>(
            GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
        if (delivery != nullptr && header != nullptr) {
            if (const auto n = NotificationOf(wparam, header->dbch_devicetype)) {
                // A copy travels with the posted message, so the Delivery outlives the window
                // thread and Unregister.
                auto shared = *delivery;
                shared->ui->post([shared, n = *n] {
                    if (shared->active) shared->handler(n);
                });
            }
        }
        // Every WM_DEVICECHANGE is answered TRUE, including events that are not converted.
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::optional<DeviceNotification> NotificationOf(std::uintptr_t event, std::uint32_t device_type) {
    // Only device-interface broadcasts count, and of those only arrival and remove-complete; every
    // other event gives nothing.
    if (device_type != DBT_DEVTYP_DEVICEINTERFACE) return std::nullopt;
    if (event == DBT_DEVICEARRIVAL) return DeviceNotification{DeviceEvent::Arrival, DeviceInterfaceType};
    if (event == DBT_DEVICEREMOVECOMPLETE) return DeviceNotification{DeviceEvent::RemovalComplete, DeviceInterfaceType};
    return std::nullopt;
}

WindowsDeviceNotifications::~WindowsDeviceNotifications() { Unregister(); }

bool WindowsDeviceNotifications::Register(UiThread& ui, std::function<void(const DeviceNotification&)> handler) {
    // A second Register first ends the thread of the previous one.
    Unregister();
    auto delivery = std::make_shared<Delivery>();
    delivery->handler = std::move(handler);
    delivery->ui = &ui;
    std::promise<DWORD> started;  // the window thread's id, 0 when registration failed
    auto result = started.get_future();
    // `started` is captured by reference: Register blocks on the future until it is set, and the
    // thread does not touch it afterwards.
    window_thread_ = std::thread([delivery, &started] {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = WindowProcedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = kWindowClass;
        RegisterClassExW(&window_class);  // a second registration fails harmlessly
        // HWND_MESSAGE makes a message-only window, which is never shown but still receives
        // broadcasts.
        HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (window == nullptr) {
            started.set_value(0);
            return;
        }
        // This lives until the loop ends, keeping the pointer in the user data valid while
        // messages are dispatched.
        auto owner = std::make_unique<std::shared_ptr<Delivery>>(delivery);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner.get()));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
        HDEVNOTIFY registration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (registration == nullptr) {
            DestroyWindow(window);
            started.set_value(0);
            return;
        }
        // A message queue exists from here on: the thread can be told to end.
        MSG message;
        // This forces the thread's message queue into existence before the id is reported, so a
        // WM_QUIT posted by Unregister cannot be lost.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        started.set_value(GetCurrentThreadId());
        // GetMessageW returns 0 on WM_QUIT and -1 on error, and either ends the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        UnregisterDeviceNotification(registration);
        // The user data is cleared before the window is destroyed, so messages sent during
        // destruction find no delivery.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    });
    thread_id_ = result.get();
    if (thread_id_ == 0) {
        // The failed thread has already returned; joining it keeps window_thread_ from staying
        // joinable.
        window_thread_.join();
        return false;
    }
    delivery_ = delivery;
    return true;
}

void WindowsDeviceNotifications::Unregister() {
    if (window_thread_.joinable()) {
        // The id is nonzero only after a successful registration; otherwise the thread ends by
        // itself.
        if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        window_thread_.join();
    }
    thread_id_ = 0;
    // Posted calls still queued on the UI thread then skip the handler.
    if (delivery_) delivery_->active = false;
    delivery_.reset();
}

}  // namespace stampline::windows_platform
