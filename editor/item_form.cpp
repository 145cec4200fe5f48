/*
 * Builds and runs the edit window for one record of the mapped configuration, and registers the
 * factories the main window uses to open item and service group windows. An ItemWindow is laid out
 * from an ItemFormTable. Build creates the controls every item window has, then walks the table
 * rows, opening pages, columns and boxes and binding one control per field row. Load fills the
 * controls from the record while loading_ is set, so the filling writes nothing back. After that
 * each control change goes through RowChanged, which writes the field at its offset in the record,
 * ticks the buttons the row drives, and re-applies the show and enable rules. Group buttons open
 * service group windows, which are kept in a_window_ and b_window_ and closed when the window
 * closes or "B part = A part" is clicked.
 */
#include "editor/item_form.h"

#include <fmt/format.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "config/codes.h"
#include "config/operations.h"
#include "config/requests.h"
#include "editor/main_form.h"
#include "editor/number_table_form.h"
#include "editor/service_group_form.h"

namespace qx::editor {

namespace {

// Q and S convert through Latin-1, so each character maps to one byte; S cannot keep characters
// outside Latin-1.
QString Q(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toLatin1().toStdString(); }

// Returns the text up to the first NUL, or the whole field when it has none. For example, an
// 8-byte field holding "AB\0..." reads as "AB", and a field with no NUL reads as all 8 bytes.
std::string_view ReadText(const uint8_t* p, std::size_t size) {
    const void* nul = std::memchr(p, 0, size);
    return {reinterpret_cast<const char*>(p), nul ? std::size_t(static_cast<const uint8_t*>(nul) - p) : size};
}

// At most size - 1 characters and a NUL, like every writer of the file.
void WriteText(uint8_t* p, std::size_t size, std::string_view s) {
    // Counts the characters to copy, stopping at the end of s, at size - 1, or at an embedded NUL.
    // With size 8 and s "ABCDEFGHIJ", n is 7 and p[7] gets the NUL. The terminator is always
    // written, so size must be at least 1.
    std::size_t n = 0;
    while (n < s.size() && n + 1 < size && s[n] != 0) ++n;
    if (n) std::memmove(p, s.data(), n);
    p[n] = 0;
}

// I8 fields are sign-extended, I32 fields go through the I32 wrapper's get, and every other kind
// is one unsigned byte. The byte 0xFF reads as -1 for I8 and as 255 otherwise.
int64_t ReadInt(const uint8_t* p, FieldKind kind) {
    switch (kind) {
        case FieldKind::I8: return int8_t(*p);
        case FieldKind::I32: return reinterpret_cast<const I32*>(p)->get();
        default: return *p;
    }
}

// Truncates to the field's width without a range check; callers check with Fits first. Writing -1
// to an I8 stores 0xFF.
void WriteInt(uint8_t* p, FieldKind kind, int64_t v) {
    switch (kind) {
        case FieldKind::I8: *p = uint8_t(int8_t(v)); break;
        case FieldKind::I32: reinterpret_cast<I32*>(p)->set(int32_t(v)); break;
        default: *p = uint8_t(v); break;
    }
}

// The range a field kind can hold; any kind other than I8 and I32 is an unsigned byte, 0..255.
bool Fits(FieldKind kind, int64_t v) {
    switch (kind) {
        case FieldKind::I8: return v >= -128 && v <= 127;
        case FieldKind::I32:
            return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
        default: return v >= 0 && v <= 255;
    }
}

// Fills a printf pattern that takes one int; list rows use it to number their edit names and
// captions.
QString Formatted(const char* pattern, int n) { return QString::asprintf(pattern, n); }

}  // namespace

// Looks at no more than max_chars characters, trims spaces, drops one leading '+', and parses a
// plain decimal. Empty text, trailing characters and non-finite values give nullopt. Because
// chars_format::fixed takes no exponent, "1e3" stops after the "1" and is rejected. " +12.7 "
// gives 12 and "-3.9" gives -3, since the value is truncated toward zero.
std::optional<long> ReadNumberBox(std::string_view text, std::size_t max_chars) noexcept {
    text = text.substr(0, std::min(text.size(), max_chars));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    // The limits are exclusive, so the conversion to long only runs on a value that fits.
    if (v <= double(std::numeric_limits<long>::min()) || v >= double(std::numeric_limits<long>::max()))
        return std::nullopt;
    return long(std::trunc(v));
}

// Text that cannot be read counts as 0. A value that does not fit the field's kind is stored as 0
// rather than clipped. With Convert::None, "300" in an unsigned byte field stores 0, while "-5" in
// an I8 field stores -5.
int64_t NumberBoxValue(const FieldRef& field, Convert convert, std::optional<long> read) noexcept {
    long v = read.value_or(0);
    switch (convert) {
        // The box shows the stored value times 50 (see LoadRow); this conversion maps the typed
        // number back to the stored form.
        case Convert::LineFeedMs: return LineFeedValidFromMs(v);
        case Convert::DndHours: return ClampDndHours(v);
        case Convert::None: break;
    }
    return Fits(field.kind, v) ? v : 0;
}

// ---- The window ---------------------------------------------------------------

ItemWindow::ItemWindow(const ItemFormTable& table, SYSTEM_CONFIG& config, int record, TMAIN_FORM* main, QWidget* parent)
    : QWidget(parent), table_(table), config_(config), r_(config.records[record]), record_(record), main_(main) {
    // Only port records have a board and an individual. Virtual records keep -1, which
    // ApplyDependencies reads as having no board.
    if (record < kPortRecords) {
        board_ = record / kIndividualsPerBoard;
        individual_ = record % kIndividualsPerBoard;
    }
    // Build must run first: Load fills the controls Build created and walks bound_.
    Build();
    Load();
}

ItemWindow::~ItemWindow() = default;

// The address of element `element` of a field inside the record's bytes, at offset + size ×
// element. With offset 40, size 17 and element 2, that is byte 74.
uint8_t* ItemWindow::at(const FieldRef& f, int element) const {
    return reinterpret_cast<uint8_t*>(&r_) + f.offset + std::size_t(f.size) * std::size_t(element);
}

void ItemWindow::Build() {
    // The name skips the first character of form_name.
    setObjectName(QString::fromLatin1(table_.form_name + 1));  // the class name without its T
    if (table_.flags & form_flag::Port) {
        // The board index splits into rack and slot. The caption's format gets rack, slot and
        // individual counted from 1.
        int rack = board_ / kSlotsPerRack, slot = board_ % kSlotsPerRack;
        setWindowTitle(QString::asprintf(table_.caption, rack + 1, slot + 1, individual_ + 1));
    } else {
        setWindowTitle(QString::fromLatin1(table_.caption));
    }
    auto* layout = new QVBoxLayout(this);

    // The controls every item window has.
    auto* head = new QFormLayout;
    description_ = new QLineEdit(this);
    description_->setObjectName((table_.flags & form_flag::Port) ? QStringLiteral("NameBox")
                                                                : QStringLiteral("DescriptionBox"));
    // The header boxes take their length limits from the record's own text field types.
    description_->setMaxLength(int(decltype(r_.description)::kMaxLength));
    description_->setMinimumWidth(260);
    call_number_ = new QLineEdit(this);
    call_number_->setObjectName(QStringLiteral("CallNumberBox"));
    call_number_->setMaxLength(int(decltype(r_.call_number)::kMaxLength));
    head->addRow(QStringLiteral("Description"), description_);
    head->addRow(QStringLiteral("Call number"), call_number_);
    layout->addLayout(head);
    // Header edits write straight into the record. The loading_ guard keeps Load's setText calls
    // from writing back or raising requests.
    connect(description_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_) return;
        r_.description = S(text);
        RaiseRequest(config_.header.directory_refresh);
    });
    // A new call number also asks for the number table to be rebuilt, besides refreshing the
    // directory.
    connect(call_number_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_) return;
        r_.call_number = S(text);
        RaiseRequest(config_.header.numbers_changed);
        RaiseRequest(config_.header.directory_refresh);
    });

    auto* groups = new QHBoxLayout;
    // Only forms with an A part get the A button and the "B part = A part" box; a_button_ and
    // b_equals_a_ stay null otherwise.
    if (table_.flags & form_flag::APart) {
        a_button_ = new QPushButton(QStringLiteral("A part service groups"), this);
        a_button_->setObjectName(QStringLiteral("AserviceButton"));
        connect(a_button_, &QPushButton::clicked, this, [this] { OpenGroups(GroupWindow::APart); });
        groups->addWidget(a_button_);
    }
    if (table_.flags & form_flag::BPart) {
        auto* b = new QPushButton(QStringLiteral("B part service groups"), this);
        b->setObjectName(QStringLiteral("BserviceButton"));
        connect(b, &QPushButton::clicked, this, [this] { OpenGroups(GroupWindow::BPart); });
        groups->addWidget(b);
    }
    if (table_.flags & form_flag::APart) {
        b_equals_a_ = new QCheckBox(QStringLiteral("B part = A part"), this);
        b_equals_a_->setObjectName(QStringLiteral("ApartBpartCheckBox"));
        connect(b_equals_a_, &QCheckBox::clicked, this, &ItemWindow::BEqualsAClicked);
        groups->addWidget(b_equals_a_);
    }
    groups->addStretch();
    layout->addLayout(groups);
    // The box is built unless the form opts out; Load hides it when the file is not a mode file.
    if (!(table_.flags & form_flag::NoModeBox)) {
        mode_box_ = new QCheckBox(QStringLiteral("Included in mode changes"), this);
        mode_box_->setObjectName(QStringLiteral("ModeBox"));
        connect(mode_box_, &QCheckBox::toggled, this, [this](bool on) {
            if (!loading_) r_.in_mode_changes = on ? 1 : 0;
        });
        layout->addWidget(mode_box_);
    }

    // Kept for the look of the window; they do nothing.
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    popup->addAction(QStringLiteral("Next"))->setObjectName(QStringLiteral("NextMenu"));
    popup->addAction(QStringLiteral("Previous"))->setObjectName(QStringLiteral("PreviousMenu"));
    popup->addAction(QStringLiteral("Factory settings"))->setObjectName(QStringLiteral("FactorySettingsMenu"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens where the right click happened, mapped to screen coordinates.
    connect(this, &QWidget::customContextMenuRequested, popup,
            [this, popup](const QPoint& at) { popup->popup(mapToGlobal(at)); });

    // The rows of the window's own fields, in columns of boxes.
    std::vector<QVBoxLayout*> all_columns;
    // `columns` is the current row of columns. A Page row swaps it for the page's own layout, so
    // later columns go onto that page.
    auto* columns = new QHBoxLayout;
    layout->addLayout(columns);
    // Each new column is also remembered, so that a stretch can be added under every column once
    // the walk ends.
    auto new_column = [&] {
        auto* column = new QVBoxLayout;
        columns->addLayout(column);
        all_columns.push_back(column);
        return column;
    };
    // The walk keeps the current column (area), the widget that owns new boxes (the window or the
    // current page), and the current box's form. Page and Column rows clear form, so the next
    // control starts a fresh form.
    QVBoxLayout* area = new_column();
    QWidget* area_parent = this;
    QFormLayout* form = nullptr;
    std::map<int, QButtonGroup*> radio_groups;
    for (const ItemRow& row : table_.rows) {
        switch (row.control) {
            case Control::Page: {
                // The tab widget is created at the first Page row. Rows before it stay in the
                // window's top columns.
                if (!pages_) {
                    pages_ = new QTabWidget(this);
                    pages_->setObjectName(QStringLiteral("PageControl1"));
                    layout->addWidget(pages_);
                }
                auto* page = new QWidget(pages_);
                int index = pages_->addTab(page, QString::fromLatin1(row.caption));
                // A hidden page keeps its controls; only its tab is hidden.
                pages_->setTabVisible(index, !(row.flags & row_flag::Hidden));
                columns = new QHBoxLayout(page);
                area = new_column();
                area_parent = page;
                form = nullptr;
                continue;
            }
            case Control::Column:
                area = new_column();
                form = nullptr;
                continue;
            case Control::Box: {
                form = new QFormLayout;
                if (row.caption) {
                    auto* box = new QGroupBox(QString::fromLatin1(row.caption), area_parent);
                    box->setLayout(form);
                    area->addWidget(box);
                } else {
                    area->addLayout(form);
                }
                continue;
            }
            // ResetOnLoad rows get no widget. They are kept so Load can zero their field, and
            // their null widget makes ApplyDependencies and the connection loop pass over them.
            case Control::ResetOnLoad:
                bound_.push_back({&row, nullptr, nullptr, {}, nullptr});
                continue;
            default: break;
        }
        // A control row outside any Box gets an unnamed form layout of its own in the current
        // column.
        if (!form) {
            form = new QFormLayout;
            area->addLayout(form);
        }
        // Controls inside a group box are parented to the box; the others are parented to the
        // window or the page.
        QWidget* parent = form->parentWidget() ? form->parentWidget() : area_parent;
        QButtonGroup* group = nullptr;
        if (row.control == Control::Radio) {
            // Radio rows are grouped by field offset, so the buttons of one field exclude each
            // other. Fields at the same offset share a group even across pages.
            QButtonGroup*& g = radio_groups[row.field.offset];  // one group per field
            if (!g) g = new QButtonGroup(this);
            group = g;
        }
        Bound b = MakeControl(row, *form, parent, group);
        // Hidden rows are still built and bound, so they load and write like visible ones.
        if (row.flags & row_flag::Hidden) form->setRowVisible(b.row_widget, false);
        bound_.push_back(std::move(b));
    }
    for (QVBoxLayout* column : all_columns) column->addStretch();

    // Every control writes on each change; loading writes nothing.
    for (const Bound& b : bound_) {
        const ItemRow& row = *b.row;
        // The lambda keeps the entry's index and looks it up in bound_ on each call. bound_ no
        // longer grows after this loop.
        std::size_t i = &b - bound_.data();
        auto changed = [this, i] {
            if (!loading_) RowChanged(bound_[i]);
        };
        switch (row.control) {
            case Control::Text:
            case Control::Number:
                connect(static_cast<QLineEdit*>(b.widget), &QLineEdit::textChanged, this, changed);
                break;
            case Control::Check:
                connect(static_cast<QAbstractButton*>(b.widget), &QAbstractButton::toggled, this, changed);
                break;
            case Control::Radio:
                // A click on the selected button stores its value too: the
                // record may hold a value no button has.
                connect(static_cast<QAbstractButton*>(b.widget), &QAbstractButton::toggled, this, changed);
                connect(static_cast<QAbstractButton*>(b.widget), &QAbstractButton::clicked, this, changed);
                break;
            case Control::Inert:
                // Inert boxes write nothing; ticking one only re-runs the show and enable rules of
                // the rows that name it.
                connect(static_cast<QAbstractButton*>(b.widget), &QAbstractButton::toggled, this,
                        [this] { ApplyDependencies(); });
                break;
            case Control::Slider:
                connect(static_cast<QSlider*>(b.widget), &QSlider::valueChanged, this, changed);
                break;
            case Control::List:
                // A change in any one edit rewrites every element of the field (see RowChanged).
                for (QLineEdit* e : b.edits) connect(e, &QLineEdit::textChanged, this, changed);
                break;
            default: break;
        }
    }
}

// One row's control, added to the row's form layout.
ItemWindow::Bound ItemWindow::MakeControl(const ItemRow& row, QFormLayout& layout, QWidget* parent,
                                          QButtonGroup* group) {
    QFormLayout* form = &layout;
    // The entry keeps the row, the control, the widget that is hidden with the row, the list
    // edits, and the form that holds the row.
    Bound b{&row, nullptr, nullptr, {}, form};
    switch (row.control) {
        case Control::Text:
        case Control::Number: {
            auto* edit = new QLineEdit(parent);
            edit->setObjectName(QString::fromLatin1(row.name));
            // Text boxes are limited to size - 1 characters, leaving room for the NUL that
            // WriteText adds.
            if (row.control == Control::Text) edit->setMaxLength(row.field.size - 1);
            else edit->setMaximumWidth(90);
            form->addRow(QString::fromLatin1(row.caption), edit);
            b.widget = edit;
            break;
        }
        case Control::Check:
        case Control::Inert: {
            auto* c = new QCheckBox(QString::fromLatin1(row.caption), parent);
            c->setObjectName(QString::fromLatin1(row.name));
            form->addRow(c);
            b.widget = c;
            break;
        }
        case Control::Radio: {
            auto* r = new QRadioButton(QString::fromLatin1(row.caption), parent);
            r->setObjectName(QString::fromLatin1(row.name));
            group->addButton(r);
            // ShowOnly radios are disabled, and RowChanged ignores ShowOnly rows as well.
            if (row.flags & row_flag::ShowOnly) r->setEnabled(false);
            form->addRow(r);
            b.widget = r;
            break;
        }
        case Control::List: {
            auto* frame = new QWidget(parent);
            // The frame is named after the row's pattern with "%d" removed, followed by "List".
            frame->setObjectName(QString::fromLatin1(row.name).replace(QStringLiteral("%d"), QString()) +
                                 QStringLiteral("List"));
            auto* grid = new QGridLayout(frame);
            grid->setContentsMargins(0, 0, 0, 0);
            // More than 5 elements are split into two label and edit column pairs. A count of 7
            // gives per_column 4: elements 0..3 go in grid columns 0 and 1, and elements 4..6 go
            // in columns 2 and 3 on rows k % 4. A count of 5 stays in a single pair.
            int per_column = row.field.count > 5 ? (row.field.count + 1) / 2 : row.field.count;
            for (int k = 0; k < row.field.count; ++k) {
                auto* edit = new QLineEdit(frame);
                // Names and captions are numbered from row.value upward. With value 1 and the
                // pattern "X%d", the edits are X1, X2, and so on.
                edit->setObjectName(Formatted(row.name, row.value + k));
                edit->setMaxLength(row.field.size - 1);
                edit->setMinimumWidth(90);
                int column = (k / per_column) * 2;
                grid->addWidget(new QLabel(Formatted(row.caption, row.value + k), frame), k % per_column, column);
                grid->addWidget(edit, k % per_column, column + 1);
                b.edits.push_back(edit);
            }
            form->addRow(frame);
            b.widget = frame;
            break;
        }
        case Control::Slider: {
            auto* frame = new QWidget(parent);
            auto* h = new QHBoxLayout(frame);
            h->setContentsMargins(0, 0, 0, 0);
            auto* s = new QSlider(Qt::Horizontal, frame);
            s->setObjectName(QString::fromLatin1(row.name));
            // The slider runs from row.value to row.max, and RowChanged clamps to the same range
            // before writing.
            s->setRange(row.value, row.max);
            s->setMinimumWidth(160);
            auto* value = new QLabel(frame);
            value->setMinimumWidth(50);
            connect(s, &QSlider::valueChanged, value,
                    [value](int v) { value->setText(QStringLiteral("%1 dB").arg(v)); });
            h->addWidget(s);
            h->addWidget(value);
            form->addRow(QString::fromLatin1(row.caption), frame);
            b.widget = s;
            // The frame is the row's widget, so hiding the row hides the slider and its label
            // together. The slider itself is what gets loaded and enabled.
            b.row_widget = frame;
            break;
        }
        case Control::ZeroLevels:
        case Control::Groups: {
            auto* button = new QPushButton(QString::fromLatin1(row.caption), parent);
            button->setObjectName(QString::fromLatin1(row.name));
            if (row.control == Control::ZeroLevels) {
                // Sets every slider in the window to 0, on all pages. Each change fires
                // valueChanged, so each slider's field is written too.
                connect(button, &QPushButton::clicked, this, [this] {
                    for (QSlider* s : findChildren<QSlider*>()) s->setValue(0);
                });
            } else {
                // For a Groups row, row.value selects which group window the button opens.
                auto which = GroupWindow(row.value);
                connect(button, &QPushButton::clicked, this, [this, which] { OpenGroups(which); });
            }
            form->addRow(button);
            b.widget = button;
            break;
        }
        default: break;
    }
    // For the other controls the row is just the control.
    if (!b.row_widget) b.row_widget = b.widget;
    return b;
}

void ItemWindow::Load() {
    // While loading_ is set, the change handlers write nothing and raise no requests.
    loading_ = true;
    description_->setText(Q(r_.description.view()));
    call_number_->setText(Q(r_.call_number.view()));
    if (mode_box_) {
        mode_box_->setChecked(r_.in_mode_changes != 0);
        mode_box_->setVisible(config_.header.is_mode_file != 0);
    }
    if (b_equals_a_) b_equals_a_->setChecked(r_.b_equals_a != 0);
    // The A part button is disabled while B mirrors A.
    if (a_button_) a_button_->setEnabled(r_.b_equals_a == 0);
    // A radio group shows no selection for a value none of its buttons has.
    QList<QButtonGroup*> groups = findChildren<QButtonGroup*>();
    for (QButtonGroup* g : groups) g->setExclusive(false);
    for (const Bound& b : bound_) LoadRow(b);
    // When no button of a group matches the stored value, its Otherwise radio is selected.
    // loading_ is still set, so this selection does not write the field.
    for (const Bound& b : bound_)
        if ((b.row->flags & row_flag::Otherwise) && b.row->control == Control::Radio) {
            auto* radio = static_cast<QRadioButton*>(b.widget);
            if (!radio->group()->checkedButton()) radio->setChecked(true);
        }
    for (QButtonGroup* g : groups) g->setExclusive(true);
    loading_ = false;
    // ResetOnLoad fields are zeroed each time the window loads. The write goes directly to the
    // record and fires no signal.
    for (const Bound& b : bound_)
        if (b.row->control == Control::ResetOnLoad) WriteInt(at(b.row->field), b.row->field.kind, 0);
    // The show and enable rules are applied to the freshly loaded state.
    ApplyDependencies();
}

void ItemWindow::LoadRow(const Bound& b) {
    const ItemRow& row = *b.row;
    switch (row.control) {
        case Control::Text:
            // Putting the cursor at 0 keeps the start of a long text in view.
            static_cast<QLineEdit*>(b.widget)->setText(Q(ReadText(at(row.field), row.field.size)));
            static_cast<QLineEdit*>(b.widget)->setCursorPosition(0);
            break;
        case Control::Number: {
            int64_t v = ReadInt(at(row.field), row.field.kind);
            // LineFeedMs fields are stored in units of 50 and shown in milliseconds, so a stored 4
            // shows as 200.
            if (row.convert == Convert::LineFeedMs) v *= 50;
            static_cast<QLineEdit*>(b.widget)->setText(QString::number(v));
            break;
        }
        case Control::Check:
            // Only the field's first byte is read; any nonzero value ticks the box.
            static_cast<QCheckBox*>(b.widget)->setChecked(*at(row.field) != 0);
            break;
        case Control::Radio:
            // A button is checked when the field equals its value. With exclusivity off, the other
            // buttons are unchecked.
            static_cast<QRadioButton*>(b.widget)->setChecked(ReadInt(at(row.field), row.field.kind) == row.value);
            break;
        case Control::List:
            for (int k = 0; k < int(b.edits.size()); ++k) {
                b.edits[k]->setText(Q(ReadText(at(row.field, k), row.field.size)));
                b.edits[k]->setCursorPosition(0);
            }
            break;
        case Control::Slider: {
            auto* s = static_cast<QSlider*>(b.widget);
            s->setValue(int(ReadInt(at(row.field), row.field.kind)));
            // setValue emits nothing when the value is unchanged, so the signal is emitted here to
            // set the dB label. loading_ keeps this emission from writing the field.
            emit s->valueChanged(s->value());  // the value label, also when unchanged
            break;
        }
        default: break;
    }
}

void ItemWindow::RowChanged(const Bound& b) {
    const ItemRow& row = *b.row;
    // A ShowOnly row writes nothing, drives no other buttons and re-runs no rules.
    if (row.flags & row_flag::ShowOnly) return;
    // on stays false for every control except Check and Radio, and ForEachOther reads that as
    // unticked.
    bool on = false;
    switch (row.control) {
        case Control::Text:
            WriteText(at(row.field), row.field.size, S(static_cast<QLineEdit*>(b.widget)->text()));
            break;
        case Control::Number: {
            auto read = ReadNumberBox(S(static_cast<QLineEdit*>(b.widget)->text()));
            WriteInt(at(row.field), row.field.kind, NumberBoxValue(row.field, row.convert, read));
            break;
        }
        case Control::Check:
            on = static_cast<QCheckBox*>(b.widget)->isChecked();
            *at(row.field) = on ? 1 : 0;
            break;
        case Control::Radio:
            // Unchecking a radio writes nothing; the button that becomes checked writes its own
            // value.
            on = static_cast<QRadioButton*>(b.widget)->isChecked();
            if (on) WriteInt(at(row.field), row.field.kind, row.value);
            break;
        case Control::List:
            for (int k = 0; k < int(b.edits.size()); ++k)
                WriteText(at(row.field, k), row.field.size, S(b.edits[k]->text()));
            break;
        case Control::Slider: {
            int v = std::clamp(static_cast<QSlider*>(b.widget)->value(), row.value, row.max);
            WriteInt(at(row.field), row.field.kind, v);
            break;
        }
        default: break;
    }
    ForEachOther(row, on);
    ApplyDependencies();
}

// Searches all the window's descendants by object name and returns null when no button has that
// name.
QAbstractButton* ItemWindow::FindButton(std::string_view name) const {
    return findChild<QAbstractButton*>(Q(name));
}

// Ticks or unticks the controls a row drives; each writes its own field.
void ItemWindow::ForEachOther(const ItemRow& row, bool on) {
    // others is a comma-separated list of button names.
    if (!row.others) return;
    // Later flags override earlier ones: ClearsOthers beats FollowsOthers, which beats
    // TicksOthers. A row with both TicksOthers and ClearsOthers that gets ticked sets its others
    // to false.
    std::optional<bool> target;
    if ((row.flags & row_flag::TicksOthers) && on) target = true;
    if (row.flags & row_flag::FollowsOthers) target = on;
    if ((row.flags & row_flag::ClearsOthers) && on) target = false;
    if (!target) return;
    std::string_view rest = row.others;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        // Each setChecked fires toggled, so every driven button goes through its own RowChanged,
        // writes its field and may drive further buttons in turn. Names that match no button are
        // skipped.
        if (QAbstractButton* button = FindButton(rest.substr(0, comma))) button->setChecked(*target);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
}

void ItemWindow::ApplyDependencies() {
    // NotOnAext8 rows are disabled on AEXT8 boards. Virtual records have board_ -1, so they never
    // count as AEXT8.
    bool aext8 = board_ >= 0 && config_.boards[board_].board_type == board_type::AEXT8;
    for (const Bound& b : bound_) {
        const ItemRow& row = *b.row;
        if (!b.widget) continue;
        if (row.flags & row_flag::NotOnAext8) b.widget->setEnabled(!aext8);
        if (!row.when) continue;
        QAbstractButton* when = FindButton(row.when);
        // A when-name that matches no button counts as unticked.
        bool ticked = when && when->isChecked();
        // ShowWhen hides the whole form row. Because EnableUnless is applied last, it wins over
        // EnableWhen and over the AEXT8 rule for the same row.
        if (row.flags & row_flag::ShowWhen) {
            b.form->setRowVisible(b.row_widget, ticked);
        }
        if (row.flags & row_flag::EnableWhen) b.widget->setEnabled(ticked);
        if (row.flags & row_flag::EnableUnless) b.widget->setEnabled(!ticked);
    }
    // A box whose rows are all hidden goes with them.
    for (QGroupBox* box : findChildren<QGroupBox*>()) {
        auto* form = qobject_cast<QFormLayout*>(box->layout());
        if (!form) continue;
        bool any = false;
        for (int i = 0; i < form->rowCount() && !any; ++i) any = form->isRowVisible(i);
        box->setVisible(any);
    }
}

// Ticking the box copies the A groups through ApplyBEqualsA and raises groups_changed. Unticking
// only clears the flag, and the B set keeps the copy. Either way the open group windows are
// closed, because the part and mirror they were opened with no longer apply.
void ItemWindow::BEqualsAClicked(bool on) {
    r_.b_equals_a = on ? 1 : 0;
    if (on) {
        ApplyBEqualsA(r_);
        RaiseRequest(config_.header.groups_changed);
    }
    if (a_button_) a_button_->setEnabled(!on);
    CloseGroupWindows();
}

QString ItemWindow::GroupCaption(GroupWindow which) const {
    std::string_view call = r_.call_number.view();
    bool port = table_.flags & form_flag::Port;
    // Rack, slot and individual are counted from 1. They are only used in port captions.
    int rack = board_ / kSlotsPerRack + 1, slot = board_ % kSlotsPerRack + 1, individual = individual_ + 1;
    switch (which) {
        case GroupWindow::APart:
        case GroupWindow::BPart: {
            const char* part = which == GroupWindow::APart ? "A" : "B";
            // The relay's window names only its call number.
            if (port && table_.type != qxt_type::Relay)
                return Q(fmt::format("{} part service group editor. Rack {} Slot {} Individual {}  Call {}", part, rack,
                                     slot, individual, call));
            return Q(fmt::format("{} part service group editor. Call {}", part, call));
        }
        case GroupWindow::Paged: return Q(fmt::format("Paged Service Groups. Call {}", call));
        case GroupWindow::Alarmed: return Q(fmt::format("Alarmed Service Groups. Call {}", call));
        case GroupWindow::DoNotDisturb:
            return QStringLiteral("Bpart servicegroups used by exension in do not disturb mode");
    }
    return {};
}

QWidget* ItemWindow::OpenGroups(GroupWindow which) {
    // The B window has its own slot; the A, paged, alarmed and do-not-disturb windows share
    // a_window_. Asking for any of these while one is open brings the open one forward instead.
    QPointer<QWidget>& slot = which == GroupWindow::BPart ? b_window_ : a_window_;
    if (slot) {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(slot->parentWidget()))
            frame->mdiArea()->setActiveSubWindow(frame);
        slot->raise();
        return slot;
    }
    // While B mirrors A, no A part window is opened and the call returns null.
    if (which == GroupWindow::APart && r_.b_equals_a && (table_.flags & form_flag::APart)) return nullptr;
    GroupSet* set = &r_.a_groups;
    GroupSet* mirror = nullptr;
    int part = group_part::A, category = table_.a_category;
    switch (which) {
        case GroupWindow::APart: break;
        case GroupWindow::BPart:
            set = &r_.b_groups;
            part = group_part::B;
            category = table_.b_category;
            // With B mirroring A, the B window edits the B set as a mirror of the A set.
            if ((table_.flags & form_flag::APart) && r_.b_equals_a) {
                part = group_part::BMirrored;
                mirror = &r_.a_groups;
            }
            break;
        case GroupWindow::Paged:
        // The paged, alarmed and do-not-disturb windows all edit a_groups. The do-not-disturb
        // window opens that set as a B part with the extension-side category.
        case GroupWindow::Alarmed: category = group_category::PagingAlarm; break;
        case GroupWindow::DoNotDisturb:
            part = group_part::B;
            category = group_category::ExtensionSide;
            break;
    }
    auto* w = new TSERVICE_GROUP_FORM(config_);
    w->ShowGroupSet(GroupCaption(which), set, part, category, mirror, this);
    // The QPointer turns null when the window is destroyed, so the next request opens a new one.
    slot = w;
    // The window becomes a child of the main window when there is one, and is shown on its own
    // otherwise.
    if (main_)
        main_->AddChild(w);
    else
        w->show();
    return w;
}

