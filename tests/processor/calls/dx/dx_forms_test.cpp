// The DX windows and the number table's debug window, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <chrono>
#include <string>
#include <thread>

#include "config/operations.h"
#include "dx_fakes.h"
#include "processor/calls/gui/dx_forms.h"
#include "processor/calls/gui/number_table_form.h"
#include "processor/ports/gui/qxt_debug_form.h"
#include "processor/supervision/port_types.h"

namespace qx::calls::test {
namespace {

// Runs the window thread's events until `done` holds or a second has passed.
template <class F>
bool Eventually(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class DxFormsTest : public ::testing::Test {
protected:
    DxFormsTest() {
        // The window hooks go in before Init, because Init opens the channel display when the
        // configuration's display flag is already set.
        InstallDxWindows();
        rig.Init();
    }
    ~DxFormsTest() override {
        // The hooks are set on the class rather than on one DX, so they are cleared with empty
        // hooks after the windows are deleted, which keeps them from reaching the next test's DX.
        DeleteDxWindows(rig.dx);
        TBASIC_DX_CONTROL_CLASS::SetWindowHooks({});
    }
    DxRig rig;
};

TEST_F(DxFormsTest, DisplayShowsEveryTimeslotAndTheLastSeized) {
    TDX_CHANNEL_DISPLAY_FORM* form = OpenDxChannelDisplay(rig.dx);
    EXPECT_EQ(form->windowTitle(), "PCM channel allocations");
    ASSERT_NE(form->findChild<QLineEdit*>("LastSeizedTimeslotBox"), nullptr);
    for (int ts = 0; ts < dx::kTimeslots; ++ts)
        ASSERT_NE(form->findChild<QLineEdit*>(QString("TimeslotBox%1").arg(ts)), nullptr) << ts;
    // With nothing reserved the box shows 31. After the three reservations below take timeslots 2,
    // 3 and 4, it shows 4.
    EXPECT_EQ(form->NextBox()->text(), "31");

    // The calls come from other threads; the window repaints on its own.
    uint32_t a = 0, b = 0;
    // The calls run on another thread and are joined before anything is checked. The display's
    // updates arrive as events on this thread, so the checks below must pump events through
    // Eventually.
    std::thread call([&] {
        uint8_t ts;
        a = rig.dx.ReserveChannel(&ts);
        b = rig.dx.ReserveChannel(&ts);
        rig.dx.ConnectChannels(a, b);
        uint8_t c;
        rig.dx.AddConferenceChannel(rig.dx.ReserveChannel(&c));
        rig.dx.SeizeConference(ports::CloRef{}, nullptr);
    });
    call.join();
    // Timeslot 4 joins the conference in the last call the thread makes, so once it shows "+" the
    // earlier changes have been drawn: 0 "R", 2 and 3 "C" for the connected pair, and the unused
    // ones blank.
    ASSERT_TRUE(Eventually([&] { return form->TimeslotBox(4)->text() == "+"; }));
    EXPECT_EQ(form->TimeslotBox(0)->text(), "R");
    EXPECT_EQ(form->TimeslotBox(1)->text(), " ");
    EXPECT_EQ(form->TimeslotBox(2)->text(), "C");
    EXPECT_EQ(form->TimeslotBox(3)->text(), "C");
    EXPECT_EQ(form->TimeslotBox(5)->text(), " ");
    EXPECT_EQ(form->NextBox()->text(), "4");
}

TEST_F(DxFormsTest, TypingIntoNextChoosesTheNextTimeslot) {
    TDX_CHANNEL_DISPLAY_FORM* form = OpenDxChannelDisplay(rig.dx);
    // textEdited is emitted here by hand because setText would not raise it, and the form acts
    // only on what the user types.
    emit form->NextBox()->textEdited("10");
    // Typing 10 leaves 9 as the last seized timeslot, so the reservation after it takes timeslot
    // 10 and moves the last seized value to 10.
    EXPECT_EQ(rig.dx.LastSeized(), 9u);
    uint8_t ts = 0;
    rig.dx.ReserveChannel(&ts);
    EXPECT_EQ(ts, 10);
    // What the DX refuses changes nothing.
    for (const char* text : {"0", "1", "33", "abc", "", "-4"}) {
        // Each of these texts is refused, so the last seized value stays at 10, the value set by
        // the reservation above.
        emit form->NextBox()->textEdited(text);
        EXPECT_EQ(rig.dx.LastSeized(), 10u) << text;
    }
}

TEST_F(DxFormsTest, ShowingSetsTheFlagAndClosingClearsItAndDetaches) {
    // The flag in the configuration header is set at once, as the next line checks, but the window
    // only appears once the posted work runs on this thread.
    rig.dx.ShowChannelDisplay();  // posted to the window thread
    EXPECT_EQ(rig.config->header.dx_display_open, 1);
    ASSERT_TRUE(Eventually([&] { return DxChannelDisplay(rig.dx) && DxChannelDisplay(rig.dx)->isVisible(); }));
    TDX_CHANNEL_DISPLAY_FORM* form = DxChannelDisplay(rig.dx);
    EXPECT_EQ(rig.dx.channel_view(), form);
    // close() acts at once: the window hides, the header flag clears and the DX loses its view,
    // all without pumping any events.
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(rig.config->header.dx_display_open, 0);
    EXPECT_EQ(rig.dx.channel_view(), nullptr);
    // Shown again: the same window, attached again.
    rig.dx.ShowChannelDisplay();
    ASSERT_TRUE(Eventually([&] { return form->isVisible(); }));
    EXPECT_EQ(DxChannelDisplay(rig.dx), form);
    EXPECT_EQ(rig.dx.channel_view(), form);
}

TEST_F(DxFormsTest, InitOpensTheDisplayWhenTheFlagIsSet) {
    // The same rig is initialised a second time, now with the flag already set, so the display
    // opens without ShowChannelDisplay being called.
    rig.config->header.dx_display_open = 1;
    rig.Init();
    ASSERT_TRUE(Eventually([&] { return DxChannelDisplay(rig.dx) && DxChannelDisplay(rig.dx)->isVisible(); }));
}

TEST_F(DxFormsTest, DebugWindowHasItsCaptionAndCloseDxWindowsClosesBoth) {
    ShowDxDebugForm(rig.dx);
    auto* debug = dynamic_cast<QWidget*>(rig.dx.debug_view());
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->windowTitle(), "DX_Control debug Form");
    // Showing the debug form sets the flag in the DX's own record, which is separate from the
    // display flag in the header.
    EXPECT_EQ(rig.config->records[kDxIndex].debug_window_open, 1);
    TDX_CHANNEL_DISPLAY_FORM* form = OpenDxChannelDisplay(rig.dx);

    // CloseDxWindows is posted, so both windows are still open until Eventually runs events. After
    // that, both views are null and the record's debug flag is cleared.
    rig.dx.CloseDxWindows();  // posted
    ASSERT_TRUE(Eventually([&] { return !debug->isVisible() && !form->isVisible(); }));
    EXPECT_EQ(rig.dx.debug_view(), nullptr);
    EXPECT_EQ(rig.dx.channel_view(), nullptr);
    EXPECT_EQ(rig.config->records[kDxIndex].debug_window_open, 0);
}

// A first build (from the registry's thread) drops the DX it built before:
// the old DX's windows close, and the new DX opens its display, which the
// file still remembers as open once the window thread is done.
TEST(DxRegistryWindowsTest, AFirstBuildClosesTheWindowsOfTheDxItDrops) {
    // This test has no fixture, so it installs the window hooks itself and removes them at its
    // end.
    qx::test::CapturedLog log;
    InstallDxWindows();
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    InitialiseFile(*config);
    ASSERT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 16), OpResult::Ok);
    CaptureLink link;
    ManualScheduler scheduler;
    ports::PortEnv env;
    env.config = config.get();
    env.link = &link;
    env.scheduler = &scheduler;
    supervision::RegistryHooks hooks;
    supervision::AddClassHooks(hooks);
    supervision::PortTypes types;
    supervision::TREGISTRY_CLASS registry(env, hooks, &types);
    registry.BuildPortObjects(supervision::TREGISTRY_CLASS::BuildMode::First);
    auto* old_dx = dynamic_cast<TBASIC_DX_CONTROL_CLASS*>(registry.dx());
    ASSERT_NE(old_dx, nullptr);
    ShowDxDebugForm(*old_dx);
    auto* old_debug = dynamic_cast<QWidget*>(old_dx->debug_view());
    ASSERT_NE(old_debug, nullptr);
    TDX_CHANNEL_DISPLAY_FORM* old_display = OpenDxChannelDisplay(*old_dx);
    // Opening the display sets the header flag, so the second build starts with the flag at 1.
    EXPECT_EQ(config->header.dx_display_open, 1);

