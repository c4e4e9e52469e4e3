#pragma once
// Which of the main window's own controls an operator can use at this moment, as every
// window draws them: during a run, or drive work started from the window, every control
// but "Close" waits; a page's controls follow their page (the production lock) and wait
// while drive work is going on, while the tabs themselves stay selectable.
#include <array>
#include <functional>

#include "run/main_form.h"

namespace stampline::run {

struct WindowControls {
    std::array<bool, 5> pages{};  // the controls of each page (each also by its own state)
    bool side_panel = false;      // "Load INI", "Save INI", the settings file, "RD Version"
    bool list = false;
    bool refresh = false;
    bool reset = false;           // of the yield counters
    bool execute = false;         // START
};

WindowControls WindowControlsOf(const MainForm& form);

// START and closing as a window sequences them. START serves the UI loop until its run has
// ended, so the window's close can arrive while it runs: the workers are stopped at once
// (their slots are not logged) and the window closes once START has returned.
class StartAndClose {
public:
    explicit StartAndClose(MainForm& form) : form_(form) {}
    bool in_start() const { return in_start_; }
    // A close was asked for while START ran; the window closes when START returns.
    bool close_deferred() const { return close_deferred_; }
    // START pressed: `start` (the window's call of MainForm::ExecuteBtnClick) runs unless
    // START is running already. True when the window has to close now that START returned
    // (a close asked for meanwhile, or "Rebuild O.K., Close the AP").
    bool Start(const std::function<void()>& start);
    // The window is asked to close. While drives run the operator is asked first
    // (MainForm::CloseQuery); a Yes stops them. True when the window closes now; false when
    // it stays open (the operator said No, or the close waits for START to return).
    bool Close();
    // After each redraw: a close asked for while START was still preparing stops the
    // workers START has started since. True once a close that waited for drive work of the
    // window's own (a rescan) can go ahead: the window asks to close again.
    bool AfterSync();

private:
    MainForm& form_;
    bool in_start_ = false;
    bool close_deferred_ = false;
};

}  // namespace stampline::run
