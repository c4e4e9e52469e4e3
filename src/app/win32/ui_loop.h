#pragma once
// The UI thread of the Windows window: posted messages and numbered timers on a
// message-only window of the UI thread. Each post from a worker becomes one posted window
// message (the port-refresh message), each numbered timer a SetTimer of that window.
// Timer intervals are given in the station clock's time and run `scale` times as long in
// real time, so an emulated station with a scaled clock keeps its settling delays and
// time-outs in step with its drives.
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "run/event_loop.h"

namespace stampline::win32 {

// The message a post arrives as; the port workers' refreshes travel in it.
inline constexpr UINT WM_PORT_REFRESH = WM_USER + 2;

class Win32UiLoop : public run::UiLoop {
public:
    explicit Win32UiLoop(double scale = 1.0);
    ~Win32UiLoop() override;
    Win32UiLoop(const Win32UiLoop&) = delete;
    Win32UiLoop& operator=(const Win32UiLoop&) = delete;

    void post(std::function<void()> message) override;
    void start_timer(int id, std::chrono::milliseconds interval, std::function<void()> handler) override;
    void kill_timer(int id) override;
    std::size_t process_pending() override;
    void run_until(const std::function<bool()>& done) override;

    // Serves messages until WM_QUIT; returns its exit code.
    int Run();
    // Seen before a message is dispatched (the main window's keyboard: Tab, Enter, F5);
    // true when it was handled there.
    void set_pretranslate(std::function<bool(MSG&)> hook) { pretranslate_ = std::move(hook); }
    double scale() const { return scale_; }
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void Dispatch(MSG& msg);
    void RunOnePosted();
    void RunTimer(int id);

    double scale_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::map<int, std::shared_ptr<std::function<void()>>> timers_;
    std::function<bool(MSG&)> pretranslate_;
    bool quit_ = false;
    int quit_code_ = 0;
};

}  // namespace stampline::win32
