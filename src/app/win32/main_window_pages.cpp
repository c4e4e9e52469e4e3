// The main window's controls: the five pages, the side panel, the list with the button
// panel, the status bar and the emulated station's panel. Positions are pixels at 96 DPI,
// scaled to the monitor's DPI by the layout.
#include "app/win32/main_window.h"

#include <uxtheme.h>

#include "app/win32/wide.h"
#include "app/win32/widgets.h"
#include "settings/key_file.h"

namespace stampline::win32 {

namespace {

using Page = settings::MainFormModel::PageIndex;

constexpr int kTop = 8;       // first row of a page
constexpr int kPitch = 22;    // rows of a page
constexpr int kBoxH = 21;     // edits and the closed combo boxes
constexpr int kCheckH = 20;   // check boxes, radio buttons
constexpr int kButtonH = 24;  // push buttons
constexpr int kComboDrop = 220;  // a combo box's height with its list open

constexpr int Row(int r) { return kTop + r * kPitch; }

}  // namespace

// Panels below kSide are the five pages, so their controls become children of that page's window.
// The side, button and station panels are placed directly on the main window. Their offsets are
// kept per panel in origin_.
HWND MainWindow::ParentOf(Panel panel) const { return panel < kSide ? pages_[static_cast<std::size_t>(panel)] : hwnd_; }

// Each control is created at zero size and only its 96-DPI geometry and anchor are recorded in
// placed_, so it stays invisible until positioned from that record. For stretched or
// right-anchored controls, w and h are stored as margins, not sizes.
HWND MainWindow::Make(Panel panel, const wchar_t* window_class, const std::wstring& text, DWORD style, int x, int y,
                      int w, int h, unsigned anchor, DWORD ex_style) {
    // The id, counting up from 1000, doubles as the control ID. The binding helpers key their
    // handlers in commands_ by it, through GetDlgCtrlID.
    const int id = NextId();
    HWND hwnd = CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                ParentOf(panel), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    placed_.push_back({hwnd, panel, x, y, w, h, anchor});
    return hwnd;
}

HWND MainWindow::Label(Panel panel, const std::string& text, int x, int y, int w, unsigned anchor) {
    // The 3-pixel drop and fixed 16-pixel height put the label text level with a 21-pixel box
    // placed at the same row y.
    return Make(panel, WC_STATICW, Widen(text), SS_LEFT | SS_NOPREFIX, x, y + 3, w, 16, anchor);
}

HWND MainWindow::Group(Panel panel, const std::string& text, int x, int y, int w, int h, unsigned anchor) {
    return Make(panel, WC_BUTTONW, Widen(text), BS_GROUPBOX, x, y, w, h, anchor);
}

HWND MainWindow::Check(Panel panel, settings::CheckBox& model, int x, int y, int w, const settings::Control* group,
                       const char* caption) {
    // BS_CHECKBOX (not the auto style) never toggles itself. A click only asks the model to flip
    // Checked, and the tick changes when the controls are redrawn from the model. A non-null
    // caption replaces the model's own.
    HWND box = Make(panel, WC_BUTTONW, Widen(caption ? caption : model.Caption), BS_CHECKBOX | WS_TABSTOP, x, y, w,
                    kCheckH);
    // Page controls record their page number. Anything on the side, button or station panel
    // records -1.
    checks_.push_back({box, &model, panel < kSide ? panel : -1, group});
    // Notifications are ignored while syncing_ is set, so text and check changes made while
    // redrawing from the model never write back into it. The model reference must outlive the
    // window; it points into model_.
    commands_[GetDlgCtrlID(box)] = [this, &model](int code) {
        if (code != BN_CLICKED || syncing_) return;
        Act([&] { model_.SetChecked(model, !model.Checked); });
    };
    return box;
}

HWND MainWindow::Radio(Panel panel, settings::CheckBox& model, int x, int y, int w) {
    // Like the check boxes, the radio buttons are not automatic: SelectRdAction decides which of
    // the three is on, and the display follows the model.
    HWND button = Make(panel, WC_BUTTONW, Widen(model.Caption), BS_RADIOBUTTON | WS_TABSTOP, x, y, w, kCheckH);
    radios_.push_back({button, &model});
    commands_[GetDlgCtrlID(button)] = [this, &model](int code) {
        if (code == BN_CLICKED && !syncing_) Act([&] { model_.SelectRdAction(model); });
    };
    return button;
}

HWND MainWindow::EditBox(Panel panel, settings::Edit& model, int x, int y, int w, unsigned anchor,
                         const settings::Control* group) {
    // Read-only boxes show; they take no Tab stop.
    const DWORD style = ES_AUTOHSCROLL | (model.ReadOnly ? ES_READONLY : WS_TABSTOP);
    // The box starts empty; its text comes from the model when the controls are synchronised.
    HWND edit = Make(panel, WC_EDITW, L"", style, x, y, w, kBoxH, anchor, WS_EX_CLIENTEDGE);
    edits_.push_back({edit, &model, panel < kSide ? panel : -1, group});
    // Passing this as the subclass reference data is how the static EditProc reaches this window.
    SetWindowSubclass(edit, EditProc, 0, reinterpret_cast<DWORD_PTR>(this));
    // Typed characters go through the key filter (EditProc); everything else that changes
    // the text (erasing, pasting) arrives here.
    commands_[GetDlgCtrlID(edit)] = [this, edit, &model](int code) {
        // Read-only boxes never write back, even if their text changes.
        if (code != EN_CHANGE || syncing_ || model.ReadOnly) return;
        // The buffer holds length plus the terminator that GetWindowTextW writes, then is trimmed.
        // For "ABC" the length is 3, the buffer 4, and the final string 3 characters.
        const int length = GetWindowTextLengthW(edit);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        GetWindowTextW(edit, text.data(), length + 1);
        text.resize(static_cast<std::size_t>(length));
        Act([&] { model_.SetText(model, Narrow(text)); });
    };
    return edit;
}

HWND MainWindow::Combo(Panel panel, settings::ComboBox& model, int x, int y, int w, unsigned anchor,
                       std::function<void(int)> on_select) {
    // For a combo box the height given is the height with the list dropped, hence kComboDrop
    // rather than kBoxH. CBS_DROPDOWNLIST allows picking only, never typing.
    HWND box = Make(panel, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x, y, w, kComboDrop, anchor);
    combos_.push_back({box, &model, panel < kSide ? panel : -1, std::move(on_select), {}});
    // The handler keeps an index rather than a reference into combos_, because later push_back
    // calls can reallocate the vector and leave a reference dangling.
    const std::size_t index = combos_.size() - 1;
    commands_[GetDlgCtrlID(box)] = [this, box, index](int code) {
        if (code != CBN_SELCHANGE || syncing_) return;
        // With nothing selected, CB_GETCURSEL gives CB_ERR (-1), and that value is passed on
        // unchanged.
        const int item = static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0));
        ComboBinding& binding = combos_[index];
        // A supplied on_select replaces the default model selection entirely. Connect Check uses
        // this to route the choice to the form.
        if (binding.on_select)
            Act([&] { binding.on_select(item); });
        else
            Act([&] { model_.SelectItem(*binding.model, item); });
    };
    return box;
}

