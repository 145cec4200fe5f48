// The processor's main window: status labels, menus, and the MainView the
// start-up and the other subsystems write to from any thread.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <array>

#include "processor/frame/main_view.h"

class QAction;
class QMenu;

namespace qx::frame {

class TQXCP_MAIN_FORM;

class MainWindow : public QMainWindow, public MainView {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The logic behind the menus and the close box.
    void SetForm(TQXCP_MAIN_FORM* form) { form_ = form; }
    // The About window, shown by "&About".
    void SetAboutBox(QWidget* about) { about_ = about; }

    void SetLabel(Label label, std::string_view text) override;
    void SetCaption(std::string_view caption) override;
    void SetDebugMenuVisible(bool visible) override;
    void ShowMessage(std::string_view text, std::string_view caption) override;

    QLabel* label(Label l) const { return labels_[static_cast<int>(l)]; }
    QMenu* debug_menu() const { return debug_menu_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs `f` on the window's thread: at once when called there, else queued.
    template <class F>
    void OnGuiThread(F&& f);
    QAction* AddItem(QMenu* menu, const char* name, const char* text, void (*click)(TQXCP_MAIN_FORM&));

    std::array<QLabel*, kLabelCount> labels_{};
    QMenu* debug_menu_ = nullptr;
    TQXCP_MAIN_FORM* form_ = nullptr;
    QWidget* about_ = nullptr;
};

}  // namespace qx::frame
