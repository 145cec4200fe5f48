// The rack editors and the board windows, driven through their controls on
// a configuration file in a temporary directory.
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <cstring>

#include "editor/board_forms.h"
#include "editor/board_pictures.h"
#include "editor/rack_editor_form.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

using testing::SampleImage;

// Copies the whole image byte for byte into a fresh image, so Same can later compare states
// exactly.
std::unique_ptr<SYSTEM_CONFIG> Copy(const SYSTEM_CONFIG& c) {
    auto copy = NewImage();
    std::memcpy(copy.get(), &c, sizeof c);
    return copy;
}

// Every byte must match, padding bytes included.
bool Same(const SYSTEM_CONFIG& a, const SYSTEM_CONFIG& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class RackEditorTest : public testing::WindowTest {
protected:
    TBOARD_EDITOR_BASE* Rack() {
        Trigger("RackEditor");
        // The action opens the editor or reuses the one already open. qobject_cast gives null if
        // the registry slot is empty or holds another type.
        return qobject_cast<TBOARD_EDITOR_BASE*>(form->children().rack_editor.data());
    }
    TBOARD_EDITOR_BASE* Classic() {
        Trigger("ClassicEditor");
        return qobject_cast<TBOARD_EDITOR_BASE*>(form->children().classic_editor.data());
    }
    // The pop-up menu over a slot picture, then one of its items.
    void Menu(TBOARD_EDITOR_BASE* editor, const char* image, const char* item) {
        ASSERT_TRUE(editor);
        auto* picture = editor->findChild<TBoardImage*>(QString::fromLatin1(image));
        ASSERT_TRUE(picture) << image;
        // A mouse context-menu event at a point inside the picture shows the editor's board menu
        // for that slot.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), picture->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(picture, &event);
        auto* action = editor->board_menu()->findChild<QAction*>(QString::fromLatin1(item));
        ASSERT_TRUE(action) << item;
        // The item must be visible for this slot, then it is triggered directly, with no click on
        // the menu.
        ASSERT_TRUE(action->isVisible()) << item;
        action->trigger();
    }
    TBOARD_FORM* BoardWindow(int board) {
        // The registry holds board windows by board index; the result is null for a board with no
        // open window.
        return qobject_cast<TBOARD_FORM*>(form->children().board_windows[std::size_t(board)].data());
    }
    TBOARD_FORM* OpenBoard(TBOARD_EDITOR_BASE* editor, const char* image) {
        auto* picture = editor->findChild<TBoardImage*>(QString::fromLatin1(image));
        EXPECT_TRUE(picture) << image;
        // A double click opens the board's window; the window is then read back through the
        // picture's own board index.
        if (picture) QTest::mouseDClick(picture, Qt::LeftButton);
        return picture ? BoardWindow(picture->board()) : nullptr;
    }
    QXT_RECORD& Port(int board, int individual) { return *PortRecordAt(Config(), board, individual); }
    void Choose(TBOARD_FORM* w, int row, const QString& text) {
        // Type boxes are named from 1, so row 0 is TypeBox1.
        QComboBox* box = w->findChild<QComboBox*>(QStringLiteral("TypeBox%1").arg(row + 1));
        ASSERT_TRUE(box);
        int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which is the signal the window reacts to
        // here.
        emit box->activated(index);
    }
};

TEST_F(RackEditorTest, ShowsAllSlotsOfBothRacksWithTheirBoards) {
    auto image = SampleImage(16);
    CreateBoardAt(*image, board_type::FIO4, 1, 17, 4);
    StartOn(*image);
    TBOARD_EDITOR_BASE* rack = Rack();
    ASSERT_TRUE(rack);
    EXPECT_EQ(rack->windowTitle(), "19 inch editor");
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 18; ++s) {
            // Names are BoardImage1 followed by the rack and a two-digit slot; for example, rack 2
            // slot 5 is BoardImage1205.
            auto name = QStringLiteral("BoardImage1%1%2").arg(r + 1).arg(s + 1, 2, 10, QLatin1Char('0'));
            auto* picture = rack->findChild<TBoardImage*>(name);
            ASSERT_TRUE(picture) << name.toStdString();
            EXPECT_EQ(picture->board(), BoardIndex(r, s));
        }
    EXPECT_EQ(rack->Image(0)->toolTip(), "AEXT16");
    EXPECT_EQ(rack->Image(0)->line_count(), 16);
    // Index 35 is rack 2 slot 18 (1 × 18 + 17), where the FIO4 was put.
    EXPECT_EQ(rack->Image(35)->toolTip(), "FIO4");
    EXPECT_EQ(rack->Image(1)->toolTip(), "No Board");
    EXPECT_TRUE(rack->findChild<TBoardImage*>(QStringLiteral("PowerImage2")));
    Trigger("RackEditor");  // once only
    // The second trigger reuses the window, so only one rack editor exists.
    EXPECT_EQ(form->findChildren<TRACK_EDITOR_FORM*>().size(), 1);
}

