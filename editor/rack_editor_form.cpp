/*
 * Builds the two rack editor windows over the open configuration. Each slot is a picture with a
 * pop-up menu, and its board commands go through ChangeBoardAt. ChangeBoardAt closes the slot's
 * windows, changes the board in the mapped configuration, raises a reload request and refreshes
 * both editors and the directory. TBOARD_EDITOR_BASE holds the pictures, the menu and the slot the
 * menu targets; the two subclasses differ in layout, menu items and the classic editor's warnings.
 * InstallRackWindows registers factories for these windows on the main window.
 */
#include "editor/rack_editor_form.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cstdio>

#include "config/operations.h"
#include "config/requests.h"
#include "editor/board_forms.h"
#include "editor/board_pictures.h"
#include "editor/boards.h"
#include "editor/main_form.h"
#include "editor/number_table_form.h"
#include "editor/system_parameter_form.h"

namespace qx::editor {

namespace {

// qobject_cast gives null for a null or non-editor widget, so an editor that is not open is
// skipped.
void RefreshEditor(QWidget* w) {
    if (auto* e = qobject_cast<TBOARD_EDITOR_BASE*>(w)) e->FormShow();
}

}  // namespace

void InstallRackWindows(TMAIN_FORM& main) {
    ChildWindows& c = main.children();
    // The factories keep a reference to main, so the main window must outlive them. Each new
    // editor draws the current boards before it is returned.
    c.make_rack_editor = [&main]() -> QWidget* {
        auto* w = new TRACK_EDITOR_FORM(main);
        w->FormShow();
        return w;
    };
    c.make_classic_editor = [&main]() -> QWidget* {
        auto* w = new TCLASSIC_EDITOR_FORM(main);
        w->FormShow();
        // Warn runs after FormShow, so the pictures are already filled when the messages appear.
        w->Warn();
        return w;
    };
    c.make_preferences = [&main]() -> QWidget* { return new TSYSTEM_PARAMETER_EDITOR_FORM(main); };
    c.renumber_extensions = [&main] { RenumberMenuClick(main); };
}

bool ChangeBoardAt(TMAIN_FORM& main, int board, int type, int lines) {
    if (!main.session().is_open() || board < 0 || board >= kBoards) return false;
    SYSTEM_CONFIG& c = main.session().config();
    const BOARD_RECORD& b = c.boards[board];
    // This is a no-op that returns false when the slot already holds the same type with the same
    // line count, or the same type where the count does not matter. For example, AEXT16 with 16
    // lines put into a slot holding AEXT16 with 16 lines.
    if (b.board_type == type && (!BoardHasLineCount(type) || b.line_count == lines)) return false;
    // Rack and slot are zero-based here; the refusal message shows both plus one.
    const int rack = board / kSlotsPerRack, slot = board % kSlotsPerRack;
    // The board window and the windows of its port records are closed first, so none keeps showing
    // records the change rewrites.
    CloseBoardWindow(main, board);
    for (int i = 0; i < kIndividualsPerBoard; ++i) main.CloseItemWindow(PortRecordNumber(board, i));
    BoardChangeResult r = qx::ChangeBoard(c, rack, slot, type, lines);
    // A refused change leaves the configuration as it was, so no reload is requested.
    if (r.change == BoardChange::Refused) {
        main.dialogs().Message(fmt::format("The board cannot be put into rack {} slot {}: {}. Nothing was changed.",
                                           rack + 1, slot + 1, OpResultText(r.reason)),
                               kErrorCaption);
        return false;
    }
    // The request flag in the mapped header asks for a reload. The pictures and the directory are
    // then refreshed from the changed records.
    RaiseRequest(c.header.reload_request);
    RefreshEditor(main.children().rack_editor);
    RefreshEditor(main.children().classic_editor);
    if (auto* d = main.directory()) d->ApplyReloadClick();
    return true;
}

TBOARD_EDITOR_BASE::TBOARD_EDITOR_BASE(TMAIN_FORM& main, bool classic) : main_(main), classic_(classic) {}

// Linear search over the slot pictures. Power pictures are not in images_, so they are never
// found.
TBoardImage* TBOARD_EDITOR_BASE::Image(int board) const {
    for (TBoardImage* i : images_)
        if (i->board() == board) return i;
    return nullptr;
}

TBoardImage* TBOARD_EDITOR_BASE::AddImage(int board, const QString& name) {
    auto* image = new TBoardImage(board, this);
    image->setObjectName(name);
    // Only real slots get the context menu, double-click properties and a place in images_. A
    // negative board is a power supply picture, drawn once as type 0 with no lines.
    if (board >= 0) {
        image->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(image, &QWidget::customContextMenuRequested, this,
                [this, image](const QPoint& at) { ShowBoardMenu(image->board(), image->mapToGlobal(at)); });
        // A double-click sets the target itself, since no menu was opened.
        connect(image, &TBoardImage::doubleClicked, this, [this](int b) {
            target_ = b;
            PropertiesClick();
        });
        images_.push_back(image);
    } else {
        image->Show(0, 0);
    }
    return image;
}

// Properties always comes first, above a separator, followed by the board items in the given
// order. Each item captures its type and line count by value.
void TBOARD_EDITOR_BASE::BuildMenu(const std::vector<Item>& items) {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("BoardSelectMenu"));
    QAction* properties = menu_->addAction(QStringLiteral("Properties"));
    properties->setObjectName(QStringLiteral("PropertiesMenu"));
    connect(properties, &QAction::triggered, this, &TBOARD_EDITOR_BASE::PropertiesClick);
    menu_->addSeparator();
    for (const Item& item : items) {
        QAction* a = menu_->addAction(QString::fromLatin1(item.text));
        a->setObjectName(QString::fromLatin1(item.name));
        const int type = item.type, lines = item.lines;
        connect(a, &QAction::triggered, this, [this, type, lines] { ChangeBoard(type, lines); });
        // The CP1 action is remembered so ShowBoardMenu can hide it for every slot but board 0. A
        // menu without that item leaves cp1_ null.
        if (QLatin1String(item.name) == QLatin1String("InsertCP1")) cp1_ = a;
    }
}

