// Item windows: one window per port or service record, built from a table
// of rows (a control, the record field it edits, its limits and what it
// sets besides). Every change is written into the mapped record at once;
// the window keeps no copy. Runs on the window thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/catalog.h"
#include "config/layout.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace qx::editor {

class TMAIN_FORM;

// A field of a record: its offset from the record's start, kind and size.
struct FieldRef {
    uint16_t offset = 0;
    FieldKind kind = FieldKind::U8;
    uint16_t size = 0;  // of one element
    uint16_t count = 0;
};

template <class T>
constexpr FieldRef MakeFieldRef(std::size_t offset) {
    using E = std::remove_all_extents_t<T>;
    FieldKind kind = FieldKind::U8;
    if constexpr (std::is_same_v<E, int8_t>) kind = FieldKind::I8;
    else if constexpr (std::is_same_v<E, I32>) kind = FieldKind::I32;
    else if constexpr (std::is_same_v<E, GroupSet>) kind = FieldKind::Groups;
    else if constexpr (!std::is_same_v<E, uint8_t>) kind = FieldKind::Text;
    return FieldRef{uint16_t(offset), kind, uint16_t(sizeof(E)), uint16_t(sizeof(T) / sizeof(E))};
}
// A field of a record body, e.g. QX_BODY(TrunkBody, prefix).
#define QX_BODY(S, f) ::qx::editor::MakeFieldRef<decltype(S::f)>(::qx::kRecordBodyOffset + offsetof(S, f))

enum class Control : uint8_t {
    Page,        // the following rows go on a tab page (caption; nullptr: above the pages)
    Column,      // the following boxes go into a new column to the right
    Box,         // the following rows go into a framed box (caption; nullptr: none)
    Text,        // line edit of a text field, at most size - 1 characters
    Number,      // line edit read as a decimal number
    Check,       // tick box of a flag
    Radio,       // one of a group of buttons writing `value` into one byte
    List,        // `count` line edits of a text array, named by a pattern
    Slider,      // level from `value` to `max`
    ZeroLevels,  // button that sets every slider to 0
    Groups,      // button that opens a group window (`value`: GroupWindow)
    Inert,       // a tick box without effect on the record
    ResetOnLoad, // not shown: the field is set to 0 whenever the window opens
};

enum class Convert : uint8_t { None, LineFeedMs, DndHours };

enum class GroupWindow : uint8_t { APart, BPart, Paged, Alarmed, DoNotDisturb };

namespace row_flag {
constexpr uint16_t Hidden = 1;           // built but never shown
constexpr uint16_t ShowOnly = 2;         // shows the value, never writes it
constexpr uint16_t NotOnAext8 = 4;       // disabled when the board is an AEXT8
constexpr uint16_t ShowWhen = 8;         // visible while `when` is ticked
constexpr uint16_t EnableWhen = 16;      // enabled while `when` is ticked
constexpr uint16_t EnableUnless = 32;    // enabled while `when` is not ticked
constexpr uint16_t TicksOthers = 64;     // ticking it ticks `others`
constexpr uint16_t FollowsOthers = 128;  // `others` follow it both ways
constexpr uint16_t ClearsOthers = 256;   // ticking it unticks `others`
constexpr uint16_t Otherwise = 512;      // a radio shown selected for any value its group lacks
}  // namespace row_flag

struct ItemRow {
    Control control = Control::Check;
    const char* name = nullptr;     // objectName; a List's pattern holds %d
    const char* caption = nullptr;
    FieldRef field{};
    int value = 0;                  // Radio: stored value; List: first number; Slider: minimum
    int max = 0;                    // Slider: maximum
    Convert convert = Convert::None;
    uint16_t flags = 0;
    const char* when = nullptr;     // a Check or Radio this row depends on
    const char* others = nullptr;   // comma-separated names the row ticks or unticks

