/*
 * Holds the rules of the serial number dialog as free functions. SerialDialogLayoutOf maps
 * ShowTitle to a layout, and ComposeSerial uses that layout to join the dialog's fields.
 * AlphaNumKeyPress filters keys for the three-part boxes, and CutSerialPart trims their text to
 * SerialPartLimit.
 */
#include "settings/serial_dialog.h"

namespace stampline::settings {

SerialDialogLayout SerialDialogLayoutOf(int show_title) {
    switch (show_title) {
        case 0: return SerialDialogLayout::None;
        case 1: return SerialDialogLayout::WorkOrder;
        case 2: return SerialDialogLayout::ThreeParts;
        // Negative values and values above 2 fall here, for example 3 or -1.
        default: return SerialDialogLayout::CheckOnly;
    }
}

std::optional<char> AlphaNumKeyPress(char key) {
    if (key == 13 || key == 8) return key;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return key;
    if (key >= 'a' && key <= 'z') return static_cast<char>(key - 'a' + 'A');
    // Codes 13 and 8 are handled above, so only the other control keys, such as Tab (9), pass here
    // unchanged.
    if (static_cast<unsigned char>(key) < 32) return key;
    return std::nullopt;
}

// The parts are counted from 0, so part 1 is the middle box (4 characters), and parts 0 and 2 take
// 7.
int SerialPartLimit(int part) { return part == 1 ? 4 : 7; }

std::string CutSerialPart(int part, std::string text) {
    const auto limit = static_cast<std::size_t>(SerialPartLimit(part));
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::string ComposeSerial(int show_title, const SerialDialogFields& f) {
    switch (SerialDialogLayoutOf(show_title)) {
        case SerialDialogLayout::WorkOrder:
            return f.wo + f.sn;
        case SerialDialogLayout::ThreeParts: {
            // A dash goes only between two filled neighbours: "AB","12","CD" gives "AB-12-CD", and
            // "AB","","CD" gives "ABCD".
            const std::string first = !f.parts[0].empty() && !f.parts[1].empty() ? "-" : "";
            const std::string second = !f.parts[1].empty() && !f.parts[2].empty() ? "-" : "";
            return f.parts[0] + first + f.parts[1] + second + f.parts[2];
        }
        default:
            return {};
    }
}

}  // namespace stampline::settings
