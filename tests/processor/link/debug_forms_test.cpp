// The link debug windows offscreen: the test actions put the Part's bytes on
// the wire, filters and counters follow the traffic, Freeze stops the memo,
// closing clears pccp_debug_open.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdlib>

#include "config/layout.h"
#include "processor/link/gui/pccp_debug_forms.h"
#include "tests/processor/link/link_fixture.h"

namespace qx::link::test {
namespace {

// Like Eventually, but runs Qt's event queue before each check, since window updates arrive as
// events.
bool Pumped(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    return Eventually([&] {
        QApplication::processEvents();
        return done();
    }, limit);
}

// True when needle appears as a contiguous run inside hay.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Looks up a child widget by object name in the current debug window; null when the window is gone
// or has no such child.
template <class T>
T* Find(const char* name) {
    QWidget* w = PccpDebugWindow();
    return w ? w->findChild<T*>(name) : nullptr;
}

// The parameter picks the protocol for both rack and link: true for V2, false for V1.
class DebugForm : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        config_ = std::make_unique<SYSTEM_CONFIG>();
        std::memset(config_.get(), 0, sizeof(SYSTEM_CONFIG));
        // Everything else is zeroed; with this flag set, opening the link shows the window at
        // once, which SetUp then asserts.
        config_->header.pccp_debug_open = 1;  // the window was open at the last run
        std::string error;
        ASSERT_TRUE(rack_.Start({}, &error, v2() ? racksim::Protocol::V2 : racksim::Protocol::V1)) << error;
        link_ = std::make_unique<PccpLink>(config_.get(), std::function<void()>{});
        // The windows are installed before PccpOpen so the window can appear as the link opens.
        InstallPccpDebugWindows(*link_);
        ASSERT_TRUE(link_->PccpOpen(rack_.device(), v2(), &error)) << error;
        ASSERT_NE(PccpDebugWindow(), nullptr);
    }
    void TearDown() override {
        // Closing and pumping events lets the window's close handling finish before the link
        // closes.
        if (QWidget* w = PccpDebugWindow()) w->close();
        QApplication::processEvents();
        link_->PccpClose();
    }
    bool v2() const { return GetParam(); }
    void Click(const char* name) {
        auto* b = Find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    QStringList MemoLines() { return Find<QPlainTextEdit>("Memo1")->toPlainText().split('\n', Qt::SkipEmptyParts); }

    CapturedLog log_;
    std::unique_ptr<SYSTEM_CONFIG> config_;
    racksim::Rack rack_;
    std::unique_ptr<PccpLink> link_;
};

TEST_P(DebugForm, OpensWhenItWasOpenAndClosingClearsTheFlag) {
    QWidget* w = PccpDebugWindow();
    EXPECT_EQ(w->windowTitle(), v2() ? "PCCP_V2_DEBUG_FORM" : "PCCP_V1_DEBUG_FORM");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(config_->header.pccp_debug_open, 1);
    link_->PccpShowDebug();  // a second show keeps the one window
    // The second show reuses the open window instead of making another.
    EXPECT_EQ(PccpDebugWindow(), w);
    w->close();
    EXPECT_TRUE(Pumped([] { return PccpDebugWindow() == nullptr; }));
    EXPECT_EQ(config_->header.pccp_debug_open, 0);
    EXPECT_FALSE(link_->debug_model().open());
}

TEST_P(DebugForm, GoesWithTheLinkAndStaysRememberedAsOpen) {
    ASSERT_NE(PccpDebugWindow(), nullptr);
    // Destroying the link removes its window without going through the user's close, so the flag
    // stays 1.
    link_.reset();
    EXPECT_EQ(PccpDebugWindow(), nullptr);
    EXPECT_EQ(config_->header.pccp_debug_open, 1);  // shown again at the next start
    // A new link, so that TearDown's PccpClose has an object to call.
    link_ = std::make_unique<PccpLink>(config_.get(), std::function<void()>{});
}

INSTANTIATE_TEST_SUITE_P(Versions, DebugForm, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "V2" : "V1"; });

