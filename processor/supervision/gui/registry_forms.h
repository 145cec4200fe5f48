// The registry's rack display window (TREGISTRY_DISPLAY_FORM) and its debug
// window. The display reads the registry's display contents when told that
// they changed (queued to the window thread, at most one pending refresh).
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <atomic>

#include "processor/ports/gui/qxt_debug_form.h"
#include "processor/supervision/registry.h"

namespace qx::supervision {

class TREGISTRY_DISPLAY_FORM : public QWidget, public RegistryDisplayObserver {
    Q_OBJECT
public:
    explicit TREGISTRY_DISPLAY_FORM(TREGISTRY_CLASS& registry);
    ~TREGISTRY_DISPLAY_FORM() override;

    // Any thread.
    void DisplayChanged() override;
    // Window thread: the columns, the status label and the visibility.
    void Refresh();

    // The memo line of a slot: 17 and 18 on top, then 1..16.
    static int LineOfSlot(int slot) { return slot < 16 ? slot + 2 : slot - 16; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TREGISTRY_CLASS& registry_;
    QPlainTextEdit* installed_[2];
    QPlainTextEdit* status_[2];
    QLabel* status_label_;
    QPushButton* get_version_;
    std::atomic<bool> refresh_pending_{false};
};

// Window thread. The display window (created on first use) and the registry
// debug window, shown or closed; the main window's menus call these.
TREGISTRY_DISPLAY_FORM* RegistryDisplayForm(TREGISTRY_CLASS& registry);
void ShowRegistryDebugForm(TREGISTRY_CLASS& registry);

}  // namespace qx::supervision
