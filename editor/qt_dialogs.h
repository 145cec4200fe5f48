// The editor's questions and file dialogs as Qt shows them.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "editor/dialogs.h"

namespace qx::editor {

// "name|pattern|name|pattern" as Qt's "name (pattern);;name (pattern)".
QString QtFileFilter(std::string_view filter);

class QtDialogs : public Dialogs {
public:
    void set_parent(QWidget* parent) { parent_ = parent; }
    bool AskOkCancel(std::string_view text, std::string_view caption) override;
    void Message(std::string_view text, std::string_view caption) override;
    std::optional<std::string> OpenFileName(std::string_view filter, std::string_view preset) override;
    std::optional<std::string> SaveFileName(std::string_view filter, std::string_view preset) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace qx::editor