TEST_F(RackEditorTest, InsertingAnAext16OfTwentyFourLinesInTheFirstSlot) {
    StartOn(*SampleImage(0));
    Menu(Rack(), "BoardImage1101", "InsertAEXT16_24");
    const SYSTEM_CONFIG& c = Config();
    EXPECT_EQ(c.boards[0].board_type, board_type::AEXT16);
    EXPECT_EQ(c.boards[0].line_count, 24);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(c.records[i].qxt_type, qxt_type::AnalogueExtension);
        // The 24 new extensions are numbered from 10 in record order.
        EXPECT_EQ(c.records[i].call_number.view(), std::to_string(10 + i));
    }
    // Records 25 and 26 get the DX and PWR_COM types.
    EXPECT_EQ(c.records[25].qxt_type, qxt_type::DX);
    EXPECT_EQ(c.records[26].qxt_type, qxt_type::PWR_COM);
    EXPECT_EQ(c.header.reload_request, 1);
    EXPECT_EQ(Rack()->Image(0)->toolTip(), "AEXT16");
    EXPECT_EQ(Rack()->Image(0)->line_count(), 24);
    // The directory lists exactly the 24 new extensions.
    EXPECT_EQ(Directory()->model().rows().size(), 24u);

    // The same board again changes nothing, not even the numbers.
    auto before = Copy(c);
    Menu(Rack(), "BoardImage1101", "InsertAEXT16_24");
    EXPECT_TRUE(Same(*before, c));
}

TEST_F(RackEditorTest, OtherLineCountOfTheSameBoardReplacesIt) {
    StartOn(*SampleImage(16));
    Menu(Rack(), "BoardImage1101", "InsertAEXT16_24");
    EXPECT_EQ(Config().boards[0].line_count, 24);
    // Going from 16 lines to 24 replaces the board, and all 24 records become extensions.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(Config().records[i].qxt_type, qxt_type::AnalogueExtension) << i;
}

TEST_F(RackEditorTest, ReplacingAnAext16ByAFio4ClosesTheSlotsWindows) {
    StartOn(*SampleImage(24));
    form->children().make_item_window = [](int) { return new QWidget; };
    form->OpenItemWindow(3);
    // One item window is open on this slot's record 3 and one on a port of board 1.
    form->OpenItemWindow(PortRecordNumber(1, 0));  // another slot's
    TBOARD_EDITOR_BASE* rack = Rack();
    ASSERT_TRUE(OpenBoard(rack, "BoardImage1101"));
    Menu(rack, "BoardImage1101", "InsertFIO4_2");
    EXPECT_FALSE(form->children().port_windows[3]);
    // Replacing the board closes both its board window and the item window of its port 3.
    EXPECT_FALSE(BoardWindow(0));
    const uint8_t expected[16] = {0, qxt_type::RealTimeClock, qxt_type::DX, qxt_type::PWR_COM};
    // Of ports 16 to 31, port 17 is the real-time clock, 18 is DX, 19 is PWR_COM and the rest are
    // zero.
    for (int i = 16; i < 32; ++i) EXPECT_EQ(Port(0, i).qxt_type, expected[i - 16]) << i;
    EXPECT_EQ(Port(0, 0).qxt_type, qxt_type::Trunk);
    EXPECT_EQ(Port(0, 4).qxt_type, qxt_type::AudioInOut);
    EXPECT_EQ(rack->Image(0)->toolTip(), "FIO4");
}