void ItemWindow::CloseGroupWindows() {
    CloseChildWindow(a_window_);
    CloseChildWindow(b_window_);
}

void ItemWindow::closeEvent(QCloseEvent* event) {
    // closed_ makes a second close event skip the cleanup and the refresh request.
    if (!closed_) {
        closed_ = true;
        CloseGroupWindows();
        RaiseRequest(config_.header.directory_refresh);
    }
    QWidget::closeEvent(event);
}

ItemWindow* MakeItemWindow(TMAIN_FORM& main, int record) {
    // No window is made when the session is closed, the record is out of range, or the record's
    // type is Null or NullVirtual.
    if (!main.session().is_open() || record < 0 || record >= kPortRecords + kVirtualRecords) return nullptr;
    SYSTEM_CONFIG& c = main.session().config();
    int type = c.records[record].qxt_type;
    if (type == qxt_type::Null || type == qxt_type::NullVirtual) return nullptr;
    const ItemFormTable* table = ItemFormFor(type);
    // The table's Port flag must agree with whether the record is a port record. On a mismatch, or
    // when no table exists, a message is printed and no window is made.
    if (!table || (record < kPortRecords) != bool(table->flags & form_flag::Port)) {
        std::fprintf(stderr, "VirtualEditorUnit: #02 SYSTEM_CONFIG error in QXT types\n");
        return nullptr;
    }
    return new ItemWindow(*table, c, record, &main);
}

