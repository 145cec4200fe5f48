/*
 * Provides the telephone directory window and its two tool dialogs. TNUMBER_TABLE_FORM shows the
 * rows of a Directory model in a three-column grid. It writes cell edits back to the model
 * keystroke by keystroke and reopens item, group and service windows through TMAIN_FORM.
 * TDIRECRY_FILTER_FORM turns its controls into a DirectoryFilter stored in that model and reloads
 * the grid on each change. TEXT_COPY_FORM copies a template record's settings to every shown row.
 * TSYSTEM_CALL_SELECTOR_FORM adds services of fixed types through the main window. A half-second
 * timer refills the grid whenever the model reports that a refresh was asked for.
 */
#include "editor/number_table_form.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "config/codes.h"
#include "config/operations.h"
#include "editor/main_form.h"

namespace qx::editor {

namespace {
// Grid text and stored texts are single bytes, converted as Latin-1 in both directions.
QString Q(std::string_view s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toLatin1().toStdString(); }

constexpr const char* kErrorCaption4 = "   ERROR    ";
// The grid never shows fewer rows than this, padding with empty, uneditable rows.
constexpr int kMinimumRows = 20;
constexpr int kRefreshMs = 500;

// Edits a cell with a line editor that reports every keystroke, so the
// limits apply while the user types; on commit the cell shows what is stored.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(TNUMBER_TABLE_FORM* form) : QStyledItemDelegate(form), form_(form) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        auto* editor = new QLineEdit(parent);
        editor->setObjectName(QStringLiteral("CellEditor"));
        editor->setFrame(false);
        int row = index.row(), column = index.column();
        // The row and column are captured when the editor is made, so each keystroke updates that
        // cell's record. The connection uses the form as context, so it ends with the form.
        QObject::connect(editor, &QLineEdit::textEdited, form_,
                         [f = form_, row, column](const QString& text) { f->CellTextEdited(row, column, text); });
        return editor;
    }
    void setModelData(QWidget*, QAbstractItemModel* model, const QModelIndex& index) const override {
        // The editor's own text is ignored on commit. The cell gets what the model kept, for
        // example a description cut to 16 characters. That write raises itemChanged, which passes
        // the stored text through CellTextEdited once more.
        model->setData(index, form_->StoredCellText(index.row(), index.column()));
    }

private:
    TNUMBER_TABLE_FORM* form_;
};
}  // namespace

// ---- Filter window ---------------------------------------------------------