HWND MainWindow::Button(Panel panel, settings::Control& model, int x, int y, int w, int h,
                        std::function<void()> on_click, unsigned anchor, const settings::Control* group) {
    HWND button = Make(panel, WC_BUTTONW, Widen(model.Caption), BS_PUSHBUTTON | WS_TABSTOP, x, y, w, h, anchor);
    buttons_.push_back({button, &model, panel < kSide ? panel : -1, group});
    // The click action is moved into the handler and runs through Act, like the model-bound
    // controls.
    commands_[GetDlgCtrlID(button)] = [this, on_click = std::move(on_click)](int code) {
        if (code == BN_CLICKED && !syncing_) Act(on_click);
    };
    return button;
}

HWND MainWindow::PlainButton(Panel panel, const wchar_t* caption, int x, int y, int w, int h,
                             std::function<void()> on_click, unsigned anchor, DWORD style) {
    HWND button = Make(panel, WC_BUTTONW, caption, style | WS_TABSTOP, x, y, w, h, anchor);
    // Plain buttons have no model binding and are not added to buttons_, so synchronisation never
    // touches their caption or state. Their action runs without Act, so callers wrap it themselves
    // where needed, as Reset does.
    commands_[GetDlgCtrlID(button)] = [this, on_click = std::move(on_click)](int code) {
        if (code == BN_CLICKED && !syncing_) on_click();
    };
    return button;
}

