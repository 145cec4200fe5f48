// The audio in/out port against a fake CLO and a captured link: calls started
// by E, calls to the port with M and the ear acknowledge, and its faults.
#include <limits>

#include "processor/ports/audio_qxt.h"
#include "tests/processor/ports/fio/fio_fixture.h"

namespace qx::ports::test {
namespace {

// Each test gets a fresh config whose record kIndex is an audio in/out port with call number 01
// and the first B group. Tests change audio() before Start() to vary this baseline.
class AudioTest : public FioFixture<TAUDIOIO_QXT_CLASS> {
protected:
    // Record slot for the port. Both audio() and Start() index config->records with it, so the
    // flags a test edits are the ones Init reads.
    static constexpr int kIndex = 4;

    // The baseline closes M when connected on both sides, enables audio in and out, and sets both
    // timeouts to 10. Two of its values come back later: hunt_timeout 30 appears as StartTimer 30
    // once routing begins, and in_route[0] "10" appears as the dialled number.
    AudioTest() {
        QXT_RECORD& r = MakeFioRecord(*config, kIndex, qxt_type::AudioInOut);
        r.call_number = "01";
        r.b_groups.set(0, true);
        AudioBody& x = audio();
        x.out_m_close_connected = 1;
        x.out_audio_out = 1;
        x.out_timeout = 10;
        x.in_disconnect_no_ear = 1;
        x.in_connect_on_ear = 1;
        x.in_m_close_connected = 1;
        x.in_audio_in = 1;
        x.in_timeout = 10;
        x.in_route[0] = "10";
        x.hunt_timeout = 30;
    }
    // Returns a reference into the live record, not a copy. Tests such as
    // WithoutAnyMFlagTheStepLeavesMAsItIs edit it between two calls on one running port.
    AudioBody& audio() { return config->records[kIndex].as<AudioBody>(); }
    // Clears the link after unblocking, so Sent() in a test holds only what follows. The unblock
    // frames themselves are checked in UnblocksWithItsLineConfigurationAndIdleStatus.
    void Start() {
        port.Init(&config->records[kIndex], kIndex);
        port.UpdateBlockState(false);
        Run();
        link.Clear();
    }
    // Tests compare whole frames, so this builds the expected 8-byte status: 0x42 followed by the
    // seven fields in argument order. For example, PortStatus(1, 0x3F, 1, 1, 1, 0, 0xC0) is what
    // an unblocked idle port sends.
    static Bytes PortStatus(int st, int pcm, int tone, int red, int yellow, int control, int audio) {
        return {0x42, st, pcm, tone, red, yellow, control, audio};
    }
    // E rises: the port's own call, the CLO's dial start.
    void IncomingOnEar() {
        // Raising E with status 0x02 must at once seize a CLO with seizure type 0 and the port's
        // own number 01. ASSERT stops the helper early, and callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        Status(0x02);
        ASSERT_EQ(CallsA(), Calls{"Seizure 0 01"});
        // The CLO's dial start on aref is what lets the port send its first routing number once
        // Run() processes it.
        port.DialStart(aref, true, false, "", false, 1);
        Run();
    }
    void CallToThePort() {
        // The port is seized from bref with caller number 10, and the board accepts with {0x41,
        // 1}. The CLO calls and frames of this setup are then discarded.
        port.Seizure(bref, "10", "", 1, 0);
        Run();
        Receive({0x41, 1});
        CallsB();
        link.Clear();
    }
    // aref stands for the port's own CLO, bref for a caller and cref only for the seizure test.
    CloRef aref = a.Ref(101), bref = b.Ref(5), cref = c.Ref(7);
};

TEST_F(AudioTest, UnblocksWithItsLineConfigurationAndIdleStatus) {
    port.Init(&config->records[kIndex], kIndex);
    port.UpdateBlockState(false);
    Run();
    auto sent = Sent();
    // Exactly two frames: a 0x45 frame, of which only the type byte is checked, then the idle
    // status.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x45);
    EXPECT_EQ(sent[1], PortStatus(1, 0x3F, 1, 1, 1, 0, 0xC0));
}

TEST_F(AudioTest, EarStartsACallThatOffersTheRoutingNumberAndDropsWithE) {
    Start();
    ASSERT_NO_FATAL_FAILURE(IncomingOnEar());
    // The status field goes from 1 to 4 once E is up, and routing starts with the 30-second hunt
    // timer and entry 10.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(4, 0x3F, 1, 5, 1, 0, 0xC0)}));
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 30", "Dialling 10"}));
    port.WaitForCallAnswer(aref, 3);
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(5, 0x3F, 3, 3, 1, 0, 0xC0)}));
    port.PCMassignment(aref, 3, 0);
    port.CallConnect(aref, 0, 0);
    Run();
    // The PCM, control and audio fields change only after both the channel assignment and the
    // connect are processed.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(6, 0xC3, 1, 2, 1, 2, 0x40)}));
    CallsA();
    Status(0x00);  // E drops
    EXPECT_EQ(CallsA(), Calls{"CallTerminate"});
    // The CLO's own CallTerminate is what returns the port to the idle status 1 frame, sent second
    // of two.
    port.CallTerminate(aref, CloRef{}, 1);
    Run();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], PortStatus(1, 0x3F, 1, 1, 1, 0, 0xC0));
}

