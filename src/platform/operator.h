#pragma once
// The operator at the station: message boxes, questions, input boxes and file pickers.
// The GUI implements it with dialogs; the headless front end and the tests with printed
// lines and preset answers.
#include <optional>
#include <string>
#include <string_view>

namespace stampline {

class Operator {
public:
    virtual ~Operator() = default;
    // A plain message box without caption (ShowMessage).
    virtual void show_message(std::string_view text) = 0;
    // A message box with a caption such as "Error", "Warning" or "Message".
    virtual void message_box(std::string_view text, std::string_view caption) = 0;
    // A Yes/No question; true for Yes. No is the default answer.
    virtual bool ask_yes_no(std::string_view text, std::string_view caption) = 0;
    // An input box; nullopt when cancelled. `masked` hides the typed text (passwords).
    virtual std::optional<std::string> input_box(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial, bool masked) = 0;
    // File pickers; nullopt when cancelled.
    virtual std::optional<std::string> open_file(std::string_view title, std::string_view filter,
                                                 std::string_view initial) = 0;
    virtual std::optional<std::string> save_file(std::string_view title, std::string_view filter,
                                                 std::string_view initial) = 0;
};

}  // namespace stampline
