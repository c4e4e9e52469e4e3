/*
 * Builds the Windows front end's modal dialogs in memory with DialogTemplate: read-only field
 * dialogs that share FieldsProc, the serial-number dialog whose edits are kept in step with a
 * SerialDialogModel, and a one-line input box. Each dialog's state lives on the caller's stack,
 * reaches its procedure as the WM_INITDIALOG parameter and is stored in DWLP_USER. Because Run is
 * modal, that state outlives every message, and the caller reads the result from it after Run
 * returns.
 */
#include "app/win32/dialogs.h"

#include <commctrl.h>

#include <array>
#include <cstring>
#include <memory>

#include "app/win32/dialog_template.h"
#include "app/win32/wide.h"
#include "run/drive_dialogs.h"

namespace stampline::win32 {

namespace {

constexpr WORD kNoticeId = 100;
// Field boxes take consecutive ids from here; the dialog procedure looks up only the notice and
// Copy ids, so the boxes need only stay clear of those.
constexpr WORD kFirstFieldId = 110;
constexpr WORD kMemoId = 101;
constexpr WORD kCopyId = 102;

constexpr DWORD kLabel = SS_LEFT;
constexpr DWORD kReadOnlyBox = ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_TABSTOP;
constexpr DWORD kBox = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kDefaultButton = BS_DEFPUSHBUTTON | WS_TABSTOP;

struct Field {
    const char* label;
    std::string text;
};

// A dialog of read-only fields (label, box) with an optional red notice at the top, an
// optional group around the later fields and a Close button.
struct FieldsDialog {
    std::wstring title;
    std::string copy;  // what "Copy" puts on the clipboard; no Copy button when empty
    std::string notice;
    std::vector<Field> top;
    const wchar_t* group = nullptr;
    std::vector<Field> grouped;
};

// What a dialog keeps while it is open: its bold font and the text "Copy" gives.
struct DialogFonts {
    HFONT bold = nullptr;
    std::string copy;
    // The bold font exists only when a notice was shown; it is deleted when the caller's
    // DialogFonts leaves scope, after Run has returned.
    ~DialogFonts() {
        if (bold) DeleteObject(bold);
    }
};

HFONT BoldOf(HWND dialog) {
    LOGFONTW lf{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)), sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    return CreateFontIndirectW(&lf);
}

// Lines ended by "\n" as the clipboard's text (lines ended by CR LF).
void CopyToClipboard(HWND owner, const std::string& text) {
    std::wstring wide;
    // Each byte becomes one code point, and each "\n" gets a "\r" before it: "a\nb" becomes
    // "a\r\nb".
    for (const char c : text) {
        if (c == '\n') wide += L'\r';
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(GlobalLock(memory), wide.c_str(), bytes);
        GlobalUnlock(memory);
        // Once SetClipboardData succeeds, the clipboard owns the memory; only on failure is it
        // freed here.
        if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
}

INT_PTR CALLBACK FieldsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* fonts = reinterpret_cast<DialogFonts*>(lparam);
            // Stored so that a later WM_COMMAND can find the copy text.
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            if (HWND notice = GetDlgItem(dialog, kNoticeId)) {
                fonts->bold = BoldOf(dialog);
                SendMessageW(notice, WM_SETFONT, reinterpret_cast<WPARAM>(fonts->bold), TRUE);
            }
            // Returning FALSE after SetFocus stops the system from moving focus to the first tab
            // stop, so Close has it rather than the first read-only box.
            SetFocus(GetDlgItem(dialog, IDCANCEL));
            return FALSE;
        }
        // Only the notice is painted red on the button-face colour; the returned system brush
        // fills its background and must not be deleted.
        case WM_CTLCOLORSTATIC:
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == kNoticeId) {
                const HDC dc = reinterpret_cast<HDC>(wparam);
                SetTextColor(dc, RGB(255, 0, 0));
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, LOWORD(wparam));
                return TRUE;
            }
            if (LOWORD(wparam) == kCopyId) {
                CopyToClipboard(dialog, reinterpret_cast<DialogFonts*>(GetWindowLongPtrW(dialog, DWLP_USER))->copy);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

void ShowFields(HWND owner, const FieldsDialog& fields) {
    // Rows are 16 dialog units apart; the height starts at 0 and Resize sets it once y has passed
    // every control.
    constexpr short kWidth = 250, kLabelX = 10, kBoxX = 80, kBoxWidth = 160, kPitch = 16;
    const short group_rows = static_cast<short>(fields.grouped.size());
    short y = 8;
    DialogTemplate t(fields.title, kWidth, 0);
    if (!fields.notice.empty()) {
        t.Add(L"STATIC", Widen(fields.notice), kNoticeId, kLabelX, y, kWidth - 2 * kLabelX, 10, kLabel);
        y += kPitch;
    }
    WORD id = kFirstFieldId;
    auto add_field = [&](const Field& field, short indent) {
        // Labels sit 2 units below their box's top. At indent 6 a label starts at 16 and is
        // 80-10-6-2 = 62 units wide, and its box stays at x 80 but narrows to 154.
        t.Add(L"STATIC", Widen(field.label), kNoId, static_cast<short>(kLabelX + indent), static_cast<short>(y + 2),
              static_cast<short>(kBoxX - kLabelX - indent - 2), 10, kLabel);
        t.Add(L"EDIT", Widen(field.text), id++, kBoxX, y, static_cast<short>(kBoxWidth - indent), 12, kReadOnlyBox);
        y += kPitch;
    };
    for (const Field& field : fields.top) add_field(field, 0);
    if (fields.group) {
        // The group box is 16 units per grouped row plus 16, so four rows give 80; the rows begin
        // 12 units below its top.
        t.Add(L"BUTTON", fields.group, kNoId, 6, y, kWidth - 12, static_cast<short>(group_rows * kPitch + 16),
              BS_GROUPBOX);
        y += 12;
        for (const Field& field : fields.grouped) add_field(field, 6);
        y += 8;
    }
    y += 4;
    // Copy sits 54 units left of Close, so the two 50-unit buttons keep a 4-unit gap.
    if (!fields.copy.empty()) t.Add(L"BUTTON", Widen(run::kDialogCopyCaption), kCopyId, kWidth - 114, y, 50, 14, kButton);
    t.Add(L"BUTTON", Widen(run::kDialogCloseCaption), IDCANCEL, kWidth - 60, y, 50, 14, kDefaultButton);
    y += 20;
    DialogFonts fonts;
    fonts.copy = fields.copy;
    // With no notice, four top fields and no group, y ends at 8 + 64 + 4 + 20 = 96.
    t.Resize(kWidth, y);
    t.Run(owner, FieldsProc, reinterpret_cast<LPARAM>(&fonts));
}

// ---- "Serial Number Information" ----

constexpr WORD kWOEdit = 120, kSNEdit = 121, kEdit1 = 122, kSNChkBx = 125;

struct TitleState {
    explicit TitleState(const settings::SerialDialogModel& start) : model(start) {}
    settings::SerialDialogModel model;
    std::optional<settings::SerialDialogResult> result;
    bool showing = false;  // the edits are being set from the model
};

std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // The buffer leaves room for the null GetWindowTextW writes, then is cut back to the text's
    // length.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return Narrow(text);
}