TEST_F(RackEditorTest, MenuItemsPutTheirBoards) {
    struct Case {
        const char* item;
        int type, lines;
    };
    // A line count of -1 means the test does not check line_count for that item.
    const Case cases[] = {{"InsertAEXT16_8", 11, 8}, {"InsertAEXT16_16", 11, 16}, {"InsertFIO4_2", 12, 2},
                          {"InsertFIO4_4", 12, 4},   {"InsertFIO2", 3, -1},       {"InsertCP", 10, -1},
                          {"InsertAEXT8", 2, -1},    {"InsertFIOmaster", 4, -1},  {"RemoveBoard", 0, -1}};
    StartOn(*SampleImage(0));
    for (const Case& c : cases) {
        // All items land on rack 2 slot 5 in turn, each replacing the board before it, until
        // RemoveBoard.
        Menu(Rack(), "BoardImage1205", c.item);
        EXPECT_EQ(Config().boards[BoardIndex(1, 4)].board_type, c.type) << c.item;
        if (c.lines >= 0) {
            EXPECT_EQ(Config().boards[BoardIndex(1, 4)].line_count, c.lines) << c.item;
        }
    }
    // "Insert CP1 board" is offered over rack 1 slot 1 only.
    Menu(Rack(), "BoardImage1101", "InsertCP1");
    // Over rack 1 slot 1 this item stores the CP2 board type.
    EXPECT_EQ(Config().boards[0].board_type, board_type::CP2);
    auto* picture = Rack()->Image(BoardIndex(1, 0));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), picture->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(picture, &event);
    // Over rack 2 slot 1 the same item exists but is hidden.
    EXPECT_FALSE(Rack()->board_menu()->findChild<QAction*>(QStringLiteral("InsertCP1"))->isVisible());
    // Hides the menu the event showed.
    Rack()->board_menu()->hide();
}

TEST_F(RackEditorTest, ABoardThatNeedsTooLargeNumbersIsRefusedAndNothingIsLost) {
    auto image = SampleImage(0);
    CreateBoardAt(*image, board_type::FIO2, 0, 3, 2);
    // Counting 16 numbers up from 999999990 goes past 999999999, so the new numbers would need
    // more than nine digits.
    image->header.next_call_number = 999999990;
    StartOn(*image);
    auto before = Copy(Config());
    Menu(Rack(), "BoardImage1104", "InsertAEXT16_16");
    // The refused insert leaves every byte of the image as it was.
    EXPECT_TRUE(Same(*before, Config()));
    EXPECT_TRUE(dialogs.ShowedContaining("Nothing was changed"));
    EXPECT_EQ(Rack()->Image(3)->toolTip(), "FIO2");
}

TEST_F(RackEditorTest, ClassicEditorWarnsAboutBoardsItDoesNotHandle) {
    auto image = SampleImage(8);
    CreateBoardAt(*image, board_type::AEXT8, 0, 1, 8);
    CreateBoardAt(*image, board_type::FIO2_MASTER, 0, 2, 2);
    CreateBoardAt(*image, board_type::FIO2, 1, 0, 2);
    StartOn(*image);
    TBOARD_EDITOR_BASE* classic = Classic();
    ASSERT_TRUE(classic);
    // The classic editor warns once for each board type it cannot handle, and once more because
    // rack 2 holds a board.
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{
                                   "AEXT8 board is not supported in Classic editor",
                                   "FIO2_MASTER board is not supported in Classic editor",
                                   "Boards beyond the range of this editor exist. Use the 19'' rack editor"}));
    EXPECT_EQ(dialogs.shown.at(0).caption, "  WARNING   ");
    // The classic editor has nine pictures, BoardImage1 to BoardImage9, and offers no AEXT8 item.
    for (int b = 0; b < 9; ++b) EXPECT_TRUE(classic->findChild<TBoardImage*>(QStringLiteral("BoardImage%1").arg(b + 1)));
    EXPECT_FALSE(classic->findChild<QAction*>(QStringLiteral("InsertAEXT8")));

    dialogs.shown.clear();
    Menu(classic, "BoardImage1", "InsertFIO4_4");
    // A change in slot 1 warns that the master board is being changed, then goes ahead.
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"You are changing the master board. Please refer to the manual"});
    EXPECT_EQ(Config().boards[0].board_type, board_type::FIO4);
    EXPECT_EQ(classic->Image(0)->toolTip(), "FIO4");
}

