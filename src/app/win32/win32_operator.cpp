/*
 * Implements the station's Operator with Windows message boxes, the input box and the common file
 * dialogs, each owned by owner_ so that it is modal to the main window once one is set. Texts are
 * converted between the core's Latin-1 and UTF-16 with Widen and Narrow. open_file and save_file
 * both go through file_dialog, which builds the filter and default extension and refuses names
 * that Latin-1 cannot hold.
 */
#include "app/win32/win32_operator.h"

#include <commdlg.h>

#include "app/win32/dialogs.h"
#include "app/win32/wide.h"

namespace stampline::win32 {

// Example: "Ini|*.ini" becomes "Ini\0*.ini\0\0"; an empty filter gives a single "All files" /
// "*.*" pair.
std::wstring FileDialogFilter(std::string_view filter) {
    std::wstring out = Widen(filter);
    for (auto& c : out)
        if (c == L'|') c = L'\0';
    if (out.empty()) out = std::wstring(L"All files", 9) + L'\0' + L"*.*";
    out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

namespace {

// Only these three exact captions get an icon; any other caption shows none.
UINT IconFor(std::string_view caption) {
    if (caption == "Error") return MB_ICONERROR;
    if (caption == "Warning") return MB_ICONWARNING;
    if (caption == "Message") return MB_ICONINFORMATION;
    return 0;
}

}  // namespace

// Plain messages take the program's title as their caption.
void Win32Operator::show_message(std::string_view text) {
    MessageBoxW(owner_, Widen(text).c_str(), title_.c_str(), MB_OK);
}

void Win32Operator::message_box(std::string_view text, std::string_view caption) {
    MessageBoxW(owner_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | IconFor(caption));
}

bool Win32Operator::ask_yes_no(std::string_view text, std::string_view caption) {
    // Every question of the station asks before something is lost: No is the default.
    return MessageBoxW(owner_, Widen(text).c_str(), Widen(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::string> Win32Operator::input_box(std::string_view caption, std::string_view prompt,
                                                    std::string_view initial, bool masked) {
    return RunInputBox(owner_, std::string(caption), std::string(prompt), std::string(initial), masked);
}

std::optional<std::string> Win32Operator::file_dialog(bool save, std::string_view title, std::string_view filter,
                                                      std::string_view initial) {
    const std::wstring filters = FileDialogFilter(filter);
    const std::wstring caption = Widen(title);
    const std::wstring folder = Widen(initial);
    // The first pattern's extension is added to a name typed without one ("*.ini" gives ".ini").
    std::wstring extension;
    // The pattern is the text between the first and second bars; with no second bar, find gives
    // npos and substr takes the rest. "*.ini" gives "ini", while "*.*" and "*.ini;*.cfg" give none
    // because they hold a second '*'.
    const auto bar = filter.find('|');
    if (bar != std::string_view::npos) {
        const std::string_view pattern = filter.substr(bar + 1, filter.find('|', bar + 1) - bar - 1);
        if (pattern.size() > 2 && pattern.substr(0, 2) == "*." && pattern.find('*', 1) == std::string_view::npos)
            extension = Widen(pattern.substr(2));
    }
    // A zero-filled buffer starts the dialog with an empty name and leaves room for long paths.
    std::wstring file(MAX_PATH * 4, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner_;
    ofn.lpstrFilter = filters.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // A file that cannot be opened is the station's to refuse, with a message naming it.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | (save ? OFN_OVERWRITEPROMPT : 0);
    const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!chosen) return std::nullopt;
    // Trims the buffer to the chosen name's length.
    file.resize(wcslen(file.c_str()));
    // The station's texts are Latin-1: a name it cannot hold would become another file.
    for (const wchar_t c : file)
        if (c > 0xFF) {
            // The name is narrowed only for the message, where its characters outside Latin-1 show
            // as '?'.
            message_box("The name " + Narrow(file) + " holds characters the station cannot store; choose another name.",
                        "Error");
            return std::nullopt;
        }
    return Narrow(file);
}

std::optional<std::string> Win32Operator::open_file(std::string_view title, std::string_view filter,
                                                    std::string_view initial) {
    return file_dialog(false, title, filter, initial);
}

std::optional<std::string> Win32Operator::save_file(std::string_view title, std::string_view filter,
                                                    std::string_view initial) {
    return file_dialog(true, title, filter, initial);
}

}  // namespace stampline::win32