// Reads every edit that exists back into the model before any model step, so typed or pasted text
// is seen; edits missing from the built layout leave their fields unchanged.
void Collect(HWND dialog, TitleState& state) {
    auto& m = state.model;
    if (HWND w = GetDlgItem(dialog, kWOEdit)) m.WOEdit = TextOf(w);
    if (HWND w = GetDlgItem(dialog, kSNEdit)) m.SNEdit = TextOf(w);
    std::string* parts[3] = {&m.Edit1, &m.Edit2, &m.Edit3};
    for (int i = 0; i < 3; ++i)
        if (HWND w = GetDlgItem(dialog, kEdit1 + i)) *parts[i] = TextOf(w);
    m.SNChkBx = IsDlgButtonChecked(dialog, kSNChkBx) == BST_CHECKED;
}

void Show(HWND dialog, TitleState& state) {
    // SetWindowTextW below raises EN_CHANGE; while showing is set, TitleProc ignores it, so the
    // model's own output is not fed back into it.
    state.showing = true;
    const std::string* parts[3] = {&state.model.Edit1, &state.model.Edit2, &state.model.Edit3};
    for (int i = 0; i < 3; ++i) {
        HWND w = GetDlgItem(dialog, kEdit1 + i);
        // An edit that already holds the model's text is left alone, which keeps its caret; a
        // changed one gets the caret at the end.
        if (!w || TextOf(w) == *parts[i]) continue;
        SetWindowTextW(w, Widen(*parts[i]).c_str());
        SendMessageW(w, EM_SETSEL, static_cast<WPARAM>(parts[i]->size()), static_cast<LPARAM>(parts[i]->size()));
    }
    state.showing = false;
}

