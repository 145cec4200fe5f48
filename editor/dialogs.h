// What the editor asks of its user. The windows use Qt's message boxes and
// file dialogs; tests answer through their own implementation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::editor {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A box with OK and Cancel; true for OK.
    virtual bool AskOkCancel(std::string_view text, std::string_view caption) = 0;
    // A box with OK only.
    virtual void Message(std::string_view text, std::string_view caption) = 0;
    // Filters are "name|pattern|name|pattern"; nullopt when cancelled.
    virtual std::optional<std::string> OpenFileName(std::string_view filter, std::string_view preset) = 0;
    virtual std::optional<std::string> SaveFileName(std::string_view filter, std::string_view preset) = 0;
};

}  // namespace qx::editor