TDIRECRY_FILTER_FORM::TDIRECRY_FILTER_FORM(TNUMBER_TABLE_FORM& directory)
    : QDialog(&directory, Qt::Tool), directory_(directory) {
    // Stays set until the end of the constructor, so checking "Show all" and the other setup
    // signals do not reach Changed and reload the directory while it is still being built.
    quiet_ = true;  // no reloads while the controls are made
    setObjectName(QStringLiteral("DIRECRY_FILTER_FORM"));
    setWindowTitle(QStringLiteral("Directory filter"));
    auto* layout = new QVBoxLayout(this);

    auto* show = new QGroupBox(QStringLiteral("Show"), this);
    auto* show_layout = new QVBoxLayout(show);
    auto radio = [&](const char* name, const char* text) {
        auto* r = new QRadioButton(QString::fromLatin1(text), show);
        r->setObjectName(QString::fromLatin1(name));
        show_layout->addWidget(r);
        // Only the button turning on reloads, so switching between radio buttons causes one
        // reload, not two.
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on) Changed();
        });
        return r;
    };
    show_all_ = radio("ShowAllButton", "Show all");
    physical_only_ = radio("PhysicalOnlyButton", "Physical only");
    virtuals_only_ = radio("VirtualsOnlyButton", "System calls only");
    mode_includes_ = radio("ModeIncludesOnly", "Included in mode changes");
    show_all_->setChecked(true);
    layout->addWidget(show);

    auto* grid = new QGridLayout;
    auto check = [&](const char* name, const char* text, int row, int column) {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        c->setObjectName(QString::fromLatin1(name));
        connect(c, &QCheckBox::toggled, this, &TDIRECRY_FILTER_FORM::Changed);
        grid->addWidget(c, row, column);
        return c;
    };
    auto edit = [&](const char* name, int row, int column, int span = 1) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        // The event filter ticks the matching filter box when the user clicks or tabs into the
        // field.
        e->installEventFilter(this);
        connect(e, &QLineEdit::textChanged, this, &TDIRECRY_FILTER_FORM::Changed);
        grid->addWidget(e, row, column, 1, span);
        return e;
    };
    range_box_ = check("RangeFilterBox", "Range of numbers filter", 0, 0);
    from_ = edit("FromNumber", 0, 1);
    to_ = edit("ToNumber", 0, 2);
    from_->setPlaceholderText(QStringLiteral("from"));
    to_->setPlaceholderText(QStringLiteral("to"));
    description_box_enable_ = check("DescriptionFilterBox", "Description filter", 1, 0);
    description_ = edit("DescriptionBox", 1, 1, 2);
    longer_16_ = check("Longer16Box", "Description > 16 chars", 2, 1);
    // Asking for long descriptions turns the description filter on as well.
    connect(longer_16_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) description_box_enable_->setChecked(true);
    });
    type_box_ = check("TypeFilterBox", "Type filter", 3, 0);
    type_combo_ = new QComboBox(this);
    type_combo_->setObjectName(QStringLiteral("TypeComboBox"));
    // Each item keeps its type code as data, while Filter() passes on only the displayed name.
    for (int t : FilterTypes()) type_combo_->addItem(Q(TypeDisplayName(t)), t);
    type_combo_->installEventFilter(this);
    connect(type_combo_, &QComboBox::currentIndexChanged, this, &TDIRECRY_FILTER_FORM::Changed);
    grid->addWidget(type_combo_, 3, 1, 1, 2);
    a_box_ = check("AFilterBox", "A part ICCR filter", 4, 0);
    auto* edit_a = new QPushButton(QStringLiteral("Edit fitler"), this);
    edit_a->setObjectName(QStringLiteral("EditAFilterButton"));
    connect(edit_a, &QPushButton::clicked, this, &TDIRECRY_FILTER_FORM::EditAClick);
    grid->addWidget(edit_a, 4, 1);
    b_box_ = check("BFilterBox", "B part ICCR filter", 5, 0);
    auto* edit_b = new QPushButton(QStringLiteral("Edit filter"), this);
    edit_b->setObjectName(QStringLiteral("EditBFilterButton"));
    connect(edit_b, &QPushButton::clicked, this, &TDIRECRY_FILTER_FORM::EditBClick);
    grid->addWidget(edit_b, 5, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    auto* apply = new QPushButton(QStringLiteral("Apply filter"), this);
    apply->setObjectName(QStringLiteral("ApplyFilterButton"));
    connect(apply, &QPushButton::clicked, this, &TDIRECRY_FILTER_FORM::Changed);
    auto* none = new QPushButton(QStringLiteral("No filter"), this);
    none->setObjectName(QStringLiteral("NoFilterButton"));
    connect(none, &QPushButton::clicked, this, &TDIRECRY_FILTER_FORM::NoFilterClick);
    buttons->addStretch();
    buttons->addWidget(apply);
    buttons->addWidget(none);
    layout->addLayout(buttons);
    quiet_ = false;
}

bool TDIRECRY_FILTER_FORM::eventFilter(QObject* watched, QEvent* event) {
    // A click, or tabbing into the control, but not the focus a window gets when it is shown.
    bool entered = event->type() == QEvent::MouseButtonPress;
    if (event->type() == QEvent::FocusIn) {
        auto reason = static_cast<QFocusEvent*>(event)->reason();
        entered = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    }
    if (entered) {
        if (watched == from_ || watched == to_) range_box_->setChecked(true);
        if (watched == description_) description_box_enable_->setChecked(true);
        if (watched == type_combo_) type_box_->setChecked(true);
    }
    // The event is never consumed; it always goes on to its control.
    return QDialog::eventFilter(watched, event);
}

// Takes a fresh snapshot of every control, including unticked parts, plus copies of the A and B
// sets.
DirectoryFilter TDIRECRY_FILTER_FORM::Filter() const {
    DirectoryFilter f;
    f.show = show_all_->isChecked()        ? ShowMode::All
             : physical_only_->isChecked() ? ShowMode::PhysicalOnly
             : virtuals_only_->isChecked() ? ShowMode::VirtualsOnly
                                           : ShowMode::ModeIncludesOnly;
    f.range_enabled = range_box_->isChecked();
    f.from = S(from_->text());
    f.to = S(to_->text());
    f.description_enabled = description_box_enable_->isChecked();
    f.description_longer_16 = longer_16_->isChecked();
    f.description = S(description_->text());
    f.type_enabled = type_box_->isChecked();
    f.type_name = S(type_combo_->currentText());
    f.a_enabled = a_box_->isChecked();
    f.a_set = a_set_;
    f.b_enabled = b_box_->isChecked();
    f.b_set = b_set_;
    return f;
}

