#pragma once
// The operator of the window: message boxes, the input box and file dialogs over Qt.
// Every dialog is modal to the main window and carries an object name, so tests and
// desktop automation can find and answer it.
#include <QPointer>
#include <QWidget>

#include "platform/operator.h"

namespace stampline::gui {

// "Desc(*.ini)|*.ini|Other|*.x" as Qt's name filters ("Desc(*.ini)" and "Other (*.x)").
QString QtNameFilters(std::string_view filter);

class QtOperator : public Operator {
public:
    explicit QtOperator(QWidget* owner = nullptr) : owner_(owner) {}
    void set_owner(QWidget* owner) { owner_ = owner; }
    // The caption of plain messages (the program's title).
    void set_title(QString title) { title_ = std::move(title); }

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
    QPointer<QWidget> owner_;
    QString title_;
};

}  // namespace stampline::gui
