/*
 * Builds the station's Qt dialogs from texts that run:: and device:: helpers have already made.
 * The three anonymous-namespace helpers supply the shared pieces: read-only fields, the bold drive
 * heading, and the Copy/Close button row. Widgets are created without a parent and become children
 * of the dialog once they are added to its layouts. Each widget gets a fixed object name and an
 * accessible name so it can be found by name.
 */
#include "app/gui/dialogs.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/latin1.h"
#include "run/drive_dialogs.h"

namespace stampline::gui {

namespace {

// The accessible name is the caption trimmed, so "Model Num. " becomes "Model Num.". The visible
// row label keeps its trailing space.
QLineEdit* ReadOnlyEdit(const char* name, const std::string& text, const char* caption) {
    auto* edit = new QLineEdit(ToQt(text));
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setAccessibleName(QString::fromLatin1(caption).trimmed());
    return edit;
}

// The first line of a dialog about one drive: its port and serial number, selectable.
QLabel* DriveHeading(const std::string& name) {
    // The label can be selected with mouse or keyboard, so the port and serial number can be
    // copied from it.
    auto* heading = new QLabel(ToQt(name));
    heading->setObjectName(QStringLiteral("DriveHeading"));
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    return heading;
}

// "Copy" (the dialog's whole text to the clipboard) and "Close", the default button.
QWidget* CopyAndClose(QDialog* dialog, const QString& text) {
    // The row has no parent yet; it is reparented when the caller adds it to the dialog's layout.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* copy = new QPushButton(QString::fromLatin1(run::kDialogCopyCaption));
    copy->setObjectName(QStringLiteral("CopyBtn"));
    copy->setAccessibleName(copy->text());
    // With auto-default off, focusing Copy does not make it the default button, so Enter keeps
    // pressing Close.
    copy->setAutoDefault(false);
    // The text is captured by value. With the dialog as context object, the connection goes away
    // with the dialog.
    QObject::connect(copy, &QPushButton::clicked, dialog, [text] { QGuiApplication::clipboard()->setText(text); });
    auto* close = new QPushButton(QString::fromLatin1(run::kDialogCloseCaption));
    close->setObjectName(QStringLiteral("CloseBtn"));
    close->setAccessibleName(close->text());
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addStretch(1);
    layout->addWidget(copy);
    layout->addWidget(close);
    return row;
}

}  // namespace

ErrorForm::ErrorForm(int slot, const std::string& serial, const std::vector<std::string>& lines, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ErrorForm"));
    setWindowTitle(ToQt(run::ErrorFormCaption(slot, serial)));
    // Only a title and a close button; the fixed-size hint asks the window system not to offer
    // resizing.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setAccessibleName(QStringLiteral("Error report"));
    memo_->setReadOnly(true);
    // Read-only, yet the operator can select and copy from it with the keyboard too.
    memo_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList text;
    for (const auto& line : lines) text << ToQt(line);
    // Each report line becomes one line of the memo; NoWrap together with both scroll bars keeps
    // long lines whole.
    memo_->setPlainText(text.join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DriveHeading(run::DriveName(slot, serial)));
    layout->addWidget(memo_, 1);
    // The clipboard gets the text of run::ErrorReportText rather than the memo's contents.
    layout->addWidget(CopyAndClose(this, ToQt(run::ErrorReportText(slot, serial, lines))));
    // The dialog size is fixed, and the memo's stretch of 1 gives it all the room left by the
    // heading and the button row.
    setFixedSize(460, 300);
}

QString ErrorForm::text() const { return memo_->toPlainText(); }

DetailForm::DetailForm(int slot, const std::string& run_serial, const device::DeviceInformation& t, QWidget* parent)
    : QDialog(parent) {
    // The serial shown comes from DetailSerial, built from the run's serial and the device
    // information, and it names both the title and the heading.
    const std::string serial(run::DetailSerial(run_serial, t));
    setObjectName(QStringLiteral("DetailForm"));
    setWindowTitle(ToQt(run::DetailFormCaption(slot, serial)));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DriveHeading(run::DriveName(slot, serial)));

    auto* info = new QFormLayout;
    // For a drive in its loader, a red bold notice takes the place of the firmware information
    // field.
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
    layout->addWidget(CopyAndClose(this, ToQt(run::DeviceInformationText(slot, serial, t))));
    setMinimumWidth(420);
}

FlashInfoForm::FlashInfoForm(const std::string& vendor, const std::string& type, const std::string& channel_bank,
                             const std::string& drive_current, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FlashInfoFrom"));
    setWindowTitle(QStringLiteral("Flash Auto Detect Result"));
    // CustomizeWindowHint with only a title hint leaves no close button in the title bar, so the
    // Close button or QDialog's Escape handling ends it.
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