void TDIRECRY_FILTER_FORM::Changed() {
    if (quiet_) return;
    // The whole filter is replaced in the directory's model and the grid is rebuilt from it.
    directory_.model().filter = Filter();
    directory_.ApplyReloadClick();
}

void TDIRECRY_FILTER_FORM::SetShowMode(ShowMode mode) {
    QRadioButton* r = mode == ShowMode::All            ? show_all_
                      : mode == ShowMode::PhysicalOnly ? physical_only_
                      : mode == ShowMode::VirtualsOnly ? virtuals_only_
                                                       : mode_includes_;
    // setChecked on a button that is already checked emits no toggled signal, so Changed is called
    // directly to still reload.
    if (r->isChecked())
        Changed();
    else
        r->setChecked(true);
}

void TDIRECRY_FILTER_FORM::SetTypeFilter(const QString& type_name) {
    // Quiet while both controls change, so the combination causes only one reload. findText gives
    // -1 for a name that is not listed, which leaves no current item.
    quiet_ = true;
    type_combo_->setCurrentIndex(type_combo_->findText(type_name));
    type_box_->setChecked(true);
    quiet_ = false;
    Changed();
}

// Same rule as SetShowMode: an already ticked box reloads directly, an unticked one reloads
// through its toggled signal.
void TDIRECRY_FILTER_FORM::TickA() { a_box_->isChecked() ? Changed() : a_box_->setChecked(true); }
void TDIRECRY_FILTER_FORM::TickB() { b_box_->isChecked() ? Changed() : b_box_->setChecked(true); }

void TDIRECRY_FILTER_FORM::NoFilterClick() {
    // Everything is unticked quietly and then reloaded once. The range and description texts and
    // the A and B sets stay in the controls.
    quiet_ = true;
    show_all_->setChecked(true);
    for (QCheckBox* c : {range_box_, description_box_enable_, type_box_, a_box_, b_box_})
        c->setChecked(false);
    quiet_ = false;
    CloseChildWindow(a_window_);
    CloseChildWindow(b_window_);
    Changed();
}

void TDIRECRY_FILTER_FORM::EditAClick() {
    a_box_->setChecked(true);
    // Any earlier window for this set is closed before a new one opens. The result stays null when
    // no group-set factory is installed.
    CloseChildWindow(a_window_);
    a_window_ =
        directory_.main().OpenGroupSetWindow(a_set_, QStringLiteral("Directory filter. Will connect to servicegroups"));
}

void TDIRECRY_FILTER_FORM::EditBClick() {
    b_box_->setChecked(true);
    CloseChildWindow(b_window_);
    b_window_ = directory_.main().OpenGroupSetWindow(
        b_set_, QStringLiteral("Directory filter. Can be connected from servicegroups"));
}

// ---- Settings copy window -----------------------------------------------------

