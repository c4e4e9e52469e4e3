#include "app/gui/dialogs.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/latin1.h"

namespace stampline::gui {

namespace {

QLineEdit* ReadOnlyEdit(const char* name, const std::string& text, const char* caption) {
    auto* edit = new QLineEdit(ToQt(text));
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setAccessibleName(QString::fromLatin1(caption).trimmed());
    return edit;
}

}  // namespace

ErrorForm::ErrorForm(const std::vector<std::string>& lines, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ErrorForm"));
    setWindowTitle(QStringLiteral("Error"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setAccessibleName(QStringLiteral("Error report"));
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList text;
    for (const auto& line : lines) text << ToQt(line);
    memo_->setPlainText(text.join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memo_);
    setFixedSize(420, 260);
}

QString ErrorForm::text() const { return memo_->toPlainText(); }

DetailForm::DetailForm(const device::DeviceInformation& t, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DetailForm"));
    setWindowTitle(QStringLiteral("Vantrel M.P. Tool Manual Setting"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);

    auto* info = new QFormLayout;
    if (t.loader) {
        auto* notice = new QLabel(QString::fromLatin1(device::LoaderNotice));
        notice->setObjectName(QStringLiteral("Label1"));
        QFont bold = notice->font();
        bold.setBold(true);
        notice->setFont(bold);
        notice->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
        info->addRow(notice);
    } else {
        info->addRow(QStringLiteral("F/W Info . "), ReadOnlyEdit("FWInfoEdit", t.FWInfoEdit, "F/W Info . "));
    }
    layout->addLayout(info);

    auto* group = new QGroupBox(QStringLiteral(" Device Info. "));
    group->setObjectName(QStringLiteral("GroupBox1"));
    auto* fields = new QFormLayout(group);
    fields->addRow(QStringLiteral("Model Num. "), ReadOnlyEdit("ModNumEdit", t.ModNumEdit, "Model Num. "));
    fields->addRow(QStringLiteral("F/W Ver. "), ReadOnlyEdit("FWVerEdit", t.FWVerEdit, "F/W Ver. "));
    fields->addRow(QStringLiteral("Serial Num. "), ReadOnlyEdit("SNEdit", t.SNEdit, "Serial Num. "));
    fields->addRow(QStringLiteral("Capacity "), ReadOnlyEdit("CapEdit", t.CapEdit, "Capacity "));
    layout->addWidget(group);
    setMinimumWidth(420);
}

FlashInfoForm::FlashInfoForm(const std::string& vendor, const std::string& type, const std::string& channel_bank,
                             const std::string& drive_current, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FlashInfoFrom"));
    setWindowTitle(QStringLiteral("Flash Auto Detect Result"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Vendor "), ReadOnlyEdit("VendorEdit", vendor, "Vendor "));
    fields->addRow(QStringLiteral("Type "), ReadOnlyEdit("TypeEdit", type, "Type "));
    fields->addRow(QStringLiteral("Channel / Bank "), ReadOnlyEdit("ChnnelBankEdit", channel_bank, "Channel / Bank "));
    fields->addRow(QStringLiteral("Drive Current "), ReadOnlyEdit("DrvCurrentEdit", drive_current, "Drive Current "));
    layout->addLayout(fields);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("FormCloseBtn"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    setMinimumWidth(380);
}

}  // namespace stampline::gui
