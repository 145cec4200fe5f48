// The window of the 64 service groups: their names, and one 64-byte set of
// a record or of the directory filter. Every tick and every name is written
// into the mapped file at once. Runs on the window thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

#include "config/layout.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QTabWidget;

namespace qx::editor {

namespace group_part {
constexpr int A = 0, B = 1, Names = 4, BMirrored = 5;
}
namespace group_category {
constexpr int Names = 0, ExtensionSide = 1, Trunk = 2, Other = 3, PagingAlarm = 4, Relay = 5;
}

// Whether a tab page is offered for a part and category: page 0 holds
// groups 1..32, page 1 groups 33..64.
bool GroupPageShown(int page, int part, int category) noexcept;

class TSERVICE_GROUP_FORM : public QWidget {
    Q_OBJECT
public:
    explicit TSERVICE_GROUP_FORM(SYSTEM_CONFIG& config, QWidget* parent = nullptr);
    ~TSERVICE_GROUP_FORM() override;

    // Binds the window to a set (nullptr in the name editor). `mirror`
    // follows ticks of groups 1..32. When `owner` goes, the set goes with
    // it, and so does this window.
    void ShowGroupSet(const QString& caption, GroupSet* set, int part, int category, GroupSet* mirror = nullptr,
                      QObject* owner = nullptr);

    int part() const noexcept { return part_; }
    int category() const noexcept { return category_; }
    GroupSet* set() const noexcept { return set_; }
    QTabWidget* pages() const noexcept { return pages_; }
    QMenu* popup() const noexcept { return popup_; }
    QCheckBox* tick(int g) const { return ticks_.at(g); }
    QLineEdit* name(int g) const { return names_.at(g); }

    // Shows a name changed elsewhere.
    void ReloadName(int g);

public slots:
    void AllEnableMenuClick();
    void AllDisableClick();
    void Enable1_32Click();
    void Disable1_32Click();
    void Enable33_64Click();
    void Disable33_64Click();

signals:
    // A tick changed the set.
    void changed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Tick(int g, bool on);
    void TickRange(int first, int last, bool on);
    void NameEdited(int g, const QString& text);
    void Unbind();

    SYSTEM_CONFIG& config_;
    GroupSet* set_ = nullptr;
    GroupSet* mirror_ = nullptr;
    QPointer<QObject> owner_;
    bool has_owner_ = false;
    int part_ = group_part::Names;
    int category_ = group_category::Names;
    QTabWidget* pages_ = nullptr;
    QMenu* popup_ = nullptr;
    std::array<QCheckBox*, kServiceGroups> ticks_{};
    std::array<QLineEdit*, kServiceGroups> names_{};
    std::array<QAction*, 6> commands_{};
    bool loading_ = false;
};

}  // namespace qx::editor
