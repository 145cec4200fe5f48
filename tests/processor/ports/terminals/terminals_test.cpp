// The terminals of the extension family against a fake CLO and a captured
// link: what each sends where it differs from the analogue extension.
#include "processor/ports/cg_unit_qxt.h"
#include "processor/ports/hv8xx_qxt.h"
#include "processor/ports/hv935_qxt.h"
#include "tests/processor/ports/aext/aext_fixture.h"

namespace qx::ports::test {
namespace {

// A port status body without a channel, for the case tables.
Bytes PortStatus(int st, int tone, int ringing, int indicator, int line_mode = 0) {
    // Fields in order: opcode 0x12, state, a fixed 0x3F, tone, ringing, indicator, line mode, then
    // two zero bytes. For example, PortStatus(7, 1, 2, 6) gives {0x12, 7, 0x3F, 1, 2, 6, 0, 0, 0}.
    return {0x12, st, 0x3F, tone, ringing, indicator, line_mode, 0, 0};
}

// ---- Talk-back station --------------------------------------------------------------

class CgTest : public AextTestOf<TCG_UNIT_QXT_CLASS> {
protected:
    // Clears every talk-back dial string and then sets only the first to "10", so cg_dial[1] stays
    // empty unless a case writes it.
    CgTest() : AextTestOf(qxt_type::TalkBack) {
        for (auto& d : tb().cg_dial) d.clear();
        tb().cg_dial[0] = "10";
    }
    // Views the fixture's record body as TalkBackBody. Writes through it change that record in
    // place.
    TalkBackBody& tb() { return record().as<TalkBackBody>(); }
    // Off hook with its own call, the CLO's dial tone given.
    void OffHookDialling() {
        // CallsA is called here only to drop the calls made so far. Together with link.Clear, this
        // means each test sees only what follows the dial start.
        Start();
        HookOff();
        port.DialStart(aref, true, true, "", false, 1);
        Run();
        CallsA();
        link.Clear();
    }
    // Every input in these tests carries this same ref, generation 101 of CLO a.
    CloRef aref = a.Ref(101);
};

TEST_F(CgTest, FirstRestAfterStartUpCarriesTheReleaseOrderLaterOnesDoNot) {
    port.Init(&record(), kIndex);
    port.UpdateBlockState(false);
    Run();
    // The first rest status ends in line mode 5. After a hook off, hook on and CallTerminate, the
    // last status ends in 0.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{IdlePair()[0], StatusBytes(1, 1, 1, 1, 5)}));
    HookOff();
    HookOn();
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), StatusBytes(1, 1, 1, 1, 0));
}

// key is pressed as the first digit, dial_2 is written into cg_dial[1] before going off hook, and
// expected is what CLO a must then see.
struct ButtonCase {
    const char* name;
    char key;
    const char* dial_2;  // cg_dial[1]
    Calls expected;
};

class CgButtonTest : public CgTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(CgButtonTest, FirstKeyAfterDialStartDialsItsProgrammedNumber) {
    tb().cg_dial[1] = GetParam().dial_2;
    OffHookDialling();
    Key(GetParam().key);
    EXPECT_EQ(CallsA(), GetParam().expected);
}

