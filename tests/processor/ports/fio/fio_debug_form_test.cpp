// The trunk family's debug window offscreen: the line status and to-line
// boxes of a trunk through a call, the digit boxes keeping the newest 50, and
// each port type opening its own window when its record asks for it.
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>

#include "fio_fixture.h"
#include "processor/ports/aatnk_qxt.h"
#include "processor/ports/audio_qxt.h"
#include "processor/ports/gui/fio_debug_form.h"
#include "processor/ports/relay_qxt.h"

namespace qx::ports::test {
namespace {

// Each test gets trunk record 0 from CreateTrunk; the destructor closes the form if a test opened
// one.
class TrunkForm : public FioFixture<TAATNK_QXT_CLASS> {
protected:
    TrunkForm() { CreateTrunk(*config, 0, 0, 0); }
    ~TrunkForm() override {
        if (form) form->close();
    }
    // A missing box yields "<no name>" text, so a wrong name fails the comparison instead of
    // dereferencing null.
    QString Box(const char* name) {
        auto* box = form->findChild<QLineEdit*>(name);
        return box ? box->text() : QString("<no %1>").arg(name);
    }
    // Open builds the form for this port and fills its boxes once; later checks need Refresh after
    // port changes.
    void Open() {
        form = OpenFioDebugForm(port);
        Refresh();
    }
    void Refresh() { form->UpdateFioBoxes(); }
    TFIO_QXT_DEBUG_FORM* form = nullptr;
};

// Init without UpdateBlockState keeps the port Blocked. Opening the form sets the record's
// debug_window_open to 1.
TEST_F(TrunkForm, ShowsItsCaptionGroupsAndStartingBoxes) {
    port.Init(&config->records[0], 0);
    Open();
    EXPECT_EQ(form->windowTitle(), "AATNK_QXT_DEBUG_FORM");
    EXPECT_NE(dynamic_cast<TAATNK_QXT_DEBUG_FORM*>(form), nullptr);
    EXPECT_EQ(form->findChild<QGroupBox*>("FromLineStatusDisplay")->title(), "From line status display");
    EXPECT_EQ(form->findChild<QGroupBox*>("ToLineCommandDisplay")->title(), "To line command display");
    EXPECT_EQ(config->records[0].debug_window_open, 1);
    EXPECT_EQ(Box("State_Box"), "Blocked");
    EXPECT_EQ(Box("Line_Box"), "No line feed");
    EXPECT_EQ(Box("CPD_Box"), "No tone");
    EXPECT_EQ(Box("Red_Box"), "Off");
    EXPECT_EQ(Box("Hook_Box"), "Hook on");
    EXPECT_EQ(Box("EMrelay_Box"), "E&M open");
}

// Each line status as the boxes of the first group show it.
struct StatusCase {
    // The status bytes fed in, then the texts expected in the Line, CPD, Block, EMin, Meter and
    // Ring boxes.
    const char* name;
    int flags, feed, digit, cpd;
    const char *line, *cpd_text, *block, *em_in, *meter, *ring;
};

class TrunkStatus : public TrunkForm, public ::testing::WithParamInterface<StatusCase> {};

// Status goes through the port's dispatch, so the boxes show only what it stored, read by Refresh.
TEST_P(TrunkStatus, AppearsInTheLineStatusBoxes) {
    const StatusCase& c = GetParam();
    port.Init(&config->records[0], 0);
    Open();
    Status(c.flags, c.feed, c.digit, c.cpd);
    Refresh();
    EXPECT_EQ(Box("Line_Box"), c.line);
    EXPECT_EQ(Box("CPD_Box"), c.cpd_text);
    EXPECT_EQ(Box("Block_Box"), c.block);
    EXPECT_EQ(Box("EMin_Box"), c.em_in);
    EXPECT_EQ(Box("Meter_Box"), c.meter);
    EXPECT_EQ(Box("Ring_Box"), c.ring);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrunkStatus,
    ::testing::Values(StatusCase{"Quiet", 0, 0, 0, 0, "No line feed", "No tone", " - ", " - ", " - ", " - "},
                      StatusCase{"FeedPlus", 0x10, 1, 0, 0, "Line feed ++", "No tone", " - ", " - ", " - ", " - "},
                      StatusCase{"FeedMinusBusy", 0x50, 2, 0, 2, "Line feed --", "Busy tone", " - ", " - ", " - ",
                                 " - "},
                      StatusCase{"Everything", 0x5F, 1, 0, 4, "Line feed ++", "Fax tone", "Block", "Current",
                                 "Meter pulse", "Ringing"},
                      StatusCase{"UnknownFeed", 0x10, 9, 0, 3, "  ??  ", "Ringing tone", " - ", " - ", " - ", " - "}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix is emptied, and the port is unblocked and given a line feed before the form opens so
// it starts Idle. After the accepted seizure, dialling "56" fills the sent-digit box; Flush runs
// before the digit boxes are read.
TEST_F(TrunkForm, FollowsACallOutAndKeepsTheNewestFiftyDigits) {
    config->records[0].as<TrunkBody>().prefix = "";
    port.Init(&config->records[0], 0);
    port.UpdateBlockState(false);
    Run();
    Status(0x10, 1);
    Open();
    EXPECT_EQ(Box("State_Box"), "Idle");
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    port.Dialling(a.Ref(1), "56");
    Run();
    Refresh();
    form->Flush();
    EXPECT_EQ(Box("State_Box"), "DialOutgoing");
    EXPECT_EQ(Box("Hook_Box"), "Hook off");
    EXPECT_EQ(Box("Yellow_Box"), "Flash 4 Hz");
    EXPECT_EQ(Box("SentDigits_Box"), "56");

    std::string many;
    // many holds 0 to 9 six times over, sixty digits, dialled in two halves of thirty.
    for (int i = 0; i < 60; ++i) many += char('0' + i % 10);
    port.Dialling(a.Ref(1), many.substr(0, 30));
    Run();
    port.Dialling(a.Ref(1), many.substr(30));
    Run();
    // Status 0x30 with feed 1 reports each of thirteen line digits.
    for (char d : std::string("0123456789012")) Status(0x30, 1, d);
    Refresh();
    // 2 + 60 = 62 digits were sent, and the box keeps the newest 50, those from offset 12.
    EXPECT_EQ(Box("SentDigits_Box"), QString::fromStdString(("56" + many).substr(12)));
    EXPECT_EQ(Box("LineDigits_Box"), "0123456789012");
}

// Every type of the family opens its window at Init when its record asks.
struct TypeCase {
    const char* name;
    uint8_t type;
    const char* caption;
};

class FamilyWindow : public ::testing::TestWithParam<TypeCase> {};

// Each type builds its own log, configuration, link and scheduler, with record 3 asking for a
// window. InstallFioDebugForms must run before Init so Init can open it. processEvents lets it
// show, closing resets debug_window_open to 0, and the opener is cleared at the end.
template <class Port>
void OpensAtInit(const TypeCase& c) {
    TestLog log;
    auto config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    PortEnv env;
    env.config = config.get();
    env.link = &link;
    env.scheduler = &scheduler;
    QXT_RECORD& r = MakeFioRecord(*config, 3, c.type);
    r.debug_window_open = 1;
    Port port{env};
    InstallFioDebugForms();
    port.Init(&r, 3);
    QApplication::processEvents();
    auto* view = dynamic_cast<TFIO_QXT_DEBUG_FORM*>(port.debug_view());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowTitle(), c.caption);
    EXPECT_EQ(view->findChild<QLineEdit*>("State_Box")->text(), "Blocked");
    view->close();
    EXPECT_EQ(r.debug_window_open, 0);
    TFIO_QXT_CLASS::SetFioDebugOpener(nullptr);
}

// Trunk and AudioInOut pick their own classes; any other type is driven through the relay class.
TEST_P(FamilyWindow, OpensAtInitWhenTheRecordAsks) {
    const TypeCase& c = GetParam();
    switch (c.type) {
    case qxt_type::Trunk: return OpensAtInit<TAATNK_QXT_CLASS>(c);
    case qxt_type::AudioInOut: return OpensAtInit<TAUDIOIO_QXT_CLASS>(c);
    default: return OpensAtInit<TRELAY_QXT_CLASS>(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FamilyWindow,
                         ::testing::Values(TypeCase{"Trunk", qxt_type::Trunk, "AATNK_QXT_DEBUG_FORM"},
                                           TypeCase{"Audio", qxt_type::AudioInOut, "AUDIO_IO_DEBUG_FORM"},
                                           TypeCase{"Relay", qxt_type::Relay, "RELAY_QXT_DEBUG_FORM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::ports::test
