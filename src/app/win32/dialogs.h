#pragma once
// The station's dialogs on Windows: the error report, the device information, the flash
// auto-detect result, the start-up "Serial Number Information" and the input box. Each
// shows texts the core has already made or binds its model; none decides anything.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "device/device_info.h"
#include "run/main_form.h"
#include "settings/main_form_model.h"
#include "settings/serial_number_dialog.h"

namespace stampline::win32 {

// "Error - Port 3, S/N ...": the decoded report of a failed slot (0..11), one line each,
// in a box whose text can be selected; "Copy" puts the whole report on the clipboard.
void ShowErrorForm(HWND owner, int slot, const std::string& serial, const std::vector<std::string>& lines);
// "Vantrel M.P. Tool Manual Setting - Port 3, S/N ...": the device information of one
// drive; "Copy" as above.
void ShowDetailForm(HWND owner, int slot, const std::string& run_serial, const device::DeviceInformation& info);
// "Flash Auto Detect Result".
void ShowFlashInfoForm(HWND owner, const run::MainForm::FlashInfoTexts& texts);
// "Serial Number Information" as `start` opens it (the settings' layout and "Auto
// Increase"); nothing when cancelled.
std::optional<settings::SerialDialogResult> RunTitleForm(HWND owner, const settings::SerialDialogModel& start);
// An input box; nothing when cancelled. `masked` shows "*" for each typed character.
std::optional<std::string> RunInputBox(HWND owner, const std::string& caption, const std::string& prompt,
                                       const std::string& initial, bool masked);

}  // namespace stampline::win32
