/*
 * Tests the service group window in each of its roles: the name editor, the A or B part editor
 * opened from an item window, the paged groups window of a paging service, and the filter window
 * of the directory. Every test starts from a four-record sample image with a paging call service
 * created at position 0, opened in the main window. The helpers open windows the way a user does,
 * through menu actions and buttons, and find them again through form->children(). The checks read
 * Config() back to see what a tick or command wrote, and they check which of the two pages is
 * visible.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include "config/operations.h"
#include "editor/directory.h"
#include "editor/item_form.h"
#include "editor/service_group_form.h"
#include "window_fixture.h"

namespace qx::editor {
namespace {

using testing::SampleImage;

class ServiceGroupFormTest : public testing::WindowTest {
protected:
    void SetUp() override {
        auto image = SampleImage(4);
        // An ASSERT in SetUp ends the test before StartOn if the service cannot be created.
        ASSERT_EQ(CreateService(*image, 0, qxt_type::PagingCall), OpResult::Ok);
        StartOn(*image);
    }
    TSERVICE_GROUP_FORM* NameEditor() {
        Trigger("Servicegroups");
        // data() is null once the window is gone, and qobject_cast then also yields null, so
        // callers can test the result.
        return qobject_cast<TSERVICE_GROUP_FORM*>(form->children().service_groups.data());
    }
    ItemWindow* Item(int record) {
        form->OpenItemWindow(record);
        // The slot may be null for a record that has none, and the pointer inside it may be null
        // when no window is open.
        QPointer<QWidget>* slot = form->children().ItemSlot(record);
        return slot ? qobject_cast<ItemWindow*>(slot->data()) : nullptr;
    }
    TSERVICE_GROUP_FORM* Groups(ItemWindow* w, const char* button) {
        w->findChild<QPushButton*>(button)->click();
        // Only BserviceButton passes false to group_window; every other button, PagedGroupsButton
        // included, looks the window up with true.
        bool a = std::string_view(button) != "BserviceButton";
        return qobject_cast<TSERVICE_GROUP_FORM*>(w->group_window(a));
    }
    void Command(TSERVICE_GROUP_FORM* g, const char* name) { g->popup()->findChild<QAction*>(name)->trigger(); }
    std::vector<bool> Tabs(TSERVICE_GROUP_FORM* g) {
        // Visibility of page 0 and page 1, in that order, for comparing with the expected pair.
        return {g->pages()->isTabVisible(0), g->pages()->isTabVisible(1)};
    }
};

TEST_F(ServiceGroupFormTest, NameEditorShowsNamesOnlyAndItsTickCommandsWriteNothing) {
    TSERVICE_GROUP_FORM* names = NameEditor();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->windowTitle(), "Service group name editor");
    EXPECT_EQ(Tabs(names), (std::vector<bool>{true, true}));
    EXPECT_EQ(names->name(0)->text(), "Default service group");
    EXPECT_EQ(names->name(32)->text(), "Default PA group");
    // In the name editor every tick is hidden, across all kServiceGroups groups.
    for (int g = 0; g < kServiceGroups; ++g) EXPECT_TRUE(names->tick(g)->isHidden()) << g;
    for (const char* c : {"AllEnableMenu", "AllDisable", "Enable1_32", "Disable1_32", "Enable33_64", "Disable33_64"})
        EXPECT_FALSE(names->popup()->findChild<QAction*>(c)->isEnabled()) << c;

    // Even when reached, the commands have no set to write.
    std::string before(reinterpret_cast<const char*>(&Config()), sizeof(SYSTEM_CONFIG));
    names->AllDisableClick();
    names->AllEnableMenuClick();
    names->Disable33_64Click();
    EXPECT_EQ(before, std::string(reinterpret_cast<const char*>(&Config()), sizeof(SYSTEM_CONFIG)));

    // A second request brings the same window forward.
    EXPECT_EQ(NameEditor(), names);
}

TEST_F(ServiceGroupFormTest, RenamingAGroupReachesTheFileEveryWindowAndTheExport) {
    ItemWindow* ext = Item(0);
    ASSERT_TRUE(ext);
    TSERVICE_GROUP_FORM* b = Groups(ext, "BserviceButton");
    TSERVICE_GROUP_FORM* names = NameEditor();
    ASSERT_TRUE(b && names);
    names->name(1)->clear();
    QTest::keyClicks(names->name(1), "Kitchen");
    const char* stored = reinterpret_cast<const char*>(&Config()) + 400;  // group 2's name
    EXPECT_STREQ(stored, "Kitchen");
    EXPECT_EQ(b->name(1)->text(), "Kitchen");
    editor::Directory model(Config());
    model.Reload();
    // The heading is the export text up to its first newline; it must carry Kitchen where the
    // second group's name stands.
    std::string heading = model.ExportText("\n").substr(0, model.ExportText("\n").find('\n'));
    EXPECT_EQ(heading, "CALL NUMEBER, DESCRIPTION, TYPE,Default service group,Kitchen,Default PA group");

    // 64 characters typed keep 63.
    names->name(5)->clear();
    // Seventy characters are typed, and the stored name must hold exactly 63 of them.
    QTest::keyClicks(names->name(5), QString(70, QLatin1Char('n')));
    EXPECT_EQ(Config().header.service_group_name[5].view(), std::string(63, 'n'));
}

TEST_F(ServiceGroupFormTest, MirroredBPartTicksTheAPartOnlyBelowGroup33) {
    QXT_RECORD& r = Config().records[0];
    ASSERT_EQ(r.b_equals_a, 1);
    TSERVICE_GROUP_FORM* b = Groups(Item(0), "BserviceButton");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->part(), group_part::BMirrored);
    EXPECT_EQ(b->windowTitle(), "B part service group editor. Rack 1 Slot 1 Individual 1  Call 10");
    // groups_changed is reset so that the check below shows the tick set it to 1.
    Config().header.groups_changed = 0;
    // Tick indices count from 0, so tick(4) is group 5. On a mirrored B part, a tick below index
    // 32 also writes the A part, while index 39 writes B only.
    b->tick(4)->click();
    EXPECT_TRUE(r.b_groups.has(4));
    EXPECT_TRUE(r.a_groups.has(4));
    EXPECT_EQ(Config().header.groups_changed, 1);
    b->tick(39)->click();
    EXPECT_TRUE(r.b_groups.has(39));
    EXPECT_FALSE(r.a_groups.has(39));
    b->tick(4)->click();
    EXPECT_FALSE(r.a_groups.has(4));

    // Enable all on a mirrored B part sets B indices 0 to 63, but A only 0 to 31.
    Command(b, "AllEnableMenu");
    EXPECT_TRUE(r.b_groups.has(63));
    EXPECT_TRUE(r.a_groups.has(31));
    EXPECT_FALSE(r.a_groups.has(32));
    EXPECT_TRUE(b->tick(50)->isChecked());
    // This clears the A part completely but leaves B's upper groups, such as index 40, set.
    Command(b, "Disable1_32");
    EXPECT_FALSE(r.a_groups.any());
    EXPECT_TRUE(r.b_groups.has(40));
    Command(b, "AllDisable");
    EXPECT_FALSE(r.b_groups.any());
}

// On a plain A part, enable all and enable 33-64 leave the set byte for byte unchanged; only
// enable 1-32 sets indices 0 to 31.
TEST_F(ServiceGroupFormTest, EnableAllOnAnAPartChangesNothing) {
    QXT_RECORD& r = Config().records[1];
    r.b_equals_a = 0;
    TSERVICE_GROUP_FORM* a = Groups(Item(1), "AserviceButton");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->part(), group_part::A);
    EXPECT_EQ(Tabs(a), (std::vector<bool>{true, false}));
    GroupSet before = r.a_groups;
    Command(a, "AllEnableMenu");
    Command(a, "Enable33_64");
    EXPECT_EQ(std::memcmp(&before, &r.a_groups, sizeof before), 0);
    Command(a, "Enable1_32");
    EXPECT_TRUE(r.a_groups.has(31));
    EXPECT_FALSE(r.a_groups.has(32));
    Command(a, "Disable1_32");
    EXPECT_FALSE(r.a_groups.any());
}

// Which pages a window offers, by part and category.
TEST_F(ServiceGroupFormTest, PagesFollowPartAndCategory) {
    // Each case gives ShowGroupSet's part and category numbers and the expected visibility of
    // pages 0 and 1. The current page must be 0 when the first page is shown and 1 otherwise; for
    // example {0, 4} shows only page 1.
    struct Case {
        int part, category;
        bool first, second;
    };
    const Case cases[] = {
        {0, 1, true, false}, {1, 1, true, true},  {5, 1, true, true},  {1, 5, true, true},  {0, 2, true, false},
        {1, 2, true, false}, {5, 2, true, false}, {0, 3, true, false}, {1, 3, true, false}, {0, 4, false, true},
        {1, 4, true, false}, {4, 0, true, true},
    };
    GroupSet set{};
    for (const Case& c : cases) {
        // A fresh window for each case keeps a page hidden by one case from carrying into the
        // next.
        TSERVICE_GROUP_FORM w(Config());
        w.ShowGroupSet("t", &set, c.part, c.category);
        EXPECT_EQ(Tabs(&w), (std::vector<bool>{c.first, c.second})) << c.part << "," << c.category;
        EXPECT_EQ(w.pages()->currentIndex(), c.first ? 0 : 1);
    }
}

TEST_F(ServiceGroupFormTest, PagingWindowOffersPagedGroupsOnTheAPart) {
    // This is the record of the paging service that SetUp created at position 0.
    int record = VirtualRecordNumber(0);
    ItemWindow* paging = Item(record);
    ASSERT_TRUE(paging);
    // The paging window has no A button; its A part is reached through PagedGroupsButton, which
    // shows only the second page and writes a_groups.
    EXPECT_FALSE(paging->findChild<QPushButton*>("AserviceButton"));
    TSERVICE_GROUP_FORM* paged = Groups(paging, "PagedGroupsButton");
    ASSERT_TRUE(paged);
    EXPECT_EQ(paged->windowTitle(), "Paged Service Groups. Call #08");
    EXPECT_EQ(Tabs(paged), (std::vector<bool>{false, true}));
    EXPECT_TRUE(paged->tick(32)->isChecked());
    paged->tick(33)->click();
    EXPECT_TRUE(Config().records[record].a_groups.has(33));
    TSERVICE_GROUP_FORM* b = Groups(paging, "BserviceButton");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->part(), group_part::B);
    EXPECT_EQ(Tabs(b), (std::vector<bool>{true, false}));
}

TEST_F(ServiceGroupFormTest, DirectoryRowAndFilterWindows) {
    TNUMBER_TABLE_FORM* d = Directory();
    ASSERT_TRUE(d);
    // Row 0 (extension, B = A) gets one mirrored window.
    d->SelectRecord(0);
    d->ServiceGroupsMenuClick();
    // Row 0 gets exactly one window; after the paging service's request the list holds two, and
    // index 0 then holds the paged window.
    ASSERT_EQ(form->children().group_windows.size(), 1u);
    auto* w = qobject_cast<TSERVICE_GROUP_FORM*>(form->children().group_windows[0].data());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "B part service group editor. 10 Extension");
    EXPECT_EQ(w->part(), group_part::BMirrored);
    // The paging service gets its paged groups and its B part.
    d->SelectRecord(VirtualRecordNumber(0));
    d->ServiceGroupsMenuClick();
    ASSERT_EQ(form->children().group_windows.size(), 2u);
    auto* paged = qobject_cast<TSERVICE_GROUP_FORM*>(form->children().group_windows[0].data());
    EXPECT_EQ(paged->windowTitle(), "Paged or Alarmed Service Groups. #08 Paging Call");

    // A tick in a filter window lists anew: only records of group 5 remain.
    Config().records[2].a_groups.set(4, true);
    d->filter_form()->EditAClick();
    auto* filter = qobject_cast<TSERVICE_GROUP_FORM*>(form->children().group_windows.back().data());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->part(), group_part::A);
    // Clearing the low groups first leaves the tick on group 5 as the filter's only group, so the
    // directory relists and keeps only record 2.
    Command(filter, "Disable1_32");
    filter->tick(4)->click();
    ASSERT_EQ(d->model().rows().size(), 1u);
    EXPECT_EQ(d->model().rows()[0].record, 2);
}

TEST_F(ServiceGroupFormTest, ClosedWindowsWriteNothing) {
    ItemWindow* ext = Item(0);
    QPointer<TSERVICE_GROUP_FORM> b = Groups(ext, "BserviceButton");
    ASSERT_TRUE(b);
    b->close();
    // The command runs on a closed window, and record 0's B part must keep group index 0 set.
    b->AllDisableClick();
    EXPECT_TRUE(Config().records[0].b_groups.has(0));

    // Closing the item window closes its group windows.
    b = Groups(ext, "BserviceButton");
    ASSERT_TRUE(b);
    form->CloseItemWindow(0);
    // This runs pending deleteLater calls. A QPointer turns null when its window is deleted, so
    // either a null pointer or a hidden window passes.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!b || b->isHidden());
}

// Saving closes and maps the file again: every window on the old mapping
// is gone before it goes.
TEST_F(ServiceGroupFormTest, SavingClosesEveryWindowOnTheFile) {
    ItemWindow* ext = Item(0);
    ASSERT_TRUE(ext);
    QPointer<QWidget> b = Groups(ext, "BserviceButton");
    QPointer<QWidget> names = NameEditor();
    QPointer<QWidget> paging = Item(VirtualRecordNumber(0));
    QPointer<QWidget> paged = Groups(qobject_cast<ItemWindow*>(paging.data()), "PagedGroupsButton");
    ASSERT_TRUE(b && names && paging && paged);
    Trigger("Save1");
    // Windows closed by the save may be deleted later, so pending deletions run before the
    // pointers are checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : {b.data(), names.data(), paging.data(), paged.data()}) EXPECT_TRUE(!w || w->isHidden());
    // The item slot for record 0 is emptied by the save.
    EXPECT_FALSE(*form->children().ItemSlot(0));
    ASSERT_TRUE(form->session().is_open());
    // The new mapping gets windows of its own.
    ItemWindow* again = Item(0);
    ASSERT_TRUE(again);
    EXPECT_NE(Groups(again, "BserviceButton"), nullptr);
}

}  // namespace
}  // namespace qx::editor
