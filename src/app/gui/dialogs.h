#pragma once
// The station's small dialogs. Each shows texts the core has already made; none decides
// anything.
#include <QDialog>

#include <string>
#include <vector>

#include "device/device_info.h"

class QLineEdit;
class QLabel;
class QPlainTextEdit;

namespace stampline::gui {

// "Error": the decoded report of a failed slot (0..11), one line each, named by its port
// and serial number; "Copy" puts the whole report on the clipboard.
class ErrorForm : public QDialog {
    Q_OBJECT
public:
    ErrorForm(int slot, const std::string& serial, const std::vector<std::string>& lines, QWidget* parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit* memo_ = nullptr;
};

// "Vantrel M.P. Tool Manual Setting": the device information of one drive, named by its
// port and serial number.
class DetailForm : public QDialog {
    Q_OBJECT
public:
    DetailForm(int slot, const std::string& run_serial, const device::DeviceInformation& info,
               QWidget* parent = nullptr);
};

// "Flash Auto Detect Result".
class FlashInfoForm : public QDialog {
    Q_OBJECT
public:
    FlashInfoForm(const std::string& vendor, const std::string& type, const std::string& channel_bank,
                  const std::string& drive_current, QWidget* parent = nullptr);
};

}  // namespace stampline::gui
