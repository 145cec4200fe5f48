// The editor's main window: menus, the recent files, the open file and the
// registry of every child window.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "editor/session.h"

class QAction;
class QMdiArea;
class QMenu;

namespace qx::editor {

class TNUMBER_TABLE_FORM;
class TSYSTEM_CALL_SELECTOR_FORM;

// Closes a child window (with its work-area frame) and forgets it.
void CloseChildWindow(QPointer<QWidget>& slot);

// One window per port and per service record plus the single windows. The
// item, group and other editor windows are made by the factories, which
// later parts of the editor fill in; without a factory a request is only
// remembered.
struct ChildWindows {
    std::array<QPointer<QWidget>, kPortRecords> port_windows;
    std::array<QPointer<QWidget>, kVirtualRecords> service_windows;
    std::array<QPointer<QWidget>, kBoards> board_windows;
    QPointer<QWidget> rack_editor, classic_editor, directory, preferences, about, service_groups, selector;
    std::vector<QPointer<QWidget>> group_windows;

    std::function<QWidget*(int record)> make_item_window;
    std::function<std::vector<QWidget*>(int record, int category)> make_group_windows;
    std::function<QWidget*(GroupSet& set, const QString& title)> make_group_set_window;
    std::function<QWidget*()> make_rack_editor, make_classic_editor, make_preferences, make_service_groups;
    std::function<void()> renumber_extensions;

    std::vector<int> item_requests;   // records whose item window was asked for
    std::vector<int> group_requests;  // records whose group windows were asked for

    QPointer<QWidget>* ItemSlot(int record);
    void CloseGroupWindows();
    void CloseAll();
};

struct EditorEnvironment {
    Dialogs* dialogs = nullptr;
    std::string preferences_path = kPreferencesFileName;
    PlatformSetting setting = kBuildSetting;
    // The pauses that let a running processor see a closed file; by default
    // real sleeps that keep the window painted.
    std::function<void(int ms)> wait;
};

class TMAIN_FORM : public QMainWindow {
    Q_OBJECT
public:
    explicit TMAIN_FORM(EditorEnvironment env, QWidget* parent = nullptr);
    ~TMAIN_FORM() override;

    // The start-up: preferences, the first file, the live-data questions.
    // False when the program has to end.
    bool Start();

    ConfigSession& session() noexcept { return session_; }
    Dialogs& dialogs() noexcept { return *env_.dialogs; }
    ChildWindows& children() noexcept { return children_; }
    QMdiArea* mdi_area() const noexcept { return mdi_; }
    TNUMBER_TABLE_FORM* directory() const;

    void OpenDirectory();
    void OpenItemWindow(int record);
    void CloseItemWindow(int record);
    // Shows the records again in every open board window.
    void ReloadBoardWindows();
    void OpenGroupWindows(int record, int category);
    // The group window of a filter's set, or nullptr while there is none.
    QWidget* OpenGroupSetWindow(GroupSet& set, const QString& title);
    void ShowSystemCallSelector();
    // Adds a service of a type into the open file; true when added.
    bool AddService(int type);
    // Puts a window into the main window's work area.
    void AddChild(QWidget* w);

public slots:
    void OpenFileClick();
    void SaveFileClick();
    void SaveFileAsClick();
    void MakeNewFileClick();
    void File0Click();
    void Exit1Click();
    void ResetEditMenuClick();
    void ToHV935MenuClick();
    void QXprocessstopClick();
    void CancelallwakeupsMenuClick();
    void ServicegroupsClick();
    void RackEditorClick();
    void ClassicEditorClick();
    void PreferencesClick();
    void RenumberClick();
    void About1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    void RefreshRecentItems();
    void AfterFileCommand(bool open);
    void OpenSingle(QPointer<QWidget>& slot, const std::function<QWidget*()>& make);
    void Wait(int ms);
    void FollowTimerTick();

    EditorEnvironment env_;
    ConfigSession session_;
    ChildWindows children_;
    QMdiArea* mdi_ = nullptr;
    std::array<QAction*, kRecentFiles> file_items_{};
    QAction* to_hv935_ = nullptr;
    bool closing_ = false;
};

}  // namespace qx::editor