TEST_F(AudioTest, EarMustDropBeforeItStartsAnotherCall) {
    Start();
    ASSERT_NO_FATAL_FAILURE(IncomingOnEar());
    port.WaitForCallAnswer(aref, 3);
    port.CallConnect(aref, 0, 0);
    port.CallTerminate(aref, CloRef{}, 1);  // ended from the other side; E stays on
    Run();
    EXPECT_EQ(port.state, fio_state::Idle);
    // A repeated 0x02 while E is still up is not a new rise. Only a drop to 0x00 followed by 0x02
    // seizes again.
    Status(0x02);
    EXPECT_TRUE(CallsB().empty());
    Status(0x00);
    Status(0x02);
    EXPECT_EQ(CallsB(), Calls{"Seizure 0 01"});
}

TEST_F(AudioTest, WithoutACloTheNextRiseTriesAgainAndCallsToThePortAreServed) {
    Start();
    pool.available = false;
    Status(0x02);
    // With no CLO the rise is logged as #22 and incomingCall stays false. The port still accepts
    // calls to it.
    EXPECT_TRUE(log.Has("AUDIOIO_QXT: #22 CLO did not create"));
    EXPECT_FALSE(port.incomingCall);
    port.Seizure(bref, "10", "", 1, 0);
    Run();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Seizure frame: 0x40, the caller number's characters, then a terminating 0.
    EXPECT_EQ(sent[1], (Bytes{0x40, '1', '0', 0}));
    Receive({0x41, 0});  // the board refuses this one
    EXPECT_EQ(CallsB(), Calls{"SeizureAcknowledge denied"});
    pool.available = true;
    Status(0x00);
    Status(0x02);
    EXPECT_EQ(CallsA(), Calls{"Seizure 0 01"});
}

TEST_F(AudioTest, SeizurePulseDelaysTheFirstRoutingNumber) {
    // With the seizure pulse on, M's control field reads 2 for one timer second before routing
    // sends entry 10.
    audio().in_m_pulse_seized = 1;
    Start();
    ASSERT_NO_FATAL_FAILURE(IncomingOnEar());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(4, 0x3F, 1, 5, 1, 2, 0xC0)}));
    EXPECT_EQ(CallsA(), Calls{"StartTimer 1"});
    port.TimerExpired();
    Run();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(4, 0x3F, 1, 5, 1, 0, 0xC0)}));
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 30", "Dialling 10"}));
}

TEST_F(AudioTest, EmptyRoutingEntriesAreSkippedAndTheLastEndsTheCall) {
    audio().in_route[0].clear();
    audio().in_route[1] = "12";
    Start();
    ASSERT_NO_FATAL_FAILURE(IncomingOnEar());
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 30", "Dialling 12"}));
    // Cause 4 makes the port start a new call for the next non-empty entry. After entry 12 none is
    // left, so the following DialStart ends the call.
    port.CallTerminate(aref, CloRef{}, 4);  // busy: the next entry with a new call
    Run();
    EXPECT_EQ(CallsB(), Calls{"Seizure 0 01"});
    port.DialStart(port.ownClo, true, false, "", false, 1);
    Run();
    EXPECT_EQ(CallsB(), Calls{"CallTerminate"});  // none left
}