void MainWindow::Build() {
    // WS_EX_CONTROLPARENT lets Tab navigation descend from the tab control into the controls on
    // its pages.
    tabs_ = CreateWindowExW(WS_EX_CONTROLPARENT, WC_TABCONTROLW, L"Settings pages",
                            WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 0, 0, hwnd_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextId())), GetModuleHandleW(nullptr),
                            nullptr);
    // One tab item and one page window are made for each of the five entries. The pages are
    // created without WS_VISIBLE and are children of the tab control.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const std::wstring caption = Widen(model_.Pages[i].Caption);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(caption.c_str());
        SendMessageW(tabs_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        pages_[i] = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, caption.c_str(), WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                    0, 0, tabs_, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    // The pages must exist before these calls, since ParentOf reads pages_. The call order also
    // fixes the order in which control IDs are handed out. The station panel exists only when an
    // emulated station was given.
    BuildTestItemsPage();
    BuildFlashSettingPage();
    BuildDeviceSettingPage();
    BuildFwSettingPage();
    BuildRdPage();
    BuildSidePanel();
    BuildList();
    BuildButtonPanel();
    BuildStatusBar();
    BuildOperatorView();
    if (station_) BuildStationPanel();
}

void MainWindow::BuildTestItemsPage() {
    const Panel p = kPage0;
    constexpr int right = 165;
    Label(p, "Connect Check", 8, Row(0), 150);
    // Combo boxes in the right column start at x=165 and, with kStretch, w=8 is their right
    // margin.
    Combo(p, model_.ConnectionChkCmbox, right, Row(0), 8, kStretch, [this](int index) {
        form_.ConnectionChkCmboxChange(index);
    });
    Check(p, model_.Fun3ChkBox, 8, Row(1), 150);
    Check(p, model_.Fun4ChkBox, 8, Row(2), 150);
    Check(p, model_.PreFormatChkBox, 8, Row(3), 150);
    Check(p, model_.DownloadChkBox, 8, Row(4), 150);
    // The group box starts 8 pixels above row 4 (y=88) and is 48 tall, enclosing the two Bin File
    // checks placed 12 pixels below Row(4) (y=108).
    Group(p, "  Bin File  ", right, Row(4) - 8, 8, 48, kStretch);
    Check(p, model_.SataBinChk, right + 12, Row(4) + 12, 120);
    Check(p, model_.UsbBinChk, right + 150, Row(4) + 12, 120);
    Check(p, model_.Fun5ChkBox, 8, Row(5) + 4, 150);
    Check(p, model_.FormatChkBox, 8, Row(6) + 4, 150);
    Combo(p, model_.FmtTypeComboBox, right, Row(6) + 4, 8, kStretch);
    Label(p, model_.VolumeLabeledEdit.Caption, 8, Row(7) + 4, 150);
    EditBox(p, model_.VolumeLabeledEdit, right, Row(7) + 4, 8, kStretch);
    Check(p, model_.SaveDTabChk, 8, Row(8) + 4, 150);
    // ReadOnly has to be set before EditBox runs, since EditBox reads it to choose ES_READONLY
    // over a Tab stop. Setting it afterwards would leave these boxes editable.
    model_.FlashInfoEdit.ReadOnly = model_.BinFileEdit.ReadOnly = true;
    // The row is split at the panel's middle: flash info runs from x=8 to the middle, and the bin
    // file name from the middle to an 8-pixel right margin.
    EditBox(p, model_.FlashInfoEdit, 8, Row(9) + 4, 0, kLeftHalf);
    EditBox(p, model_.BinFileEdit, 0, Row(9) + 4, 8, kRightHalf);
}