TEST_F(RackEditorTest, BoardWindowsCarryTheirCaptionsAndRows) {
    auto image = SampleImage(16);
    CreateBoardAt(*image, board_type::AEXT8, 0, 1, 8);
    CreateBoardAt(*image, board_type::FIO2, 0, 2, 2);
    CreateBoardAt(*image, board_type::FIO2_MASTER, 0, 3, 2);
    CreateBoardAt(*image, board_type::FIO4, 1, 0, 4);
    StartOn(*image);
    TBOARD_EDITOR_BASE* rack = Rack();
    struct Case {
        const char* image;
        const char* object;
        const char* caption;
        int rows, enabled;
        const char* first_row;
    };
    const Case cases[] = {
        {"BoardImage1101", "AEXT16_FORM", "16 line analog extension board   Rack 1 Slot 1", 24, 16,
         "Basic analogue extension"},
        {"BoardImage1102", "AE8_FORM", "8 line analog extension board   Rack 1 Slot 2", 8, 8, "Basic analogue extension"},
        {"BoardImage1103", "AT2_FORM", "2 line analogue trunk board   Rack 1 Slot 3", 2, 2, "Analogue trunk"},
        {"BoardImage1104", "AT2M_FORM", "2 line analogue trunk board with PCM bus master Rack 1 Slot 4", 2, 2,
         "Analogue trunk"},
        {"BoardImage1201", "FIO4_FORM", "FIO4 board Rack 2 Slot 1", 16, 16, "Analogue Trunk"},
    };
    for (const Case& c : cases) {
        TBOARD_FORM* w = OpenBoard(rack, c.image);
        ASSERT_TRUE(w) << c.image;
        EXPECT_EQ(w->objectName(), c.object);
        EXPECT_EQ(w->windowTitle(), c.caption);
        ASSERT_EQ(w->rows(), c.rows);
        EXPECT_EQ(w->TypeBox(0)->currentText(), c.first_row);
        for (int row = 0; row < c.rows; ++row) EXPECT_EQ(w->TypeBox(row)->isEnabled(), row < c.enabled) << c.image;
        EXPECT_EQ(w->CallNumberBox(0)->maxLength(), 9);
        EXPECT_EQ(w->OpenButton(0)->text(), ">");
        // One window per board.
        EXPECT_EQ(OpenBoard(rack, c.image), w);
    }
    EXPECT_EQ(BoardWindow(BoardIndex(1, 0))->TypeBox(15)->currentText(), "Relay Output");
    // The FIO4's row 16 holds a relay output and row 5 an audio in/out.
    EXPECT_EQ(BoardWindow(BoardIndex(1, 0))->TypeBox(4)->currentText(), "Audio In/Out");
    // A slot without a window opens nothing.
    OpenBoard(rack, "BoardImage1110");
    // Rack 1 slot 10 (board 9) is empty, so no window opens.
    EXPECT_FALSE(BoardWindow(9));

    // The master board's power supplies.
    TBOARD_FORM* master = BoardWindow(3);
    ASSERT_TRUE(master->PowerSupplyBox());
    master->PowerSupplyBox()->setCurrentIndex(1);
    emit master->PowerSupplyBox()->activated(1);
    // Picking index 1 on the master board's power box stores supply number 2 in the record of
    // board 3, port 4.
    EXPECT_EQ(Port(3, 4).as<SystemIndividualBody>().power_supply_number.get(), 2);

    // Closing a board window asks the directory to refresh.
    HoldDirectoryRefresh();
    Config().header.directory_refresh = 0;
    CloseChildWindow(form->children().board_windows[1]);
    QApplication::processEvents();
    // The window's closing only takes effect once events are processed, and it sets
    // directory_refresh.
    EXPECT_EQ(Config().header.directory_refresh, 1);
}

TEST_F(RackEditorTest, ARowBecomesAnIntercomStationKeepingItsNumberAndDescription) {
    StartOn(*SampleImage(16));
    Port(0, 2).description = "Gate";
    TBOARD_FORM* w = OpenBoard(Rack(), "BoardImage1101");
    ASSERT_TRUE(w);
    const int next = Config().header.next_call_number;
    Choose(w, 2, QStringLiteral("Halvik 811/821 Intercom station"));
    EXPECT_EQ(Port(0, 2).qxt_type, qxt_type::IntercomStation);
    EXPECT_EQ(Port(0, 2).call_number.view(), "12");
    EXPECT_EQ(Port(0, 2).description.view(), "Gate");
    EXPECT_EQ(Port(0, 2).as<ExtensionBody>().tone_before_disconnect, 1);
    EXPECT_EQ(Config().header.reload_request, 1);
    // Number and description stay, but next_call_number still advances by one.
    EXPECT_EQ(Config().header.next_call_number, next + 1);
    // The tone flag is set on the new intercom record, a reload is requested, and the row still
    // shows '12'.
    EXPECT_EQ(w->CallNumberBox(2)->text(), "12");
}

