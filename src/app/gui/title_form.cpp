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
#include "settings/serial_dialog.h"

namespace stampline::gui {

TitleForm::TitleForm(int layout, QWidget* parent) : QDialog(parent), layout_(layout) {
    setObjectName(QStringLiteral("TitleForm"));
    setWindowTitle(QStringLiteral("Serial Number Information"));
    auto* outer = new QVBoxLayout(this);
    const auto kind = settings::SerialDialogLayoutOf(layout);
    if (kind == settings::SerialDialogLayout::WorkOrder) {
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
    } else if (kind == settings::SerialDialogLayout::ThreeParts) {
        auto* row = new QHBoxLayout;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) row->addWidget(new QLabel(QStringLiteral("-")));
            parts_[i] = new QLineEdit;
            parts_[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
            parts_[i]->setAccessibleName(QStringLiteral("Serial part %1").arg(i + 1));
            parts_[i]->installEventFilter(this);
            const int index = i;
            connect(parts_[i], &QLineEdit::textEdited, this, [this, index](const QString& text) {
                const std::string cut = settings::CutSerialPart(index, FromQt(text));
                if (ToQt(cut) != text) parts_[index]->setText(ToQt(cut));
            });
            row->addWidget(parts_[i]);
        }
        outer->addLayout(row);
    }
    auto_inc_ = new QCheckBox(QStringLiteral("Auto Increase"));
    auto_inc_->setObjectName(QStringLiteral("SNChkBx"));
    auto_inc_->setAccessibleName(QStringLiteral("Auto Increase"));
    outer->addWidget(auto_inc_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OKBtnClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    setMinimumWidth(360);
}

bool TitleForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() != 127) {
            auto* edit = qobject_cast<QLineEdit*>(watched);
            if (text[0].unicode() > 0xFF || !edit) return true;
            const auto passed = settings::AlphaNumKeyPress(static_cast<char>(text[0].unicode()));
            if (!passed) return true;
            edit->insert(QString(QChar::fromLatin1(*passed)));
            for (int i = 0; i < 3; ++i)
                if (edit == parts_[i]) {
                    const std::string cut = settings::CutSerialPart(i, FromQt(edit->text()));
                    if (ToQt(cut) != edit->text()) edit->setText(ToQt(cut));
                }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TitleForm::OKBtnClick() {
    settings::SerialDialogFields fields;
    if (wo_) fields.wo = FromQt(wo_->text());
    if (sn_) fields.sn = FromQt(sn_->text());
    for (int i = 0; i < 3; ++i)
        if (parts_[i]) fields.parts[static_cast<std::size_t>(i)] = FromQt(parts_[i]->text());
    result_ = settings::SerialDialogResult{settings::ComposeSerial(layout_, fields), auto_inc_->isChecked()};
    accept();
}

}  // namespace stampline::gui
