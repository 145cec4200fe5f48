/*
 * Tests the telephone-directory window: a grid of call number, description and type rows read from
 * the configuration image, its popup-menu actions, the filter form, in-place edits and the child
 * windows it opens. Each test builds a sample image and opens the window through Start, which
 * caches the grid and the filter form. Helpers then drive the window through its named actions and
 * child widgets, and read the visible rows back with Column. Config() writes the live image
 * directly, so tests that change records trigger ApplyReload or a refresh tick before they check
 * the grid. Dialog texts and scripted answers pass through the fixture's dialogs object.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <filesystem>

#include "config/config_file.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

using testing::ReadAll;
using testing::SampleImage;

// grid and filter stay null until Start has run, so every helper that touches them needs Start
// first.
class DirectoryFormTest : public testing::WindowTest {
protected:
    // A file with an AEXT16 of `lines` lines (numbers 10..) in slot 0.
    void Start(int lines = 4, const std::function<void(SYSTEM_CONFIG&)>& edit = {}) {
        auto image = SampleImage(lines);
        // The optional edit runs on the image before the window opens, so its changes are what the
        // window reads on its first load; later Config() writes need a reload before the grid
        // shows them.
        if (edit) edit(*image);
        StartOn(*image);
        // If this fatal assertion fails, it only leaves Start early, with grid and filter still
        // null.
        ASSERT_TRUE(Directory());
        grid = Directory()->grid();
        filter = Directory()->filter_form();
    }
    template <class W>
    W* Find(QObject* parent, const char* name) {
        // Searches by object name anywhere below parent. A missing widget records a non-fatal
        // failure naming it and returns null.
        auto* w = parent->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void Popup(const char* name) {
        // Fires the named action directly, without showing a menu. An unknown name only records
        // the failure from Find.
        if (auto* a = Find<QAction>(Directory(), name)) a->trigger();
    }
    QStringList Column(int column) const {
        QStringList out;
        // Reads from the top down to the first row whose column 0 is empty, because the grid pads
        // itself with blank rows. For example, 4 records in a 20-row grid give 4 entries.
        for (int i = 0; i < grid->rowCount() && !grid->item(i, 0)->text().isEmpty(); ++i)
            out << grid->item(i, column)->text();
        return out;
    }
    void Select(int row) { grid->setCurrentCell(row, 0); }
    // Types into a cell through the grid's own line editor, key by key.
    void TypeInto(int row, int column, const QString& text, bool clear = true) {
        grid->setCurrentCell(row, column);
        grid->editItem(grid->item(row, column));
        QLineEdit* editor = nullptr;
        // Several editors with this name can exist while old ones wait for deferred deletion, so
        // the last visible one found is used.
        for (auto* e : grid->findChildren<QLineEdit*>("CellEditor"))
            if (e->isVisible()) editor = e;
        ASSERT_TRUE(editor);
        // Clearing first makes the typed text replace the cell's text; with clear false the keys
        // are appended to it.
        if (clear) {
            editor->selectAll();
            QTest::keyClick(editor, Qt::Key_Backspace);
        }
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Tab);  // commits
        // Tab moved the current cell on, so the edited cell is made current again for the checks
        // that follow.
        grid->setCurrentCell(row, column);
        // Runs pending deferred deletions, so the closed editor is gone before the next TypeInto
        // looks for a visible one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void SetNumbers(std::initializer_list<const char*> numbers) {
        int i = 0;
        // Writes numbers straight into records 0, 1, … of the live image; ApplyReload then
        // rebuilds the grid from them.
        for (const char* n : numbers) Config().records[i++].call_number = n;
        Popup("ApplyReload");
    }

    QTableWidget* grid = nullptr;
    TDIRECRY_FILTER_FORM* filter = nullptr;
};

TEST_F(DirectoryFormTest, GridLayoutAndHeading) {
    Start(4, [](SYSTEM_CONFIG& c) { c.header.installation_id = "Harbour office"; });
    EXPECT_EQ(Directory()->windowTitle(), "Telephone directory");
    // The heading joins installation_id and the title with three spaces between them.
    EXPECT_EQ(Find<QLabel>(Directory(), "HeadingLabel")->text(), "Harbour office   Telephone directory");
    EXPECT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Call number");
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Description");
    EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "Type");
    EXPECT_EQ(grid->columnWidth(0), 75);
    EXPECT_EQ(grid->columnWidth(1), 223);
    // With 4 records the grid still has 20 rows: 4 filled rows and 16 blank ones.
    EXPECT_EQ(grid->rowCount(), 20);
    EXPECT_EQ(Column(0), (QStringList{"10", "11", "12", "13"}));
    EXPECT_EQ(grid->item(0, 2)->text(), "Analogue extension");
    EXPECT_TRUE(grid->item(19, 0)->text().isEmpty());
    // numbers_changed reads 1 once the window is open.
    EXPECT_EQ(Config().header.numbers_changed, 1);
}

TEST_F(DirectoryFormTest, LongInstallationIdLeavesOnlyTheTitle) {
    // Fills the first 100 bytes of the id's storage with 'x'; the heading then drops the id
    // entirely instead of showing part of it.
    Start(1, [](SYSTEM_CONFIG& c) { std::memset(c.header.installation_id.c, 'x', 100); });
    EXPECT_EQ(Find<QLabel>(Directory(), "HeadingLabel")->text(), "Telephone directory");
}

TEST_F(DirectoryFormTest, GridGrowsBeyondTwentyRows) {
    // 24 records do not fit in 20 rows, so the grid grows to exactly 24 rows with no blank
    // padding.
    Start(24);
    EXPECT_EQ(grid->rowCount(), 24);
}

TEST_F(DirectoryFormTest, SortsFromThePopupMenu) {
    Start(4);
    SetNumbers({"100", "#02", "10", "9"});
    Popup("Sortbycallnumber");
    // Call numbers sort by length first, then by character: '9' (1 character), '10' (2), then
    // '#02' and '100' (3 each), with '#' before '1' in character order.
    EXPECT_EQ(Column(0), (QStringList{"9", "10", "#02", "100"}));
    // A reload returns the grid to record order, which drops the earlier sort.
    Popup("ApplyReload");
    EXPECT_EQ(Column(0), (QStringList{"100", "#02", "10", "9"}));
    Config().records[0].description = "b";
    Config().records[1].description = "a";
    Config().records[2].description = "c";
    Config().records[3].description = "C";
    Popup("Sortbytext");
    // The text sort goes by character code, so the upper-case 'C' comes before the lower-case 'a',
    // 'b' and 'c'.
    EXPECT_EQ(Column(1), (QStringList{"C", "a", "b", "c"}));
}

TEST_F(DirectoryFormTest, FilterWindowControls) {
    Start(6);
    SetNumbers({"2", "100", "1000", "19", "20", "15"});
    Popup("DirectoryFilterMenu");
    EXPECT_TRUE(filter->isVisible());
    EXPECT_EQ(filter->windowTitle(), "Directory filter");

    auto* from = Find<QLineEdit>(filter, "FromNumber");
    auto* range = Find<QCheckBox>(filter, "RangeFilterBox");
    QTest::mouseClick(from, Qt::LeftButton);
    // The tick comes from the click alone, before any text is typed.
    EXPECT_TRUE(range->isChecked());  // clicking into the box enables its filter
    QTest::keyClicks(from, "10");
    QTest::keyClicks(Find<QLineEdit>(filter, "ToNumber"), "19");
    // The range compares text, not value, and includes both ends: '100' and '1000' lie between
    // '10' and '19' because they start with '1', while '2' and '20' sort after '19' and are
    // dropped.
    EXPECT_EQ(Column(0), (QStringList{"100", "1000", "19", "15"}));

    Config().records[3].description = "Room 12";
    Config().records[5].description = "Room";
    QTest::mouseClick(Find<QLineEdit>(filter, "DescriptionBox"), Qt::LeftButton);
    QTest::keyClicks(Find<QLineEdit>(filter, "DescriptionBox"), "Room*");
    // 'Room*' matches any description beginning with 'Room'. Records 3 and 5 match, so '19' and
    // '15' remain, and both are still inside the number range.
    EXPECT_EQ(Column(0), (QStringList{"19", "15"}));
    QTest::keyClick(Find<QLineEdit>(filter, "DescriptionBox"), Qt::Key_Backspace);
    // Without the '*', 'Room' matches only record 5's exact description, leaving '15'.
    EXPECT_EQ(Column(0), (QStringList{"15"}));

    Find<QPushButton>(filter, "NoFilterButton")->click();
    // No filter unticks the range box and shows all six rows again.
    EXPECT_FALSE(range->isChecked());
    EXPECT_EQ(Column(0).size(), 6);

    Find<QCheckBox>(filter, "Longer16Box")->setChecked(true);
    // Ticking the length box also turns on the description filter.
    EXPECT_TRUE(Find<QCheckBox>(filter, "DescriptionFilterBox")->isChecked());
    // No description here is longer than 16 characters, so no row remains.
    EXPECT_EQ(Column(0).size(), 0);
    Find<QPushButton>(filter, "NoFilterButton")->click();

    auto* type = Find<QComboBox>(filter, "TypeComboBox");
    // The type list holds 16 + 18 entries, from analogue extension first to conference last.
    EXPECT_EQ(type->count(), 16 + 18);
    EXPECT_EQ(type->itemText(0), "Analogue extension");
    EXPECT_EQ(type->itemText(type->count() - 1), "Conference");
    Config().records[0].qxt_type = qxt_type::DigitalTelephone;
    Find<QCheckBox>(filter, "TypeFilterBox")->setChecked(true);
    type->setCurrentIndex(type->findText("Halvik 935 digital telephone"));
    // Only record 0 was made a digital telephone, so the type filter leaves only its number, '2'.
    EXPECT_EQ(Column(0), QStringList{"2"});

    Find<QPushButton>(filter, "NoFilterButton")->click();
    Find<QRadioButton>(filter, "VirtualsOnlyButton")->setChecked(true);
    // All six sample records are physical ports: virtual-only shows none and physical-only shows
    // all six.
    EXPECT_EQ(Column(0).size(), 0);
    Find<QRadioButton>(filter, "PhysicalOnlyButton")->setChecked(true);
    EXPECT_EQ(Column(0).size(), 6);
}

TEST_F(DirectoryFormTest, PrivilegeFiltersFromTheSelectedRow) {
    Start(3);
    // Row 0 is reached only from group 5; row 2 calls from group 5.
    QXT_RECORD& callee = Config().records[0];
    callee.b_groups.clear();
    // Index 4 is group 5 in the comment above.
    callee.b_groups.set(4, true);
    QXT_RECORD& caller = Config().records[2];
    caller.a_groups.set(4, true);
    Popup("ApplyReload");
    Select(0);
    Popup("WillConnectMenu");
    EXPECT_TRUE(Find<QCheckBox>(filter, "AFilterBox")->isChecked());
    // Will connect keeps the records whose calling groups reach the selected record; only record 2
    // calls from group 5, so only '12' is left.
    EXPECT_EQ(Column(0), QStringList{"12"});
    Find<QPushButton>(filter, "NoFilterButton")->click();
    Select(2);
    Popup("CanConnectToMenu");
    EXPECT_TRUE(Find<QCheckBox>(filter, "BFilterBox")->isChecked());
    // Can connect to lists what the selected record reaches; record 2 reaches all three rows,
    // record 0 among them through group 5.
    EXPECT_EQ(Column(0), (QStringList{"10", "11", "12"}));
}

TEST_F(DirectoryFormTest, GroupSetWindowsOfTheFilter) {
    Start(2);
    QStringList titles;
    // Replaces the group-set window factory: it records each window title and empties the set it
    // is handed.
    form->children().make_group_set_window = [&](GroupSet& set, const QString& title) {
        titles << title;
        set.clear();  // as the user would untick every group
        return new QWidget;
    };
    Find<QPushButton>(filter, "EditAFilterButton")->click();
    Find<QPushButton>(filter, "EditBFilterButton")->click();
    EXPECT_EQ(titles, (QStringList{"Directory filter. Will connect to servicegroups",
                                   "Directory filter. Can be connected from servicegroups"}));
    // Opening either group editor ticks that editor's own filter box.
    EXPECT_TRUE(Find<QCheckBox>(filter, "AFilterBox")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(filter, "BFilterBox")->isChecked());
    QPointer<QWidget> a = form->children().group_windows.at(0);
    filter->Changed();  // the group window reports its change
    // Two empty group sets match no record, so no row is left once Changed reapplies the filter.
    EXPECT_EQ(Column(0).size(), 0);
    Find<QPushButton>(filter, "NoFilterButton")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No filter closes the group windows by deferred deletion, so the QPointer only turns null
    // after the posted deletions run.
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(Column(0).size(), 2);
}

TEST_F(DirectoryFormTest, ModeChangeFilter) {
    Start(3, [](SYSTEM_CONFIG& c) { c.records[1].in_mode_changes = 1; });
    Popup("IncludedInMdeFileFilter");
    EXPECT_TRUE(filter->isVisible());
    // This menu opens the filter with the mode-includes option already chosen.
    EXPECT_TRUE(Find<QRadioButton>(filter, "ModeIncludesOnly")->isChecked());
    // Only record 1 has in_mode_changes set, so only '11' shows.
    EXPECT_EQ(Column(0), QStringList{"11"});
}

TEST_F(DirectoryFormTest, ModeFileShowsItsIncludedRecords) {
    Start(3, [](SYSTEM_CONFIG& c) {
        c.header.is_mode_file = 1;
        c.records[2].in_mode_changes = 1;
    });
    // A mode file opens the filter at once, limited to included records; only record 2 is
    // included, so only '12' shows.
    EXPECT_TRUE(filter->isVisible());
    EXPECT_EQ(Column(0), QStringList{"12"});
}

TEST_F(DirectoryFormTest, InPlaceEditsKeepTheirLimits) {
    Start(2);
    // Cleared first, so the check below shows the edit itself setting the flag.
    Config().header.numbers_changed = 0;
    TypeInto(0, 0, "4711");
    EXPECT_EQ(Config().records[0].call_number.view(), "4711");
    EXPECT_EQ(Config().header.numbers_changed, 1);
    EXPECT_TRUE(dialogs.shown.empty());

    TypeInto(0, 0, "1234567890");
    EXPECT_EQ(Config().records[0].call_number.view(), "123456789");  // the ninth key was the last accepted
    // The error text and caption include their surrounding spaces, exactly as compared here.
    EXPECT_EQ(dialogs.shown.at(0).text, "   Call number too long  ");
    EXPECT_EQ(dialogs.shown.at(0).caption, "   ERROR    ");
    // The cell shows the nine stored characters, not the ten keys typed.
    EXPECT_EQ(grid->item(0, 0)->text(), "123456789");

    dialogs.shown.clear();
    TypeInto(1, 1, "Reception desk east");  // 19 characters, limit 16
    EXPECT_EQ(Config().records[1].description.view(), "Reception desk e");
    // With limit_description_16 set, each key past the 16th is refused with a truncation message.
    // The 3 extra keys give 3 dialogs, and the stored text is the first 16 characters.
    EXPECT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown.at(0).text, "   Text too long. Truncated to 16 chars.  ");
    EXPECT_EQ(grid->item(1, 1)->text(), "Reception desk e");

    dialogs.shown.clear();
    Config().header.limit_description_16 = 0;
    // Setting the item text in one step goes through the same length check as typing.
    grid->item(1, 1)->setText(QString(99, 'y'));  // pasted at once
    EXPECT_EQ(dialogs.shown.at(0).text, "   Text too long  ");
    EXPECT_EQ(Config().records[1].description.view(), "Reception desk e");
    // 99 characters are over the limit, so the whole edit is refused: record and cell both keep
    // the old text.
    EXPECT_EQ(grid->item(1, 1)->text(), "Reception desk e");
    grid->item(1, 1)->setText(QString(98, 'z'));
    // 98 characters are accepted and stored in full.
    EXPECT_EQ(Config().records[1].description.view(), std::string(98, 'z'));
}

TEST_F(DirectoryFormTest, TypeColumnAndEmptyRowsAreNotEditable) {
    Start(1);
    // Type cells and blank padding rows lack the editable flag; a filled row's description cell
    // has it.
    EXPECT_FALSE(grid->item(0, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(grid->item(5, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->item(0, 1)->flags() & Qt::ItemIsEditable);
}

TEST_F(DirectoryFormTest, PropertiesReachTheItemWindowRegistry) {
    Start(2, [](SYSTEM_CONFIG& c) { c.records[1].in_mode_changes = 1; });
    form->children().make_item_window = {};  // only the requests are looked at here
    Select(0);
    Popup("PropertiesMenu");
    // The Properties action asks for the item window of the selected row's record, here record 0.
    EXPECT_EQ(form->children().item_requests, std::vector<int>{0});
    emit grid->cellDoubleClicked(0, 1);
    EXPECT_EQ(form->children().item_requests, (std::vector<int>{0, 0}));
    // A double click asks for properties again; it is no edit trigger, so it opens no editor.
    EXPECT_FALSE(grid->editTriggers() & QAbstractItemView::DoubleClicked);  // a double click edits nothing
    // Resets the list so the next check sees only what the Return key adds.
    form->children().item_requests = {0};
    EXPECT_TRUE(dialogs.shown.empty());
    Select(1);
    Config().header.numbers_changed = 0;
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(Config().header.numbers_changed, 1);
    // Record 1 takes part in mode changes, so Return shows this warning first, sets
    // numbers_changed and then asks for its item window.
    EXPECT_EQ(dialogs.shown.at(0).text, "The settings You are going to edit might be overridden by mode changes");
    EXPECT_EQ(form->children().item_requests, (std::vector<int>{0, 1}));

    // A window already open is brought to the front, not made again.
    int made = 0;
    form->children().make_item_window = [&](int) {
        ++made;
        return new QWidget;
    };
    Select(0);
    Popup("PropertiesMenu");
    Popup("PropertiesMenu");
    // The factory counts its calls; the second Properties finds record 0's window still open, so
    // the count stays at 1.
    EXPECT_EQ(made, 1);
}

TEST_F(DirectoryFormTest, ServiceGroupWindowsFollowTheSelection) {
    Start(2);
    std::vector<std::pair<int, int>> asked;
    form->children().make_group_windows = [&](int record, int category) {
        asked.emplace_back(record, category);
        return std::vector<QWidget*>{new QWidget};
    };
    Select(0);
    Popup("ServiceGroupsMenu");
    Select(1);
    // Each selection change asks for the groups of the newly selected record, with category 1 both
    // times.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    // After two selections only one group window is held.
    EXPECT_EQ(form->children().group_windows.size(), 1u);
}

TEST_F(DirectoryFormTest, SystemCallSelectorAddsServices) {
    Start(1);
    Popup("Addvirtual");
    auto* selector = form->findChild<QDialog*>("SYSTEM_CALL_SELECTOR_FORM");
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->windowTitle(), "System call selector");
    QStringList texts;
    for (auto* b : selector->findChildren<QPushButton*>()) texts << b->text();
    // The selector holds 19 buttons, and the account button is disabled.
    EXPECT_EQ(texts.size(), 19);
    EXPECT_FALSE(Find<QPushButton>(selector, "AccountButton")->isEnabled());

    Config().header.reload_request = 0;
    Find<QPushButton>(selector, "ConferenceButton")->click();
    Find<QPushButton>(selector, "PagingButton")->click();
    // The selector stays open after each button, so several services can be added in a row.
    EXPECT_TRUE(selector->isVisible());  // stays open for more
    EXPECT_EQ(Config().header.reload_request, 1);
    EXPECT_EQ(Config().records[VirtualRecordNumber(0)].qxt_type, qxt_type::Conference);
    // Services go into the virtual slots in order: the first into slot 0, the second into slot 1.
    EXPECT_EQ(Config().records[VirtualRecordNumber(1)].qxt_type, qxt_type::PagingCall);
    // The new services are listed after the one physical row.
    EXPECT_EQ(Column(2), (QStringList{"Analogue extension", "Conference", "Paging call"}));

    for (int v = 2; v < kVirtualRecords; ++v) CreateService(Config(), v, qxt_type::RingingGroup);
    Find<QPushButton>(selector, "ConferenceButton")->click();
    // With every remaining virtual slot filled, one more service is refused with this error.
    EXPECT_EQ(dialogs.shown.back().text, "  Too many virtuals  ");
    EXPECT_EQ(dialogs.shown.back().caption, "   ERROR    ");
}

TEST_F(DirectoryFormTest, DeletingAServiceAsksClosesItsWindowAndFreesTheSlot) {
    Start(1, [](SYSTEM_CONFIG& c) { CreateService(c, 0, qxt_type::Conference); });
    form->children().make_item_window = [](int) { return new QWidget; };
    Select(0);
    Popup("DeletevirtualMenu");
    // With a physical record selected, delete shows only an error.
    EXPECT_EQ(dialogs.shown.back().text, "Non virtual seleceted");

    // Row 1 is the service, listed after the single physical record.
    Select(1);
    Popup("PropertiesMenu");
    QPointer<QWidget> window = form->children().service_windows[0];
    ASSERT_TRUE(window);
    std::string number = Config().records[VirtualRecordNumber(0)].call_number.str();
    dialogs.answers = {false};
    Popup("DeletevirtualMenu");
    // A declined confirmation leaves the service in place.
    EXPECT_EQ(Config().records[VirtualRecordNumber(0)].qxt_type, qxt_type::Conference);
    Config().header.reload_request = 0;
    Popup("DeletevirtualMenu");
    EXPECT_EQ(dialogs.shown.back().text, "Do You really want to delete: Call number: " + number +
                                             "    Description: Conference Call    Type: Conference ?");
    // Once confirmed, the slot's type becomes NullVirtual and a reload is requested.
    EXPECT_EQ(Config().records[VirtualRecordNumber(0)].qxt_type, qxt_type::NullVirtual);
    EXPECT_EQ(Config().header.reload_request, 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The service's open item window is deleted by deferred deletion.
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(Column(0).size(), 1);
    EXPECT_TRUE(form->AddService(qxt_type::RingingGroup));
    // The freed slot 0 is the first one the next service takes.
    EXPECT_EQ(Config().records[VirtualRecordNumber(0)].qxt_type, qxt_type::RingingGroup);
}

TEST_F(DirectoryFormTest, ExportWritesTheListAsShown) {
    Start(8, [](SYSTEM_CONFIG& c) {
        CreateService(c, 0, qxt_type::Conference);
        CreateService(c, 1, qxt_type::PagingCall);
    });
    std::string conference = Config().records[VirtualRecordNumber(0)].call_number.str();
    std::string paging = Config().records[VirtualRecordNumber(1)].call_number.str();
    // The queued name is the file the save dialog returns.
    dialogs.files.push_back("directory.txt");
    Popup("ASCIIexport");
    EXPECT_EQ(dialogs.shown.back().text, "Export OK");
    EXPECT_EQ(dialogs.shown.back().caption, "   MESSAGE    ");
    std::string expected = "CALL NUMEBER, DESCRIPTION, TYPE,Default service group,Default PA group\r\n";
    // Each row gives number, description and type, then its default group columns; lines end in CR
    // LF, and rows follow the grid order, with the 8 extensions first.
    for (int n = 10; n < 18; ++n) expected += std::to_string(n) + ",Extension,Analogue extension,AB,,\r\n";
    expected += conference + ",Conference Call,Conference,\r\n";
    // Services follow the extensions; the paging service's groups are written as B and A.
    expected += paging + ",Paging Call,Paging call,B,A,\r\n";
    EXPECT_EQ(ReadAll("directory.txt"), expected);

    dialogs.files.push_back("no/such/dir/directory.txt");
    Popup("ASCIIexport");
    // A path in a missing directory cannot be opened; this is reported as an error.
    EXPECT_EQ(dialogs.shown.back().text, "  File could not be opened  ");
    EXPECT_EQ(dialogs.shown.back().caption, "   ERROR    ");
}

TEST_F(DirectoryFormTest, ExtensionSettingsCopy) {
    Start(3, [](SYSTEM_CONFIG& c) {
        CreatePort(c, qxt_type::Trunk, 0, 0, 3);
        // Record 3 is renumbered as '13'; record 0, the template, gets the hotline number.
        c.records[3].call_number = "13";
        c.records[0].as<ExtensionBody>().hotline_number = "999";
    });
    // Live state is set after the file is opened, to show it is left out of the copy.
    Config().records[0].as<ExtensionBody>().wakeup_active = 1;
    Config().records[2].as<ExtensionBody>().dnd_active = 1;
    Popup("ExtCopy");
    // Without a selected row, the copy stops at this error.
    EXPECT_EQ(dialogs.shown.back().text, " No row selected in the directory grid ");
    Select(3);
    Popup("ExtCopy");
    EXPECT_EQ(dialogs.shown.back().text, " The selected item of the call number grid is not an extension ");
    Popup("HV935copy");
    // A trunk is refused as a template by both copy actions, each with its own message.
    EXPECT_EQ(dialogs.shown.back().text, " The selected item of the call number grid is not an HV935 ");

    Select(0);
    Popup("ExtCopy");
    TEXT_COPY_FORM* copy = Directory()->copy_form();
    ASSERT_TRUE(copy->isVisible());
    // The title names the template's number and description.
    EXPECT_EQ(copy->windowTitle(), " Extension parameter copy. Template: 10 Extension ");
    EXPECT_TRUE(filter->isVisible());
    EXPECT_EQ(Column(0), (QStringList{"10", "11", "12"}));  // the type filter hides the trunk
    Find<QCheckBox>(copy, "IncludeOtherSettings")->setChecked(true);
    dialogs.shown.clear();
    dialogs.answers = {true, false, true};  // all shown; not 11; 12
    Find<QPushButton>(copy, "OkButton")->click();
    // The first answer confirms copying to all shown rows; each target other than the template is
    // then asked in turn.
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"Copy: 10 - Extension  to all shown in number table grid ?",
                                                         "Copy to extension: 11 - Extension ",
                                                         "Copy to extension: 12 - Extension "}));
    EXPECT_TRUE(Config().records[1].as<ExtensionBody>().hotline_number.empty());
    // 11 was declined and keeps an empty hotline; 12 was accepted and gets '999'.
    EXPECT_EQ(Config().records[2].as<ExtensionBody>().hotline_number.view(), "999");
    EXPECT_EQ(Config().records[2].as<ExtensionBody>().wakeup_active, 0);  // live data stays the target's
    EXPECT_EQ(Config().records[2].as<ExtensionBody>().dnd_active, 1);
    EXPECT_FALSE(copy->isVisible());
    // Finishing the copy closes the copy form and the filter.
    EXPECT_FALSE(filter->isVisible());
}

TEST_F(DirectoryFormTest, RefreshTimerRebuildsOnRequest) {
    Start(3);
    // The refresh timer runs from the moment the window opens.
    EXPECT_TRUE(Directory()->findChild<QTimer*>("RefreshTimer")->isActive());
    Popup("Sortbycallnumber");
    Select(2);
    Config().records[2].call_number = "1";  // as an item window writes it
    Directory()->RefreshTimerTick();
    // A tick without directory_refresh leaves the grid as it was: record 2 still shows '12'.
    EXPECT_EQ(Column(0), (QStringList{"10", "11", "12"}).replaceInStrings("12", "12"));
    Config().header.directory_refresh = 1;
    Directory()->RefreshTimerTick();
    EXPECT_EQ(Config().header.directory_refresh, 0);
    // With the flag set, the tick clears it and rebuilds the rows under the current call-number
    // sort, so '1' moves to the top.
    EXPECT_EQ(Column(0), (QStringList{"1", "10", "11"}));
}

TEST_F(DirectoryFormTest, ClosingTheDirectorySetsNumbersChanged) {
    Start(1);
    Config().header.numbers_changed = 0;
    Trigger("Directory1");  // already open: nothing new
    EXPECT_EQ(Config().header.numbers_changed, 0);
    Directory()->close();
    // Closing the window sets numbers_changed again.
    EXPECT_EQ(Config().header.numbers_changed, 1);
}

// The processor maps the same file: an edit in the grid and its request byte
// reach the other mapping at once, without any save.
TEST_F(DirectoryFormTest, EditsReachAnotherMappingOfTheFileAtOnce) {
    Start(2);
    ConfigFile processor;
    // A second mapping of the same file, standing for the processor's view of it.
    ASSERT_EQ(processor.Open("qx.mcf", ConfigFile::Create::Never), platform::MapStatus::Opened);
    processor->header.numbers_changed = 0;
    TypeInto(1, 0, "2345");
    EXPECT_EQ(processor->records[1].call_number.view(), "2345");
    // The committed edit and its flag show through the other mapping without any save.
    EXPECT_EQ(processor->header.numbers_changed, 1);
    processor->records[0].description = "From processor";
    processor->header.directory_refresh = 1;
    Directory()->RefreshTimerTick();
    // In the other direction, a description written through the other mapping reaches the grid
    // after a refresh request and one tick.
    EXPECT_EQ(grid->item(0, 1)->text(), "From processor");
}

TEST_F(DirectoryFormTest, NoFilterLeavesTheLengthTickAsItIs) {
    Start(3);
    Directory()->DirectoryFilterMenuClick();
    QWidget* filter = Directory()->filter_form();
    Find<QCheckBox>(filter, "Longer16Box")->setChecked(true);
    Find<QPushButton>(filter, "NoFilterButton")->click();
    // No filter leaves the length box ticked but unticks the description filter, so all three rows
    // show.
    EXPECT_TRUE(Find<QCheckBox>(filter, "Longer16Box")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(filter, "DescriptionFilterBox")->isChecked());
    EXPECT_EQ(Column(0).size(), 3);
}

TEST_F(DirectoryFormTest, GroupWindowsTheUserClosedStayClosed) {
    Start(3);
    int made = 0;
    form->children().make_group_windows = [&](int, int) {
        ++made;
        return std::vector<QWidget*>{new QWidget};
    };
    Select(0);
    Popup("ServiceGroupsMenu");
    ASSERT_EQ(made, 1);
    CloseChildWindow(form->children().group_windows.at(0));
    QApplication::processEvents();
    Select(1);
    Select(2);
    // After the user closed the group window, later selection changes ask for no new one.
    EXPECT_EQ(made, 1);
}

TEST_F(DirectoryFormTest, AddingDeletingAndCopyingReloadInPhysicalOrder) {
    Start(3);
    Popup("Sortbycallnumber");
    Config().records[0].call_number = "9";  // sorts first by length
    Popup("Sortbycallnumber");
    // The second sort picks up the new number: '9' is shorter than '11' and '12', so it comes
    // first.
    ASSERT_EQ(Column(0).at(0), "9");
    ASSERT_TRUE(Directory()->AddService(qxt_type::Conference));
    // Adding a service reloads in record order, leaving the earlier call-number sort behind.
    EXPECT_EQ(Column(0).mid(0, 3), (QStringList{"9", "11", "12"}));
    EXPECT_EQ(Directory()->model().sort_mode(), SortMode::Physical);

    Popup("Sortbytext");
    Select(Directory()->model().RowOfRecord(VirtualRecordNumber(0)));
    dialogs.answers = {true};
    Popup("DeletevirtualMenu");
    EXPECT_EQ(Directory()->model().sort_mode(), SortMode::Physical);
    // Deleting a service from a text sort also returns to Physical order, leaving the three
    // physical rows.
    EXPECT_EQ(Column(0), (QStringList{"9", "11", "12"}));
}

}  // namespace
}  // namespace qx::editor
