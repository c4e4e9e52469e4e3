/*
 * Builds the station's main window, binds its native controls to the settings model and the run
 * form, and redraws them from those models. Model changes call QueueSync, which posts one private
 * message; handling it runs SyncFromModel, which pushes the bound checks, edits, combos, buttons
 * and radios, then SyncList and SyncStatus. Operator input goes the other way: Handle, OnCommand,
 * OnNotify and EditProc hand it to Act, which runs the model action, reports an exception in a
 * message box, then syncs again. The syncing_ flag marks the window's own writes, so notifications
 * those writes raise are not taken as operator actions.
 */
#include "app/win32/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>

#include "app/station_rows.h"
#include "app/win32/dialogs.h"
#include "app/win32/wide.h"
#include "app/win32/widgets.h"
#include "run/window_controls.h"
#include "settings/start_action.h"
#include "sim/station.h"

namespace stampline::win32 {

namespace {

// The class name registered once by RegisterMainClass and passed to CreateWindowExW.
constexpr wchar_t kMainClass[] = L"StamplineMainForm";
// QueueSync posts this at most once until Handle clears sync_queued_. WM_APP + 1 lies in the range
// Windows leaves to the application, so no system or control message shares it.
constexpr UINT kSyncMessage = WM_APP + 1;  // one redraw for a burst of changes
// Not clipping its children: group boxes are drawn over the window's own background.
constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW;
// WS_EX_CONTROLPARENT lets Tab navigation through IsDialogMessageW in PreTranslate reach controls
// inside child containers such as the pages.
constexpr DWORD kMainExStyle = WS_EX_CONTROLPARENT;
// The window at its default size, in pixels at 96 DPI: what the form describes, a little
// taller so all twelve rows show.
constexpr int kDefaultWidth = 1080, kDefaultHeight = 560;
// Used by WM_GETMINMAXINFO and by the station panel's clamp in Layout; both are added to the panel
// widths only when station_ is set.
constexpr int kMinWidth = 860, kMinHeight = 500;
// Station panel's preferred and narrowest widths; counted only when station_ is non-null.
constexpr int kStationWidth = 320, kMinStationWidth = 200;
// The side panel's height is derived from this, 22 less.
constexpr int kTabHeight = 262;
// A selected row keeps its Pass/Fail colours on a light background.
constexpr COLORREF kSelectedRow = RGB(204, 228, 247);

// The static local's initializer runs once per process, so a second MainWindow reuses the class;
// the registration result is kept only to run the lambda.
void RegisterMainClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Messages sent while CreateWindowExW runs, before this is stored in GWLP_USERDATA, need
        // no MainWindow this way.
        wc.lpfnWndProc = DefWindowProcW;  // replaced per window once it is ours
        wc.hInstance = GetModuleHandleW(nullptr);
        // Icon resource 1 of the executable, or the stock application icon when that is missing.
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
        if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // The same system colour WM_CTLCOLORSTATIC paints behind the START action label.
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kMainClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

// The buffer holds one extra character because GetWindowTextW writes a terminating null; the
// resize drops it. Empty text gives length 0, a one-character buffer and an empty result.
std::wstring WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Writes only on a difference, so a sync that changes nothing sends no WM_SETTEXT.
void SetText(HWND hwnd, const std::wstring& text) {
    if (WindowText(hwnd) != text) SetWindowTextW(hwnd, text.c_str());
}

// IsWindowEnabled's BOOL is reduced to true/false before comparing, so only a real change calls
// EnableWindow.
void SetEnabled(HWND hwnd, bool enabled) {
    if ((IsWindowEnabled(hwnd) != FALSE) != enabled) EnableWindow(hwnd, enabled);
}

// Reads the window's own WS_VISIBLE bit, not IsWindowVisible, so a control inside a hidden page
// still counts as shown. SW_SHOWNA shows it without activating it.
void SetVisible(HWND hwnd, bool visible) {
    const bool shown = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown != visible) ShowWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

// Measures text in the given font on the window's screen DC; the previous object is selected back
// before the DC is released.
int TextWidth(HWND hwnd, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
}

}  // namespace

// The order matters: the class must be registered before the window is created, and the window
// must exist before fonts are scaled to its DPI and controls are built on it.
MainWindow::MainWindow(run::MainForm& form, Win32UiLoop& loop, WindowDeviceNotifications& notifications,
                       sim::VirtualStation* station)
    : form_(form), model_(form.form()), loop_(loop), notifications_(notifications), station_(station) {
    RegisterWidgetClasses();
    RegisterMainClass();
    hwnd_ = CreateWindowExW(kMainExStyle, kMainClass, Widen(form_.title()).c_str(), kMainStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, 800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // GWLP_USERDATA is set before the window procedure is swapped, so WindowProc finds this for
    // every message it receives.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    // GetDpiForWindow yields 0 on failure; 96 is the unscaled baseline.
    dpi_ = GetDpiForWindow(hwnd_);
    if (dpi_ == 0) dpi_ = 96;

    // Fonts come first, then the controls, then ApplyFonts hands them out; SizeListColumns needs
    // both the fonts and the built list to measure captions.
    MakeFonts();
    Build();
    ApplyFonts();
    SizeListColumns();

    // The default size, within the monitor's work area, centred on it.
    RECT frame{0, 0, S(kDefaultWidth + (station_ ? kStationWidth : 0)), S(kDefaultHeight)};
    // Turns the wanted client size into a frame size, borders and caption included, at this DPI.
    AdjustWindowRectExForDpi(&frame, kMainStyle, FALSE, kMainExStyle, dpi_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    // A window larger than the work area is cut to it: a 1416-pixel frame on a 1366-wide work area
    // gets width 1366 and sits at work.left.
    const int width = std::min<int>(frame.right - frame.left, work.right - work.left);
    const int height = std::min<int>(frame.bottom - frame.top, work.bottom - work.top);
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    // WM_DEVICECHANGE is delivered to this window; Handle forwards it to notifications_.
    notifications_.Attach(hwnd_);
    // The main form tells when the list, counters, progress or controls may have changed.
    form_.set_change_observer([this] { QueueSync(); });
    // The wait strip's animation moves the status bar strip's offset to x.
    form_.wait_strip().set_painter([this](int x) { SetWaitStripOffset(wait_strip_, x); });
    // The loop offers each message to PreTranslate first; true means it was consumed.
    loop_.set_pretranslate([this](MSG& msg) { return PreTranslate(msg); });
    // Controls are placed before the first fill; FitListRows in Layout skips an empty list and
    // SyncList calls it again once rows exist.
    Layout();
    SyncFromModel();
    SyncStation();
}

// Callbacks are cleared first so neither the form nor the loop reaches this object after it is
// gone. Clearing GWLP_USERDATA before DestroyWindow sends the destroy messages to DefWindowProcW,
// so Handle's WM_DESTROY work, PostQuitMessage included, does not run on this path.
MainWindow::~MainWindow() {
    loop_.set_pretranslate({});
    form_.set_change_observer({});
    form_.wait_strip().set_painter({});
    notifications_.Detach();
    if (IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    // The fonts are deleted only after the window and the controls that used them are destroyed.
    for (HFONT font : {font_, bold_, big_})
        if (font) DeleteObject(font);
}

// Shows, paints at once and brings the window forward, then puts the focus on START when it can
// take it.
void MainWindow::Show() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    FocusStartIfUsable();
}

// ---- messages ----

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null before the constructor stores this and after the destructor clears it; such messages
    // get default handling.
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            Layout();
            return 0;
        case WM_GETMINMAXINFO: {
            // The station panel may narrow; the window never has to be larger than the screen.
            RECT frame{0, 0, S(kMinWidth + (station_ ? kMinStationWidth : 0)), S(kMinHeight)};
            AdjustWindowRectExForDpi(&frame, kMainStyle, FALSE, kMainExStyle, dpi_);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // The minimum track size never exceeds the work area: at 96 DPI with a station the
            // minimum client is 1060 wide, so on a 1024-wide work area the minimum frame becomes
            // 1024.
            info->ptMinTrackSize = {std::min<LONG>(frame.right - frame.left, monitor.rcWork.right - monitor.rcWork.left),
                                    std::min<LONG>(frame.bottom - frame.top, monitor.rcWork.bottom - monitor.rcWork.top)};
            return 0;
        }
        // The new DPI is in HIWORD(wparam). Fonts and columns are rebuilt before the window takes
        // Windows' suggested rectangle; Layout runs at the end so positions use the new dpi_ even
        // when the size did not change.
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wparam);
            MakeFonts();
            ApplyFonts();
            SizeListColumns();
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            Layout();
            return 0;
        }
        // LOWORD is the control id, HIWORD the notification code, lparam the control, which is
        // null for Enter's default id.
        case WM_COMMAND:
            OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
            return 0;
        case WM_NOTIFY:
            return OnNotify(reinterpret_cast<NMHDR*>(lparam));
        case WM_CTLCOLORSTATIC:
            // Only the START action label is drawn differently: dark red text on the button-face
            // background.
            if (reinterpret_cast<HWND>(lparam) == execute_action_) {
                const HDC dc = reinterpret_cast<HDC>(wparam);
                SetTextColor(dc, RGB(192, 0, 0));
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        case DM_GETDEFID:
            // Enter anywhere in the window (but on another button) presses START.
            return MAKELRESULT(GetDlgCtrlID(execute_btn_), DC_HASDEFID);
        // TRUE accepts the device event; the station list is refreshed since a drive may have
        // appeared or gone.
        case WM_DEVICECHANGE:
            notifications_.OnDeviceChange(wparam, lparam);
            SyncStation();
            return TRUE;
        case kSyncMessage:
            // Cleared before syncing so a change made during SyncFromModel can queue another pass.
            sync_queued_ = false;
            SyncFromModel();
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        // Detaches the form and notifications and ends the message loop.
        case WM_DESTROY:
            form_.set_change_observer({});
            form_.wait_strip().set_painter({});
            notifications_.Detach();
            PostQuitMessage(0);
            return 0;
    }
    // Unhandled messages, and WM_CTLCOLORSTATIC for any other control, take the default handling.
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void MainWindow::OnCommand(int id, int code, HWND control) {
    // A command from START while it is disabled is dropped.
    if (control == execute_btn_ && !IsWindowEnabled(execute_btn_)) return;
    // Enter arrives as the default id without a control.
    if (!control && id == GetDlgCtrlID(execute_btn_)) {
        if (IsWindowEnabled(execute_btn_)) ExecuteBtnClick();
        return;
    }
    // Every other command goes through commands_, keyed by control id and given the notification
    // code; unknown ids are ignored.
    auto it = commands_.find(id);
    if (it != commands_.end()) it->second(code);
}

LRESULT MainWindow::OnNotify(NMHDR* header) {
    if (header->hwndFrom == tabs_) {
        if (header->code == TCN_SELCHANGE && !syncing_) {
            // TCM_GETCURSEL returns -1 when no tab is selected, which is not written into the
            // model.
            const int index = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
            // Only the operator's choice of page goes into the model.
            if (index >= 0) Act([&] { model_.ActivePage = index; });
        }
        return 0;
    }
    // Only the tab control and the result list are handled; other controls' notifications return
    // 0.
    if (header->hwndFrom != list_) return 0;
    switch (header->code) {
        case NM_CUSTOMDRAW:
            return OnListDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
        case LVN_ITEMCHANGED: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
            // Only a row turning selected counts; deselection, repeated notifications and changes
            // raised by the window's own writes are ignored.
            if (syncing_ || change->iItem < 0 || !(change->uNewState & LVIS_SELECTED) ||
                (change->uOldState & LVIS_SELECTED))
                return 0;
            form_.list().Click(change->iItem);
            // A row without an identified drive keeps no focus mark.
            if (!form_.ports().snapshot(change->iItem).Identified) {
                // syncing_ makes the LVN_ITEMCHANGED raised by clearing the row's state return
                // early; state 0 under this mask clears both selection and focus.
                syncing_ = true;
                LVITEMW state{};
                state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(change->iItem),
                             reinterpret_cast<LPARAM>(&state));
                syncing_ = false;
            }
            return 0;
        }
        case NM_DBLCLK: {
            const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(header);
            // Double-click selects the row through the model before opening its dialog; a click
            // below the rows gives iItem -1 and is ignored.
            if (syncing_ || activate->iItem < 0) return 0;
            form_.list().Click(activate->iItem);
            DblClickBtnClick();
            return 0;
        }
        case NM_RETURN:
            // Enter on the list opens the dialog for the row already selected.
            if (!syncing_) DblClickBtnClick();
            return 0;
    }
    return 0;
}

