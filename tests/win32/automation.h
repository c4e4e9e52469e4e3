#pragma once
// Driving the station's window from outside its process, as Windows automation does:
// top-level windows and controls found by class and caption, buttons pressed with
// BM_CLICK, list-view cells read with LVM_GETITEMTEXTW through memory of the window's
// process, mouse input through SendInput.
#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <dbt.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stampline::automation {

// A path the Windows side can open: "/work/x" becomes "Z:\work\x"; others stay.
std::wstring WindowsPath(const std::string& path);
std::filesystem::path TempFolder(const std::string& name);  // a fresh, empty folder

class Process {
public:
    // Starts `program` with `arguments`; standard output and error go to `output` when set.
    Process(const std::wstring& program, const std::wstring& arguments, const std::filesystem::path& output = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool started() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }
    // The exit status once it ended within `timeout`; nothing otherwise.
    std::optional<DWORD> Wait(std::chrono::milliseconds timeout);

private:
    PROCESS_INFORMATION info_{};
};

// Polls `done` every 20 ms until it holds or `timeout` passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);
// A visible top-level window of process `pid` whose title starts with `title` (and whose
// class is `window_class` when given).
HWND FindTopWindow(DWORD pid, const std::wstring& title, const wchar_t* window_class = nullptr);
// Every visible top-level window of process `pid`.
std::vector<HWND> TopWindows(DWORD pid);
// A child (at any depth) of `parent` of the class with exactly this caption.
HWND FindChild(HWND parent, const wchar_t* window_class, const std::wstring& caption);
std::vector<HWND> Children(HWND parent, const wchar_t* window_class);
// Presses a button without waiting for what the press opens.
void Press(HWND button);
bool Enabled(HWND window);

// List views across the process boundary.
int ItemCount(HWND list);
std::wstring ItemText(HWND list, int row, int column);
void SelectItem(HWND list, int row);
RECT ItemRect(HWND list, int row);
// A double click with the mouse at the centre of the list's row.
void DoubleClickRow(HWND list, int row);
// Chooses a tab of a tab control as a click on it does.
void ClickTab(HWND tabs, int index);
// The clipboard's text.
std::wstring ClipboardText();
// The text of a message box's message.
std::wstring MessageText(HWND box);

}  // namespace stampline::automation