    // The second first-mode build runs on its own thread and is joined. Closing the old DX's
    // windows and opening the new DX's display are posted, so they show up only once Eventually
    // runs events.
    std::thread([&] { registry.BuildPortObjects(supervision::TREGISTRY_CLASS::BuildMode::First); }).join();
    auto* new_dx = dynamic_cast<TBASIC_DX_CONTROL_CLASS*>(registry.dx());
    ASSERT_NE(new_dx, nullptr);
    ASSERT_NE(new_dx, old_dx);
    EXPECT_TRUE(Eventually([&] {
        return !old_debug->isVisible() && !old_display->isVisible() && DxChannelDisplay(*new_dx) &&
               DxChannelDisplay(*new_dx)->isVisible();
    }));
    EXPECT_EQ(old_dx->debug_view(), nullptr);
    EXPECT_EQ(old_dx->channel_view(), nullptr);
    EXPECT_EQ(new_dx->channel_view(), DxChannelDisplay(*new_dx));
    EXPECT_EQ(config->header.dx_display_open, 1);

    // The windows of both DX objects are deleted before the hooks are cleared.
    DeleteDxWindows(*old_dx);
    DeleteDxWindows(*new_dx);
    TBASIC_DX_CONTROL_CLASS::SetWindowHooks({});
}