LRESULT MainWindow::OnListDraw(NMLVCUSTOMDRAW* draw) {
    // dwItemSpec is the row, meaningful in the item stages only.
    const auto row = static_cast<int>(draw->nmcd.dwItemSpec);
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            // Asks for a notification per row, then per cell below.
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            // The selected and focused flags are removed so the control paints no highlight of its
            // own over the cell colours; selection is shown by kSelectedRow instead.
            draw->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            draw->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
            // The row's real selection is queried from the list, since the draw state has just
            // been cleared.
            const bool selected =
                (SendMessageW(list_, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
            draw->clrTextBk = selected ? kSelectedRow : GetSysColor(COLOR_WINDOW);
            const int column = draw->iSubItem;
            // The port caption keeps the list's font; the cells take the colour of their text.
            run::CellColour colour = run::CellColour::Black;
            // Column 0 and rows outside the twelve stay black; other cells take their colour from
            // the text cached in cells_.
            if (column > 0 && row >= 0 && row < SlotCount)
                colour = run::CellColourOf(Narrow(cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]));
            switch (colour) {
                case run::CellColour::RedBold:
                    draw->clrText = RGB(255, 0, 0);
                    break;
                case run::CellColour::BlueBold:
                    draw->clrText = RGB(0, 0, 255);
                    break;
                case run::CellColour::Black:
                    draw->clrText = RGB(0, 0, 0);
                    break;
            }
            // Black cells use the normal font and red or blue ones the bold; CDRF_NEWFONT tells
            // the list a font was selected into its DC.
            SelectObject(draw->nmcd.hdc, colour == run::CellColour::Black ? font_ : bold_);
            return CDRF_NEWFONT;
        }
    }
    return CDRF_DODEFAULT;
}

