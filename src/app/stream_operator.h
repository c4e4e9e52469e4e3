#pragma once
// The operator of the headless front end: every message box becomes a line on a stream
// (standard error), questions get preset answers, file pickers return preset paths.
// A message of several lines keeps its line breaks.
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "app/slot_trace.h"
#include "platform/operator.h"

namespace stampline::app {

class StreamOperator : public Operator {
public:
    // Messages are written as whole lines through `sink`, which the ports' trace lines
    // share, so the two never interleave.
    explicit StreamOperator(SharedLineSink& sink) : sink_(sink) {}

    void show_message(std::string_view text) override;
    void message_box(std::string_view text, std::string_view caption) override;
    // Answers No unless a preset answer is queued.
    bool ask_yes_no(std::string_view text, std::string_view caption) override;
    // Always cancels: there is no one to type an answer (a password prompt therefore fails).
    std::optional<std::string> input_box(std::string_view caption, std::string_view prompt, std::string_view initial,
                                         bool masked) override;
    std::optional<std::string> open_file(std::string_view title, std::string_view filter,
                                         std::string_view initial) override;
    std::optional<std::string> save_file(std::string_view title, std::string_view filter,
                                         std::string_view initial) override;

    void queue_file_choice(std::string path);
    void queue_yes_no(bool answer);

    // Number of messages shown so far, and the text of the last one.
    int shown() const;
    std::string last_text() const;

private:
    void line(std::string_view caption, std::string_view text);

    SharedLineSink& sink_;
    mutable std::mutex mutex_;
    int shown_ = 0;
    std::string last_;
    std::deque<std::string> files_;
    std::deque<bool> answers_;
};

}  // namespace stampline::app
