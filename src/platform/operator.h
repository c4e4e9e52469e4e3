#pragma once
// The operator at the station: message boxes, questions, input boxes and file pickers.
// The GUI implements it with dialogs; the headless front end and the tests with printed
// lines and preset answers.
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stampline {

class Operator {
public:
    virtual ~Operator() = default;
    // A plain message box without caption (ShowMessage).
    virtual void show_message(std::string_view text) = 0;
    // A message box with a caption such as "Error", "Warning" or "Message".
    virtual void message_box(std::string_view text, std::string_view caption) = 0;
    // A Yes/No question; true for Yes. No is the default answer.
    virtual bool ask_yes_no(std::string_view text, std::string_view caption) = 0;
    // An input box; nullopt when cancelled. `masked` hides the typed text (passwords).
    virtual std::optional<std::string> input_box(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial, bool masked) = 0;
    // File pickers; nullopt when cancelled.
    virtual std::optional<std::string> open_file(std::string_view title, std::string_view filter,
                                                 std::string_view initial) = 0;
    virtual std::optional<std::string> save_file(std::string_view title, std::string_view filter,
                                                 std::string_view initial) = 0;
};

// Records every message and answers from preset queues (empty queue: No / cancel).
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
        return take(yes_no_answers).value_or(false);
    }
    std::optional<std::string> input_box(std::string_view caption, std::string_view prompt, std::string_view,
                                         bool) override {
        shown.push_back({std::string(prompt), std::string(caption)});
        return take(inputs);
    }
    std::optional<std::string> open_file(std::string_view, std::string_view, std::string_view) override {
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
    template <class T>
    static std::optional<T> take(std::deque<T>& q) {
        if (q.empty()) return std::nullopt;
        T v = std::move(q.front());
        q.pop_front();
        return v;
    }
    static std::optional<std::string> take(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        auto v = std::move(q.front());
        q.pop_front();
        return v;
    }
};

}  // namespace stampline
