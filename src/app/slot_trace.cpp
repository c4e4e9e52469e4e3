/*
 * Each port's trace writer buffers text until a newline, then passes the whole line, prefixed with
 * the slot, to a shared sink. The sink's mutex keeps lines from different ports from interleaving.
 */
#include "app/slot_trace.h"

#include <cstdio>

namespace stampline::app {

void SharedLineSink::write_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
}

SlotPrefixTrace::SlotPrefixTrace(SharedLineSink& sink, int slot) : sink_(sink) {
    char prefix[16];
    // For example, slot 3 gives "[ 3] "; zero or a negative slot, meaning the station itself,
    // gives "[--] ".
    if (slot > 0)
        std::snprintf(prefix, sizeof prefix, "[%2d] ", slot);
    else
        std::snprintf(prefix, sizeof prefix, "[--] ");
    prefix_ = prefix;
}

SlotPrefixTrace::~SlotPrefixTrace() {
    // A last line without a newline is still written when the trace is destroyed.
    if (!pending_.empty()) sink_.write_line(prefix_ + pending_);
}

void SlotPrefixTrace::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    for (char c : text) {
        if (c == '\n') {
            sink_.write_line(prefix_ + pending_);
            pending_.clear();
        } else if (c != '\r') {
            pending_ += c;
        }
    }
}

}  // namespace stampline::app