TEXT_COPY_FORM::TEXT_COPY_FORM(TNUMBER_TABLE_FORM& directory) : QDialog(&directory, Qt::Tool), directory_(directory) {
    setObjectName(QStringLiteral("EXT_COPY_FORM"));
    setWindowTitle(QStringLiteral("Extension parameter copy"));
    auto* layout = new QVBoxLayout(this);
    // Every part starts unticked except confirmation, so by default only an explicit choice is
    // copied and each target is asked about first.
    auto check = [&](const char* name, const char* text, bool on) {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        c->setObjectName(QString::fromLatin1(name));
        c->setChecked(on);
        layout->addWidget(c);
        return c;
    };
    description_ = check("IncludeDescription", "Include description", false);
    call_number_ = check("IncludeCallNumber", "Include call number", false);
    groups_ = check("IncludeServiceGroups", "Include service group settings", false);
    other_ = check("IncludeOtherSettings", "Include all other settings", false);
    confirm_ = check("ConfirmBeforeCopying", "Confirm before copying", true);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(ok, &QPushButton::clicked, this, &TEXT_COPY_FORM::OkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setMinimumWidth(420);
}

// The record indexes config().records directly. The HV935 flag chooses only the title wording
// here.
void TEXT_COPY_FORM::SetTemplate(int record, bool hv935) {
    template_ = record;
    hv935_ = hv935;
    const QXT_RECORD& t = directory_.model().config().records[record];
    setWindowTitle(Q(fmt::format(fmt::runtime(hv935 ? " HV935 parameter copy. Template: {} {} "
                                                    : " Extension parameter copy. Template: {} {} "),
                                 t.call_number.view(), t.description.view())));
}

CopyOptions TEXT_COPY_FORM::Options() const {
    CopyOptions o;
    o.description = description_->isChecked();
    o.call_number = call_number_->isChecked();
    o.service_groups = groups_->isChecked();
    o.other_settings = other_->isChecked();
    o.confirm_each = confirm_->isChecked();
    return o;
}

void TEXT_COPY_FORM::OkClick() {
    Dialogs& dialogs = directory_.main().dialogs();
    // template_ stays negative until SetTemplate has run.
    if (template_ < 0) {
        dialogs.Message(" Nothing selected for copying ", " ERROR ");
        return;
    }
    const QXT_RECORD& t = directory_.model().config().records[template_];
    if (dialogs.AskOkCancel(fmt::format("Copy: {} - {}  to all shown in number table grid ?", t.call_number.view(),
                                        t.description.view()),
                            "  Message ")) {
        // The callback asks about one target record and returns the user's answer. Its caption
        // depends on whether that target is a digital telephone.
        directory_.model().CopySettings(template_, Options(), [&](const QXT_RECORD& r) {
            const char* format =
                r.qxt_type == qxt_type::DigitalTelephone ? "Copy to HV935: {} - {} " : "Copy to extension: {} - {} ";
            return dialogs.AskOkCancel(fmt::format(fmt::runtime(format), r.call_number.view(), r.description.view()),
                                       " WARNING ");
        });
    }
    // Runs whether or not the copy was confirmed: the filter window is hidden, the grid reloaded
    // and the dialog closed.
    directory_.filter_form()->hide();
    directory_.ApplyReloadClick();
    close();
}

// ---- System call selector ------------------------------------------------------

TSYSTEM_CALL_SELECTOR_FORM::TSYSTEM_CALL_SELECTOR_FORM(TMAIN_FORM& main) : QDialog(&main, Qt::Tool) {
    setObjectName(QStringLiteral("SYSTEM_CALL_SELECTOR_FORM"));
    setWindowTitle(QStringLiteral("System call selector"));
    // Deleted on close, which clears the main window's selector slot.
    setAttribute(Qt::WA_DeleteOnClose);
    struct Button {
        const char* name;
        const char* text;
        int type;
    };
    // Each button carries the service type it adds.
    static constexpr Button kButtons[] = {
        {"PriorityCallButton", "Priority call", 22},          {"ShortNumberButton", "Short number dialler", 23},
        {"NewDialToneButton", "New dial tone", 26},           {"WakeUpButton", "Wake-up ordering", 27},
        {"DateTimeButton", "Set date and time", 28},          {"RingingGroupButton", "Ringing group", 29},
        {"AccountButton", "Account and PIN-code check", 21},  {"PagingButton", "Paging call", 24},
        {"NumberAliasButton", "Number alias", 25},            {"CallPickupButton", "Call pickup", 30},
        {"MusicButton", "Music when free", 31},               {"SemiDuplexButton", "Semi-Duplex Conference", 32},
        {"AlarmButton", "Alarm distribution", 33},            {"ModeSelectButton", "Mode selection", 34},
        {"DndButton", "Do not disturb call", 35},             {"DirectInButton", "Direct in request", 36},
        {"DayNightButton", "Day mode / Night mode", 37},      {"ConferenceButton", "Conference", 38},
    };
    auto* grid = new QGridLayout(this);
    // Every button is as wide as the longest label plus 32 pixels, so the two columns line up.
    const int button_width = fontMetrics().horizontalAdvance(QStringLiteral("Account and PIN-code check")) + 32;
    int i = 0;
    for (const Button& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::fromLatin1(b.name));
        // A button whose type equals qxt_type::UserAccount is shown but cannot be pressed.
        button->setEnabled(b.type != qxt_type::UserAccount);
        button->setMinimumWidth(button_width);
        int type = b.type;
        // The type is copied into the lambda by value, because the loop's Button reference does
        // not outlive the loop.
        connect(button, &QPushButton::clicked, this, [&main, type] { main.AddService(type); });
        // Two buttons per row: button i goes to row i / 2, column i % 2, so the 18 entries fill
        // rows 0 to 8.
        grid->addWidget(button, i / 2, i % 2);
        ++i;
    }
    auto* close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setObjectName(QStringLiteral("CloseButton"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    close_button->setMinimumWidth(button_width);
    // After the loop i is 18, so Close sits in row 9, right-hand column.
    grid->addWidget(close_button, i / 2, 1);
}

// ---- Directory -----------------------------------------------------------------

TNUMBER_TABLE_FORM::TNUMBER_TABLE_FORM(TMAIN_FORM& main, SYSTEM_CONFIG& config)
    : QWidget(nullptr), main_(main), config_(config), model_(config) {
    setObjectName(QStringLiteral("NUMBER_TABLE_FORM"));
    setWindowTitle(QStringLiteral("Telephone directory"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("HeadingLabel"));
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    layout->addWidget(heading_);

    grid_ = new QTableWidget(kMinimumRows, 3, this);
    grid_->setObjectName(QStringLiteral("CallNumberTable"));
    grid_->setHorizontalHeaderLabels({QStringLiteral("Call number"), QStringLiteral("Description"),
                                      QStringLiteral("Type")});
    grid_->setColumnWidth(0, 75);
    grid_->setColumnWidth(1, 223);
    grid_->setColumnWidth(2, 271);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->verticalHeader()->setVisible(false);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing edits a cell in place; a double click opens the record's window.
    grid_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    grid_->setItemDelegate(new CellDelegate(this));
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    grid_->installEventFilter(this);
    layout->addWidget(grid_);
    connect(grid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // filling_ blocks the text changes made by FillGrid and by this handler itself, which
        // would otherwise run it again.
        if (filling_) return;
        // The edit is applied first, then the cell is reset to what the model kept.
        CellTextEdited(item->row(), item->column(), item->text());
        filling_ = true;
        item->setText(StoredCellText(item->row(), item->column()));
        filling_ = false;
    });
    connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        // The group windows follow the selected row while the user keeps them open.
        bool open = false;
        // The following stops as soon as no group window is visible.
        for (const auto& w : main_.children().group_windows) open = open || (w && w->isVisible());
        if (!open) group_record_ = -1;
        // With group_record_ set and windows still open, moving to another record reopens its
        // group windows.
        if (row != previous && group_record_ >= 0 && SelectedRecord() >= 0 && SelectedRecord() != group_record_)
            ServiceGroupsMenuClick();
    });

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("CallNumberTablePopUpMenu"));
    auto add = [this](const char* name, const char* text, void (TNUMBER_TABLE_FORM::*slot)()) {
        QAction* a = popup_->addAction(QString::fromLatin1(text));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("PropertiesMenu", "Properties", &TNUMBER_TABLE_FORM::PropertiesMenuClick);
    add("ServiceGroupsMenu", "Service groups", &TNUMBER_TABLE_FORM::ServiceGroupsMenuClick);
    popup_->addSeparator();
    add("Addvirtual", "Add system call", &TNUMBER_TABLE_FORM::AddvirtualClick);
    add("DeletevirtualMenu", "Delete system call", &TNUMBER_TABLE_FORM::DeletevirtualMenuClick);
    popup_->addSeparator();
    add("Sortbycallnumber", "Sort by call number", &TNUMBER_TABLE_FORM::SortbycallnumberClick);
    add("Sortbytext", "Sort by description", &TNUMBER_TABLE_FORM::SortbytextClick);
    add("ApplyReload", "Physical order", &TNUMBER_TABLE_FORM::ApplyReloadClick);
    popup_->addSeparator();
    add("DirectoryFilterMenu", "Show directory filters", &TNUMBER_TABLE_FORM::DirectoryFilterMenuClick);
    add("WillConnectMenu", "Will connect from", &TNUMBER_TABLE_FORM::WillConnectMenuClick);
    add("CanConnectToMenu", "Can connect to", &TNUMBER_TABLE_FORM::CanConnectToMenuClick);
    add("IncludedInMdeFileFilter", "Show incudes in mode file changes",
        &TNUMBER_TABLE_FORM::IncludedInMdeFileFilterClick);
    popup_->addSeparator();
    add("ASCIIexport", "Export to ASCII file", &TNUMBER_TABLE_FORM::ASCIIexportClick);
    add("ExtCopy", "Copy extension settings", &TNUMBER_TABLE_FORM::ExtCopyClick);
    add("HV935copy", "Copy HV935 settings", &TNUMBER_TABLE_FORM::HV935copyClick);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popup_->popup(grid_->viewport()->mapToGlobal(at)); });
    // A double click anywhere in a row acts like Properties.
    connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { PropertiesMenuClick(); });

    // Both tool dialogs are made once and only shown or hidden afterwards; the directory owns them
    // as their parent.
    filter_ = new TDIRECRY_FILTER_FORM(*this);
    copy_ = new TEXT_COPY_FORM(*this);

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setObjectName(QStringLiteral("RefreshTimer"));
    connect(refresh_timer_, &QTimer::timeout, this, &TNUMBER_TABLE_FORM::RefreshTimerTick);
    refresh_timer_->start(kRefreshMs);

    UpdateHeading();
    // The first fill uses the model's starting filter.
    ApplyReloadClick();
}