using V2Form = DebugForm;
INSTANTIATE_TEST_SUITE_P(Only, V2Form, ::testing::Values(true), [](const auto&) { return "V2"; });

TEST_P(V2Form, TestActionsPutTheirBytesOnTheWire) {
    struct Case {
        const char* button;
        std::vector<uint8_t> first;  // the first frame as it goes out
    } cases[] = {
        {"TestMessageButton", {0xAA, 0xAA, 0x07, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00}},
        {"ChecksumErrorButton", {0xAA, 0xAA, 0x07, 0x69, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00}},
        {"TooLongErrorButton", {0xAA, 0xAA, 0x08, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00}},
        {"TooShortErrorButton", {0xAA, 0xAA, 0x06, 0x68, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00}},
    };
    const std::vector<uint8_t> second = {0xAA, 0xAA, 0x07, 0x69, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x01};
    for (const auto& c : cases) {
        // Cleared before each button, so a match must come from that click; every action's first
        // frame must be followed by the same second frame.
        rack_.ClearReceived();
        Click(c.button);
        EXPECT_TRUE(rack_.WaitForRaw([&](const auto& raw) { return Contains(raw, c.first) && Contains(raw, second); }, 3s))
            << c.button;
    }
    rack_.ClearReceived();
    Click("HundredMessagesButton");
    const std::vector<uint8_t> hundred = {0x2A, 0x21, 0x33, 0x36, 14, 0x12, 1, 2, 2, 3, 4, 5, 6, 7};
    EXPECT_TRUE(Eventually(
        [&] {
            auto r = rack_.Received();
            // Counts received messages that start with this prefix; the button must produce
            // exactly 100 of them.
            return std::count_if(r.begin(), r.end(), [&](const auto& m) {
                       return std::equal(hundred.begin(), hundred.end(), m.bytes.begin());
                   }) == 100;
        },
        5s));
}

TEST_P(V2Form, MemoCountersFiltersAndFreeze) {
    Click("TestMessageButton");
    // One test message puts two lines in the memo, matching the send count of 2.
    ASSERT_TRUE(Pumped([&] { return MemoLines().size() == 2; }));
    EXPECT_EQ(MemoLines()[0], "TX: 09 ,00 ,02 ,36 ,07 ,20 ,00 ,");
    EXPECT_TRUE(Pumped([] { return Find<QLabel>("SendCount")->text() == "2"; }));

    // A received message, indented.
    HdlcMessage m = Msg({0, 0, 33, 4, 7, 0x41, 9});
    rack_.Send(RackMsg(m));
    ASSERT_TRUE(Pumped([&] { return MemoLines().size() == 3; }));
    EXPECT_EQ(MemoLines()[2], QString(27, ' ') + "RX: 00 ,00 ,21 ,04 ,07 ,41 ,09 ,");
    EXPECT_EQ(Find<QLabel>("ReceivedCount")->text(), "1");

    // Board filter 5: messages to board 9 are not shown.
    Find<QLineEdit>("BoardSelectBox")->setText("5");
    Click("TestMessageButton");
    // With the filter on, the test waits on the rack and on the link's counters rather than on the
    // memo, because the memo must not change.
    EXPECT_TRUE(rack_.WaitFor([](const racksim::Message& x) { return x.bytes[6] == 1; }, 3s));
    rack_.Send(RackMsg(m));
    ASSERT_TRUE(Eventually([&] { return link_->v2().received_count() == 2; }));
    QApplication::processEvents();
    EXPECT_EQ(MemoLines().size(), 3);
    // Setting 255 lets the following messages show again, as the 21 memo lines below need.
    Find<QLineEdit>("BoardSelectBox")->setText("255");

    // Long messages are cut with ">>"; the memo keeps its last 21 lines.
    Click("HundredMessagesButton");
    // 104 = 2 + 2 sends from the two test-message clicks, plus 100.
    ASSERT_TRUE(Pumped([&] { return link_->v2().sent_count() >= 104 && MemoLines().size() == 21; }));
    // 106 = a 4-character prefix + 100 characters of bytes + ">>".
    for (const auto& line : MemoLines()) EXPECT_LE(line.size(), 106);

    // Button1 toggles freezing; it reads "Run" while the memo is frozen.
    Click("Button1");
    EXPECT_EQ(Find<QPushButton>("Button1")->text(), "Run");
    const QStringList frozen = MemoLines();
    rack_.Send(RackMsg(m));
    ASSERT_TRUE(Eventually([&] { return link_->v2().received_count() == 3; }));
    QApplication::processEvents();
    EXPECT_EQ(MemoLines(), frozen);
    Click("Button1");
    EXPECT_EQ(Find<QPushButton>("Button1")->text(), "Freeze");
}

