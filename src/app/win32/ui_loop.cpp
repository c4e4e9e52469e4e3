#include "app/win32/ui_loop.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace stampline::win32 {

namespace {

constexpr wchar_t kClassName[] = L"StamplineUiLoop";

void RegisterLoopClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

Win32UiLoop::Win32UiLoop(double scale) : scale_(scale > 0 ? scale : 1.0) {
    RegisterLoopClass();
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
    if (!window_) throw std::runtime_error("Cannot create the UI thread's message window.");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
}

Win32UiLoop::~Win32UiLoop() {
    for (const auto& [id, handler] : timers_) KillTimer(window_, static_cast<UINT_PTR>(id));
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

LRESULT CALLBACK Win32UiLoop::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32UiLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        if (message == WM_PORT_REFRESH) {
            self->RunOnePosted();
            return 0;
        }
        if (message == WM_TIMER) {
            self->RunTimer(static_cast<int>(wparam));
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32UiLoop::post(std::function<void()> message) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
    }
    // One window message per post keeps the order of posts also when a handler serves the
    // loop itself (START, a refresh) while later posts arrive.
    PostMessageW(window_, WM_PORT_REFRESH, 0, 0);
}

void Win32UiLoop::RunOnePosted() {
    std::function<void()> message;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        message = std::move(queue_.front());
        queue_.pop_front();
    }
    message();
}

void Win32UiLoop::start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) {
    // The handler may restart or kill its own timer: it is held by the call while it runs.
    timers_[id] = std::make_shared<std::function<void()>>(std::move(handler));
    const double real = std::ceil(static_cast<double>(interval.count()) * scale_);
    const UINT ms = static_cast<UINT>(std::clamp(real, static_cast<double>(USER_TIMER_MINIMUM), 2147483647.0));
    SetTimer(window_, static_cast<UINT_PTR>(id), ms, nullptr);
}

void Win32UiLoop::kill_timer(int id) {
    KillTimer(window_, static_cast<UINT_PTR>(id));
    timers_.erase(id);
}

void Win32UiLoop::RunTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        KillTimer(window_, static_cast<UINT_PTR>(id));  // a message of a timer already killed
        return;
    }
    const std::shared_ptr<std::function<void()>> handler = it->second;
    (*handler)();
}

void Win32UiLoop::Dispatch(MSG& msg) {
    if (pretranslate_ && pretranslate_(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

std::size_t Win32UiLoop::process_pending() {
    std::size_t count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The quit belongs to the outermost loop (Run); work that a handler waits for
            // here still finishes first.
            quit_ = true;
            quit_code_ = static_cast<int>(msg.wParam);
            continue;
        }
        Dispatch(msg);
        ++count;
    }
    return count;
}

void Win32UiLoop::run_until(const std::function<bool()>& done) {
    while (!done()) {
        // A wake-up at least every 50 ms, so a condition that turns true without a
        // message of its own is still seen.
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        process_pending();
    }
}

int Win32UiLoop::Run() {
    MSG msg;
    while (!quit_) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit_code_ = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) break;
        Dispatch(msg);
    }
    quit_ = false;
    return quit_code_;
}

}  // namespace stampline::win32