TEST_F(AudioTest, RoutingRetryWithoutACloGoesBackToRest) {
    Start();
    ASSERT_NO_FATAL_FAILURE(IncomingOnEar());
    pool.available = false;
    // A retry that cannot get a CLO returns the port to Idle with lineControl cleared.
    port.CallTerminate(aref, CloRef{}, 4);
    Run();
    EXPECT_EQ(port.state, fio_state::Idle);
    EXPECT_EQ(port.lineControl, 0);
}

TEST_F(AudioTest, CallToThePortWaitsForEarThenClosesM) {
    audio().out_ear_acknowledge = 1;
    Start();
    port.Seizure(bref, "10", "", 1, 0);
    Run();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x45);
    EXPECT_EQ(sent[1], (Bytes{0x40, '1', '0', 0}));
    Receive({0x41, 1});
    // With out_ear_acknowledge the port accepts and waits one second in status 7. It then sends
    // status 8 and waits for E; the 0x02 rise brings status 9 with control 2.
    EXPECT_EQ(CallsB(), (Calls{"SeizureAcknowledge accept", "StartTimer 1"}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(7, 0xFF, 1, 1, 5, 0, 0x80)}));
    port.TimerExpired();
    Run();
    // Both frames are expected from this single timer step.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(7, 0xFF, 1, 1, 5, 0, 0x80), PortStatus(8, 0xFF, 0, 1, 3, 0, 0x80)}));
    Status(0x02);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{PortStatus(9, 0xFF, 0, 1, 2, 2, 0x80)}));
}

TEST_F(AudioTest, WithoutAnyMFlagTheStepLeavesMAsItIs) {
    audio().out_m_close_seized = 1;
    Start();
    CallToThePort();
    port.CallTerminate(bref, CloRef{}, 1);
    Run();
    audio().out_m_close_seized = 0;
    audio().out_m_close_connected = 0;
    link.Clear();
    CallToThePort();
    port.TimerExpired();
    Run();
    // Index 6 is the control field in PortStatus order. No frame of the second call may set it
    // once both M flags are cleared.
    for (const Bytes& s : Sent()) EXPECT_EQ(s[6], 0) << "M closed for no configured reason";
}

// One row per time limit: the configured minutes, the timer call expected on the CLO, and whether
// FIO_QXT #07 is logged.
struct LimitCase {
    const char* name;
    int32_t minutes;
    const char* timer;
    bool logged;
};
class AudioLimitTest : public AudioTest, public ::testing::WithParamInterface<LimitCase> {};

// The conversation timer is minutes times 60, clamped to 0..86400 seconds: 2 gives 120, INT32_MAX
// gives 86400 and -5 gives 0. The two clamped cases log #07.
TEST_P(AudioLimitTest, TimeLimitInMinutesIsClamped) {
    audio().out_timeout_enabled = 1;
    audio().out_timeout = GetParam().minutes;
    Start();
    CallToThePort();
    port.TimerExpired();  // the 1-second step into the conversation
    Run();
    CallsB();
    port.TimerExpired();  // the end of the conversation's first step
    Run();
    EXPECT_EQ(CallsB(), Calls{GetParam().timer});
    EXPECT_EQ(log.Has("FIO_QXT: #07"), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioLimitTest,
                         ::testing::Values(LimitCase{"TwoMinutes", 2, "StartTimer 120", false},
                                           LimitCase{"Huge", std::numeric_limits<int32_t>::max(), "StartTimer 86400",
                                                     true},
                                           LimitCase{"Negative", -5, "StartTimer 0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With multiple listeners the seizure test fails while the port is still blocked and passes once
// it is unblocked, using the same priority 0 and id 254.
TEST_F(AudioTest, BlockedPortWithListenersFailsTheSeizureTest) {
    audio().multiple_listeners = 1;
    port.Init(&config->records[kIndex], kIndex);
    const GroupSet* groups = nullptr;
    EXPECT_FALSE(port.SeizureTest(cref, &groups, 0, 254, nullptr));
    port.UpdateBlockState(false);
    Run();
    EXPECT_TRUE(port.SeizureTest(cref, &groups, 0, 254, nullptr));
}

}  // namespace
}  // namespace qx::ports::test
