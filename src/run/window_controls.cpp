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

}  // namespace stampline::run
