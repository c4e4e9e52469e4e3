#pragma once
// Serial numbers: the one current number of the settings, handed out slot by slot during a
// run and advanced after each drive in hexadecimal or decimal, and the reuse list that gives
// the numbers of drives whose download failed to the next run.
#include <cstddef>
#include <string>
#include <vector>

#include "device/port_record.h"

namespace stampline::run {

// Advances `text` in place. The text ends at its first line feed (or zero). Hexadecimal:
// from the right, F carries to 0, 0-8 step, 9 -> A, A-E step, anything else becomes 0 and
// stops; visited characters are upper-cased. Decimal: 9 carries to 0, 0-8 step, anything
// else becomes 0 and stops. An all-F (all-9) text wraps to all zeros.
void AdvanceSerial(std::string& text, bool decimal);

// Pads a number shorter than 12 characters on the left with "0" to 12 characters.
std::string PadSerial(std::string text);

inline constexpr std::size_t SnReuseCapacity = 12;

// The numbers of drives whose download failed, handed out again by the next run.
class SnReuseList {
public:
    const std::vector<std::string>& entries() const { return entries_; }
    std::size_t read_index() const { return read_index_; }
    bool has_unhanded() const { return read_index_ < entries_.size(); }
    // The next entry not yet handed out; moves the read index on.
    std::string take();
    void clear();
    // Replaces the list with `entries`, none handed out yet (a list kept elsewhere).
    void load(std::vector<std::string> entries);
    // End of a run: the numbers of the identified slots whose download failed, in slot
    // order, then the entries not handed out, at most 12; the read index starts again.
    void update_after_run(const PortRecords& records);

private:
    std::vector<std::string> entries_;
    std::size_t read_index_ = 0;
};

struct SerialRules {
    bool auto_increase = false;  // "Auto Increase" (SNAutoInc)
    bool decimal = false;        // SNDecimal
    bool reuse = false;          // SNErrReuse
    bool download = false;       // "Download Program" ticked
    bool rebuild = false;        // a rebuild run
};

// Hands out the numbers of one run.
//
// While the reuse list has entries, each slot receives the next entry as it stands; once
// the list is used up, numbering resumes at the number that was current when the run
// started (which has not been handed out) and advances from there. The current number left
// after the run is therefore always the next fresh number, never a reused one advanced into
// the range already given to earlier drives.
class SerialHandOut {
public:
    // Start of run: `current` is the settings' number (already padded).
    SerialHandOut(std::string current, const SerialRules& rules, SnReuseList& reuse);
    // The number for the next slot; called once per slot, in slot order, as each worker is
    // prepared. Entries of the reuse list are taken only when a slot receives them.
    std::string NextForSlot();
    // The number to store in the settings after the run: the next number never handed out.
    const std::string& current_after_run() const { return fresh_; }

private:
    SnReuseList& reuse_;
    bool use_list_;   // reuse on, download on, not a rebuild
    bool steps_;      // auto increase on, download on, not a rebuild
    bool decimal_;
    bool first_ = true;
    std::string fresh_;  // the next number never handed out
    std::string last_;   // the number the previous slot received
};

}  // namespace stampline::run