TNUMBER_TABLE_FORM::~TNUMBER_TABLE_FORM() = default;

QSize TNUMBER_TABLE_FORM::sizeHint() const {
    // The three columns side by side, the scroll bar and the margins; rows
    // for about twenty entries.
    int width = 0;
    // With the constructor's widths 75, 223 and 271 the columns need 569 pixels, before the scroll
    // bar, margins and frame are added.
    for (int c = 0; c < 3; ++c) width += grid_->columnWidth(c);
    int margins = layout()->contentsMargins().left() + layout()->contentsMargins().right();
    // The layout margins are counted twice in the height, as the left-plus-right sum.
    int height = grid_->horizontalHeader()->sizeHint().height() + 20 * grid_->verticalHeader()->defaultSectionSize() +
                 heading_->sizeHint().height() + 2 * layout()->spacing() + 2 * margins;
    return {width + grid_->verticalScrollBar()->sizeHint().width() + margins + 2 * grid_->frameWidth() + 2,
            height};
}

void TNUMBER_TABLE_FORM::UpdateHeading() {
    std::string_view id = config_.header.installation_id.view();
    // An installation id of 100 characters or more is left out of the heading.
    heading_->setText(id.size() >= 100 ? QStringLiteral("Telephone directory")
                                       : Q(id) + QStringLiteral("   Telephone directory"));
}