namespace {

// The group windows of a directory row, by the row's group category.
std::vector<QWidget*> DirectoryGroupWindows(TMAIN_FORM& main, int record, int category) {
    // The windows are built here and returned to the caller. Their captions give the call number
    // and then the description.
    std::vector<QWidget*> out;
    if (!main.session().is_open() || record < 0 || record >= kPortRecords + kVirtualRecords) return out;
    SYSTEM_CONFIG& c = main.session().config();
    QXT_RECORD& r = c.records[record];
    auto caption = [&](const char* format) {
        return Q(fmt::format(fmt::runtime(format), r.call_number.view(), r.description.view()));
    };
    auto open = [&](const QString& title, GroupSet* set, int part, int window_category, GroupSet* mirror = nullptr) {
        auto* w = new TSERVICE_GROUP_FORM(c);
        w->ShowGroupSet(title, set, part, window_category, mirror);
        out.push_back(w);
    };
    const char* a_caption = "A part service group editor. {} {}";
    const char* b_caption = "B part service group editor. {} {}";
    switch (category) {
        case 1:
        case 2: {
            // Category 2 uses the trunk category and category 1 the extension-side one. With B
            // mirroring A, only a mirrored B window opens.
            int window_category = category == 2 ? group_category::Trunk : group_category::ExtensionSide;
            if (r.b_equals_a) {
                open(caption(b_caption), &r.b_groups, group_part::BMirrored, window_category, &r.a_groups);
            } else {
                open(caption(a_caption), &r.a_groups, group_part::A, window_category);
                open(caption(b_caption), &r.b_groups, group_part::B, window_category);
            }
            break;
        }
        case 3:
            // Category 3 opens only the B part, with the relay category for relay records and the
            // other category otherwise.
            open(caption(b_caption), &r.b_groups, group_part::B,
                 r.qxt_type == qxt_type::Relay ? group_category::Relay : group_category::Other);
            break;
        case 4:
            // Category 4 opens the A set as the paged or alarmed window, plus a B window, both
            // with the paging and alarm category.
            open(caption("Paged or Alarmed Service Groups. {} {}"), &r.a_groups, group_part::A,
                 group_category::PagingAlarm);
            open(caption(b_caption), &r.b_groups, group_part::B, group_category::PagingAlarm);
            break;
        default: break;
    }
    return out;
}

// A set of the directory filter; the filter lists anew on every tick.
QWidget* FilterGroupWindow(TMAIN_FORM& main, GroupSet& set, const QString& title) {
    if (!main.session().is_open()) return nullptr;
    TNUMBER_TABLE_FORM* directory = main.directory();
    TDIRECRY_FILTER_FORM* filter = directory ? directory->filter_form() : nullptr;
    // The set's identity picks the part: the filter's a_set opens as an A part, and any other set
    // as a B part.
    bool a_set = filter && &set == &filter->a_set();
    auto* w = new TSERVICE_GROUP_FORM(main.session().config());
    w->ShowGroupSet(title, &set, a_set ? group_part::A : group_part::B, group_category::ExtensionSide, nullptr,
                    filter);
    // Each change makes the filter list again.
    if (filter)
        QObject::connect(w, &TSERVICE_GROUP_FORM::changed, filter, [filter] {
            // The set is the filter's own, yet the file hears of a group change
            // as from any other group window.
            std::fprintf(stderr, "ServiceGroupUnit: a directory filter set changed; groups_changed set\n");
            filter->Changed();
        });
    return w;
}

}  // namespace

void InstallItemWindows(TMAIN_FORM& main) {
    ChildWindows& children = main.children();
    // The factories capture main by reference, so main must outlive these hooks.
    children.make_item_window = [&main](int record) -> QWidget* { return MakeItemWindow(main, record); };
    children.make_group_windows = [&main](int record, int category) {
        return DirectoryGroupWindows(main, record, category);
    };
    children.make_group_set_window = [&main](GroupSet& set, const QString& title) {
        return FilterGroupWindow(main, set, title);
    };
    children.make_service_groups = [&main]() -> QWidget* {
        if (!main.session().is_open()) return nullptr;
        auto* w = new TSERVICE_GROUP_FORM(main.session().config());
        // The name editor gets no set and opens with the Names part and category.
        w->ShowGroupSet(QStringLiteral("Service group name editor"), nullptr, group_part::Names,
                        group_category::Names);
        return w;
    };
}

}  // namespace qx::editor