// The key filter of the three short fields: each typed character goes to the model.
LRESULT CALLBACK ShortFieldProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR field,
                                DWORD_PTR data) {
    // Characters from space upward, except DEL, are handled here; backspace and other control keys
    // pass on to the edit.
    if (message == WM_CHAR && wparam >= 32 && wparam != 127) {
        if (wparam <= 0xFF) {
            HWND dialog = GetParent(edit);
            auto& state = *reinterpret_cast<TitleState*>(data);
            Collect(dialog, state);
            // The subclass id is the field number, 1 to 3, as TitleProc set it.
            state.model.TypeInto(static_cast<int>(field), static_cast<char>(wparam));
            Show(dialog, state);
        }
        // The edit never inserts the character itself: TypeInto decides, and Show writes the
        // result. Characters above 0xFF are swallowed.
        return 0;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(edit, ShortFieldProc, field);
    return DefSubclassProc(edit, message, wparam, lparam);
}

INT_PTR CALLBACK TitleProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    // The state is null until WM_INITDIALOG stores it, which is why the EN_CHANGE branch checks
    // it.
    auto* state = reinterpret_cast<TitleState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            CheckDlgButton(dialog, kSNChkBx, reinterpret_cast<TitleState*>(lparam)->model.SNChkBx ? BST_CHECKED : BST_UNCHECKED);
            for (int i = 0; i < 3; ++i)
                if (HWND w = GetDlgItem(dialog, kEdit1 + i))
                    SetWindowSubclass(w, ShortFieldProc, static_cast<UINT_PTR>(i + 1), static_cast<DWORD_PTR>(lparam));
            return TRUE;
        case WM_COMMAND: {
            const WORD id = LOWORD(wparam);
            if (id == IDOK) {
                // OK reads the edits a final time before taking the model's result; Cancel leaves
                // the result empty, so RunTitleForm returns nullopt.
                Collect(dialog, *state);
                state->result = state->model.OKBtnClick();
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            // Pasted or erased text: the length limit.
            if (HIWORD(wparam) == EN_CHANGE && id >= kEdit1 && id < kEdit1 + 3 && state && !state->showing) {
                // Backspace and paste reach this branch, since ShortFieldProc lets them through to
                // the edit.
                Collect(dialog, *state);
                state->model.Edit1Change();
                Show(dialog, *state);
                return TRUE;
            }
            break;
        }
    }
    (void)lparam;
    return FALSE;
}

// ---- the input box ----

struct InputState {
    std::optional<std::string> answer;
};

INT_PTR CALLBACK InputProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                auto* state = reinterpret_cast<InputState*>(GetWindowLongPtrW(dialog, DWLP_USER));
                // Any text counts as an answer, the empty string included; only Cancel leaves the
                // answer as nullopt.
                state->answer = TextOf(GetDlgItem(dialog, kMemoId));
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
    }
    return FALSE;
}

}  // namespace

// Lines are joined with CR LF, with none after the last; Copy gives ErrorReportText's text, not
// the edit's content.
void ShowErrorForm(HWND owner, int slot, const std::string& serial, const std::vector<std::string>& lines) {
    std::wstring text;
    for (const auto& line : lines) {
        if (!text.empty()) text += L"\r\n";
        text += Widen(line);
    }
    DialogTemplate t(Widen(run::ErrorFormCaption(slot, serial)), 280, 176);
    t.Add(L"EDIT", text, kMemoId, 6, 6, 268, 142,
          ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_VSCROLL | WS_HSCROLL | WS_BORDER |
              WS_TABSTOP);
    t.Add(L"BUTTON", Widen(run::kDialogCopyCaption), kCopyId, 170, 155, 50, 14, kButton);
    t.Add(L"BUTTON", Widen(run::kDialogCloseCaption), IDCANCEL, 224, 155, 50, 14, kDefaultButton);
    DialogFonts fonts;
    fonts.copy = run::ErrorReportText(slot, serial, lines);
    t.Run(owner, FieldsProc, reinterpret_cast<LPARAM>(&fonts));
}