void TNUMBER_TABLE_FORM::FillGrid() {
    filling_ = true;
    const auto& rows = model_.rows();
    // For example, 7 rows of data give 20 grid rows, and 35 give 35.
    int count = std::max<int>(kMinimumRows, int(rows.size()));
    grid_->setRowCount(count);
    for (int i = 0; i < count; ++i) {
        for (int column = 0; column < 3; ++column) {
            // Cell items are reused across fills and made only where none exists yet.
            QTableWidgetItem* item = grid_->item(i, column);
            if (!item) {
                item = new QTableWidgetItem;
                grid_->setItem(i, column, item);
            }
            bool data = i < int(rows.size());
            item->setText(data ? StoredCellText(i, column) : QString());
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            // Only call number and description cells with data can be edited; the type column and
            // padding rows cannot.
            if (data && column < 2) flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
        }
    }
    filling_ = false;
}

QString TNUMBER_TABLE_FORM::StoredCellText(int row, int column) const {
    // Rows past the data, such as padding rows, give empty text.
    if (row < 0 || row >= int(model_.rows().size())) return {};
    const QXT_RECORD& r = model_.record(row);
    switch (column) {
        case 0: return Q(r.call_number.view());
        case 1: return Q(r.description.view());
        default: return Q(TypeDisplayName(r.qxt_type));
    }
}

int TNUMBER_TABLE_FORM::SelectedRecord() const {
    int row = grid_->currentRow();
    if (row < 0 || row >= int(model_.rows().size())) return -1;
    // A current cell alone does not count; its row must also be selected.
    if (grid_->selectionModel() && !grid_->selectionModel()->isRowSelected(row, QModelIndex())) return -1;
    // Grid rows follow the model's sorted and filtered order, so the row is mapped to its record
    // index.
    return model_.rows()[row].record;
}

void TNUMBER_TABLE_FORM::SelectRecord(int record) {
    int row = model_.RowOfRecord(record);
    // A record that the filter hides has no row, and the current cell then stays where it is.
    if (row >= 0) grid_->setCurrentCell(row, 0);
}

