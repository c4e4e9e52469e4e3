#pragma once
// Modal dialogs built in memory, without a resource script: controls are placed in dialog
// units, so the system scales them with the dialog font and the monitor's DPI. The result
// is a standard dialog (class "#32770") that accessibility and automation see as such.
#include <windows.h>

#include <string_view>
#include <vector>

namespace stampline::win32 {

class DialogTemplate {
public:
    DialogTemplate(std::wstring_view title, short cx, short cy);
    // `window_class` such as L"BUTTON", L"EDIT", L"STATIC"; WS_CHILD | WS_VISIBLE are added.
    void Add(const wchar_t* window_class, std::wstring_view text, WORD id, short x, short y, short cx, short cy,
             DWORD style);
    // The dialog's size in dialog units, once the controls are placed.
    void Resize(short cx, short cy);
    // Runs the dialog modally over `owner`; the value EndDialog gave.
    INT_PTR Run(HWND owner, DLGPROC proc, LPARAM param);

private:
    void Align();
    void Text(std::wstring_view text);
    std::vector<WORD> words_;
    WORD count_ = 0;
};

// Static control ids without meaning of their own.
inline constexpr WORD kNoId = 0xFFFF;

}  // namespace stampline::win32