TEST_F(RackEditorTest, AnUnusedRowBecomesAnExtensionWithAFactoryNumber) {
    StartOn(*SampleImage(16));
    TBOARD_FORM* w = OpenBoard(Rack(), "BoardImage1101");
    ASSERT_TRUE(w);
    Choose(w, 5, QStringLiteral("Unused individual"));
    EXPECT_EQ(Port(0, 5).qxt_type, qxt_type::Null);
    EXPECT_TRUE(w->CallNumberBox(5)->text().isEmpty());
    // Unused empties the row's number and disables its open button.
    EXPECT_FALSE(w->OpenButton(5)->isEnabled());
    const int next = Config().header.next_call_number;
    Choose(w, 5, QStringLiteral("Basic analogue extension"));
    EXPECT_EQ(Port(0, 5).call_number.view(), std::to_string(next));
    EXPECT_EQ(w->CallNumberBox(5)->text(), QString::number(next));
    // Made an extension again, the row takes next_call_number and shows up in the directory.
    ASSERT_GE(Directory()->model().RowOfRecord(5), 0);
}

TEST_F(RackEditorTest, TrunkRowsShowTheirNewFactoryNumber) {
    auto image = SampleImage(0);
    CreateBoardAt(*image, board_type::FIO4, 0, 1, 4);
    StartOn(*image);
    TBOARD_FORM* w = OpenBoard(Rack(), "BoardImage1102");
    ASSERT_TRUE(w);
    Choose(w, 0, QStringLiteral("Relay Output"));
    EXPECT_EQ(Port(1, 0).qxt_type, qxt_type::Relay);
    // The relay row's new number is shown in its box at once.
    EXPECT_EQ(w->CallNumberBox(0)->text(), "#061");
    EXPECT_EQ(Config().header.reload_request, 1);
    // Choosing the type a row has changes nothing but the refresh request.
    auto before = Copy(Config());
    Choose(w, 0, QStringLiteral("Relay Output"));
    EXPECT_TRUE(Same(*before, Config()));
}

TEST_F(RackEditorTest, CallNumberBoxesStoreNineCharactersAndTellTheProcessor) {
    StartOn(*SampleImage(8));
    TBOARD_FORM* w = OpenBoard(Rack(), "BoardImage1101");
    ASSERT_TRUE(w);
    HoldDirectoryRefresh();
    Config().header.numbers_changed = 0;
    w->CallNumberBox(1)->setFocus();
    w->CallNumberBox(1)->selectAll();
    QTest::keyClicks(w->CallNumberBox(1), QStringLiteral("123456789012"));
    // Twelve keys store only nine characters, yet numbers_changed and directory_refresh are still
    // set.
    EXPECT_EQ(Port(0, 1).call_number.view(), "123456789");
    EXPECT_EQ(Config().header.numbers_changed, 1);
    EXPECT_EQ(Config().header.directory_refresh, 1);
}

TEST_F(RackEditorTest, TheOpenButtonOpensTheItemWindowOfTheRowsPort) {
    auto image = SampleImage(8);
    ClearPort(*image, 0, 0, 4);
    // Port 4 is left unused, and port 6 becomes a digital telephone.
    CreateDigitalTelephone(*image, 0, 0, 6);
    StartOn(*image);
    std::vector<int> made;
    form->children().make_item_window = [&](int record) {
        made.push_back(record);
        return new QWidget;
    };
    TBOARD_FORM* w = OpenBoard(Rack(), "BoardImage1101");
    ASSERT_TRUE(w);
    QTest::mouseClick(w->OpenButton(2), Qt::LeftButton);
    w->OpenRow(4);  // unused: nothing
    QTest::mouseDClick(w->findChild<QWidget*>(QStringLiteral("RowLabel7")), Qt::LeftButton);
    // RowLabel7 belongs to row 6. The button on row 2 and the label double click open windows;
    // OpenRow(4) opens none.
    EXPECT_EQ(made, (std::vector<int>{2, 6}));
    // The digital telephone is shown where it is, and offered nowhere.
    EXPECT_EQ(w->TypeBox(6)->currentText(), "Halvik 935 Digtal Telephone");
    EXPECT_EQ(w->TypeBox(5)->findText(QStringLiteral("Halvik 935 Digtal Telephone")), -1);
}