void TBOARD_EDITOR_BASE::FormShow() {
    // With no open file, the pictures keep what they last showed.
    if (!main_.session().is_open()) return;
    const SYSTEM_CONFIG& c = main_.session().config();
    for (TBoardImage* i : images_) i->Show(c.boards[i->board()].board_type, c.boards[i->board()].line_count);
}

void TBOARD_EDITOR_BASE::ShowBoardMenu(int board, const QPoint& global) {
    // The target stays set after the menu closes, so the action chosen from the menu works on this
    // slot.
    target_ = board;
    if (cp1_) cp1_->setVisible(board == 0);
    menu_->popup(global);
}

void TBOARD_EDITOR_BASE::ChangeBoard(int type, int lines) {
    menu_->hide();
    // The target is still -1 when no slot has been clicked yet.
    if (target_ < 0) return;
    // The warning about the master board (board 0) appears in the classic editor only, and the
    // change still goes ahead after it.
    if (classic_ && target_ == 0)
        main_.dialogs().Message("You are changing the master board. Please refer to the manual", kWarningCaption3);
    ChangeBoardAt(main_, target_, type, lines);
}

void TBOARD_EDITOR_BASE::PropertiesClick() {
    menu_->hide();
    if (target_ < 0 || !main_.session().is_open()) return;
    const int type = main_.session().config().boards[target_].board_type;
    // Types with a board window open it. Known types without one do nothing, and an unknown type
    // is only reported on stderr.
    if (BoardWindowOf(type)) {
        OpenBoardWindow(main_, target_);
    } else if (!KnownBoardType(type)) {
        std::fprintf(stderr, "RackEditorFormUnit #05 SYSTEM_CONFIG Board type error.  Board %d\n", target_);
    }
}