// Keys '1' and '7' both give "Dialling 1". Key '2' gives "Dialling 1" when cg_dial[1] is "12" and
// no call when it is empty. The lambda turns each case name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Cases, CgButtonTest,
                         ::testing::Values(ButtonCase{"ButtonOne", '1', "", Calls{"Dialling 1"}},
                                           ButtonCase{"OtherCodeIsButtonOne", '7', "", Calls{"Dialling 1"}},
                                           ButtonCase{"ButtonTwo", '2', "12", Calls{"Dialling 1"}},
                                           ButtonCase{"EmptyDialString", '2', "", Calls{}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Digits build up after the first key: "Dialling 1", then "Dialling 10" after MoreDigits, then
// "Dialling 104" after key '4'.
TEST_F(CgTest, OnlyTheFirstKeyIsAButton) {
    OffHookDialling();
    Key('1');
    port.MoreDigits(aref);
    Run();
    EXPECT_EQ(CallsA(), (Calls{"Dialling 1", "Dialling 10"}));
    port.MoreDigits(aref);
    Key('4');
    EXPECT_EQ(CallsA(), (Calls{"Dialling 104"}));
}

// Release sends state 3 with tone 4 and line mode 0, and asks CLO b for a 2-second timer. Each
// expiry resends with tone 1 and line mode 5 and asks for the timer again. Hook on ends b's call,
// sends the idle pair and clears ownReleaseClo.
TEST_F(CgTest, ReleaseOrderRepeatsEveryTwoSecondsUntilOnHook) {
    OffHookDialling();
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(3, 4, 1, 3, 0)}));
    EXPECT_EQ(CallsB(), Calls{"StartTimer 2"});  // a call of its own
    for (int i = 0; i < 2; ++i) {
        port.TimerExpired();
        Run();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(3, 1, 1, 3, 5)}));
        EXPECT_EQ(CallsB(), Calls{"StartTimer 2"});
    }
    HookOn();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
    EXPECT_EQ(Sent(), IdlePair());
    EXPECT_FALSE(port.ownReleaseClo);
}

TEST_F(CgTest, RecallInANormalConversationStartsNoTransfer) {
    OffHookDialling();
    port.PCMassignment(aref, 3, 0);
    port.CallConnect(aref, 0, 0);
    Run();
    CallsA();
    link.Clear();
    // The status input 0x05 with 27 in conversation: no CLO call, nothing sent, and the state
    // stays ConversationApart.
    Status(0x05, 27);
    EXPECT_TRUE(CallsA().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(port.state, state::ConversationApart);
}

// An incoming seizure on CLO b is answered by the 0x11 reply with a ringing status. After hook off
// and connect, hook on gives b only a CallTerminate.
TEST_F(CgTest, AnsweredCallHasNoAnswerGuard) {
    Start();
    CloRef bref = b.Ref(5);
    port.Seizure(bref, "10", "", 2, 0);
    Run();
    Receive({0x11, 1});
    EXPECT_EQ(Sent().back(), StatusBytes(7, 2, 2, 6));
    HookOff();
    port.PCMassignment(bref, 3, 0);
    port.CallConnect(bref, 0, 1);
    Run();
    CallsB();
    HookOn();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
}

// ---- Intercom station -------------------------------------------------------------

class Hv8xxTest : public AextTestOf<THV8XX_QXT_CLASS> {
protected:
    Hv8xxTest() : AextTestOf(qxt_type::IntercomStation) {}
    // Refs of generations 101, 5 and 7 on CLOs a, b and c.
    CloRef aref = a.Ref(101), bref = b.Ref(5), cref = c.Ref(7);
};

// With display mode 2 and direct in, the seizure first sends a status with line mode 6 and asks b
// for a timed delay. {0x10, 0} goes out only when that delay expires, and the 0x11 reply brings
// the status and an accept.
TEST_F(Hv8xxTest, DirectInIsPreAnnouncedAndRingsWithoutDisplay) {
    ext().display_mode = 2;
    Start();
    port.SetDirectIn(true);
    port.Seizure(bref, "10", "Anna", 2, 0);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(1, 1, 1, 1, 6)}));
    EXPECT_EQ(CallsB(), Calls{"RequestTimedDelay"});
    port.TimedDelayExpired();
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x10, 0}}));
    Receive({0x11, 1});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(7, 1, 2, 6)}));
    EXPECT_EQ(CallsB(), Calls{"SeizureAcknowledge accept"});
}

// seizure_type is passed as Seizure's last argument, and line_mode is the one expected in the
// status sent on AutoAnswerRequest.
struct AutoAnswerCase {
    const char* name;
    uint8_t seizure_type;
    int line_mode;
};
class Hv8xxAutoAnswerTest : public Hv8xxTest, public ::testing::WithParamInterface<AutoAnswerCase> {};

TEST_P(Hv8xxAutoAnswerTest, AutoAnswerRequestSendsItsLineMode) {
    Start();
    port.Seizure(bref, "10", "", 5, GetParam().seizure_type);
    Run();
    Receive({0x11, 1});
    link.Clear();
    port.AutoAnswerRequest();
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(7, 1, 1, 6, GetParam().line_mode)}));
    // After the send, the port's lineMode is back to 0.
    EXPECT_EQ(port.lineMode, 0);
}

