/*
 * Turns each operator prompt into one line written through the shared sink, with preset answers
 * taken from two queues. One mutex guards the message counter, the last text and both queues. A
 * queued answer or path must be pushed before the prompt meant to take it, since each prompt takes
 * the oldest entry.
 */
#include "app/stream_operator.h"

namespace stampline::app {

void StreamOperator::line(std::string_view caption, std::string_view text) {
    // Message texts may end in line breaks of their own; print each message as whole lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::lock_guard lock(mutex_);
    ++shown_;
    last_ = std::string(text);
    sink_.write_line(caption.empty() ? std::string(text) : std::string(caption) + ": " + std::string(text));
}

void StreamOperator::show_message(std::string_view text) { line({}, text); }

void StreamOperator::message_box(std::string_view text, std::string_view caption) { line(caption, text); }

bool StreamOperator::ask_yes_no(std::string_view text, std::string_view caption) {
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    }
    line(caption, std::string(text) + (answer ? " [Yes]" : " [No]"));
    return answer;
}

std::optional<std::string> StreamOperator::input_box(std::string_view caption, std::string_view prompt,
                                                     std::string_view, bool) {
    line(caption, std::string(prompt) + " [cancelled: no input without a window]");
    return std::nullopt;
}

std::optional<std::string> StreamOperator::open_file(std::string_view, std::string_view, std::string_view) {
    std::lock_guard lock(mutex_);
    if (files_.empty()) return std::nullopt;
    auto path = std::move(files_.front());
    files_.pop_front();
    return path;
}

std::optional<std::string> StreamOperator::save_file(std::string_view title, std::string_view filter,
                                                     std::string_view initial) {
    // Save prompts take from the same queue as open prompts, so queued paths are used in call
    // order whichever kind of picker asks.
    return open_file(title, filter, initial);
}

void StreamOperator::queue_file_choice(std::string path) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(path));
}

void StreamOperator::queue_yes_no(bool answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::string StreamOperator::last_text() const {
    std::lock_guard lock(mutex_);
    return last_;
}

int StreamOperator::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace stampline::app
