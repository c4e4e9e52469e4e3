/*
 * Writes a DLGTEMPLATE and its DLGITEMTEMPLATE entries into one vector of 16-bit words: a header
 * with style, a control count, position, size, menu, class, title and font, then one item per Add.
 * The count word is rewritten on each Add and the size words by Resize. Run passes the words to
 * DialogBoxIndirectParamW unchanged.
 */
#include "app/win32/dialog_template.h"

namespace stampline::win32 {

namespace {
constexpr std::size_t kCountIndex = 4;  // cdit: after style (2 words) and extended style (2 words)

void PushDword(std::vector<WORD>& w, DWORD value) {
    w.push_back(LOWORD(value));
    w.push_back(HIWORD(value));
}
}  // namespace

DialogTemplate::DialogTemplate(std::wstring_view title, short cx, short cy) {
    PushDword(words_, DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    PushDword(words_, 0);
    words_.push_back(0);  // control count, filled in by Add
    for (short v : {short{0}, short{0}, cx, cy}) words_.push_back(static_cast<WORD>(v));
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    Text(title);
    words_.push_back(8);  // font size in points
    Text(L"MS Shell Dlg");
}

void DialogTemplate::Align() {
    // Each item must start on a 4-byte boundary; counting from the start of the buffer, an even
    // number of words puts the next item there.
    if (words_.size() % 2 != 0) words_.push_back(0);
}

void DialogTemplate::Text(std::wstring_view text) {
    for (const wchar_t c : text) words_.push_back(static_cast<WORD>(c));
    words_.push_back(0);
}

void DialogTemplate::Add(const wchar_t* window_class, std::wstring_view text, WORD id, short x, short y, short cx,
                         short cy, DWORD style) {
    Align();
    PushDword(words_, style | WS_CHILD | WS_VISIBLE);
    PushDword(words_, 0);
    for (short v : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(v));
    words_.push_back(id);
    Text(window_class);
    Text(text);
    words_.push_back(0);  // no creation data
    // The header's count word holds the number of items added so far, so it is always right
    // whenever Run is called.
    words_[kCountIndex] = ++count_;
}

void DialogTemplate::Resize(short cx, short cy) {
    // Width and height are words 7 and 8, after the count (4), x (5) and y (6).
    words_[kCountIndex + 3] = static_cast<WORD>(cx);
    words_[kCountIndex + 4] = static_cast<WORD>(cy);
}

INT_PTR DialogTemplate::Run(HWND owner, DLGPROC proc, LPARAM param) {
    Align();
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(words_.data()),
                                   owner, proc, param);
}

}  // namespace stampline::win32