// Types 0 and 9 give line mode 2; type 10 gives 6.
INSTANTIATE_TEST_SUITE_P(Cases, Hv8xxAutoAnswerTest,
                         ::testing::Values(AutoAnswerCase{"Normal", 0, 2}, AutoAnswerCase{"ConferenceType10", 10, 6},
                                           AutoAnswerCase{"ConferenceType9", 9, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// configured is written to tone_before_disconnect; first and second are the bodies expected after
// the first and second CallTerminate.
struct DisconnectCase {
    const char* name;
    uint8_t configured;
    Bytes first, second;
};
class Hv8xxDisconnectTest : public Hv8xxTest, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(Hv8xxDisconnectTest, ToneBeforeDisconnectOnTheFirstReleaseOnly) {
    ext().tone_before_disconnect = GetParam().configured;
    Start();
    HookOff();
    port.DialStart(aref, true, true, "", false, 1);
    Run();
    link.Clear();
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{GetParam().first}));
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{GetParam().second}));
}

// With the option set, the first release sends tone 8 with line mode 0. The second release, and
// both releases without the option, send tone 1 with line mode 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hv8xxDisconnectTest,
    ::testing::Values(DisconnectCase{"Configured", 1, PortStatus(3, 8, 1, 3, 0), PortStatus(3, 1, 1, 3, 5)},
                      DisconnectCase{"NotConfigured", 0, PortStatus(3, 1, 1, 3, 5), PortStatus(3, 1, 1, 3, 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// Each Take shows only c's calls since the one before. Hook off and on give PACallBack 1 and 0
// while the state stays Paging. The status input 0x01 gives a last PACallBack 0 and returns to
// Idle.
TEST_F(Hv8xxTest, PagingListenerPushToTalkIsTheHook) {
    Start();
    port.Paging(cref, 5, 1, 1, 0);
    Run();
    EXPECT_EQ(port.state, state::Paging);
    HookOff();
    EXPECT_EQ(Take(c, seen_c), Calls{"PACallBack 1"});
    HookOn();
    EXPECT_EQ(Take(c, seen_c), Calls{"PACallBack 0"});
    EXPECT_EQ(port.state, state::Paging);
    Status(0x01, 27);
    EXPECT_EQ(Take(c, seen_c), Calls{"PACallBack 0"});
    EXPECT_EQ(port.state, state::Idle);
}

// Connecting with last argument 3 sends a speaking status with line mode 4 and sets pttMode. A '0'
// key gives exactly one PTT, and a further hook off gives no CLO call.
TEST_F(Hv8xxTest, AlarmSpeakerPushToTalkOncePerZeroKey) {
    Start();
    HookOff();
    port.DialStart(aref, true, true, "", false, 1);
    Run();
    link.Clear();
    port.PCMassignment(aref, 3, 0);
    port.CallConnect(aref, 0, 3);
    Run();
    // The first speaking entry carries line mode 4, with the Dial state byte.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(4, 1, 1, 2, 4, 0xC3)}));
    EXPECT_TRUE(port.pttMode);
    CallsA();
    Key('0');
    Calls calls = CallsA();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "PTT"), 1);
    HookOff();
    EXPECT_TRUE(CallsA().empty());
}

// ---- Digital telephone ------------------------------------------------------------

class Hv935Test : public AextTestOf<THV935_QXT_CLASS> {
protected:
    Hv935Test() : AextTestOf(qxt_type::DigitalTelephone) {}
    CloRef aref = a.Ref(101), bref = b.Ref(5), cref = c.Ref(7);
};

// The first release sends tone 4 with line mode 0 and asks for a 3-second timer. The next two
// expiries resend with tone 1 and line mode 3. The third expiry sends {0x1C, 0, 1, 10} followed by
// the idle pair.
TEST_F(Hv935Test, ThreeReleaseCyclesThenCommand28AndIdle) {
    Start();
    HookOff();
    port.DialStart(aref, true, true, "", false, 1);
    Run();
    link.Clear();
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(3, 4, 1, 3, 0)}));
    EXPECT_EQ(CallsB(), Calls{"StartTimer 3"});
    for (int i = 0; i < 2; ++i) {
        port.TimerExpired();
        Run();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(3, 1, 1, 3, 3)}));
        EXPECT_EQ(CallsB(), Calls{"StartTimer 3"});
    }
    port.TimerExpired();
    Run();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x1C, 0, 1, 10}));
    EXPECT_EQ(std::vector<Bytes>(sent.begin() + 1, sent.end()), IdlePair());
    // The call kept for the cycles ends with them.
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
}

