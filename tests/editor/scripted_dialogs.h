// Dialogs answered by the test: a queue of OK/Cancel answers and file names,
// and a record of every box shown.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "editor/dialogs.h"

namespace qx::editor::testing {

// Takes the place of the real dialogs in tests. Answers come from queues that the test fills
// beforehand, and every message or question is recorded in shown, in call order.
class ScriptedDialogs : public Dialogs {
public:
    // question is true for boxes from AskOkCancel and false for those from Message.
    struct Shown {
        std::string text, caption;
        bool question;
    };
    // Answers are used from the front. With answers holding {false}, the first question returns
    // false and every later one returns true.
    std::deque<bool> answers;                       // empty: OK
    // Open and save requests draw from this one queue, so files must be queued in the order the
    // requests happen.
    std::deque<std::optional<std::string>> files;   // empty: cancelled
    std::vector<Shown> shown;
    // Each file request appends to both lists, even when it ends cancelled, so index i of presets
    // and filters belongs to the same request.
    std::vector<std::string> presets, filters;

    bool AskOkCancel(std::string_view text, std::string_view caption) override {
        shown.push_back({std::string(text), std::string(caption), true});
        if (answers.empty()) return true;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void Message(std::string_view text, std::string_view caption) override {
        shown.push_back({std::string(text), std::string(caption), false});
    }
    std::optional<std::string> OpenFileName(std::string_view filter, std::string_view preset) override {
        return NextFile(filter, preset);
    }
    std::optional<std::string> SaveFileName(std::string_view filter, std::string_view preset) override {
        return NextFile(filter, preset);
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& s : shown) t.push_back(s.text);
        return t;
    }
    // Showed needs the whole text to match, while ShowedContaining accepts a substring; neither
    // looks at the caption.
    bool Showed(std::string_view text) const {
        for (const auto& s : shown)
            if (s.text == text) return true;
        return false;
    }
    bool ShowedContaining(std::string_view part) const {
        for (const auto& s : shown)
            if (s.text.find(part) != std::string::npos) return true;
        return false;
    }

private:
    // The request is recorded before the queue is checked, so a request answered with nullopt
    // still appears in filters and presets.
    std::optional<std::string> NextFile(std::string_view filter, std::string_view preset) {
        filters.emplace_back(filter);
        presets.emplace_back(preset);
        if (files.empty()) return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

}  // namespace qx::editor::testing