void ShowDetailForm(HWND owner, int slot, const std::string& run_serial, const device::DeviceInformation& info) {
    const std::string serial(run::DetailSerial(run_serial, info));
    FieldsDialog fields;
    fields.title = Widen(run::DetailFormCaption(slot, serial));
    fields.copy = run::DeviceInformationText(slot, serial, info);
    // A loader device shows the red loader notice in place of the firmware field; the grouped
    // fields appear either way.
    if (info.loader)
        fields.notice = device::LoaderNotice;
    else
        fields.top.push_back({"F/W Info . ", info.FWInfoEdit});
    fields.group = L" Device Info. ";
    fields.grouped = {{"Model Num. ", info.ModNumEdit},
                    {"F/W Ver. ", info.FWVerEdit},
                    {"Serial Num. ", info.SNEdit},
                    {"Capacity ", info.CapEdit}};
    ShowFields(owner, fields);
}

void ShowFlashInfoForm(HWND owner, const run::MainForm::FlashInfoTexts& texts) {
    FieldsDialog fields;
    fields.title = L"Flash Auto Detect Result";
    fields.top = {{"Vendor ", texts.VendorEdit},
                {"Type ", texts.TypeEdit},
                {"Channel / Bank ", texts.ChnnelBankEdit},
                {"Drive Current ", texts.DrvCurrentEdit}};
    ShowFields(owner, fields);
}

std::optional<settings::SerialDialogResult> RunTitleForm(HWND owner, const settings::SerialDialogModel& start) {
    TitleState state(start);
    DialogTemplate t(L"Serial Number Information", 230, 0);
    short y = 8;
    // Only one edit layout is built, the work-order layout first; when neither is visible, the
    // dialog holds just the check box and the buttons.
    if (state.model.WorkOrderVisible()) {
        t.Add(L"STATIC", L"W/O", kNoId, 8, y + 2, 18, 10, kLabel);
        t.Add(L"EDIT", L"", kWOEdit, 28, y, 80, 12, kBox);
        t.Add(L"STATIC", L"S/N", kNoId, 116, y + 2, 18, 10, kLabel);
        t.Add(L"EDIT", L"", kSNEdit, 136, y, 86, 12, kBox);
        y += 20;
    } else if (state.model.ShortFieldsVisible()) {
        // Edits start at x 8, 88 and 142, with dashes at 80 and 134, and the last ends at 212,
        // inside the 230-unit width.
        const std::array<short, 3> widths{70, 44, 70};
        short x = 8;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                t.Add(L"STATIC", L"-", kNoId, x, y + 2, 6, 10, SS_CENTER);
                x += 8;
            }
            t.Add(L"EDIT", L"", static_cast<WORD>(kEdit1 + i), x, y, widths[static_cast<std::size_t>(i)], 12,
                  kBox | ES_UPPERCASE);
            x = static_cast<short>(x + widths[static_cast<std::size_t>(i)] + 2);
        }
        y += 20;
    }
    t.Add(L"BUTTON", L"Auto Increase", kSNChkBx, 8, y, 100, 12, BS_AUTOCHECKBOX | WS_TABSTOP);
    y += 20;
    t.Add(L"BUTTON", L"OK", IDOK, 118, y, 50, 14, kDefaultButton);
    t.Add(L"BUTTON", L"Cancel", IDCANCEL, 172, y, 50, 14, kButton);
    t.Resize(230, static_cast<short>(y + 22));
    t.Run(owner, TitleProc, reinterpret_cast<LPARAM>(&state));
    return state.result;
}

std::optional<std::string> RunInputBox(HWND owner, const std::string& caption, const std::string& prompt,
                                       const std::string& initial, bool masked) {
    InputState state;
    DialogTemplate t(Widen(caption), 200, 62);
    t.Add(L"STATIC", Widen(prompt), kNoId, 8, 8, 184, 10, kLabel);
    t.Add(L"EDIT", Widen(initial), kMemoId, 8, 20, 184, 12, kBox | (masked ? ES_PASSWORD : 0));
    t.Add(L"BUTTON", L"OK", IDOK, 88, 40, 50, 14, kDefaultButton);
    t.Add(L"BUTTON", L"Cancel", IDCANCEL, 142, 40, 50, 14, kButton);
    t.Run(owner, InputProc, reinterpret_cast<LPARAM>(&state));
    return state.answer;
}

}  // namespace stampline::win32
