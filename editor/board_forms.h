// The board windows: one row per individual of a board with its port type,
// its call number and a ">" button that opens the port's item window.
#pragma once

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qx::editor {

class TMAIN_FORM;
struct BoardWindowKind;

// Opens (or brings forward) the window of a board; nothing for a board
// type without one.
void OpenBoardWindow(TMAIN_FORM& main, int board);
void CloseBoardWindow(TMAIN_FORM& main, int board);

class TBOARD_FORM : public QWidget {
    Q_OBJECT
public:
    TBOARD_FORM(TMAIN_FORM& main, int board);

    int board() const noexcept { return board_; }
    int rows() const noexcept { return int(rows_.size()); }
    QComboBox* TypeBox(int row) const { return rows_.at(row).type; }
    QLineEdit* CallNumberBox(int row) const { return rows_.at(row).number; }
    QPushButton* OpenButton(int row) const { return rows_.at(row).open; }
    QComboBox* PowerSupplyBox() const noexcept { return power_; }
    QSize sizeHint() const override;

    // Shows every row's type and call number.
    void Load();
    // A type chosen in a row's list (the list's index).
    void TypeChosen(int row, int index);
    void CallNumberEdited(int row, const QString& text);
    // Opens the item window of a row's port.
    void OpenRow(int row);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QLabel* label = nullptr;
        QComboBox* type = nullptr;
        QLineEdit* number = nullptr;
        QPushButton* open = nullptr;
    };
    void LoadRow(int row);
    bool ExtensionBoard() const;

    TMAIN_FORM& main_;
    const int board_;
    const BoardWindowKind& kind_;
    std::vector<Row> rows_;
    QComboBox* power_ = nullptr;
    bool loading_ = false;
};

}  // namespace qx::editor
