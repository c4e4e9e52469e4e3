#pragma once
// The station's main window on Windows: standard controls (tab control, report list view,
// progress bar in the status bar, buttons, check boxes, combo boxes, edits) bound to
// MainForm (START, Refresh, the list, the run state) and to its settings view-model (the
// five pages and the side panel). Operator input goes to the models; the controls are then
// redrawn from them. No rule is decided here.
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/win32/ui_loop.h"
#include "app/win32/window_notifications.h"
#include "run/main_form.h"
#include "run/operator_view.h"
#include "run/result_list.h"
#include "run/window_controls.h"
#include "settings/main_form_model.h"

namespace stampline::sim {
class VirtualStation;
}

namespace stampline::win32 {

class MainWindow {
public:
    // `station`: the emulated station of --simulate (its panel with Plug and Unplug), or null.
    MainWindow(run::MainForm& form, Win32UiLoop& loop, WindowDeviceNotifications& notifications,
               sim::VirtualStation* station);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Shows the window with START focused.
    void Show();
    // Redraws every control, the list and the status bar from the models.
    void SyncFromModel();

private:
    // Where a control sits: a page of the tab control, the side panel beside it, the button
    // panel beside the list, or the station panel. Positions are in pixels at 96 DPI.
    enum Panel { kPage0 = 0, kSide = 5, kButtons, kStation, kPanelCount };
    enum Anchor : unsigned {
        kFixed = 0,
        kStretch = 1,      // width = panel width - x - w (w is the right margin)
        kRight = 2,        // x counted from the panel's right edge
        kBottom = 4,       // y counted from the panel's bottom edge
        kLeftHalf = 8,     // from x to the panel's middle
        kRightHalf = 16,   // from the middle to the right margin w
        kCentre = 32,      // centred horizontally
        kFill = 64,        // height = panel height - y - h (h is the bottom margin)
    };
    struct Placed {
        HWND hwnd;
        Panel panel;
        int x, y, w, h;
        unsigned anchor;
    };
    struct CheckBinding {
        HWND hwnd;
        settings::CheckBox* model;
        int page;  // -1: the side panel
        const settings::Control* group;
    };
    struct EditBinding {
        HWND hwnd;
        settings::Edit* model;
        int page;
        const settings::Control* group;
    };
    struct ComboBinding {
        HWND hwnd;
        settings::ComboBox* model;
        int page;
        std::function<void(int)> on_select;
        std::vector<std::string> shown;
    };
    struct ButtonBinding {
        HWND hwnd;
        settings::Control* model;
        int page;
        const settings::Control* group;
    };

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                     DWORD_PTR self);
    LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT OnNotify(NMHDR* header);
    LRESULT OnListDraw(NMLVCUSTOMDRAW* draw);
    void OnCommand(int id, int code, HWND control);
    bool PreTranslate(MSG& msg);

    // ---- building (main_window_pages.cpp) ----
    void Build();
    void BuildTestItemsPage();
    void BuildFlashSettingPage();
    void BuildDeviceSettingPage();
    void BuildFwSettingPage();
    void BuildRdPage();
    void BuildSidePanel();
    void BuildList();
    void BuildButtonPanel();
    void BuildStatusBar();
    void BuildStationPanel();
    void BuildOperatorView();
    HWND ParentOf(Panel panel) const;
    HWND Make(Panel panel, const wchar_t* window_class, const std::wstring& text, DWORD style, int x, int y, int w,
              int h, unsigned anchor = kFixed, DWORD ex_style = 0);
    int NextId() { return next_id_++; }
    HWND Label(Panel panel, const std::string& text, int x, int y, int w, unsigned anchor = kFixed);
    HWND Group(Panel panel, const std::string& text, int x, int y, int w, int h, unsigned anchor = kFixed);
    HWND Check(Panel panel, settings::CheckBox& model, int x, int y, int w, const settings::Control* group = nullptr,
               const char* caption = nullptr);
    HWND Radio(Panel panel, settings::CheckBox& model, int x, int y, int w);
    HWND EditBox(Panel panel, settings::Edit& model, int x, int y, int w, unsigned anchor = kFixed,
                 const settings::Control* group = nullptr);
    HWND Combo(Panel panel, settings::ComboBox& model, int x, int y, int w, unsigned anchor = kFixed,
               std::function<void(int)> on_select = {});
    HWND Button(Panel panel, settings::Control& model, int x, int y, int w, int h, std::function<void()> on_click,
                unsigned anchor = kFixed, const settings::Control* group = nullptr);
    HWND PlainButton(Panel panel, const wchar_t* caption, int x, int y, int w, int h, std::function<void()> on_click,
                     unsigned anchor = kFixed, DWORD style = BS_PUSHBUTTON);