bool MainWindow::PreTranslate(MSG& msg) {
    // Only messages for this window or one of its descendants are examined.
    if (!IsWindow(hwnd_) || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
    // F5 presses START only if it is enabled, but is swallowed either way.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F5) {
        if (IsWindowEnabled(execute_btn_)) ExecuteBtnClick();
        return true;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F11) {
        ToggleOperatorView();
        return true;
    }
    // Everything else gets dialog handling: Tab moves focus, and Enter asks DM_GETDEFID and
    // presses START.
    return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

LRESULT CALLBACK MainWindow::EditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                      DWORD_PTR data) {
    // data is the MainWindow the subclass was installed with.
    auto* self = reinterpret_cast<MainWindow*>(data);
    // Printable characters only; control characters such as backspace (8) and DEL (127) go to the
    // edit's default handling.
    if (message == WM_CHAR && wparam >= 32 && wparam != 127) {
        auto it = std::find_if(self->edits_.begin(), self->edits_.end(),
                               [edit](const EditBinding& b) { return b.hwnd == edit; });
        // Unbound edits and read-only models take the default path.
        if (it != self->edits_.end() && !it->model->ReadOnly) {
            // One printable character: the model's key filter decides, then inserts it at
            // the caret and runs the box's change rule.
            if (wparam > 0xFF) return 0;  // not representable in the record
            settings::Edit& model = *it->model;
            // The model is refreshed from the control first, because deletions and pastes went
            // straight to the control.
            model.Text = Narrow(WindowText(edit));
            DWORD start = 0, end = 0;
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            // The selection is clamped to the text and removed before the key is handed over:
            // "ABCD" with 1..3 selected becomes "AD" with SelStart 1, where the model then inserts
            // the key.
            start = std::min<DWORD>(start, static_cast<DWORD>(model.Text.size()));
            end = std::min<DWORD>(end, static_cast<DWORD>(model.Text.size()));
            if (end > start) model.Text.erase(start, end - start);
            model.SelStart = static_cast<int>(start);
            const char key = static_cast<char>(wparam);
            // Act resyncs afterwards, writing the model's text back and placing the caret at
            // SelStart.
            self->Act([&] { self->model_.TypeKey(model, key); });
            return 0;
        }
    }
    // WM_NCDESTROY is the window's last message, so the subclass is removed once the edit is going
    // away.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(edit, EditProc, id);
    return DefSubclassProc(edit, message, wparam, lparam);
}

