#include "run/window_controls.h"

namespace stampline::run {

WindowControls WindowControlsOf(const MainForm& form) {
    const bool running = form.RunInProgress() || form.Busy();
    WindowControls controls;
    for (std::size_t i = 0; i < controls.pages.size(); ++i)
        controls.pages[i] = form.form().Pages[i].Enabled && !form.Busy();
    controls.side_panel = controls.list = controls.refresh = controls.reset = !running;
    controls.execute = form.ExecuteBtnEnabled() && !running;
    return controls;
}

bool StartAndClose::Start(const std::function<void()>& start) {
    if (in_start_) return false;
    in_start_ = true;
    start();
    in_start_ = false;
    if (!close_deferred_ && !form_.close_requested()) return false;
    close_deferred_ = false;
    return true;
}

bool StartAndClose::Close() {
    // While drives run the operator is asked first; No keeps the window and the run.
    if (!form_.CloseQuery()) return false;
    if (form_.RunInProgress() || form_.Busy() || in_start_) {
        close_deferred_ = true;
        return false;
    }
    return true;
}

bool StartAndClose::AfterSync() {
    if (!close_deferred_) return false;
    if (form_.RunInProgress()) form_.Close();
    // START closes the window itself when it returns; other work (a rescan, drive work
    // started from a page) leaves the close to the window.
    if (in_start_ || form_.RunInProgress() || form_.Busy()) return false;
    close_deferred_ = false;
    return true;
}

}  // namespace stampline::run
