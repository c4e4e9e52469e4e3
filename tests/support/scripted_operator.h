/*
 * Stands in for the operator. Every message, question and input prompt is appended to `shown`,
 * while answers are taken from the front of preset queues. Open and save dialogs share one queue
 * of file choices and are not recorded.
 */
#pragma once
// The operator of the tests: records every message and answers from preset queues (an
// empty queue answers No or cancel).
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/operator.h"

namespace stampline::test {

class ScriptedOperator : public Operator {
public:
    struct Shown {
        std::string text;
        std::string caption;  // empty for show_message
    };

    void show_message(std::string_view text) override { shown.push_back({std::string(text), {}}); }
    void message_box(std::string_view text, std::string_view caption) override {
        shown.push_back({std::string(text), std::string(caption)});
    }
    bool ask_yes_no(std::string_view text, std::string_view caption) override {
        shown.push_back({std::string(text), std::string(caption)});
        // An empty queue answers No.
        return take(yes_no_answers).value_or(false);
    }
    std::optional<std::string> input_box(std::string_view caption, std::string_view prompt, std::string_view,
                                         bool) override {
        // The prompt, not the caption, is kept as the text.
        shown.push_back({std::string(prompt), std::string(caption)});
        return take(inputs);
    }
    std::optional<std::string> open_file(std::string_view, std::string_view, std::string_view) override {
        // Shares `file_choices` with save_file, so the choices are consumed in call order across
        // both dialogs.
        return take(file_choices);
    }
    std::optional<std::string> save_file(std::string_view, std::string_view, std::string_view) override {
        return take(file_choices);
    }

    std::vector<Shown> shown;
    std::deque<bool> yes_no_answers;
    std::deque<std::optional<std::string>> inputs;
    std::deque<std::optional<std::string>> file_choices;

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : shown) out.push_back(s.text);
        return out;
    }

private:
    // Wraps a queued value in an optional; an empty queue gives nullopt.
    template <class T>
    static std::optional<T> take(std::deque<T>& q) {
        if (q.empty()) return std::nullopt;
        T v = std::move(q.front());
        q.pop_front();
        return v;
    }
    // Preferred over the template for optional queues, so a queued nullopt comes back as a cancel
    // instead of being wrapped again.
    static std::optional<std::string> take(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = std::move(q.front());
        q.pop_front();
        return v;
    }
};

}  // namespace stampline::test
