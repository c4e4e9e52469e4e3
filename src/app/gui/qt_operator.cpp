/*
 * Implements the station's Operator interface with Qt's modal dialogs. Each call builds its dialog
 * on the stack, parents it to owner_, names it and runs exec(). It then turns the answer into a
 * bool, or into an optional string where a cancel gives nullopt. open_file and save_file share one
 * file-dialog path. That path converts the station's pipe-separated filter string into Qt name
 * filters and takes a default suffix from the first pattern.
 */
#include "app/gui/qt_operator.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>

#include "app/gui/latin1.h"

namespace stampline::gui {

// Reads the filter in description and pattern pairs, and drops a trailing unpaired part.
// "Text|*.txt" gives "Text (*.txt)"; a string with no complete pair gives "All files (*)". The
// filters are joined with ";;", Qt's filter separator.
QString QtNameFilters(std::string_view filter) {
    const QStringList parts = ToQt(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString& pattern = parts[i + 1];
        // Qt takes the patterns from the last parentheses of a filter.
        filters << (description.endsWith(QLatin1Char(')')) ? description : description + " (" + pattern + ")");
    }
    if (filters.isEmpty()) filters << QStringLiteral("All files (*)");
    return filters.join(QStringLiteral(";;"));
}

namespace {

// Only the exact captions "Error" and "Warning" get an icon; any other caption, including a
// differently cased one, gets none.
QMessageBox::Icon IconFor(std::string_view caption) {
    if (caption == "Error") return QMessageBox::Critical;
    if (caption == "Warning") return QMessageBox::Warning;
    return QMessageBox::NoIcon;
}

}  // namespace

void QtOperator::show_message(std::string_view text) {
    // Plain messages take the title set by set_title as their caption; the accessible name carries
    // the text for screen readers and automation.
    QMessageBox box(QMessageBox::NoIcon, title_, ToQt(text), QMessageBox::Ok, owner_);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setAccessibleName(ToQt(text));
    box.exec();
}

void QtOperator::message_box(std::string_view text, std::string_view caption) {
    QMessageBox box(IconFor(caption), ToQt(caption), ToQt(text), QMessageBox::Ok, owner_);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setAccessibleName(ToQt(text));
    box.exec();
}

bool QtOperator::ask_yes_no(std::string_view text, std::string_view caption) {
    QMessageBox box(QMessageBox::Question, ToQt(caption), ToQt(text), QMessageBox::Yes | QMessageBox::No, owner_);
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.setAccessibleName(ToQt(text));
    // The station's questions guard something that cannot be undone (stopping drives,
    // clearing counters): Enter or Esc answers No.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtOperator::input_box(std::string_view caption, std::string_view prompt,
                                                  std::string_view initial, bool masked) {
    QInputDialog dialog(owner_);
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(ToQt(caption));
    dialog.setLabelText(ToQt(prompt));
    dialog.setTextValue(ToQt(initial));
    // Masked input echoes as a password, so typed secrets are not shown.
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // A cancel, Esc or a closed window gives nullopt, which is kept apart from an accepted empty
    // string.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return FromQt(dialog.textValue());
}

std::optional<std::string> QtOperator::file_dialog(bool save, std::string_view title, std::string_view filter,
                                                   std::string_view initial) {
    QFileDialog dialog(owner_, ToQt(title), ToQt(initial));
    dialog.setObjectName(save ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
    // Qt's own dialog: the same on every desktop, and answerable by tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save accepts a name that does not exist yet; open requires an existing file.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QtNameFilters(filter));
    // A name typed without extension gets the filter's ("*.txt" gives ".txt").
    const QString first = ToQt(filter).section(QLatin1Char('|'), 1, 1);
    if (first.startsWith(QStringLiteral("*.")) && first.count(QLatin1Char('*')) == 1)
        dialog.setDefaultSuffix(first.mid(2));
    // Only the first selected path is returned, and an accept with no selection also gives
    // nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return FromQt(dialog.selectedFiles().front());
}

std::optional<std::string> QtOperator::open_file(std::string_view title, std::string_view filter,
                                                 std::string_view initial) {
    return file_dialog(false, title, filter, initial);
}

std::optional<std::string> QtOperator::save_file(std::string_view title, std::string_view filter,
                                                 std::string_view initial) {
    return file_dialog(true, title, filter, initial);
}

}  // namespace stampline::gui
