#pragma once
// The station's small dialogs. Each shows texts the core has already made; none decides
// anything.
#include <QDialog>

#include <string>
#include <vector>

class QLineEdit;
class QLabel;
class QPlainTextEdit;

namespace stampline::gui {

// "Error": the decoded report of a failed slot, one line each.
class ErrorForm : public QDialog {
    Q_OBJECT
public:
    ErrorForm(const std::vector<std::string>& lines, QWidget* parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit* memo_ = nullptr;
};

// What the device information dialog shows.
struct DetailTexts {
    std::string ModNum, FWVer, SN, Cap;
    std::string FWInfo;       // the firmware information text (or "Get FW Info fail!")
    bool loader_mode = false; // "Loader Mode! " in place of the information text
};

// "Vantrel M.P. Tool Manual Setting": the device information of one drive.
class DetailForm : public QDialog {
    Q_OBJECT
public:
    DetailForm(const DetailTexts& texts, QWidget* parent = nullptr);
};

// "Flash Auto Detect Result".
class FlashInfoForm : public QDialog {
    Q_OBJECT
public:
    FlashInfoForm(const std::string& vendor, const std::string& type, const std::string& channel_bank,
                  const std::string& drive_current, QWidget* parent = nullptr);
};

}  // namespace stampline::gui