void TNUMBER_TABLE_FORM::ReloadKeepingOrder() {
    int selected = SelectedRecord();
    // Re-sorts with the current sort mode, so the selected record is found again at its new row.
    model_.Sort(model_.sort_mode());
    FillGrid();
    if (selected >= 0) SelectRecord(selected);
}

void TNUMBER_TABLE_FORM::CellTextEdited(int row, int column, const QString& text) {
    // Called for every keystroke and again on commit. Padding rows are ignored.
    if (row < 0 || row >= int(model_.rows().size())) return;
    Dialogs& dialogs = main_.dialogs();
    std::string value = S(text);
    if (column == 0) {
        // Problems are reported as they are typed, through the same dialogs as the other commands.
        if (model_.SetCallNumber(row, value) == EditResult::CallNumberTooLong)
            dialogs.Message("   Call number too long  ", kErrorCaption4);
    } else if (column == 1) {
        switch (model_.SetDescription(row, value)) {
            case EditResult::TextTooLong: dialogs.Message("   Text too long  ", kErrorCaption4); break;
            case EditResult::TruncatedTo16:
                dialogs.Message("   Text too long. Truncated to 16 chars.  ", "   WARNING    ");
                break;
            default: break;
        }
    }
}

bool TNUMBER_TABLE_FORM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter marks the header's numbers as changed before the record's window opens.
            // Returning true keeps the key from the grid.
            config_.header.numbers_changed = 1;
            PropertiesMenuClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TNUMBER_TABLE_FORM::ApplyReloadClick() {
    // The rows are rebuilt from the model, which applies the current filter.
    model_.Reload();
    FillGrid();
}

void TNUMBER_TABLE_FORM::SortbycallnumberClick() {
    model_.Sort(SortMode::ByCallNumber);
    FillGrid();
}

void TNUMBER_TABLE_FORM::SortbytextClick() {
    model_.Sort(SortMode::ByDescription);
    FillGrid();
}

void TNUMBER_TABLE_FORM::RefreshTimerTick() {
    // Refills only when the model reports a pending refresh request.
    if (!model_.RefreshIfRequested()) return;
    // The top visible row is noted first, so the view scrolls back to it after the fill. rowAt
    // gives -1 when no row is there.
    int top = grid_->rowAt(0);
    FillGrid();
    // The record last opened through Properties is selected again, if a row still shows it.
    if (remembered_record_ >= 0) SelectRecord(remembered_record_);
    if (top >= 0 && top < grid_->rowCount()) grid_->scrollToItem(grid_->item(top, 0), QAbstractItemView::PositionAtTop);
    UpdateHeading();
}

void TNUMBER_TABLE_FORM::PropertiesMenuClick() {
    int record = SelectedRecord();
    if (record < 0) return;
    // Remembered for the refresh timer, which selects this record again after a refill.
    remembered_record_ = record;
    const QXT_RECORD& r = config_.records[record];
    // The warning appears only when editing a normal file, not the mode file itself.
    if (!config_.header.is_mode_file && r.in_mode_changes)
        main_.dialogs().Message("The settings You are going to edit might be overridden by mode changes",
                                "  WARNING  ");
    // Type 0 opens nothing. The listed types and types 22 to 38 open the item window, for example
    // 30. Any other type, such as 15, is only reported on stderr.
    switch (r.qxt_type) {
        case 0: return;
        case 4: case 5: case 6: case 7: case 11: case 12: case 13:
            main_.OpenItemWindow(record);
            return;
        default:
            if (r.qxt_type >= 22 && r.qxt_type <= 38) {
                main_.OpenItemWindow(record);
                return;
            }
            std::fprintf(stderr, "NumberTableUnitUnit: #01 SYSTEM_CONFIG error in QXT types\n");
    }
}

void TNUMBER_TABLE_FORM::ServiceGroupsMenuClick() {
    int record = SelectedRecord();
    if (record < 0) return;
    // From now on, moving the selection makes the group windows follow, as long as they stay open.
    group_record_ = record;
    main_.OpenGroupWindows(record, GroupCategory(config_.records[record].qxt_type));
}

void TNUMBER_TABLE_FORM::AddvirtualClick() { main_.ShowSystemCallSelector(); }