// ---- Number table ---------------------------------------------------------------

class NamedQxt : public NumberedQxt {
public:
    NamedQxt(std::string number, std::string name) : number_(std::move(number)), name_(std::move(name)) {}
    std::string_view GetCallNumber() const override { return number_; }
    // The entry always reports itself free and points b_groups at its own empty group set, which
    // lives as long as the object.
    bool IsFree(const GroupSet** b_groups) override {
        *b_groups = &groups_;
        return true;
    }
    const std::string& name() const { return name_; }

private:
    std::string number_, name_;
    GroupSet groups_{};
};

TEST(NumberTableFormTest, ShowsTheSortedEntriesAndFindsANumberWithoutMovingTheRotation) {
    qx::test::CapturedLog log;
    NamedQxt a("22", "A"), b("213", "B"), c("30", "C1"), d("30", "C2"), e("30", "C3");
    // The table holds kEntries slots, nearly all null. Five numbers go into entries 4 and 9 to 12,
    // and three of them share the number 30.
    std::vector<NumberedQxt*> qxts(TNUMBER_TABLE_CLASS::kEntries, nullptr);
    qxts[4] = &a;
    qxts[9] = &b;
    qxts[10] = &c;
    qxts[11] = &d;
    qxts[12] = &e;
    TNUMBER_TABLE_CLASS table;
    table.InstallNumbers(qxts.data());

    TNUMBER_TABLE_DEBUG_FORM* form = ShowNumberTableDebugForm(table, [](const NumberedQxt* q) {
        return QString::fromStdString(static_cast<const NamedQxt*>(q)->name());
    });
    EXPECT_EQ(form->windowTitle(), "NumberTable debug Form");
    // The count and the rows include one entry besides the five installed: it has an empty number,
    // is listed first and shows "-" as its name. The rows sort as text, so "213" comes before
    // "22".
    EXPECT_EQ(form->count_label()->text(), "Count: 6");
    QTableWidget* grid = form->grid();
    ASSERT_EQ(grid->rowCount(), 6);
    EXPECT_EQ(grid->item(0, 1)->text(), "");
    EXPECT_EQ(grid->item(0, 2)->text(), "-");
    EXPECT_EQ(grid->item(1, 1)->text(), "213");
    EXPECT_EQ(grid->item(2, 1)->text(), "22");
    EXPECT_EQ(grid->item(3, 2)->text(), "C1");
    // For C1 the grid shows 3, the number of entries sharing 30. Column 4 marks with "Yes" the
    // entry that is the next candidate of that number's rotation, which is entry 3.
    EXPECT_EQ(grid->item(3, 3)->text(), "3");
    EXPECT_EQ(grid->item(3, 4)->text(), "Yes");
    EXPECT_EQ(grid->item(4, 4)->text(), "");

    form->number_box()->setText("30");
    // Find lists every entry with the number, in entry order, and leaves the rotation's next
    // candidate where it was.
    form->Find();
    EXPECT_EQ(form->result_label()->text(), "30: C1 (entry 3), C2 (entry 4), C3 (entry 5)");
    EXPECT_TRUE(table.EntryAt(3).NextCandidate);  // the rotation did not move
    // "2" begins both "22" and "213" yet is not found, so only a whole number matches.
    form->number_box()->setText("2");
    form->Find();
    EXPECT_EQ(form->result_label()->text(), "2: not found");

    // A rebuild shows at the next refresh.
    qxts[12] = nullptr;
    // The grid is not updated by the rebuild alone. It changes only at Refresh, after which 30 is
    // shared by two entries.
    table.InstallNumbers(qxts.data());
    form->Refresh();
    EXPECT_EQ(grid->rowCount(), 5);
    EXPECT_EQ(grid->item(3, 3)->text(), "2");
}

}  // namespace
}  // namespace qx::calls::test
