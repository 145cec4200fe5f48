// The rack editors: the 19 inch editor with all 36 slots of both racks and
// the classic editor with the first nine slots of rack 1. Both put boards
// into slots through ChangeBoard and open the board windows.
#pragma once

#include <QWidget>

#include <vector>

class QMenu;
class QAction;

namespace qx::editor {

class TMAIN_FORM;
class TBoardImage;

// Puts the rack editors, the board windows, the preferences and the
// renumbering into the main window's factories.
void InstallRackWindows(TMAIN_FORM& main);

// Puts a board of a type and line count into a board slot: closes the
// windows of the slot, empties and fills it, asks the processor to reload
// and refreshes the pictures and the directory. False when nothing changed.
bool ChangeBoardAt(TMAIN_FORM& main, int board, int type, int line_count);

class TBOARD_EDITOR_BASE : public QWidget {
    Q_OBJECT
public:
    TBoardImage* Image(int board) const;
    QMenu* board_menu() const noexcept { return menu_; }
    // The slot the pop-up menu works on.
    int target() const noexcept { return target_; }
    // Shows every slot's picture and hint.
    void FormShow();
    // Opens the pop-up menu over a slot.
    void ShowBoardMenu(int board, const QPoint& global);
    // The menu's board commands on the target slot.
    void ChangeBoard(int type, int line_count);

public slots:
    void PropertiesClick();

protected:
    TBOARD_EDITOR_BASE(TMAIN_FORM& main, bool classic);
    TBoardImage* AddImage(int board, const QString& name);
    struct Item {
        const char* name;
        const char* text;
        int type, lines;
    };
    void BuildMenu(const std::vector<Item>& items);

    TMAIN_FORM& main_;
    const bool classic_;
    std::vector<TBoardImage*> images_;
    QMenu* menu_ = nullptr;
    QAction* cp1_ = nullptr;
    int target_ = -1;
};

class TRACK_EDITOR_FORM : public TBOARD_EDITOR_BASE {
    Q_OBJECT
public:
    explicit TRACK_EDITOR_FORM(TMAIN_FORM& main);
};

class TCLASSIC_EDITOR_FORM : public TBOARD_EDITOR_BASE {
    Q_OBJECT
public:
    explicit TCLASSIC_EDITOR_FORM(TMAIN_FORM& main);
    // The warnings about boards this editor does not handle.
    void Warn();
};

}  // namespace qx::editor