    // ---- layout ----
    int S(int pixels_at_96) const { return MulDiv(pixels_at_96, static_cast<int>(dpi_), 96); }
    void MakeFonts();
    void ApplyFonts();
    void Layout();
    void FitListRows();
    void SizeListColumns();

    // ---- behaviour ----
    void Act(const std::function<void()>& action);
    void QueueSync();
    void SyncList();
    void SyncStatus();
    void SyncStation();
    void ShowActivePage();
    void ExecuteBtnClick();
    void RefreshBtnClick();
    void FocusStartIfUsable();
    void DblClickBtnClick();
    void OpenFlashInfo(const run::MainForm::FlashInfoTexts& texts);
    void OnClose();
    // The operator view (F11): twelve large port tiles in place of the pages and the list.
    void ToggleOperatorView();
    void LayoutOperatorView(int x, int y, int w, int h);
    std::string SelectedStationDrive() const;
    void PlugStation(const std::string& name, bool plug);

    run::MainForm& form_;
    settings::MainFormModel& model_;
    Win32UiLoop& loop_;
    WindowDeviceNotifications& notifications_;
    sim::VirtualStation* station_;

    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    HFONT font_ = nullptr;
    HFONT bold_ = nullptr;
    HFONT big_ = nullptr;
    int next_id_ = 1000;
    bool syncing_ = false;
    run::StartAndClose start_and_close_{form_};
    bool execute_was_usable_ = false;
    bool sync_queued_ = false;

    std::vector<Placed> placed_;
    std::array<POINT, kPanelCount> origin_{};
    std::array<SIZE, kPanelCount> size_{};
    std::map<int, std::function<void(int code)>> commands_;
    std::vector<CheckBinding> checks_;
    std::vector<EditBinding> edits_;
    std::vector<ComboBinding> combos_;
    std::vector<ButtonBinding> buttons_;
    std::vector<std::pair<HWND, settings::CheckBox*>> radios_;
    std::vector<HWND> side_controls_;
    HWND encryption_group_ = nullptr;
    HWND encryption_label_ = nullptr;  // shown with its group

    HWND tabs_ = nullptr;
    std::array<HWND, 5> pages_{};
    HWND list_ = nullptr;
    int list_rows_fit_ = 0;  // the row height the list was last fitted to
    HWND execute_btn_ = nullptr;
    HWND refresh_btn_ = nullptr;
    HWND reset_btn_ = nullptr;
    HWND close_btn_ = nullptr;
    HWND yield_edit_ = nullptr;
    HWND prod_modal_panel_ = nullptr;
    HWND circle_ = nullptr;
    HWND status_ = nullptr;
    HWND progress_ = nullptr;
    HWND wait_strip_ = nullptr;
    HWND station_list_ = nullptr;
    HWND execute_action_ = nullptr;   // what START will do, when it is an engineering action
    HWND operator_view_btn_ = nullptr;
    HWND operator_view_window_ = nullptr;
    HWND sound_check_ = nullptr;
    std::array<HWND, SlotCount> tiles_{};
    run::OperatorViewModel operator_view_;
    std::array<std::array<std::wstring, run::ListColumnCount>, SlotCount> cells_{};
    bool rows_shown_ = false;
};

}  // namespace stampline::win32
