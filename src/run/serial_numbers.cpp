/*
 * Implements serial numbers in three parts. AdvanceSerial steps a number in place. SnReuseList
 * holds the numbers of failed downloads together with a read index that marks how many have been
 * handed out. SerialHandOut serves one run: it gives each slot either the next reuse entry or the
 * next fresh number, and stepping changes only the fresh number. At the end of a run,
 * update_after_run rebuilds the list from the run's failures and the entries not taken.
 */
#include "run/serial_numbers.h"

#include <cctype>

namespace stampline::run {

void AdvanceSerial(std::string& text, bool decimal) {
    // The two-character string is needed because a plain "\n\0" literal ends at the zero and would
    // search for the line feed only.
    std::size_t end = text.find_first_of(std::string("\n\0", 2));
    if (end == std::string::npos) end = text.size();
    // The loop walks from the last digit leftwards, and each continue carries into the next digit.
    // Examples: hex "0A9" becomes "0AA", hex "0FF" becomes "100", decimal "199" becomes "200", and
    // hex "1G" becomes "10".
    for (std::size_t i = end; i-- > 0;) {
        char& c = text[i];
        if (decimal) {
            if (c == '9') {
                c = '0';
                continue;
            }
            if (c >= '0' && c <= '8') ++c;
            else c = '0';
            return;
        }
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == 'F') {
            c = '0';
            continue;
        }
        if ((c >= '0' && c <= '8') || (c >= 'A' && c <= 'E')) ++c;
        else if (c == '9') c = 'A';
        else c = '0';
        return;
    }
}

std::string PadSerial(std::string text) {
    // Example: "1A" becomes "00000000001A"; a text of 12 or more characters comes back unchanged.
    if (text.size() < 12) text.insert(0, 12 - text.size(), '0');
    return text;
}

std::string SnReuseList::take() {
    // An empty string when every entry has been handed out.
    if (!has_unhanded()) return {};
    return entries_[read_index_++];
}

void SnReuseList::clear() {
    entries_.clear();
    read_index_ = 0;
}

void SnReuseList::load(std::vector<std::string> entries) {
    entries_ = std::move(entries);
    read_index_ = 0;
}

void SnReuseList::update_after_run(const PortRecords& records) {
    std::vector<std::string> next;
    for (const PortRecord& r : records)
        if (r.Identified && r.DownloadStatus == StepStatus::Fail) next.push_back(r.SerialNumber);
    for (std::size_t i = read_index_; i < entries_.size(); ++i) next.push_back(entries_[i]);
    if (next.size() > SnReuseCapacity) next.resize(SnReuseCapacity);
    entries_ = std::move(next);
    read_index_ = 0;
}

SerialHandOut::SerialHandOut(std::string current, const SerialRules& rules, SnReuseList& reuse)
    : reuse_(reuse),
      use_list_(rules.reuse && rules.download && !rules.rebuild),
      steps_(rules.auto_increase && rules.download && !rules.rebuild),
      decimal_(rules.decimal),
      fresh_(std::move(current)) {}

std::string SerialHandOut::NextForSlot() {
    // Once the first slot has its number and stepping is off, every later slot repeats that
    // number, even one taken from the reuse list, and nothing more is taken.
    if (!first_ && !steps_) return last_;  // without advancing every slot gets the same number
    first_ = false;
    if (use_list_ && reuse_.has_unhanded()) {
        last_ = reuse_.take();
        return last_;
    }
    // Example with stepping on, a reuse list of ["A"] and fresh "0001": slot 0 gets "A", slot 1
    // gets "0001", slot 2 gets "0002", and fresh ends at "0003".
    last_ = fresh_;
    if (steps_) AdvanceSerial(fresh_, decimal_);
    return last_;
}

}  // namespace stampline::run
