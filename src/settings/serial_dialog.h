#pragma once
// The rules of the start-up "Serial Number Information" dialog: which fields it shows,
// what its three-part boxes accept and how long they may be, and the number its OK
// composes.
#include <array>
#include <optional>
#include <string>

namespace stampline::settings {

enum class SerialDialogLayout {
    None,        // ShowTitle 0: no dialog
    WorkOrder,   // 1: "W/O" and "S/N", joined directly
    ThreeParts,  // 2: three boxes joined by "-" where both neighbours are filled
    CheckOnly,   // any other value: only "Auto Increase"
};
SerialDialogLayout SerialDialogLayoutOf(int show_title);

// Key filter of the three-part boxes: Enter, Backspace, digits and upper-case letters
// pass, lower-case letters become upper case, other printable characters are refused.
std::optional<char> AlphaNumKeyPress(char key);

// The three boxes keep at most 7, 4 and 7 characters.
int SerialPartLimit(int part);
std::string CutSerialPart(int part, std::string text);

struct SerialDialogFields {
    std::string wo, sn;
    std::array<std::string, 3> parts;
};
// The composed number on OK for the layout of `show_title`.
std::string ComposeSerial(int show_title, const SerialDialogFields& fields);

}  // namespace stampline::settings
