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

namespace stampline::win32 {

// "Error": the decoded report of a failed slot, one line each, in a box whose text can be
// selected and copied.
void ShowErrorForm(HWND owner, const std::vector<std::string>& lines);
// "Vantrel M.P. Tool Manual Setting": the device information of one drive.
void ShowDetailForm(HWND owner, const device::DeviceInformation& info);
// "Flash Auto Detect Result".
void ShowFlashInfoForm(HWND owner, const run::MainForm::FlashInfoTexts& texts);
// "Serial Number Information" in the layout of the settings' ShowTitle; nothing when
// cancelled.
std::optional<settings::SerialDialogResult> RunTitleForm(HWND owner, int layout);
// An input box; nothing when cancelled. `masked` shows "*" for each typed character.
std::optional<std::string> RunInputBox(HWND owner, const std::string& caption, const std::string& prompt,
                                       const std::string& initial, bool masked);

}  // namespace stampline::win32