// ---- layout ----

void MainWindow::MakeFonts() {
    // Also called on a DPI change: the previous fonts are deleted and ApplyFonts follows at once.
    for (HFONT font : {font_, bold_, big_})
        if (font) DeleteObject(font);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    // The system's message font at this monitor's DPI.
    LOGFONTW lf = metrics.lfMessageFont;
    const UINT system_dpi = GetDpiForSystem();
    // The metrics font is sized for the system DPI: lfHeight -12 at system 96 becomes -18 on a
    // 144-DPI monitor.
    lf.lfHeight = MulDiv(lf.lfHeight, static_cast<int>(dpi_), static_cast<int>(system_dpi ? system_dpi : 96));
    font_ = CreateFontIndirectW(&lf);
    lf.lfWeight = FW_BOLD;
    bold_ = CreateFontIndirectW(&lf);
    // Half again the bold height, truncated toward zero: -18 gives -27.
    lf.lfHeight = lf.lfHeight * 3 / 2;
    big_ = CreateFontIndirectW(&lf);
}

void MainWindow::ApplyFonts() {
    // EnumChildWindows also visits descendants, so controls inside the pages get font_ too; START
    // and the action label are set after it, or it would overwrite them.
    EnumChildWindows(
        hwnd_,
        [](HWND child, LPARAM font) -> BOOL {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font_));
    SendMessageW(execute_btn_, WM_SETFONT, reinterpret_cast<WPARAM>(big_), FALSE);
    SendMessageW(execute_action_, WM_SETFONT, reinterpret_cast<WPARAM>(bold_), FALSE);
    // Fonts were set without redraw; one invalidation repaints afterwards.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::SizeListColumns() {
    // The bold "Running" width with some padding is the floor for the step columns.
    const int running = TextWidth(list_, bold_, L"Running") + S(14);
    for (int c = 0; c < run::ListColumnCount; ++c) {
        const run::ListColumn& column = run::ListColumns[static_cast<std::size_t>(c)];
        // No header caption is clipped, and "Running" shows in full in the step columns.
        int width = std::max(S(column.width), TextWidth(list_, font_, Widen(column.caption)) + S(24));
        if (c >= 3 && c < 3 + run::StepColumnCount) width = std::max(width, running);
        SendMessageW(list_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), width);
    }
    if (station_list_) {
        // Fixed widths for drive, port, state and faults, in the order SyncStation writes them.
        const int widths[] = {70, 56, 72, 90};
        for (int c = 0; c < 4; ++c) SendMessageW(station_list_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), S(widths[c]));
    }
}

// The twelve rows share the list's height, as they do in the Linux window, so the ports
// read from a distance. A list view takes its row height from its small-icon list: an
// empty one a pixel wide and a row high.
void MainWindow::FitListRows() {
    RECT client;
    GetClientRect(list_, &client);
    // The header's height as it lays itself out (it may not be placed yet).
    RECT area = client;
    WINDOWPOS header{};
    HDLAYOUT layout{&area, &header};
    // HDM_LAYOUT fills the WINDOWPOS with the header's height for this client rectangle without
    // moving anything.
    SendMessageW(reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0)), HDM_LAYOUT, 0,
                 reinterpret_cast<LPARAM>(&layout));
    // A list narrower than its columns scrolls sideways: its scroll bar takes a strip.
    int columns = 0;
    for (int c = 0; c < run::ListColumnCount; ++c)
        columns += static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
    const int scroll_bar = columns > client.right ? GetSystemMetricsForDpi(SM_CYHSCROLL, dpi_) : 0;
    // Two pixels spare: rows that fill the list to the pixel brought up its vertical scroll bar.
    const int room = static_cast<int>(client.bottom - header.cy - scroll_bar - 2);
    // Twelve rows share the room, between 1 and S(40) each: client 400 high, header 24, no scroll
    // bar gives room 374 and rows 31.
    const int fitting = std::clamp(room / SlotCount, 1, S(40));
    // The row is the icon's height and a few pixels of the list's own: measured on a row
    // once there is one. Never lower than its text needs, whatever the icon says.
    const int rows = static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
    // An empty list has no row to measure; an unchanged fit is left alone. SyncList zeroes
    // list_rows_fit_ to force a new fit after inserting rows.
    if (rows == 0 || fitting == list_rows_fit_) return;
    auto set_icon_height = [&](int height) {
        // A one-pixel-wide empty image list at least one pixel high; the list replaced is
        // destroyed.
        HIMAGELIST icons = ImageList_Create(1, std::max(height, 1), ILC_COLOR, 1, 0);
        const auto before = reinterpret_cast<HIMAGELIST>(
            SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons)));
        if (before) ImageList_Destroy(before);
    };
    set_icon_height(fitting);
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(list_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    // The list adds its own pixels to the icon height: a 35-pixel row for fitting 31 shrinks the
    // icon to 27.
    if (const int over = (row.bottom - row.top) - fitting; over > 0) set_icon_height(fitting - over);
    list_rows_fit_ = fitting;
}

