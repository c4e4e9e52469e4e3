#pragma once
// What the headless front end prints after a refresh or a run: the twelve rows of the
// result list and the "Pass/Total" box, as a text table or as one JSON document.
#include <array>
#include <iosfwd>
#include <string>
#include <vector>

namespace stampline::app {

// One row of the list, with the texts its cells show.
struct ListRow {
    int slot = 0;                    // 1..12
    std::string connect;             // "YES", "Not VT" or empty
    std::string cap_serial;          // the serial number, "%d MB" or empty
    std::string serial;              // the slot's serial number (empty when none was handed out)
    int capacity_mib = 0;            // the capacity read by the scan
    std::array<std::string, 7> steps;  // Module, SATA, Flash, Pre-Format, Download, R/W, Format
    std::string status;              // "Pass", "Fail (M00)" or empty
    int result_code = 0;             // 0..8
    std::string result_short;        // "", "M00" ... "T00"
    std::string result_text;         // "No Error" ... "Time Out"
    std::string cause;               // "Drive removed during the flash test", or empty
    std::string failed_command;      // the failed step's command that did not complete, or empty
};

struct ListReport {
    std::string program;       // "stampline-sata" or "stampline-usb"
    std::string action;        // "start", "refresh", ...
    std::vector<ListRow> rows; // twelve
    int number_of_pass = 0;
    int total_test_count = 0;
    int overall_progress = 0;  // percent
    int exit_status = 0;
};

// Column captions in list order.
extern const std::array<const char*, 11> ListCaptions;

// "%d / %d" with the passed and the total count, as the "Pass/Total" box shows it.
std::string PassTotalText(int number_of_pass, int total_test_count);

void PrintListText(const ListReport& report, std::ostream& out);
// One JSON document (pretty-printed, newline-terminated).
void PrintListJson(const ListReport& report, std::ostream& out);

// The "Flash Auto Detect Result" dialog's four texts as one JSON document.
void PrintFlashDetectJson(const std::string& vendor, const std::string& type, const std::string& channel_bank,
                          const std::string& drive_current, std::ostream& out);

}  // namespace stampline::app