    constexpr ItemRow Flags(uint16_t f) const { ItemRow r = *this; r.flags |= f; return r; }
    constexpr ItemRow ShowWhen(const char* n) const { ItemRow r = Flags(row_flag::ShowWhen); r.when = n; return r; }
    constexpr ItemRow EnableWhen(const char* n) const { ItemRow r = Flags(row_flag::EnableWhen); r.when = n; return r; }
    constexpr ItemRow EnableUnless(const char* n) const {
        ItemRow r = Flags(row_flag::EnableUnless);
        r.when = n;
        return r;
    }
    constexpr ItemRow Ticks(const char* n) const { ItemRow r = Flags(row_flag::TicksOthers); r.others = n; return r; }
    constexpr ItemRow Drives(const char* n) const {
        ItemRow r = Flags(row_flag::FollowsOthers);
        r.others = n;
        return r;
    }
    constexpr ItemRow Clears(const char* n) const { ItemRow r = Flags(row_flag::ClearsOthers); r.others = n; return r; }
};

namespace form_flag {
constexpr uint16_t Port = 1;          // NameBox and a caption with rack, slot and individual
constexpr uint16_t APart = 2;         // "A part service groups" and "B part = A part"
constexpr uint16_t BPart = 4;         // "B part service groups"
constexpr uint16_t NoModeBox = 8;     // in_mode_changes is not edited here
}  // namespace form_flag

struct ItemFormTable {
    int type = 0;
    const char* form_name = nullptr;       // class name, e.g. "TBAE_FORM"
    const char* caption = nullptr;         // run-time caption; ports: printf of rack, slot, individual
    uint16_t flags = 0;
    int a_category = 0;                    // group window category of the A part
    int b_category = 0;                    // and of the B part
    std::span<const ItemRow> rows;
};

// The window description of a QXT type, or nullptr when no window edits it.
const ItemFormTable* ItemFormFor(int qxt_type) noexcept;
// Every window description, for checks over all of them.
std::span<const ItemFormTable* const> AllItemForms() noexcept;

// A number box: at most `max_chars` characters are read as a decimal
// number, the fraction dropped; anything else reads as nullopt (stored as 0).
std::optional<long> ReadNumberBox(std::string_view text, std::size_t max_chars = 4) noexcept;
// The value a number box stores into its field: converted, and 0 when it
// does not fit the field.
int64_t NumberBoxValue(const FieldRef& field, Convert convert, std::optional<long> read) noexcept;

class ItemWindow : public QWidget {
    Q_OBJECT
public:
    // `main` gives the group windows a place; nullptr keeps them top-level.
    ItemWindow(const ItemFormTable& table, SYSTEM_CONFIG& config, int record, TMAIN_FORM* main,
               QWidget* parent = nullptr);
    ~ItemWindow() override;

    const ItemFormTable& table() const noexcept { return table_; }
    int record() const noexcept { return record_; }
    QWidget* group_window(bool a_set) const { return a_set ? a_window_ : b_window_; }

    // Opens (or brings forward) one of the record's group windows.
    QWidget* OpenGroups(GroupWindow which);
    void CloseGroupWindows();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Bound {
        const ItemRow* row;
        QWidget* widget;       // the control, or the frame of a list
        QWidget* row_widget;   // what its form layout holds
        std::vector<QLineEdit*> edits;  // a list's boxes
        QFormLayout* form = nullptr;    // the layout holding its row
    };

    void Build();
    Bound MakeControl(const ItemRow& row, QFormLayout& form, QWidget* parent, QButtonGroup* group);
    void Load();
    void LoadRow(const Bound& b);
    void RowChanged(const Bound& b);
    void ApplyDependencies();
    QAbstractButton* FindButton(std::string_view name) const;
    void ForEachOther(const ItemRow& row, bool on);
    void BEqualsAClicked(bool on);
    uint8_t* at(const FieldRef& f, int element = 0) const;
    QString GroupCaption(GroupWindow which) const;

    const ItemFormTable& table_;
    SYSTEM_CONFIG& config_;
    QXT_RECORD& r_;
    int record_;
    TMAIN_FORM* main_;
    int board_ = -1, individual_ = -1;
    std::vector<Bound> bound_;
    QLineEdit* description_ = nullptr;
    QLineEdit* call_number_ = nullptr;
    QCheckBox* mode_box_ = nullptr;
    QCheckBox* b_equals_a_ = nullptr;
    QPushButton* a_button_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QPointer<QWidget> a_window_, b_window_;
    bool loading_ = false;
    bool closed_ = false;
};

// Opens the window class of the record's type; nullptr for a record no
// window edits.
ItemWindow* MakeItemWindow(TMAIN_FORM& main, int record);

// Gives the main window its item and service group windows.
void InstallItemWindows(TMAIN_FORM& main);

}  // namespace qx::editor