void MainWindow::Layout() {
    // Layout can run before Build has created the tabs; nothing is placed then.
    if (!tabs_) return;
    RECT client;
    GetClientRect(hwnd_, &client);
    // Sending WM_SIZE makes the status bar place itself at the bottom; its height is taken off the
    // room for everything else.
    SendMessageW(status_, WM_SIZE, 0, 0);
    RECT status;
    GetWindowRect(status_, &status);
    const int m = S(6);
    const int width = client.right;
    const int height = client.bottom - (status.bottom - status.top);
    // The station panel gives way first when the window is narrow.
    const int station_width = station_ ? std::clamp(width - S(kMinWidth), S(kMinStationWidth), S(kStationWidth)) : 0;
    const int content = width - station_width;
    const int side_width = S(170), button_width = S(150), tab_height = S(kTabHeight);

    // The tabs take what the 170-wide side panel and three margins leave, never less than 300.
    const int tabs_width = std::max(S(300), content - side_width - 3 * m);
    MoveWindow(tabs_, m, m, tabs_width, tab_height, TRUE);
    RECT page{0, 0, tabs_width, tab_height};
    // FALSE converts the tab control's rectangle into its page area; each page window is sized to
    // it.
    SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        MoveWindow(pages_[i], page.left, page.top, page.right - page.left, page.bottom - page.top, TRUE);
        // Controls on a page are placed relative to the page window, hence origin 0,0.
        origin_[i] = {0, 0};
        size_[i] = {page.right - page.left, page.bottom - page.top};
    }
    // The side panel starts right of the tabs, level with the pages below the tab row.
    origin_[kSide] = {m + tabs_width + m, m + S(22)};
    size_[kSide] = {side_width, tab_height - S(22)};

    const int list_top = m + tab_height + m;
    const int list_width = std::max(S(200), content - button_width - 3 * m);
    const int list_height = std::max(S(60), height - list_top - m);
    MoveWindow(list_, m, list_top, list_width, list_height, TRUE);
    // Runs after the list is moved because it reads the list's new client size.
    FitListRows();
    origin_[kButtons] = {m + list_width + m, list_top};
    size_[kButtons] = {button_width, list_height};
    // The operator view takes the place of the pages, the side panel and the list.
    LayoutOperatorView(m, m, list_width, height - 2 * m);
    // The station panel takes the strip right of the content, one margin narrower.
    origin_[kStation] = {content, m};
    size_[kStation] = {station_width - m, height - 2 * m};

    // Each placed control has design coordinates in its panel, reread by its anchor flags: with
    // kStretch, w is the right margin, so x 6 and w 6 in a 170-wide panel give width 158; kRight
    // and kBottom measure x and y from the far edge; kFill makes h a bottom margin; the halves
    // leave three pixels either side of the middle; kCentre centres the final width.
    for (const Placed& p : placed_) {
        const POINT o = origin_[p.panel];
        const SIZE s = size_[p.panel];
        int x = S(p.x), y = S(p.y), w = S(p.w), h = S(p.h);
        if (p.anchor & kStretch) w = s.cx - x - S(p.w);
        if (p.anchor & kRight) x = s.cx - S(p.x);
        if (p.anchor & kBottom) y = s.cy - S(p.y);
        if (p.anchor & kFill) h = s.cy - y - S(p.h);
        if (p.anchor & kLeftHalf) w = s.cx / 2 - x - S(3);
        if (p.anchor & kRightHalf) {
            x = s.cx / 2 + S(3);
            w = s.cx - x - S(p.w);
        }
        if (p.anchor & kCentre) x = (s.cx - w) / 2;
        // Sizes are kept from going negative in a cramped window.
        MoveWindow(p.hwnd, o.x + x, o.y + y, std::max(w, 0), std::max(h, 0), TRUE);
    }

    // The status bar: 360 and 260 wide, the rest for the percentage; the waiting strip in
    // the first, the progress bar exactly over the second.
    int parts[3] = {S(360), S(620), -1};
    // SB_SETPARTS takes each part's right edge; -1 runs the last part to the window's edge.
    SendMessageW(status_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
    RECT first, second;
    SendMessageW(status_, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageW(status_, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&second));
    // The strip is at most 17 high, centred vertically in the first part.
    const int strip_height = std::min<int>(S(17), first.bottom - first.top);
    MoveWindow(wait_strip_, first.left + S(2), first.top + (first.bottom - first.top - strip_height) / 2, S(145),
               strip_height, TRUE);
    MoveWindow(progress_, second.left, second.top, second.right - second.left, second.bottom - second.top, TRUE);
}

// ---- drawing from the models ----

void MainWindow::QueueSync() {
    // Many change signals before the loop runs give a single posted message.
    if (sync_queued_) return;
    sync_queued_ = true;
    PostMessageW(hwnd_, kSyncMessage, 0, 0);
}