void MainWindow::BuildFlashSettingPage() {
    const auto p = static_cast<Panel>(Page::FlashSettingPage);
    const std::pair<const char*, settings::ComboBox*> boxes[] = {
        {"Vendor", &model_.FlashVendorCmbx},      {"Type", &model_.FlashCodeCmBx},
        {"Channel", &model_.FlashChanCmBx},       {"Bank", &model_.FlashBankCmBx},
        {"Drive Current", &model_.DrvCurrentCmBx}, {"Capacity Check", &model_.CapacityCmBx}};
    int r = 0;
    // Six label and combo rows, rows 0 to 5. The auto-detect button goes below them at Row(6)+4 =
    // 144.
    for (auto [caption, model] : boxes) {
        Label(p, caption, 8, Row(r), 120);
        Combo(p, *model, 135, Row(r), 280);
        ++r;
    }
    Button(p, model_.FlashAutoDetectBtn, 135, Row(r) + 4, 120, kButtonH, [this] {
        // The controls are redrawn first, so they already show the detected values when the info
        // opens. A detection that yields nothing opens nothing.
        if (auto texts = form_.FlashAutoDetectBtnClick()) {
            SyncFromModel();
            OpenFlashInfo(*texts);
        }
    });
}

void MainWindow::BuildDeviceSettingPage() {
    const auto p = static_cast<Panel>(Page::DeviceSettingPage);
    constexpr int box = 180;
    int r = 0;
    for (settings::Edit* model : {&model_.FirmwareVerEdit, &model_.ModelNumEdit, &model_.SerialNumEdit}) {
        Label(p, model->Caption, 8, Row(r), 170);
        EditBox(p, *model, box, Row(r), 240);
        ++r;
    }
    // The serial-number increment check sits on row 2, right of the serial edit (180+240=420,
    // check at 430).
    Check(p, model_.SNIncChk, box + 250, Row(2), 130);
    for (settings::Edit* model :
         {&model_.VendorIDEdit, &model_.ProductIDEdit, &model_.ManufStrEdit, &model_.ProdStrEdit}) {
        Label(p, model->Caption, 8, Row(r), 170);
        EditBox(p, *model, box, Row(r), 240);
        ++r;
    }
    // After seven edit rows r is 7, so the encryption group starts at Row(7)+2 = 164.
    const int y = Row(r) + 2;
    encryption_group_ = Group(p, model_.GroupBox7.Caption, 8, y, 8, 50, kStretch);
    encryption_label_ = Label(p, model_.LeEncryption.Caption, 16, y + 20, 160);
    // With kStretch the edit's right margin is 110. The key-file button is anchored 98 from the
    // right edge and is 84 wide, leaving a 12-pixel gap between them and 14 pixels to the edge.
    EditBox(p, model_.LeEncryption, box, y + 20, 110, kStretch, &model_.GroupBox7);
    Button(p, model_.BnKeyFile, 98, y + 18, 84, kButtonH,
           [this] { model_.BnKeyFileClick(settings::DefaultRandomSource()); }, kRight, &model_.GroupBox7);
}

