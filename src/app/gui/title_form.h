#pragma once
// "Serial Number Information": the start-up dialog that takes the shift's first serial
// number, bound to its model (layout, key filter, lengths, the composed number).
#include <QDialog>

#include <optional>

#include "settings/serial_number_dialog.h"

class QCheckBox;
class QLineEdit;

namespace stampline::gui {

class TitleForm : public QDialog {
    Q_OBJECT
public:
    // `start`: the layout (the settings' ShowTitle, not 0) and "Auto Increase" as the
    // dialog opens.
    explicit TitleForm(const settings::SerialDialogModel& start, QWidget* parent = nullptr);
    explicit TitleForm(int layout, QWidget* parent = nullptr) : TitleForm(settings::SerialDialogModel(layout), parent) {}
    // The dialog's result once OK closed it.
    std::optional<settings::SerialDialogResult> result() const { return result_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The model's fields take the edits' texts; the edits show the model's after a rule.
    void Collect();
    void Show();
    settings::SerialDialogModel model_;
    QLineEdit* wo_ = nullptr;
    QLineEdit* sn_ = nullptr;
    QLineEdit* parts_[3] = {nullptr, nullptr, nullptr};
    QCheckBox* auto_inc_ = nullptr;
    std::optional<settings::SerialDialogResult> result_;
};

}  // namespace stampline::gui