TRACK_EDITOR_FORM::TRACK_EDITOR_FORM(TMAIN_FORM& main) : TBOARD_EDITOR_BASE(main, false) {
    setObjectName(QStringLiteral("RACK_EDITOR_FORM"));
    setWindowTitle(QStringLiteral("19 inch editor"));
    auto* layout = new QVBoxLayout(this);
    for (int rack = 0; rack < kRacks; ++rack) {
        auto* box = new QGroupBox(QStringLiteral("Rack %1").arg(rack + 1), this);
        box->setObjectName(QStringLiteral("Rack%1").arg(rack + 1));
        auto* grid = new QGridLayout(box);
        grid->setHorizontalSpacing(3);
        grid->setVerticalSpacing(2);
        // As the rack is seen from the front: slots 16 down to 1, then 18, 17
        // and the power supply.
        std::vector<int> order;
        for (int s = 15; s >= 0; --s) order.push_back(s);
        order.push_back(17);
        order.push_back(16);
        int col = 0;
        // Puts a picture in the next column with its label below it, so the power supply lands in
        // the column after the 18 slots.
        auto add = [&](TBoardImage* image, const QString& text) {
            image->setParent(box);
            grid->addWidget(image, 0, col);
            auto* label = new QLabel(text, box);
            label->setAlignment(Qt::AlignCenter);
            grid->addWidget(label, 1, col);
            ++col;
        };
        for (int slot : order) {
            const int board = BoardIndex(rack, slot);
            // Object names carry the rack and a two-digit slot, both counted from 1: rack index 0
            // and slot index 2 give "BoardImage1103".
            add(AddImage(board, QStringLiteral("BoardImage1%1%2").arg(rack + 1).arg(slot + 1, 2, 10, QLatin1Char('0'))),
                QString::number(slot + 1));
        }
        add(AddImage(-1, QStringLiteral("PowerImage%1").arg(rack + 1)), QStringLiteral("Power"));
        layout->addWidget(box);
    }
    // The 19 inch menu adds AEXT8, the FIO master board and CP1, which the classic editor's menu
    // lacks.
    BuildMenu({{"RemoveBoard", "Remove board", board_type::NoBoard, 0},
               {"InsertAEXT16_8", "Insert AEXT16    8 lines", board_type::AEXT16, 8},
               {"InsertAEXT16_16", "Insert AEXT16   16 lines", board_type::AEXT16, 16},
               {"InsertAEXT16_24", "Insert AEXT16   24 lines", board_type::AEXT16, 24},
               {"InsertFIO4_2", "Insert FIO4       2 lines", board_type::FIO4, 2},
               {"InsertFIO4_4", "Insert FIO4       4 lines", board_type::FIO4, 4},
               {"InsertFIO2", "Insert FIO2", board_type::FIO2, 2},
               {"InsertCP", "Insert CP", board_type::CP2, 0},
               {"InsertAEXT8", "Insert AEXT8", board_type::AEXT8, 8},
               {"InsertFIOmaster", "Insert FIO master board", board_type::FIO2_MASTER, 2},
               {"InsertCP1", "Insert CP1 board", board_type::CP2, 0}});
}

TCLASSIC_EDITOR_FORM::TCLASSIC_EDITOR_FORM(TMAIN_FORM& main) : TBOARD_EDITOR_BASE(main, true) {
    setObjectName(QStringLiteral("CLASSIC_EDITOR_FORM"));
    setWindowTitle(QStringLiteral("Classic editor"));
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(4);
    // The classic editor shows boards 0..8 directly by board index, one column each.
    for (int board = 0; board < 9; ++board) {
        grid->addWidget(AddImage(board, QStringLiteral("BoardImage%1").arg(board + 1)), 0, board);
        auto* label = new QLabel(QString::number(board + 1), this);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 1, board);
    }
    BuildMenu({{"RemoveBoard", "Remove board", board_type::NoBoard, 0},
               {"InsertAEXT16_8", "Insert AEXT16    8 lines", board_type::AEXT16, 8},
               {"InsertAEXT16_16", "Insert AEXT16   16 lines", board_type::AEXT16, 16},
               {"InsertAEXT16_24", "Insert AEXT16   24 lines", board_type::AEXT16, 24},
               {"InsertFIO4_2", "Insert FIO4        2 lines", board_type::FIO4, 2},
               {"InsertFIO4_4", "Insert FIO4        4 lines", board_type::FIO4, 4},
               {"InsertFIO2", "Insert FIO2", board_type::FIO2, 2},
               {"InsertCP", "Insert CP", board_type::CP2, 0}});
}

void TCLASSIC_EDITOR_FORM::Warn() {
    if (!main_.session().is_open()) return;
    const SYSTEM_CONFIG& c = main_.session().config();
    // Each offending board gives its own message, so two AEXT8 boards give two messages.
    for (int b = 0; b < 9; ++b) {
        if (c.boards[b].board_type == board_type::AEXT8)
            main_.dialogs().Message("AEXT8 board is not supported in Classic editor", kWarningCaption3);
        if (c.boards[b].board_type == board_type::FIO2_MASTER)
            main_.dialogs().Message("FIO2_MASTER board is not supported in Classic editor", kWarningCaption3);
    }
    // Boards past the ninth give a single message however many there are, because the loop stops
    // at the first one found.
    for (int b = 9; b < kBoards; ++b)
        if (c.boards[b].board_type != board_type::NoBoard) {
            main_.dialogs().Message("Boards beyond the range of this editor exist. Use the 19'' rack editor",
                                    kWarningCaption3);
            break;
        }
}

}  // namespace qx::editor