void MainWindow::BuildFwSettingPage() {
    const auto p = static_cast<Panel>(Page::FwSettingPage);
    // Three groups sit side by side at x=8, 216 and 464, all 210 tall. Their rows start at y=24 on
    // the 22-pixel pitch.
    Group(p, "Options", 8, 4, 200, 210);
    int r = 0;
    for (settings::CheckBox* model : {&model_.FlashModuleChkBox, &model_.LaterChk, &model_.EraseChk,
                                      &model_.RepairUsedChkBox, &model_.RecoverChkBox})
        Check(p, *model, 18, 24 + kPitch * r++, 185);

    // The number and feature boxes only show what the settings file holds.
    Group(p, "Parameters", 216, 4, 240, 210);
    const std::pair<const char*, settings::Edit*> numbers[] = {
        {"Def. Block Ratio", &model_.DefBlkRatioEdit},      {"Res. Block Ratio", &model_.ResBlkRatioEdit},
        {"BCH8 Read Err.", &model_.Bch8RdErrThldEdit},      {"BCH15 Read Err.", &model_.Bch15RdErrThldEdit},
        {"BCH8 ECC Copy", &model_.Bch8EccErrCpyThldEdit},   {"BCH15 ECC Copy", &model_.Bch15EccErrCpyThldEdit},
        {"Wear Leveling", &model_.WearLevFreqEdit}};
    r = 0;
    for (auto [caption, model] : numbers) {
        Label(p, caption, 226, 24 + kPitch * r, 120);
        EditBox(p, *model, 350, 24 + kPitch * r, 96);
        ++r;
    }

    Group(p, "Features", 464, 4, 180, 210);
    const std::pair<const char*, settings::CheckBox*> features[] = {
        {"SMART", &model_.SMARTChk},           {"Security", &model_.SecurityChk},
        {"Slumber", &model_.SlumberChk},       {"Interleave", &model_.InterleaveChk},
        {"Scramble", &model_.ScrambleChk},     {"Remap", &model_.RemapChk},
        {"Parallel Memory", &model_.ParalMemChk}, {"Security Erase", &model_.SecurityEraseChk}};
    r = 0;
    // The feature checks use a 23-pixel pitch from y=22, so the eighth lands at 183, inside the
    // group ending at 214. The short captions here replace the models' own.
    for (auto [caption, model] : features) Check(p, *model, 474, 22 + 23 * r++, 160, nullptr, caption);
}

void MainWindow::BuildRdPage() {
    const auto p = static_cast<Panel>(Page::RDPage);
    Radio(p, model_.GetDefTabChk, 8, Row(0), 170);
    // The table edits stretch to a 100-pixel right margin. Their buttons, anchored 92 from the
    // right and 84 wide, leave an 8-pixel gap. The rows spread out by 4 more pixels each.
    EditBox(p, model_.TableInEdit, 185, Row(0), 100, kStretch);
    Button(p, model_.GetDefTabBtn, 92, Row(0) - 1, 84, kButtonH, [this] { model_.GetDefTabBtnClick(); }, kRight);
    Radio(p, model_.PutDefTabChk, 8, Row(1) + 4, 170);
    EditBox(p, model_.TableOutEdit, 185, Row(1) + 4, 100, kStretch);
    Button(p, model_.PutDefTabBtn, 92, Row(1) + 3, 84, kButtonH, [this] { model_.PutDefTabBtnClick(); }, kRight);
    Radio(p, model_.ClaimNewChk, 8, Row(2) + 8, 170);
    Check(p, model_.RebuildCloseChk, 185, Row(2) + 8, 220);
    // Set before EditBox for the same reason as on the test items page.
    model_.GDPInfoEdit.ReadOnly = true;
    EditBox(p, model_.GDPInfoEdit, 8, Row(3) + 12, 8, kStretch);
}

void MainWindow::BuildSidePanel() {
    const Panel p = kSide;
    // With kStretch and w=0, every side control spans the full panel width. They stack at y = 0,
    // 30, 60, 88 and 118.
    side_controls_.push_back(Button(p, model_.INILoadBtn, 0, 0, 0, kButtonH, [this] { form_.INILoadBtnClick(); },
                                    kStretch));
    side_controls_.push_back(Button(p, model_.INISaveBtn, 0, 30, 0, kButtonH, [this] { form_.INISaveBtnClick(); },
                                    kStretch));
    model_.INIFileEdit.ReadOnly = true;
    side_controls_.push_back(EditBox(p, model_.INIFileEdit, 0, 60, 0, kStretch));
    prod_modal_panel_ = Make(p, WC_STATICW, L"", SS_CENTER | SS_CENTERIMAGE | SS_SUNKEN | SS_NOPREFIX, 0, 88, 0,
                             kButtonH, kStretch);
    side_controls_.push_back(Check(p, model_.RDCheck, 0, 118, 0));
    // Check takes no anchor, so the anchor is patched on the last placed_ entry. This works only
    // while it immediately follows the Check call.
    placed_.back().anchor = kStretch;
}

