// The number table's debug window: the sorted entries with their groups and
// rotation markers, and a look-up of one whole number. It only reads the
// table (a look-up here never moves a group's rotation).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include <functional>

#include "processor/calls/number_table.h"

namespace qx::calls {

class TNUMBER_TABLE_DEBUG_FORM : public QWidget {
    Q_OBJECT
public:
    // How a QXT of the table is named in the grid (nullptr: none).
    using Describer = std::function<QString(const NumberedQxt* qxt)>;

    TNUMBER_TABLE_DEBUG_FORM(const TNUMBER_TABLE_CLASS& table, Describer describe = {});

    // Window thread: reads the table again.
    void Refresh();
    // Window thread: the entries that carry exactly the number in the box.
    void Find();

    QTableWidget* grid() const { return grid_; }
    QLabel* count_label() const { return count_; }
    QLabel* result_label() const { return result_; }
    QLineEdit* number_box() const { return number_; }

private:
    QString Describe(const NumberedQxt* qxt) const;

    const TNUMBER_TABLE_CLASS& table_;
    Describer describe_;
    QLabel* count_;
    QTableWidget* grid_;
    QLineEdit* number_;
    QPushButton* find_;
    QPushButton* refresh_;
    QLabel* result_;
};

// Window thread. The window of the table (created on first use), refreshed and shown.
TNUMBER_TABLE_DEBUG_FORM* ShowNumberTableDebugForm(const TNUMBER_TABLE_CLASS& table,
                                                   TNUMBER_TABLE_DEBUG_FORM::Describer describe = {});

}  // namespace qx::calls