// The resync runs whether the action succeeded or threw, and only while the window still exists.
void MainWindow::Act(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        // A load that had to be abandoned: its message, as the application shows errors.
        form_.form().op.message_box(e.what(), "Error");
    }
    if (IsWindow(hwnd_)) SyncFromModel();
}

void MainWindow::ShowActivePage() {
    // The tab is reselected only on a difference; each page shows only when its index is the
    // model's active page.
    if (static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)) != model_.ActivePage)
        SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(model_.ActivePage), 0);
    for (std::size_t i = 0; i < pages_.size(); ++i) SetVisible(pages_[i], static_cast<int>(i) == model_.ActivePage);
}

void MainWindow::SyncFromModel() {
    // Set for the whole pass so notifications raised by these writes are ignored.
    syncing_ = true;
    const run::WindowControls controls = run::WindowControlsOf(form_);
    // A page's controls, or the side panel's (-1).
    auto usable = [&](int page) {
        return page < 0 ? controls.side_panel : controls.pages[static_cast<std::size_t>(page)];
    };
    // A control with no group counts its group as shown.
    auto shown = [](const settings::Control* group) { return !group || group->Visible; };
    // While the operator view shows, the pages, the side panel and the list make way.
    const bool tiles = operator_view_.visible;
    // While tiles show, side-panel controls (page -1) hide; page controls keep their state.
    auto in_view = [&](int page) { return page >= 0 || !tiles; };
    // The controls of pages not shown wait until their page is chosen (which syncs again
    // before the page shows): each control costs the window system a few calls, and a
    // run's start would otherwise hold the loop while every control of every page greys.
    auto on_shown_page = [&](int page) { return page < 0 || page == model_.ActivePage; };

    for (const CheckBinding& b : checks_) {
        if (!on_shown_page(b.page)) continue;
        // Check states are written every pass, without comparing.
        SendMessageW(b.hwnd, BM_SETCHECK, b.model->Checked ? BST_CHECKED : BST_UNCHECKED, 0);
        SetEnabled(b.hwnd, b.model->Enabled && usable(b.page));
        SetVisible(b.hwnd, b.model->Visible && shown(b.group) && in_view(b.page));
    }
    for (const EditBinding& b : edits_) {
        if (!on_shown_page(b.page)) continue;
        const std::wstring text = Widen(b.model->Text);
        if (WindowText(b.hwnd) != text) {
            SetWindowTextW(b.hwnd, text.c_str());
            // The caret is put at SelStart with an empty selection only when the text was
            // rewritten.
            SendMessageW(b.hwnd, EM_SETSEL, static_cast<WPARAM>(b.model->SelStart), b.model->SelStart);
        }
        // Only a change: each EM_SETREADONLY rewrites the edit's style, which is not free.
        if (((GetWindowLongPtrW(b.hwnd, GWL_STYLE) & ES_READONLY) != 0) != b.model->ReadOnly)
            SendMessageW(b.hwnd, EM_SETREADONLY, b.model->ReadOnly, 0);
        SetEnabled(b.hwnd, b.model->Enabled && usable(b.page));
        SetVisible(b.hwnd, b.model->Visible && shown(b.group) && in_view(b.page));
    }
    for (ComboBinding& b : combos_) {
        if (!on_shown_page(b.page)) continue;
        // The items are compared with the copy last written, so the list is refilled only when
        // they change.
        if (b.shown != b.model->Items) {
            SendMessageW(b.hwnd, CB_RESETCONTENT, 0, 0);
            for (const auto& item : b.model->Items)
                SendMessageW(b.hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
            b.shown = b.model->Items;
        }
        // CB_GETCURSEL returns -1 with nothing selected, so an ItemIndex of -1 matches without a
        // write.
        if (static_cast<int>(SendMessageW(b.hwnd, CB_GETCURSEL, 0, 0)) != b.model->ItemIndex)
            SendMessageW(b.hwnd, CB_SETCURSEL, static_cast<WPARAM>(b.model->ItemIndex), 0);
        SetEnabled(b.hwnd, b.model->Enabled && usable(b.page));
        // A combo's visibility follows its model alone, not its group or the operator view.
        SetVisible(b.hwnd, b.model->Visible);
    }
    for (const ButtonBinding& b : buttons_) {
        if (!on_shown_page(b.page)) continue;
        SetEnabled(b.hwnd, b.model->Enabled && usable(b.page));
        SetVisible(b.hwnd, b.model->Visible && shown(b.group) && in_view(b.page));
    }
    for (auto [hwnd, model] : radios_) {
        // Every radio is on the RD page, so when that page is not shown none is synced.
        if (!on_shown_page(settings::MainFormModel::RDPage)) break;
        SendMessageW(hwnd, BM_SETCHECK, model->Checked ? BST_CHECKED : BST_UNCHECKED, 0);
        SetEnabled(hwnd, model->Enabled && usable(settings::MainFormModel::RDPage));
    }
    ShowActivePage();
    SetVisible(tabs_, !tiles);
    SetVisible(list_, !tiles);
    SetVisible(operator_view_window_, tiles);
    SetVisible(encryption_group_, model_.GroupBox7.Visible);
    SetVisible(encryption_label_, model_.GroupBox7.Visible);
    SetText(prod_modal_panel_, Widen(model_.ProdModalPanel.Caption));
    SetVisible(prod_modal_panel_, model_.ProdModalPanel.Visible && !tiles);
    // START says what it will do: the production run, or the RD page's action.
    SetText(execute_action_, Widen(settings::ExecuteBtnCaption(model_)));
    // The red action label shows only when START runs an engineering action and the tiles are
    // hidden.
    SetVisible(execute_action_, settings::IsEngineeringAction(settings::StartActionOf(model_)) && !tiles);
    SendMessageW(operator_view_btn_, BM_SETCHECK, tiles ? BST_CHECKED : BST_UNCHECKED, 0);
    SetVisible(circle_, model_.Shape1.Visible);
    SetCircleGreen(circle_, form_.flash_detected());

    SetEnabled(list_, controls.list);
    SetEnabled(refresh_btn_, controls.refresh);
    SetEnabled(reset_btn_, controls.reset);
    const bool start_usable = controls.execute;
    // START is written when the control or the remembered state disagrees with the model, so a
    // change is acted on once.
    if (start_usable != (IsWindowEnabled(execute_btn_) != FALSE) || start_usable != execute_was_usable_) {
        SetEnabled(execute_btn_, start_usable);
        // A refresh that makes START usable gives it the focus.
        if (start_usable && !execute_was_usable_ && !start_and_close_.in_start()) FocusStartIfUsable();
        execute_was_usable_ = start_usable;
    }
    // Cleared here because SyncList sets and clears it itself.
    syncing_ = false;
    SyncList();
    SyncStatus();
    // The tiles follow the same port table as the list; a run that ended may sound.
    const run::EndOfRunSound sound = operator_view_.Refresh(form_.ports(), form_.RunInProgress());
    // MB_OK's sound for an all-passed run, MB_ICONHAND's for any other ending.
    if (sound != run::EndOfRunSound::None) MessageBeep(sound == run::EndOfRunSound::AllPassed ? MB_OK : MB_ICONHAND);
    if (tiles)
        for (HWND tile : tiles_) InvalidateRect(tile, nullptr, FALSE);
}

void MainWindow::SyncList() {
    const run::ResultListModel& list = form_.list();
    // has_rows switches the list between twelve rows and none.
    const bool shown = list.has_rows();
    syncing_ = true;
    // The cells that change; the list is only told about those.
    std::vector<std::pair<int, int>> changed;
    const bool rebuild = rows_shown_ != shown;
    // When the rows appear or vanish the cache is cleared, so every cell of the new rows counts as
    // changed.
    if (rebuild) cells_ = {};
    std::array<std::array<std::wstring, run::ListColumnCount>, SlotCount> wanted{};
    if (shown) {
        const run::ResultRows& rows = list.rows();
        for (int r = 0; r < SlotCount; ++r) {
            const run::ResultRow& row = rows[static_cast<std::size_t>(r)];
            auto& texts = wanted[static_cast<std::size_t>(r)];
            texts[0] = std::to_wstring(row.slot);
            texts[1] = Widen(row.connect);
            texts[2] = Widen(row.serial);
            for (int s = 0; s < run::StepColumnCount; ++s)
                texts[static_cast<std::size_t>(3 + s)] = Widen(row.steps[static_cast<std::size_t>(s)]);
            // The status column comes right after the step columns.
            texts[10] = Widen(row.status);
            const auto& cells = cells_[static_cast<std::size_t>(r)];
            for (int c = 0; c < run::ListColumnCount; ++c)
                if (cells[static_cast<std::size_t>(c)] != texts[static_cast<std::size_t>(c)])
                    changed.emplace_back(r, c);
        }
    }
    // A burst (a run's start rewrites every row) is drawn once instead of once a cell, which
    // held the message loop; turning drawing back on costs a full redraw, so a few cells go
    // straight.
    const bool hold_drawing = rebuild || changed.size() > SlotCount;
    if (hold_drawing) SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    if (rebuild) {
        rows_shown_ = shown;
        // Twelve empty rows are inserted; the texts arrive through the changed cells below.
        SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
        if (shown)
            for (int r = 0; r < SlotCount; ++r) {
                LVITEMW item{};
                item.mask = LVIF_TEXT;
                item.iItem = r;
                item.pszText = const_cast<wchar_t*>(L"");
                SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
        // Zeroed so FitListRows measures again now that rows exist.
        list_rows_fit_ = 0;
        FitListRows();
    }
    for (const auto& [r, c] : changed) {
        // The cache is updated first, so custom draw reads the same text the list shows.
        std::wstring& cell = cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        cell = wanted[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        LVITEMW item{};
        item.iSubItem = c;
        item.pszText = cell.data();
        SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
    }
    if (hold_drawing) {
        SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list_, nullptr, FALSE);
    }
    syncing_ = false;
}

void MainWindow::SyncStatus() {
    // The bar is only moved when its position differs.
    const int value = form_.list().overall_progress();
    if (static_cast<int>(SendMessageW(progress_, PBM_GETPOS, 0, 0)) != value)
        SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(value), 0);
    const std::wstring percent = Widen(form_.list().progress_text());
    wchar_t shown[32] = L"";
    // The part's text is read back only if it fits the buffer; otherwise the comparison fails and
    // the text is rewritten.
    if (LOWORD(SendMessageW(status_, SB_GETTEXTLENGTHW, 2, 0)) < 32)
        SendMessageW(status_, SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(shown));
    if (percent != shown) SendMessageW(status_, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(percent.c_str()));
    SetVisible(progress_, form_.ProgressBarVisible());
    SetVisible(wait_strip_, form_.WaitPanelVisible());
    SetText(yield_edit_, Widen(form_.YieldEditText()));
    // A close held back by start_and_close_ is posted, so the current handling finishes before
    // WM_CLOSE arrives.
    if (start_and_close_.AfterSync()) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void MainWindow::SyncStation() {
    // Nothing to show without a station or its list.
    if (!station_ || !station_list_) return;
    const auto rows = app::StationRows(*station_);
    const int count = static_cast<int>(SendMessageW(station_list_, LVM_GETITEMCOUNT, 0, 0));
    // Rows are added up to the station's count, then all four cells of each row are rewritten.
    for (int r = count; r < static_cast<int>(rows.size()); ++r) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(station_list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const app::StationRow& row = rows[static_cast<std::size_t>(r)];
        const std::string* cells[] = {&row.drive, &row.port, &row.state, &row.faults};
        for (int c = 0; c < 4; ++c) {
            std::wstring text = Widen(*cells[c]);
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = text.data();
            SendMessageW(station_list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item));
        }
    }
}

std::string MainWindow::SelectedStationDrive() const {
    // The first selected row; -1 when none, giving an empty name.
    const int row = static_cast<int>(SendMessageW(station_list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) return {};
    wchar_t text[256] = L"";
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = 256;
    // Column 0 holds the drive name, read into a 256-character buffer.
    SendMessageW(station_list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return Narrow(text);
}

// station_ is dereferenced unchecked, so this is only called with a station present; the list is
// redrawn after the change.
void MainWindow::PlugStation(const std::string& name, bool plug) {
    if (plug)
        station_->plug(name);
    else
        station_->unplug(name);
    SyncStation();
}

// ---- buttons ----

void MainWindow::FocusStartIfUsable() {
    // Focus goes to START only when it is both visible and enabled.
    if (IsWindowVisible(execute_btn_) && IsWindowEnabled(execute_btn_)) SetFocus(execute_btn_);
}

void MainWindow::ExecuteBtnClick() {
    // START serves the message loop while its workers run; the window is redrawn from the
    // change signal meanwhile.
    const bool close = start_and_close_.Start([this] {
        SyncFromModel();
        Act([this] { form_.ExecuteBtnClick(); });
    });
    FocusStartIfUsable();
    // Start's result says a close arrived meanwhile; it is posted now that the run has returned.
    if (close) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void MainWindow::RefreshBtnClick() {
    Act([this] { form_.RefreshBtnClick(); });
    FocusStartIfUsable();
}

void MainWindow::DblClickBtnClick() {
    // selected_slot counts ports from 1; the dialogs and snapshots take the 0-based index.
    const int slot = form_.list().selected_slot();
    switch (form_.list().DoubleClick(form_.ports(), form_.PresentCount())) {
        case run::DoubleClickDialog::None:
            return;
        case run::DoubleClickDialog::ErrorReport:
            ShowErrorForm(hwnd_, slot - 1, form_.ports().snapshot(slot - 1).SerialNumber,
                          form_.ErrorReportLines(slot - 1));
            return;
        case run::DoubleClickDialog::DeviceInformation:
            // The dialog shows only when the form returns device information; the window is synced
            // in either case.
            if (const auto info = form_.DeviceInformation(slot - 1))
                ShowDetailForm(hwnd_, slot - 1, form_.ports().snapshot(slot - 1).SerialNumber, *info);
            SyncFromModel();
            return;
    }
}

void MainWindow::OpenFlashInfo(const run::MainForm::FlashInfoTexts& texts) {
    ShowFlashInfoForm(hwnd_, texts);
    // The circle follows flash_detected again once the dialog closes.
    SetCircleGreen(circle_, form_.flash_detected());
}

void MainWindow::ToggleOperatorView() {
    // The view switch is applied by a full sync, which shows or hides the tiles and the normal
    // controls.
    operator_view_.Toggle();
    SyncFromModel();
    FocusStartIfUsable();
}

void MainWindow::LayoutOperatorView(int x, int y, int w, int h) {
    MoveWindow(operator_view_window_, x, y, w, h, TRUE);
    // Four tiles a row, ports 1-4 on top; the sound option under them.
    const int gap = S(6), check = S(22);
    // At 800 by 500 with gap 6: tiles 195 by 153, so slot 5 sits in column 1, row 1, at x 201, y
    // 159, inside the operator view window.
    const int tile_w = (w - 3 * gap) / 4, tile_h = (h - check - 3 * gap) / 3;
    for (int slot = 0; slot < SlotCount; ++slot)
        MoveWindow(tiles_[static_cast<std::size_t>(slot)], (slot % 4) * (tile_w + gap), (slot / 4) * (tile_h + gap),
                   tile_w, tile_h, TRUE);
    // The sound check runs along the bottom, at most 300 wide.
    MoveWindow(sound_check_, 0, h - check, std::min(w, S(300)), check, TRUE);
}

void MainWindow::OnClose() {
    // The window is destroyed only when start_and_close_ allows it; otherwise it stays open.
    if (start_and_close_.Close()) DestroyWindow(hwnd_);
}

}  // namespace stampline::win32