void MainWindow::BuildList() {
    // The list is created directly, not through Make, so it has no placed_ entry and no commands_
    // handler.
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"Result list",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0,
                            0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextId())),
                            GetModuleHandleW(nullptr), nullptr);
    // Double buffering keeps the list from flickering when rows are redrawn.
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < run::ListColumnCount; ++c) {
        const run::ListColumn& column = run::ListColumns[static_cast<std::size_t>(c)];
        const std::wstring caption = Widen(column.caption);
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // The first column of a list view is always left-aligned.
        lvc.fmt = c > 0 && column.alignment == run::ColumnAlignment::Center ? LVCFMT_CENTER : LVCFMT_LEFT;
        lvc.cx = column.width;
        lvc.pszText = const_cast<wchar_t*>(caption.c_str());
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&lvc));
    }
}

void MainWindow::BuildButtonPanel() {
    const Panel p = kButtons;
    // START is 56 pixels tall at the top of the panel. The action text fills y 58 to 86 beneath
    // it.
    execute_btn_ = PlainButton(p, L"START", 0, 0, 0, 56, [this] { ExecuteBtnClick(); }, kStretch, BS_DEFPUSHBUTTON);
    // What START does when it is not the production run ("START: Get Def. Table").
    execute_action_ = Make(p, WC_STATICW, L"", SS_CENTER | SS_NOPREFIX, 0, 58, 0, 28, kStretch);
    // Refresh stretches to a 26-pixel right margin. The 17-pixel circle, anchored 20 from the
    // right edge, fills that gap with 3 pixels to spare.
    refresh_btn_ = PlainButton(p, L"Refresh", 0, 88, 26, kButtonH, [this] { RefreshBtnClick(); }, kStretch);
    // The flash-detect circle sits beside "Refresh".
    circle_ = Make(p, kCircleClass, L"Flash detect", 0, 20, 91, 17, 17, kRight);
    commands_[GetDlgCtrlID(circle_)] = [this](int code) {
        // Clicks on the circle do nothing while a run is in progress or the controls are being
        // redrawn.
        if (code != BN_CLICKED || syncing_ || form_.RunInProgress()) return;
        Act([this] {
            if (auto texts = form_.Shape1MouseDown()) {
                SyncFromModel();
                OpenFlashInfo(*texts);
            }
        });
    };
    Group(p, "Pass/Total", 0, 116, 0, 72, kStretch);
    // The read-only yield box and the Reset button sit inside the Pass/Total group, 12 pixels in
    // from either side.
    yield_edit_ = Make(p, WC_EDITW, L"", ES_CENTER | ES_READONLY, 12, 134, 12, kBoxH, kStretch, WS_EX_CLIENTEDGE);
    reset_btn_ = PlainButton(p, L"Reset", 12, 158, 12, kButtonH, [this] {
        Act([this] { form_.ResetYieldBtnClick(); });
    }, kStretch);
    const std::wstring view = Widen(std::string(run::kOperatorViewCaption) + " (" + run::kOperatorViewShortcut + ")");
    // With kBottom, y counts from the bottom edge. Close's top is 24 above the bottom, so it sits
    // on the edge, and the operator view toggle is 54 above, leaving a 6-pixel gap. BS_PUSHLIKE
    // with BS_AUTOCHECKBOX makes it a button that stays pressed.
    operator_view_btn_ = PlainButton(p, view.c_str(), 0, 2 * kButtonH + 6, 0, kButtonH, [this] { ToggleOperatorView(); },
                                     kStretch | kBottom, BS_AUTOCHECKBOX | BS_PUSHLIKE);
    // Posting rather than sending lets the click handler return before the window handles
    // WM_CLOSE.
    close_btn_ = PlainButton(p, L"Close", 0, kButtonH, 0, kButtonH, [this] { PostMessageW(hwnd_, WM_CLOSE, 0, 0); },
                             kStretch | kBottom);
}

