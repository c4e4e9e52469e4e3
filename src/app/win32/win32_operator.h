#pragma once
// The operator of the Windows window: the system's message boxes (with its captions and
// icons), the input box and the system's file dialogs, each modal to the main window.
#include <windows.h>

#include <string>

#include "platform/operator.h"

namespace stampline::win32 {

// "Desc(*.ini)|*.ini|Other|*.x" as the file dialogs' filter: pairs separated by zeros,
// ended by two.
std::wstring FileDialogFilter(std::string_view filter);

class Win32Operator : public Operator {
public:
    void set_owner(HWND owner) { owner_ = owner; }
    // The caption of plain messages (the program's title).
    void set_title(std::wstring title) { title_ = std::move(title); }

    void show_message(std::string_view text) override;
    void message_box(std::string_view text, std::string_view caption) override;
    bool ask_yes_no(std::string_view text, std::string_view caption) override;
    std::optional<std::string> input_box(std::string_view caption, std::string_view prompt, std::string_view initial,
                                         bool masked) override;
    std::optional<std::string> open_file(std::string_view title, std::string_view filter,
                                         std::string_view initial) override;
    std::optional<std::string> save_file(std::string_view title, std::string_view filter,
                                         std::string_view initial) override;

private:
    std::optional<std::string> file_dialog(bool save, std::string_view title, std::string_view filter,
                                           std::string_view initial);
    HWND owner_ = nullptr;
    std::wstring title_ = L"Stampline";
};

}  // namespace stampline::win32
