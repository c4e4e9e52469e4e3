/*
 * Turns step statuses and result codes into the texts used in the slot list, in the log and as
 * short result codes. The two result tables are indexed by the code's numeric value.
 */
#include "device/port_record.h"

namespace stampline {

std::string_view StatusListText(StepStatus status) {
    switch (status) {
        case StepStatus::Fail: return "Fail";
        case StepStatus::NotRun: return "";
        case StepStatus::Pass: return "Pass";
        case StepStatus::Running: return "Running";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer; it
    // reads like NotRun.
    return "";
}

std::string_view StatusLogText(StepStatus status) {
    switch (status) {
        case StepStatus::Fail: return "Fail";
        case StepStatus::NotRun: return "----";
        case StepStatus::Pass: return "Pass";
        case StepStatus::Running: return "Running";
    }
    // Likewise reached only for a value outside the enumerators, which then logs like NotRun.
    return "----";
}

std::string_view ResultShortCode(ResultCode code) {
    static constexpr std::string_view codes[] = {"", "M00", "A00", "B00", "C00", "D00", "E00", "F00", "T00"};
    const auto i = static_cast<std::size_t>(code);
    // The enum value is the index: RwTestFail (6) gives "E00" and TimedOut (8) gives "T00". A
    // value past the table gives an empty text, and so does a negative one, because it wraps to a
    // huge size_t.
    return i < std::size(codes) ? codes[i] : "";
}

std::string_view ResultLongText(ResultCode code) {
    static constexpr std::string_view texts[] = {"No Error",
                                                 "Flash Module Check Fail",
                                                 "SATA Interface Test Fail",
                                                 "Flash Interface Test Fail",
                                                 "Pre-Format Fail",
                                                 "Download Firmware Fail",
                                                 "R/W Test Fail",
                                                 "Disk Format Fail",
                                                 "Time Out"};
    const auto i = static_cast<std::size_t>(code);
    // Same indexing as the short codes: FormatFail (7) gives "Disk Format Fail".
    return i < std::size(texts) ? texts[i] : "";
}

}  // namespace stampline
