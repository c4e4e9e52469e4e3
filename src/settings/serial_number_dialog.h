#pragma once
// The "Serial Number Information" dialog without its widgets: which fields a layout shows,
// the key filter and the length limits of the three short fields, the composed text, OK
// and Cancel. The window binds its edits to the fields here and calls the handlers from
// their events; the result goes to the main form's first showing (MainForm::FormShow).
#include <optional>
#include <string>

#include "settings/main_form_model.h"

namespace stampline::settings {

inline constexpr int Edit1MaxLength = 7;
inline constexpr int Edit2MaxLength = 4;
inline constexpr int Edit3MaxLength = 7;

class SerialDialogModel {
public:
    // By the settings' ShowTitle: 1 work order and serial number, 2 three short fields
    // joined by "-", any other non-zero value only "Auto Increase".
    enum class Layout { WorkOrder, ThreeFields, AutoIncreaseOnly };
    static Layout LayoutFor(int show_title);

    explicit SerialDialogModel(int show_title, bool auto_increase = false);

    Layout layout() const { return layout_; }
    bool WorkOrderVisible() const { return layout_ == Layout::WorkOrder; }       // WOEdit, SNEdit
    bool ShortFieldsVisible() const { return layout_ == Layout::ThreeFields; }  // Edit1..3

    // The edits' texts and the "Auto Increase" box (SNChkBx).
    std::string WOEdit, SNEdit;
    std::string Edit1, Edit2, Edit3;
    bool SNChkBx = false;

    // Key filter of Edit1..3: Enter, Backspace, digits and upper-case letters pass,
    // lower-case letters become upper case, other printable characters are refused
    // (nullopt); other control keys pass unchanged.
    static std::optional<char> AlphaNumKeyPress(char key);
    // Length limit of Edit1..3, run as their texts change: cut to 7, 4 and 7 characters.
    void Edit1Change();
    // A key typed at the end of a short field (1..3): filtered, appended (Backspace
    // removes the last character), then the length limit.
    void TypeInto(int field, char key);

    // Edit1 + separator + Edit2 + separator + Edit3 (each separator "-" only between two
    // non-empty neighbours), or W/O followed by S/N, or empty.
    std::string ComposedText() const;

    // OK: the composed text and "Auto Increase" are stored and the dialog closes with OK.
    SerialDialogResult OKBtnClick();
    // Cancel: closes with nothing stored; the settings stay as they are.
    std::optional<SerialDialogResult> CancelBtnClick() { return std::nullopt; }

private:
    Layout layout_;
};

}  // namespace stampline::settings
