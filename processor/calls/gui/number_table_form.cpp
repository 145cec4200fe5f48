/*
 * A read-only window over the number table: Refresh copies Count and each EntryAt into the grid,
 * and Find scans the entries for an exact number without going through SearchNumber, so no group's
 * rotation marker moves. The optional Describer names each QXT; ShowNumberTableDebugForm keeps one
 * window for the whole process.
 */
#include "processor/calls/gui/number_table_form.h"

#include <QGridLayout>
#include <QHeaderView>

#include <cstring>

namespace qx::calls {

TNUMBER_TABLE_DEBUG_FORM::TNUMBER_TABLE_DEBUG_FORM(const TNUMBER_TABLE_CLASS& table, Describer describe)
    : table_(table), describe_(std::move(describe)) {
    setWindowTitle("NumberTable debug Form");
    auto* layout = new QGridLayout(this);
    count_ = new QLabel(this);
    count_->setObjectName("CountLabel");
    layout->addWidget(count_, 0, 0, 1, 2);
    refresh_ = new QPushButton("Refresh", this);
    refresh_->setObjectName("RefreshButton");
    layout->addWidget(refresh_, 0, 3);
    grid_ = new QTableWidget(0, 5, this);
    grid_->setObjectName("NumberGrid");
    grid_->setHorizontalHeaderLabels({"Entry", "Number", "QXT", "Group size", "Next candidate"});
    // Cells cannot be edited; the grid only shows copies of the entries.
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->verticalHeader()->setVisible(false);
    layout->addWidget(grid_, 1, 0, 1, 4);
    layout->addWidget(new QLabel("Call number", this), 2, 0);
    number_ = new QLineEdit(this);
    number_->setObjectName("CallNumberBox");
    // No entry holds more than kNumberLength (10) characters, so longer input could never match.
    number_->setMaxLength(int(TNUMBER_TABLE_CLASS::kNumberLength));
    layout->addWidget(number_, 2, 1);
    find_ = new QPushButton("Find", this);
    find_->setObjectName("FindButton");
    layout->addWidget(find_, 2, 2);
    result_ = new QLabel(this);
    result_->setObjectName("ResultLabel");
    layout->addWidget(result_, 3, 0, 1, 4);
    connect(refresh_, &QPushButton::clicked, this, &TNUMBER_TABLE_DEBUG_FORM::Refresh);
    connect(find_, &QPushButton::clicked, this, &TNUMBER_TABLE_DEBUG_FORM::Find);
    connect(number_, &QLineEdit::returnPressed, this, &TNUMBER_TABLE_DEBUG_FORM::Find);
    resize(520, 480);
}

// A null QXT shows as "-"; without a describer every QXT shows as "QXT".
QString TNUMBER_TABLE_DEBUG_FORM::Describe(const NumberedQxt* qxt) const {
    if (!qxt) return "-";
    return describe_ ? describe_(qxt) : QString("QXT");
}

void TNUMBER_TABLE_DEBUG_FORM::Refresh() {
    // Entry by entry under the table's shared lock; a rebuild in between
    // shows up at the next refresh.
    const uint32_t count = table_.Count();
    count_->setText(QString("Count: %1").arg(count));
    // If a rebuild shrinks the table after Count, the extra rows show cleared entries: empty
    // number, "-", group size 1.
    grid_->setRowCount(int(count));
    for (uint32_t i = 0; i < count; ++i) {
        const TNUMBER_TABLE_CLASS::Entry e = table_.EntryAt(i);
        grid_->setItem(int(i), 0, new QTableWidgetItem(QString::number(i)));
        // The length is bounded by the array, so the copy never reads past Number.
        grid_->setItem(int(i), 1,
                       new QTableWidgetItem(QString::fromLatin1(e.Number, int(strnlen(e.Number, sizeof e.Number)))));
        grid_->setItem(int(i), 2, new QTableWidgetItem(Describe(e.Qxt)));
        grid_->setItem(int(i), 3, new QTableWidgetItem(QString::number(e.GroupSize)));
        // "Yes" marks the member the next hunt of its group tries first.
        grid_->setItem(int(i), 4, new QTableWidgetItem(e.NextCandidate ? "Yes" : ""));
    }
}

void TNUMBER_TABLE_DEBUG_FORM::Find() {
    const QByteArray wanted = number_->text().trimmed().toLatin1();
    if (wanted.isEmpty()) {
        result_->setText("Enter a call number");
        return;
    }
    QStringList found;
    int first_row = -1;
    const uint32_t count = table_.Count();
    // Entry 0 always holds the empty number and is skipped. A match needs equal length and bytes:
    // "12" finds neither "123" nor "1".
    for (uint32_t i = 1; i < count; ++i) {
        const TNUMBER_TABLE_CLASS::Entry e = table_.EntryAt(i);
        if (strnlen(e.Number, sizeof e.Number) == std::size_t(wanted.size()) &&
            std::memcmp(e.Number, wanted.constData(), std::size_t(wanted.size())) == 0) {
            if (first_row < 0) first_row = int(i);
            found << QString("%1 (entry %2)").arg(Describe(e.Qxt)).arg(i);
        }
    }
    if (found.isEmpty()) {
        result_->setText(QString("%1: not found").arg(QString::fromLatin1(wanted)));
        return;
    }
    result_->setText(QString("%1: %2").arg(QString::fromLatin1(wanted), found.join(", ")));
    // The grid may be older than the table, so the row is selected only if it exists.
    if (first_row >= 0 && first_row < grid_->rowCount()) grid_->selectRow(first_row);
}

TNUMBER_TABLE_DEBUG_FORM* ShowNumberTableDebugForm(const TNUMBER_TABLE_CLASS& table,
                                                   TNUMBER_TABLE_DEBUG_FORM::Describer describe) {
    // One window for the process: later calls reuse it, and their table and describe arguments are
    // not used.
    static TNUMBER_TABLE_DEBUG_FORM* form = nullptr;
    if (!form) form = new TNUMBER_TABLE_DEBUG_FORM(table, std::move(describe));
    // Every show reads the table again.
    form->Refresh();
    form->showNormal();
    form->raise();
    return form;
}

}  // namespace qx::calls