// Windows open while every extension becomes a digital telephone follow the
// change: the board window shows the new type, an extension's window closes.
TEST_F(RackEditorTest, OpenWindowsFollowTheChangeOfAllExtensionsToHV935) {
    auto image = SampleImage(8);
    ClearPort(*image, 0, 0, 3);
    // Port 3 becomes an intercom station, so it is not an extension.
    ASSERT_EQ(CreatePort(*image, qxt_type::IntercomStation, 0, 0, 3), OpResult::Ok);
    StartOn(*image);
    TBOARD_FORM* w = OpenBoard(Rack(), "BoardImage1101");
    ASSERT_TRUE(w);
    form->OpenItemWindow(0);
    form->OpenItemWindow(3);
    ASSERT_TRUE(*form->children().ItemSlot(0));
    Trigger("ToHV935Menu");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The board window survives the change as the same object.
    ASSERT_EQ(BoardWindow(0), w);
    for (int row : {0, 1, 7}) {
        EXPECT_EQ(Port(0, row).qxt_type, qxt_type::DigitalTelephone) << row;
        EXPECT_EQ(w->TypeBox(row)->currentText(), "Halvik 935 Digtal Telephone") << row;
    }
    EXPECT_EQ(w->TypeBox(3)->currentText(), "Halvik 811/821 Intercom station");
    // Extension 0's item window was closed by the change.
    EXPECT_FALSE(*form->children().ItemSlot(0));
    EXPECT_TRUE(*form->children().ItemSlot(3));  // not an extension: not changed
    form->OpenItemWindow(0);
    ASSERT_TRUE(*form->children().ItemSlot(0));
    // Reopened, the item window is the form for the new type.
    EXPECT_EQ(form->children().ItemSlot(0)->data()->objectName(), "HV935_FORM");
}

TEST_F(RackEditorTest, ABoardTypeFromABadFileIsShownAsAnErrorAndCanBeReplaced) {
    auto image = SampleImage(0);
    // Board 2 gets a board type that matches none of the known types.
    image->boards[2].board_type = 77;
    CreateBoardAt(*image, board_type::CP2, 0, 3, 0);
    StartOn(*image);
    TBOARD_EDITOR_BASE* rack = Rack();
    // The bad type shows as an error tooltip.
    EXPECT_EQ(rack->Image(2)->toolTip(), "ERROR in board type");
    ::testing::internal::CaptureStderr();
    OpenBoard(rack, "BoardImage1103");
    OpenBoard(rack, "BoardImage1104");  // the CP2 has no window
    // Opening the bad board writes one line to stderr and opens no window; the CP2, which has no
    // window, writes nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "RackEditorFormUnit #05 SYSTEM_CONFIG Board type error.  Board 2\n");
    EXPECT_FALSE(BoardWindow(2));
    EXPECT_FALSE(BoardWindow(3));
    Menu(rack, "BoardImage1103", "InsertFIO2");
    EXPECT_EQ(Config().boards[2].board_type, board_type::FIO2);
    // The bad board can be replaced like any other.
    EXPECT_EQ(rack->Image(2)->toolTip(), "FIO2");
}

TEST_F(RackEditorTest, ClosingTheFileClosesTheRackAndBoardWindows) {
    StartOn(*SampleImage(8));
    TBOARD_EDITOR_BASE* rack = Rack();
    ASSERT_TRUE(OpenBoard(rack, "BoardImage1101"));
    Trigger("Preferences1");
    Trigger("Save1");
    QApplication::processEvents();
    EXPECT_FALSE(form->children().rack_editor);
    EXPECT_FALSE(form->children().preferences);
    EXPECT_FALSE(BoardWindow(0));
    // Saving closes the rack editor, the preferences and the board windows, while the session
    // stays open.
    ASSERT_TRUE(form->session().is_open());
    // Opened again, they show the file as it is now.
    EXPECT_EQ(Rack()->Image(0)->toolTip(), "AEXT16");
}

}  // namespace
}  // namespace qx::editor
