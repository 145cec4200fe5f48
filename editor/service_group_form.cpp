/*
 * Shows the 64 service group names on two tab pages of 32, with a tick beside each. The ticks edit
 * one group set when ShowGroupSet binds the window to one. Ticks and names are written straight
 * into the configuration, and a static list of open windows lets a name typed in one window appear
 * in the others on the same configuration. The loading_ flag suppresses write-back while the
 * window fills its own widgets. Unbind runs on close or when the set's owner is destroyed, and
 * stops any further writes.
 */
#include "editor/service_group_form.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "config/requests.h"

namespace qx::editor {

namespace {
// Groups per tab page; page 1 starts at group index 32.
constexpr int kHalf = 32;
// Each page lays out its 32 groups in two columns of 16 rows.
constexpr int kRowsPerColumn = 16;

// Every open group window, so that a name typed in one shows in all.
std::vector<TSERVICE_GROUP_FORM*>& OpenForms() {
    // The constructor adds and the destructor removes, so the list holds only live windows.
    static std::vector<TSERVICE_GROUP_FORM*> forms;
    return forms;
}
}  // namespace

bool GroupPageShown(int page, int part, int category) noexcept {
    using namespace group_category;
    // Page 0 is hidden only for part A of PagingAlarm. Page 1 is always offered for Names and
    // Relay, for ExtensionSide only with part B or BMirrored, and for PagingAlarm only with part
    // A. For example, ExtensionSide with part A shows page 0 alone.
    if (page == 0) return !(category == PagingAlarm && part == group_part::A);
    switch (category) {
        case Names: return true;
        case Relay: return true;
        case ExtensionSide: return part == group_part::B || part == group_part::BMirrored;
        case PagingAlarm: return part == group_part::A;
        default: return false;  // trunk, filters and others: groups 1..32 only
    }
}

TSERVICE_GROUP_FORM::TSERVICE_GROUP_FORM(SYSTEM_CONFIG& config, QWidget* parent) : QWidget(parent), config_(config) {
    setObjectName(QStringLiteral("SERVICE_GROUP_FORM"));
    setWindowTitle(QStringLiteral("Service group editor"));
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    layout->addWidget(pages_);
    const char* page_names[] = {"Service groups", "Paging and alarm groups"};
    for (int page = 0; page < 2; ++page) {
        auto* sheet = new QWidget(pages_);
        sheet->setObjectName(QStringLiteral("TabSheet%1").arg(page + 1));
        auto* grid = new QGridLayout(sheet);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(2);
        for (int i = 0; i < kHalf; ++i) {
            // Worked layout: page 1 with i = 20 gives group index 52, row 4 and grid column 3.
            // Label "53" sits in column 3, its tick in column 4 and its name in column 5.
            int g = page * kHalf + i;
            int row = i % kRowsPerColumn, column = (i / kRowsPerColumn) * 3;
            auto* number = new QLabel(QString::number(g + 1), sheet);
            number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* tick = new QCheckBox(sheet);
            tick->setObjectName(QStringLiteral("CheckBox%1").arg(g + 1));
            auto* name = new QLineEdit(sheet);
            name->setObjectName(QStringLiteral("Edit%1").arg(g + 1));
            name->setMaxLength(int(Text<64>::kMaxLength));
            name->setMinimumWidth(190);
            grid->addWidget(number, row, column);
            grid->addWidget(tick, row, column + 1);
            grid->addWidget(name, row, column + 2);
            // loading_ keeps programmatic setChecked and setText calls from writing back into the
            // configuration.
            connect(tick, &QCheckBox::toggled, this, [this, g](bool on) {
                if (!loading_) Tick(g, on);
            });
            connect(name, &QLineEdit::textChanged, this, [this, g](const QString& text) {
                if (!loading_) NameEdited(g, text);
            });
            ticks_[g] = tick;
            names_[g] = name;
        }
        // Columns 2 and 5 hold the name edits and take the spare width. Column 3 holds the second
        // set of group numbers.
        grid->setColumnStretch(2, 1);
        grid->setColumnStretch(5, 1);
        grid->setColumnMinimumWidth(3, 24);
        pages_->addTab(sheet, QString::fromLatin1(page_names[page]));
    }

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("ServiceGroupEditPopupMenu"));
    struct Command {
        const char* name;
        const char* text;
        void (TSERVICE_GROUP_FORM::*slot)();
    };
    static constexpr Command kCommands[] = {
        {"AllEnableMenu", "Enable all", &TSERVICE_GROUP_FORM::AllEnableMenuClick},
        {"AllDisable", "Disable all", &TSERVICE_GROUP_FORM::AllDisableClick},
        {"Enable1_32", "Enable all servicegroups", &TSERVICE_GROUP_FORM::Enable1_32Click},
        {"Disable1_32", "Disable all servicegroups", &TSERVICE_GROUP_FORM::Disable1_32Click},
        {"Enable33_64", "Enable all paging and alarm groups", &TSERVICE_GROUP_FORM::Enable33_64Click},
        {"Disable33_64", "Disable all paging and alarm groups", &TSERVICE_GROUP_FORM::Disable33_64Click},
    };
    // commands_ keeps the actions in kCommands order, so its size of 6 must match the table.
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        QAction* a = popup_->addAction(QString::fromLatin1(kCommands[i].text));
        a->setObjectName(QString::fromLatin1(kCommands[i].name));
        connect(a, &QAction::triggered, this, kCommands[i].slot);
        commands_[i] = a;
    }
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popup_->popup(mapToGlobal(at)); });

    OpenForms().push_back(this);
    // A new window starts as the name editor: no set, ticks hidden and both pages shown.
    ShowGroupSet(windowTitle(), nullptr, group_part::Names, group_category::Names);
}