bool TNUMBER_TABLE_FORM::AddService(int type) {
    // The selected record is noted before adding, because the refill can move its row.
    int selected = SelectedRecord();
    auto result = model_.AddService(type);
    if (result == Directory::AddResult::TooMany) main_.dialogs().Message("  Too many virtuals  ", kErrorCaption4);
    // The grid is refilled even when the add failed.
    FillGrid();
    if (selected >= 0) SelectRecord(selected);
    return result == Directory::AddResult::Added;
}

void TNUMBER_TABLE_FORM::DeletevirtualMenuClick() {
    int row = grid_->currentRow();
    int record = SelectedRecord();
    Dialogs& dialogs = main_.dialogs();
    // Only records that Directory::IsDeletable accepts can be deleted.
    if (record < 0 || !Directory::IsDeletable(config_.records[record])) {
        dialogs.Message("Non virtual seleceted", "  Error  ");
        return;
    }
    const QXT_RECORD& r = config_.records[record];
    std::string question =
        fmt::format("Do You really want to delete: Call number: {}    Description: {}    Type: {} ?",
                    r.call_number.view(), r.description.view(), TypeDisplayName(r.qxt_type));
    if (!dialogs.AskOkCancel(question, "  WARNING  ")) return;
    // The record's own window is closed first, then the row is removed from the model; the model
    // deletes by grid row, not by record.
    main_.CloseItemWindow(record);
    model_.DeleteService(row);
    FillGrid();
}

void TNUMBER_TABLE_FORM::DirectoryFilterMenuClick() {
    filter_->show();
    filter_->raise();
}

void TNUMBER_TABLE_FORM::WillConnectMenuClick() {
    int record = SelectedRecord();
    if (record < 0) return;
    // The selected record's B groups become the filter's A set before the A part is ticked or
    // reapplied.
    filter_->a_set() = config_.records[record].b_groups;
    filter_->show();
    filter_->TickA();
}

void TNUMBER_TABLE_FORM::CanConnectToMenuClick() {
    int record = SelectedRecord();
    if (record < 0) return;
    // Mirrors WillConnectMenuClick: the record's A groups become the filter's B set.
    filter_->b_set() = config_.records[record].a_groups;
    filter_->show();
    filter_->TickB();
}

void TNUMBER_TABLE_FORM::IncludedInMdeFileFilterClick() {
    filter_->show();
    filter_->SetShowMode(ShowMode::ModeIncludesOnly);
}

void TNUMBER_TABLE_FORM::ASCIIexportClick() {
    Dialogs& dialogs = main_.dialogs();
    // Returns nothing when the user cancels the file dialog.
    auto name = dialogs.SaveFileName("Text file|*.txt|All files|*", "");
    if (!name) return;
    std::string error;
    if (model_.Export(*name, &error))
        dialogs.Message("Export OK", "   MESSAGE    ");
    else
        dialogs.Message("  File could not be opened  ", kErrorCaption4);
}

void TNUMBER_TABLE_FORM::ExtCopyClick() { CopyClick(false); }
void TNUMBER_TABLE_FORM::HV935copyClick() { CopyClick(true); }

void TNUMBER_TABLE_FORM::CopyClick(bool hv935) {
    Dialogs& dialogs = main_.dialogs();
    int record = SelectedRecord();
    if (record < 0) {
        dialogs.Message(" No row selected in the directory grid ", "  ERROR ");
        return;
    }
    int type = config_.records[record].qxt_type;
    // The copy template must be of the kind being copied: a digital telephone for HV935, an
    // analogue extension otherwise.
    if (type != (hv935 ? qxt_type::DigitalTelephone : qxt_type::AnalogueExtension)) {
        dialogs.Message(hv935 ? " The selected item of the call number grid is not an HV935 "
                              : " The selected item of the call number grid is not an extension ",
                        "  ERROR ");
        return;
    }
    copy_->SetTemplate(record, hv935);
    filter_->show();
    // Filtering the grid to the template's type means the rows the copy goes to are all of that
    // type.
    filter_->SetTypeFilter(Q(TypeDisplayName(type)));
    copy_->show();
    copy_->raise();
}

void TNUMBER_TABLE_FORM::closeEvent(QCloseEvent* event) {
    // Closing marks the header's numbers as changed and stops the refresh timer.
    config_.header.numbers_changed = 1;
    refresh_timer_->stop();
    // Group windows, including a filter's set windows, close with the directory, since they follow
    // its selection.
    main_.children().CloseGroupWindows();
    filter_->close();
    copy_->close();
    QWidget::closeEvent(event);
}

}  // namespace qx::editor