void MainWindow::BuildOperatorView() {
    // The operator view container starts hidden and covers the main window's client area only when
    // laid out.
    operator_view_window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, Widen(run::kOperatorViewCaption).c_str(),
                                            WS_CHILD, 0, 0, 0, 0, hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Each of the SlotCount tiles gets no control ID and is bound by pointer to its own tile
        // in operator_view_. That tile must therefore stay at a fixed address.
        tiles_[static_cast<std::size_t>(slot)] =
            CreateWindowExW(0, kPortTileClass, Widen("Port " + std::to_string(slot + 1)).c_str(), WS_CHILD | WS_VISIBLE,
                            0, 0, 0, 0, operator_view_window_, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetPortTile(tiles_[static_cast<std::size_t>(slot)], &operator_view_.tiles()[static_cast<std::size_t>(slot)]);
    }
    sound_check_ = CreateWindowExW(0, WC_BUTTONW, Widen(run::kEndOfRunSoundCaption).c_str(),
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 0, 0,
                                   operator_view_window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextId())),
                                   GetModuleHandleW(nullptr), nullptr);
    commands_[GetDlgCtrlID(sound_check_)] = [this](int code) {
        // The sound box is automatic, so its state is read back from the control. It sets the view
        // model directly, without Act or the syncing_ check.
        if (code == BN_CLICKED) operator_view_.sound = SendMessageW(sound_check_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    };
}

void MainWindow::BuildStatusBar() {
    status_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextId())), GetModuleHandleW(nullptr),
                              nullptr);
    // The wait strip and the progress bar are children of the status bar, created hidden.
    wait_strip_ = CreateWindowExW(0, kWaitStripClass, L"Waiting", WS_CHILD, 0, 0, 0, 0, status_, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetWaitStripOffset(wait_strip_, run::WaitStripStartOffset);
    progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"Progress", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, status_, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    // Pure blue, smooth: the visual style would draw its own colour.
    SetWindowTheme(progress_, L" ", L" ");
    // The bar runs from 0 to 100, so progress is set as a percentage.
    SendMessageW(progress_, PBM_SETRANGE32, 0, 100);
    SendMessageW(progress_, PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
    SendMessageW(progress_, PBM_SETBKCOLOR, 0, RGB(255, 255, 255));
}

void MainWindow::BuildStationPanel() {
    const Panel p = kStation;
    // The group takes the whole panel: with kStretch and kFill, w=0 and h=0 are zero margins.
    Group(p, "Station", 0, 0, 0, 0, kStretch | kFill);
    // The drive list is inset 8 pixels at the sides and 20 at the top. Its 46-pixel bottom margin
    // leaves room for the buttons below.
    station_list_ = Make(p, WC_LISTVIEWW, L"Emulated drives",
                         WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER, 8, 20, 8, 46,
                         kStretch | kFill, WS_EX_CLIENTEDGE);
    SendMessageW(station_list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    const std::pair<const wchar_t*, int> columns[] = {{L"Drive", 70}, {L"Port", 56}, {L"State", 72}, {L"Faults", 90}};
    int c = 0;
    for (auto [caption, width] : columns) {
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH;
        lvc.cx = width;
        lvc.pszText = const_cast<wchar_t*>(caption);
        SendMessageW(station_list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c++), reinterpret_cast<LPARAM>(&lvc));
    }
    // Plug and Unplug sit 36 pixels above the bottom edge. Either does nothing when no drive is
    // selected in the list.
    PlainButton(p, L"Plug", 8, 36, 80, kButtonH, [this] {
        const std::string name = SelectedStationDrive();
        if (!name.empty()) PlugStation(name, true);
    }, kBottom);
    PlainButton(p, L"Unplug", 94, 36, 80, kButtonH, [this] {
        const std::string name = SelectedStationDrive();
        if (!name.empty()) PlugStation(name, false);
    }, kBottom);
}

}  // namespace stampline::win32
