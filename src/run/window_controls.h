#pragma once
// Which of the main window's own controls an operator can use at this moment, as every
// window draws them: during a run, or drive work started from the window, every control
// but "Close" waits; a page's controls follow their page (the production lock) and wait
// while drive work is going on, while the tabs themselves stay selectable.
#include <array>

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

}  // namespace stampline::run