TEST(DebugLine, IsCutAfterAHundredCharacters) {
    uint8_t bytes[40] = {};
    // Traced: each byte prints as the 4 characters "00 ,", so 25 of the 40 fit in 100 characters
    // and the other 15 are replaced by ">>".
    std::string line = LinkDebugModel::FormatLine("TX: ", bytes, 40);
    EXPECT_EQ(line.substr(line.size() - 2), ">>");
    EXPECT_EQ(line, "TX: " + [] {
        std::string s;
        for (int i = 0; i < 25; ++i) s += "00 ,";
        return s;
    }() + ">>");
}

using V1Form = DebugForm;
INSTANTIATE_TEST_SUITE_P(Only, V1Form, ::testing::Values(false), [](const auto&) { return "V1"; });

TEST_P(V1Form, InsertErrorSpoilsTheNamedByteOfTheNextFrame) {
    Find<QLineEdit>("BoardSelectBox")->setText("9");  // frames to board 9 only
    // STOP_FLAG arms an insert error for the next frame; the wire bytes below are that frame as
    // sent.
    Click("STOP_FLAG");
    ASSERT_TRUE(link_->PccpSendMessage(Msg({9, 0, 2, 0x36, 7, 0x20, 0})));
    const std::vector<uint8_t> wire = {0xF5, 0x07, 0x7F, 0x00, 0x09, 0x00, 0x02, 0x36, 0x07, 0x20, 0x00, 0x00, 0x68, 0xFB};
    EXPECT_TRUE(rack_.WaitForRaw([&](const auto& raw) { return Contains(raw, wire); }, 3s));
    ASSERT_TRUE(Pumped([&] { return MemoLines().size() >= 1; }));
    EXPECT_EQ(MemoLines()[0], "TX: F5 ,07 ,7F ,00 ,09 ,00 ,02 ,36 ,07 ,20 ,00 ,00 ,68 ,FB ,");
    // The insertion is used up: the rack's repeat request brings the frame again, intact.
    EXPECT_TRUE(rack_.WaitFor([](const racksim::Message& m) { return m.length() == 7 && m.bytes[6] == 0; }, 3s));
    // After this choice, the memo shows the next frame as its plain message bytes rather than the
    // whole wire frame.
    Find<QRadioButton>("RadioButton2")->setChecked(true);
    ASSERT_TRUE(link_->PccpSendMessage(Msg({9, 0, 2, 0x36, 7, 0x20, 1})));
    EXPECT_TRUE(Pumped([&] { return MemoLines().contains("TX: 09 ,00 ,02 ,36 ,07 ,20 ,01 ,"); }));
    EXPECT_NE(Find<QLabel>("SendCount")->text(), "0");
}

TEST_P(V1Form, ReceiveErrorsShowInLastReceiveError) {
    // A frame sent with a bad checksum makes the link's receive error appear in the
    // LastReceiveError label.
    rack_.SendV1(RackMsg(Msg({0, 0, 33, 4, 7, 0x41, 9})), racksim::V1Fault::BadChecksum);
    EXPECT_TRUE(Pumped([] { return Find<QLabel>("LastReceiveError")->text() == "PCCP_COM_Unit: #16 RX Thread: Checksum error"; }));
}

}  // namespace
}  // namespace qx::link::test