TSERVICE_GROUP_FORM::~TSERVICE_GROUP_FORM() {
    auto& forms = OpenForms();
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

void TSERVICE_GROUP_FORM::ShowGroupSet(const QString& caption, GroupSet* set, int part, int category,
                                       GroupSet* mirror, QObject* owner) {
    setWindowTitle(caption);
    set_ = set;
    // A mirror given without a set is dropped.
    mirror_ = set ? mirror : nullptr;
    part_ = part;
    category_ = category;
    if (owner) {
        owner_ = owner;
        has_owner_ = true;
        // The set lives in its owner: without it there is nothing to edit.
        connect(owner, &QObject::destroyed, this, [this] {
            Unbind();
            close();
        });
    }
    loading_ = true;
    for (int g = 0; g < kServiceGroups; ++g) {
        names_[g]->setText(QString::fromLatin1(config_.header.service_group_name[g].view()));
        names_[g]->setCursorPosition(0);
        // With no set, every tick is cleared and hidden.
        ticks_[g]->setChecked(set_ && set_->has(g));
        ticks_[g]->setVisible(set_ != nullptr);
    }
    loading_ = false;
    // The tick commands have nothing to write in the name editor.
    for (QAction* a : commands_) a->setEnabled(set_ != nullptr);
    int first = -1;
    for (int page = 0; page < 2; ++page) {
        // The first visible page becomes current. If neither page is shown, the current page is
        // left as it was.
        bool shown = set_ ? GroupPageShown(page, part, category) : true;
        pages_->setTabVisible(page, shown);
        if (shown && first < 0) first = page;
    }
    if (first >= 0) pages_->setCurrentIndex(first);
}

void TSERVICE_GROUP_FORM::Unbind() {
    set_ = nullptr;
    mirror_ = nullptr;
    // The ticks stay visible but write nothing once set_ is null.
    for (QAction* a : commands_) a->setEnabled(false);
}

void TSERVICE_GROUP_FORM::ReloadName(int g) {
    if (g < 0 || g >= kServiceGroups) return;
    QString text = QString::fromLatin1(config_.header.service_group_name[g].view());
    // An unchanged text is left alone so the cursor does not move. loading_ keeps the new text
    // from writing back.
    if (names_[g]->text() == text) return;
    loading_ = true;
    names_[g]->setText(text);
    loading_ = false;
}

void TSERVICE_GROUP_FORM::Tick(int g, bool on) {
    // Nothing is written without a set, or after the set's owner has been destroyed.
    if (!set_ || (has_owner_ && !owner_)) return;
    set_->set(g, on);
    // Only groups 1..32 (index below 32) are copied into the mirror.
    if (mirror_ && g < kHalf) mirror_->set(g, on);
    RaiseRequest(config_.header.groups_changed);
    emit changed();
}

// first and last are inclusive group indexes. The ticks are updated under loading_ so no toggle
// runs Tick, and one request and one changed signal cover the whole range.
void TSERVICE_GROUP_FORM::TickRange(int first, int last, bool on) {
    if (!set_ || (has_owner_ && !owner_)) return;
    loading_ = true;
    for (int g = first; g <= last; ++g) {
        set_->set(g, on);
        if (mirror_ && g < kHalf) mirror_->set(g, on);
        ticks_[g]->setChecked(on);
    }
    loading_ = false;
    RaiseRequest(config_.header.groups_changed);
    emit changed();
}

void TSERVICE_GROUP_FORM::NameEdited(int g, const QString& text) {
    // The name is stored as Latin-1 text, the same encoding the widgets are filled from. Its
    // length is limited by the edit's maximum length.
    config_.header.service_group_name[g].set(text.toLatin1().toStdString());
    // Other windows are updated only when they edit the same configuration object.
    for (TSERVICE_GROUP_FORM* other : OpenForms())
        if (other != this && &other->config_ == &config_) other->ReloadName(g);
}

void TSERVICE_GROUP_FORM::AllEnableMenuClick() {
    // In part A, enabling all groups and enabling 33..64 are refused; disabling is always allowed.
    if (part_ != group_part::A) TickRange(0, kServiceGroups - 1, true);
}
void TSERVICE_GROUP_FORM::AllDisableClick() { TickRange(0, kServiceGroups - 1, false); }
void TSERVICE_GROUP_FORM::Enable1_32Click() { TickRange(0, kHalf - 1, true); }
void TSERVICE_GROUP_FORM::Disable1_32Click() { TickRange(0, kHalf - 1, false); }
void TSERVICE_GROUP_FORM::Enable33_64Click() {
    if (part_ != group_part::A) TickRange(kHalf, kServiceGroups - 1, true);
}
void TSERVICE_GROUP_FORM::Disable33_64Click() { TickRange(kHalf, kServiceGroups - 1, false); }

void TSERVICE_GROUP_FORM::closeEvent(QCloseEvent* event) {
    // A closed window writes nothing more, even before it is deleted.
    Unbind();
    QWidget::closeEvent(event);
}

}  // namespace qx::editor
