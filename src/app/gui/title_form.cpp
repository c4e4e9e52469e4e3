/*
 * Builds the serial-number dialog from a SerialDialogModel and keeps the model and the line edits
 * in step. The model picks the layout: a W/O and S/N pair, three short serial parts joined by
 * dashes, or neither, with the Auto Increase box in every case. Each rule runs on the model:
 * Collect copies the edits into it, a model method changes its fields, and Show writes back only
 * the part edits whose text differs. OK collects once more and stores the model's result before
 * accepting, while Cancel leaves the result empty.
 */
#include "app/gui/title_form.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/latin1.h"

namespace stampline::gui {

TitleForm::TitleForm(const settings::SerialDialogModel& start, QWidget* parent) : QDialog(parent), model_(start) {
    setObjectName(QStringLiteral("TitleForm"));
    setWindowTitle(QStringLiteral("Serial Number Information"));
    auto* outer = new QVBoxLayout(this);
    // WorkOrderVisible is tested first, so if both layouts were reported visible only the W/O row
    // would be built.
    if (model_.WorkOrderVisible()) {
        auto* row = new QHBoxLayout;
        wo_ = new QLineEdit;
        wo_->setObjectName(QStringLiteral("WOEdit"));
        wo_->setAccessibleName(QStringLiteral("W/O"));
        sn_ = new QLineEdit;
        sn_->setObjectName(QStringLiteral("SNEdit"));
        sn_->setAccessibleName(QStringLiteral("S/N"));
        row->addWidget(new QLabel(QStringLiteral("W/O")));
        row->addWidget(wo_);
        row->addWidget(new QLabel(QStringLiteral("S/N")));
        row->addWidget(sn_);
        outer->addLayout(row);
    } else if (model_.ShortFieldsVisible()) {
        auto* row = new QHBoxLayout;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) row->addWidget(new QLabel(QStringLiteral("-")));
            parts_[i] = new QLineEdit;
            parts_[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
            parts_[i]->setAccessibleName(QStringLiteral("Serial part %1").arg(i + 1));
            // The filter sees key presses before the edit does, so typed characters go through the
            // model instead of being inserted by the line edit.
            parts_[i]->installEventFilter(this);
            // Pasted or erased text: the length limit.
            connect(parts_[i], &QLineEdit::textEdited, this, [this] {
                // textEdited fires only on user edits, not on setText, so Show writing text back
                // does not re-enter this handler.
                Collect();
                // Edit1Change is called whichever of the three parts was edited.
                model_.Edit1Change();
                Show();
            });
            row->addWidget(parts_[i]);
        }
        outer->addLayout(row);
    }
    auto_inc_ = new QCheckBox(QStringLiteral("Auto Increase"));
    auto_inc_->setObjectName(QStringLiteral("SNChkBx"));
    auto_inc_->setAccessibleName(QStringLiteral("Auto Increase"));
    auto_inc_->setChecked(model_.SNChkBx);
    outer->addWidget(auto_inc_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Collect();
        // Collect first, so the result is composed from the texts on screen, including the W/O and
        // S/N edits, which no rule touches while typing.
        result_ = model_.OKBtnClick();
        accept();
    });
    // Cancel never sets result_, so result() stays empty.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    setMinimumWidth(360);
}

bool TitleForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Only one printable character qualifies: control codes below 32 and DEL (127) fall
        // through, so Backspace, arrows and Tab keep their normal handling.
        if (text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() != 127) {
            for (int i = 0; i < 3; ++i)
                if (watched == parts_[i]) {
                    // The key filter and the length limit, typed at the end of the field.
                    if (text[0].unicode() <= 0xFF) {
                        Collect();
                        // Parts are numbered from 1 for the model: a key typed in parts_[2]
                        // becomes TypeInto(3, c).
                        model_.TypeInto(i + 1, static_cast<char>(text[0].unicode()));
                        Show();
                    }
                    // Printable keys above 0xFF are consumed and dropped, since they cannot be
                    // stored as one Latin-1 char; a euro sign (U+20AC) is ignored.
                    return true;
                }
        }
    }
    // Other objects and other event types get the dialog's usual handling.
    return QDialog::eventFilter(watched, event);
}

void TitleForm::Collect() {
    // A null pointer marks an edit the layout did not build, so that model field keeps its start
    // value.
    if (wo_) model_.WOEdit = FromQt(wo_->text());
    if (sn_) model_.SNEdit = FromQt(sn_->text());
    if (parts_[0]) model_.Edit1 = FromQt(parts_[0]->text());
    if (parts_[1]) model_.Edit2 = FromQt(parts_[1]->text());
    if (parts_[2]) model_.Edit3 = FromQt(parts_[2]->text());
    model_.SNChkBx = auto_inc_->isChecked();
}

void TitleForm::Show() {
    const std::string* texts[3] = {&model_.Edit1, &model_.Edit2, &model_.Edit3};
    // Comparing first means setText, which moves the cursor to the end, only touches edits whose
    // text the rule changed.
    for (int i = 0; i < 3; ++i)
        if (parts_[i] && parts_[i]->text() != ToQt(*texts[i])) parts_[i]->setText(ToQt(*texts[i]));
}

}  // namespace stampline::gui
