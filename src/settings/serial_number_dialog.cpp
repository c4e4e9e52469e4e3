/*
 * Models the serial number dialog as plain state. The layout is fixed at construction, the window
 * writes its edits' texts into the public fields, and TypeInto runs each key through
 * AlphaNumKeyPress and then Edit1Change. OKBtnClick turns the fields into a SerialDialogResult
 * through ComposedText.
 */
#include "settings/serial_number_dialog.h"

namespace stampline::settings {

SerialDialogModel::Layout SerialDialogModel::LayoutFor(int show_title) {
    if (show_title == 1) return Layout::WorkOrder;
    if (show_title == 2) return Layout::ThreeFields;
    // ShowTitle 0 also lands here, since this mapping has no "no dialog" case.
    return Layout::AutoIncreaseOnly;
}

SerialDialogModel::SerialDialogModel(int show_title, bool auto_increase)
    : SNChkBx(auto_increase), layout_(LayoutFor(show_title)) {}

std::optional<char> SerialDialogModel::AlphaNumKeyPress(char key) {
    if (key == '\r' || key == '\b') return key;
    if (key >= '0' && key <= '9') return key;
    if (key >= 'A' && key <= 'Z') return key;
    if (key >= 'a' && key <= 'z') return static_cast<char>(key - 'a' + 'A');
    const auto code = static_cast<unsigned char>(key);
    if (code >= 32) return std::nullopt;  // printable: refused
    return key;
}

void SerialDialogModel::Edit1Change() {
    // All three limits run on every call, whichever field changed.
    if (Edit1.size() > Edit1MaxLength) Edit1.resize(Edit1MaxLength);
    if (Edit2.size() > Edit2MaxLength) Edit2.resize(Edit2MaxLength);
    if (Edit3.size() > Edit3MaxLength) Edit3.resize(Edit3MaxLength);
}

void SerialDialogModel::TypeInto(int field, char key) {
    // Fields outside 1..3 map to nullptr and the key is ignored.
    std::string* edit = field == 1 ? &Edit1 : field == 2 ? &Edit2 : field == 3 ? &Edit3 : nullptr;
    if (edit == nullptr) return;
    const auto filtered = AlphaNumKeyPress(key);
    if (!filtered) return;
    if (*filtered == '\b') {
        if (!edit->empty()) edit->pop_back();
    } else if (static_cast<unsigned char>(*filtered) >= 32) {
        edit->push_back(*filtered);
    }
    Edit1Change();
}

std::string SerialDialogModel::ComposedText() const {
    switch (layout_) {
        case Layout::WorkOrder:
            return WOEdit + SNEdit;
        case Layout::ThreeFields: {
            const std::string first = !Edit1.empty() && !Edit2.empty() ? "-" : "";
            const std::string second = !Edit2.empty() && !Edit3.empty() ? "-" : "";
            return Edit1 + first + Edit2 + second + Edit3;
        }
        case Layout::AutoIncreaseOnly:
            break;
    }
    // The AutoIncreaseOnly layout composes an empty string.
    return {};
}

// The checkbox value goes into the result next to the composed text.
SerialDialogResult SerialDialogModel::OKBtnClick() { return SerialDialogResult{ComposedText(), SNChkBx}; }

}  // namespace stampline::settings