// Hook on in the middle of the cycles ends b's call and sends only the idle pair.
TEST_F(Hv935Test, OnHookDuringTheCyclesEndsThemWithoutCommand28) {
    Start();
    HookOff();
    port.DialStart(aref, true, true, "", false, 1);
    Run();
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    CallsB();
    link.Clear();
    HookOn();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});
    EXPECT_EQ(Sent(), IdlePair());
}

// no_direct_in is written to the record; after_display and sent_after_display are CLO b's calls
// and the link's bodies after the 0x1F input.
struct DirectInCase {
    const char* name;
    uint8_t no_direct_in;
    Calls after_display;
    std::vector<Bytes> sent_after_display;
};
class Hv935DirectInTest : public Hv935Test, public ::testing::WithParamInterface<DirectInCase> {};

// The display body goes out at once and the 0x11 reply adds one body. On 0x1F with no_direct_in 0,
// the port asks for a 1-second timer and sends nothing, and its expiry sends StatusBytes(7, 1, 1,
// 1, 3). With 1, it asks for nothing and sends the ringing status.
TEST_P(Hv935DirectInTest, AnsweredASecondAfterItsDisplayUnlessSwitchedOff) {
    ext().display_mode = 2;
    ext().no_direct_in = GetParam().no_direct_in;
    Start();
    port.SetDirectIn(true);
    port.Seizure(bref, "10", "Anna", 2, 0);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x10, 0}}));  // at once, not pre-announced
    Receive({0x11, 1});
    ASSERT_EQ(Sent().size(), 1u);  // the caller display
    CallsB();
    Receive({0x1F});
    EXPECT_EQ(CallsB(), GetParam().after_display);
    EXPECT_EQ(Sent(), GetParam().sent_after_display);
    if (GetParam().no_direct_in == 0) {
        port.TimerExpired();
        Run();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(7, 1, 1, 1, 3)}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hv935DirectInTest,
    ::testing::Values(DirectInCase{"AutoAnswered", 0, Calls{"StartTimer 1"}, {}},
                      DirectInCase{"Rings", 1, Calls{}, {PortStatus(7, 1, 2, 6)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Seizure type 11: the 0x11 reply brings a status with line mode 3, not the ringing one.
TEST_F(Hv935Test, ConferenceAutoAnswerSeizureGetsTheOrderInsteadOfRinging) {
    Start();
    port.Seizure(bref, "10", "", 5, 11);
    Run();
    link.Clear();
    Receive({0x11, 1});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{StatusBytes(7, 1, 1, 6, 3)}));
}

// Ending paging off hook sends three bodies: {0x1C, 0, 1, 10} first and StatusBytes(1, 1, 1, 1)
// last.
TEST_F(Hv935Test, PagingEndingOffHookSendsCommand28) {
    Start();
    port.Paging(cref, 5, 1, 1, 0);
    Run();
    HookOff();
    EXPECT_TRUE(Take(c, seen_c).empty());  // no call-back keys
    link.Clear();
    port.PagingTerminate(cref, 1);
    Run();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Bytes{0x1C, 0, 1, 10}));
    EXPECT_EQ(sent[2], StatusBytes(1, 1, 1, 1));  // no stale paging channel
}

// With wakeup_active set, Init loads the stored 7:30 into wakeUpHour and wakeUpMinute.
TEST_F(Hv935Test, RestartKeepsAStoredWakeUpOrderAtItsTime) {
    ext().wakeup_active = 1;
    ext().wakeup_hour = 7;
    ext().wakeup_minute = 30;
    port.Init(&record(), kIndex);
    EXPECT_EQ(port.wakeUpHour, 7);
    EXPECT_EQ(port.wakeUpMinute, 30);
}

}  // namespace
}  // namespace qx::ports::test
