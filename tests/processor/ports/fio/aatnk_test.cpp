// The analogue trunk against fake CLOs and a captured link: the bytes it
// sends, calls from the line (routing list, subdial, hunting, delay before
// hunting), calls to the line (prefix, dial tone, answer detection) and the
// refusals and limits that keep it in service.
#include "fio_fixture.h"

#include "processor/ports/aatnk_qxt.h"

namespace qx::ports::test {
namespace {

using Msgs = std::vector<Bytes>;

class Trunk : public FioFixture<TAATNK_QXT_CLASS> {
protected:
    // Each test starts from one trunk record at index 0, member of B-group 0, in day mode. Tests
    // change record fields through t() before Start, because Init reads the record when Start
    // runs.
    Trunk() {
        CreateTrunk(*config, 0, 0, 0);
        record().b_groups.set(0, true);
        config->header.day_mode = 1;
    }
    QXT_RECORD& record() { return config->records[0]; }
    // Gives a view of the same record as a TrunkBody, so a write through t() changes what the port
    // reads from records[0].
    TrunkBody& t() { return record().as<TrunkBody>(); }

    // Gives the 25 bytes the trunk sends each time it leaves Blocked and each time it seizes the
    // line. They are the same bytes the end-to-end test expects at unblock.
    static Bytes LineConfigBytes() {
        return {0x45, 0, 7, 0, 7, 6, 3, 3, 0, 140, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    // Builds the expected 8-byte port status. pcm stays 0x3F (63, the value the end-to-end test
    // reads as no channel) except in the connected call, which expects 0xC2.
    static Bytes PortStatus(int st, int tone, int red, int yellow, int line, int pcm = 0x3F) {
        return {0x42, st, pcm, tone, red, yellow, line, 0xC0};
    }
    // In service with line feed: Idle, nothing sent left over.
    void Start() {
        // Without a line feed the port ends up Blocked after the unblock, as the first test shows,
        // so the status at 36 is what brings it to Idle. Sent() at 37 then clears the captured
        // bytes, so a test's first Sent() holds only its own messages.
        port.Init(&record(), 0);
        port.UpdateBlockState(false);
        Run();
        Status(0x10, 1);
        Sent();
    }
    void Ring() { Status(0x18, 1); }
    void StopRinging() { Status(0x00); }
    // An incoming call on the routing list up to the first destination's number.
    void IncomingToFirstEntry() {
        // The ring seizes CLO a. DialStart with ref 101 then makes the trunk take the first
        // destination on its routing list and start the hunting timer.
        Ring();
        port.DialStart(a.Ref(101), true, true, "", false, 1);
        Run();
    }
};

TEST_F(Trunk, UnblocksThenBlocksWithoutLineFeedUntilItComes) {
    port.Init(&record(), 0);
    port.UpdateBlockState(false);
    Run();
    // Unblocking sends the line configuration, then status 1, then status 0 with red and yellow at
    // 4, because no line feed has been reported yet.
    EXPECT_EQ(Sent(), (Msgs{LineConfigBytes(), PortStatus(1, 1, 1, 1, 0), PortStatus(0, 1, 4, 4, 0)}));
    EXPECT_EQ(port.state, fio_state::Blocked);
    Status(0x10, 1);
    // When the feed arrives the configuration and the idle status go out again, without the
    // blocked status.
    EXPECT_EQ(Sent(), (Msgs{LineConfigBytes(), PortStatus(1, 1, 1, 1, 0)}));
    EXPECT_EQ(port.state, fio_state::Idle);
}

TEST_F(Trunk, BlockSwitchBlocksAndItsReleaseUnblocks) {
    Start();
    Status(0x11, 1);
    // The blocked status here is the same one sent at unblock without a line feed.
    EXPECT_EQ(Sent(), (Msgs{PortStatus(0, 1, 4, 4, 0)}));
    Status(0x10, 1);
    EXPECT_EQ(Sent(), (Msgs{LineConfigBytes(), PortStatus(1, 1, 1, 1, 0)}));
}

TEST_F(Trunk, UnknownOpcodeInIdleIsLogged) {
    Start();
    Receive({0x50});
    // The log gives the opcode in hex, the state name and the record index.
    EXPECT_TRUE(log.Has("AATNK_QXT: #04 Unknown HDLC message OpCode = 50 in state Idle. QXT index = 0"));
}

// ---- Calls from the line ------------------------------------------------------------

TEST_F(Trunk, IncomingCallOnTheDayRoutingList) {
    Start();
    Ring();
    // CallsA() returns only the calls made since it was last read, so each expectation covers one
    // step.
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 00"}));
    port.DialStart(a.Ref(101), true, true, "", false, 1);
    Run();
    // Status 4 with tone 2 is sent at DialStart.
    EXPECT_EQ(Sent(), (Msgs{PortStatus(4, 2, 5, 1, 1)}));
    // The first day entry is 10; 30 is the day hunting time-out as CreateTrunk leaves it.
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 30", "Dialling 10"}));
    port.EnoughDigits(a.Ref(101));
    port.WaitForCallAnswer(a.Ref(101), 3);
    Run();
    // WaitForCallAnswer moves the status to 5 with tone 3.
    EXPECT_EQ(Sent(), (Msgs{PortStatus(5, 3, 3, 1, 1)}));
    port.PCMassignment(a.Ref(101), 2, 0);
    port.CallConnect(a.Ref(101), 0, 0);
    Run();
    // After PCMassignment gave channel 2, the connect status carries 0xC2 in place of the default
    // 0x3F.
    EXPECT_EQ(Sent(), (Msgs{PortStatus(6, 1, 2, 1, 1, 0xC2)}));
    EXPECT_EQ(port.state, fio_state::ConversationIncoming);
}

TEST_F(Trunk, NightModeTakesTheNightList) {
    // With day_mode 0 both the night list and the night time-out are used: 14 is dialled and the
    // timer is 7.
    config->header.day_mode = 0;
    t().route_night[0] = "14";
    t().hunt_timeout_night = 7;
    Start();
    IncomingToFirstEntry();
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 00", "StartTimer 7", "Dialling 14"}));
}

TEST_F(Trunk, HuntingTriesEachEntryThenReleasesWhenTheCallerStops) {
    // Entry 1 keeps what CreateTrunk gave it. The second CLO dials entry 2's 12, so the hunt
    // passes over entry 1.
    t().route_day[2] = "12";
    t().hunt_timeout_day = 2;
    Start();
    IncomingToFirstEntry();
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 00", "StartTimer 2", "Dialling 10"}));
    port.WaitForCallAnswer(a.Ref(101), 3);
    // The hunting timer expires while the call waits for an answer. The trunk ends the attempt
    // with CallTerminate to a and waits for a's own terminate before seizing b.
    port.TimerExpired();
    Run();
    EXPECT_EQ(CallsA(), (Calls{"CallTerminate"}));
    port.CallTerminate(a.Ref(101), CloRef{}, 2);
    Run();
    EXPECT_EQ(CallsB(), (Calls{"Seizure 0 00"}));
    port.DialStart(b.Ref(102), true, true, "", false, 1);
    Run();
    EXPECT_EQ(CallsB(), (Calls{"StartTimer 2", "Dialling 12"}));
    port.WaitForCallAnswer(b.Ref(102), 3);
    port.TimerExpired();
    port.CallTerminate(b.Ref(102), CloRef{}, 2);
    Run();
    // The third CLO finds no entry left and ends at once.
    port.DialStart(c.Ref(103), true, true, "", false, 1);
    Run();
    auto calls_c = c.Calls();
    ASSERT_FALSE(calls_c.empty());
    EXPECT_EQ(calls_c.back(), "CallTerminate");
    // Clears the captured bytes so the count at 134 covers only what c's terminate sends.
    Sent();
    port.CallTerminate(c.Ref(103), CloRef{}, 1);
    Run();
    // The list is used up while the caller still rings, so the trunk holds ErrorRelease. A new
    // ring at 135 does not start a call; only the end of ringing returns it to Idle.
    EXPECT_EQ(port.state, fio_state::ErrorRelease);
    EXPECT_EQ(Sent().size(), 1u);  // status while it rings
    Ring();
    EXPECT_EQ(port.state, fio_state::ErrorRelease);
    StopRinging();
    EXPECT_EQ(port.state, fio_state::Idle);
}

TEST_F(Trunk, SubdialReportsDigitsFromTheLineOneByOne) {
    // incoming_mode 1 makes the trunk collect digits from the line instead of dialling its routing
    // list. Unlike the list case, no hunting timer is started at DialStart.
    t().incoming_mode = 1;
    Start();
    Ring();
    port.DialStart(a.Ref(101), true, true, "", false, 1);
    Run();
    EXPECT_EQ(Sent(), (Msgs{PortStatus(4, 2, 5, 1, 1)}));
    Status(0x38, 1, '1');
    // The first digit turns the dial tone off: tone goes from 2 to 1.
    EXPECT_EQ(Sent(), (Msgs{PortStatus(4, 1, 5, 1, 1)}));  // dial tone off at the first digit
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 00", "Dialling 1"}));
    Status(0x38, 1, '2');
    // Each Dialling report carries every digit so far, 12 after 1 and 2, not just the new one.
    EXPECT_EQ(CallsA(), (Calls{"Dialling 12"}));
    Status(0x38, 1, 0x07);  // no digit
    EXPECT_TRUE(CallsA().empty());
    // A code that is not a digit only logs; no Dialling report is sent.
    EXPECT_TRUE(log.Has("FIO_QXT: #04 Digit code 7"));
}

TEST_F(Trunk, SubdialFailureFallsBackToTheRoutingList) {
    t().incoming_mode = 1;
    Start();
    Ring();
    port.DialStart(a.Ref(101), true, true, "", false, 1);
    // The terminate comes before Run, while the subdial is still starting. The trunk then seizes
    // b, which takes the routing list with the day time-out of 30.
    port.CallTerminate(a.Ref(101), CloRef{}, 3);
    Run();
    EXPECT_EQ(CallsB(), (Calls{"Seizure 0 00"}));
    port.DialStart(b.Ref(102), true, true, "", false, 1);
    Run();
    EXPECT_EQ(CallsB(), (Calls{"StartTimer 30", "Dialling 10"}));
}

TEST_F(Trunk, RingingThatStopsDuringTheDelayEndsTheCallUnseized) {
    // With delay_before_hunting 3 the ring gets a CLO that only runs a 3-second timer; Seizure
    // waits for the timer.
    t().delay_before_hunting = 3;
    Start();
    Ring();
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 3"}));
    EXPECT_EQ(Sent(), (Msgs{PortStatus(1, 1, 3, 1, 0)}));
    // Repeated ringing statuses during the delay make no new calls.
    Ring();  // one call per ringing
    EXPECT_TRUE(CallsA().empty());
    StopRinging();
    // Ringing that stops before the delay ends terminates the unseized CLO, and the trunk goes
    // back to Idle after that CLO's own terminate.
    EXPECT_EQ(CallsA(), (Calls{"CallTerminate"}));
    port.CallTerminate(a.Ref(101), CloRef{}, 1);
    Run();
    EXPECT_EQ(port.state, fio_state::Idle);
    // The next ring is taken and seized when its delay is over.
    Ring();
    port.TimerExpired();
    Run();
    // b starts the same delay and is seized only when the timer expires.
    EXPECT_EQ(CallsB(), (Calls{"StartTimer 3", "Seizure 0 00"}));
}

TEST_F(Trunk, RingWithNoCloFreeIsRefusedAndTheTrunkStaysUsable) {
    Start();
    pool.available = false;
    Ring();
    EXPECT_TRUE(log.Has("AATNK_QXT: #25 No CLO for the incoming call"));
    // The refused ring leaves incomingCall false, so the next ringing status is handled as a new
    // call.
    EXPECT_FALSE(port.incomingCall);
    pool.available = true;
    Ring();  // the next ringing status takes the call
    EXPECT_EQ(CallsA(), (Calls{"Seizure 0 00"}));
}

TEST_F(Trunk, OutgoingSeizureAfterARefusedRingIsServed) {
    Start();
    pool.available = false;
    Ring();
    StopRinging();
    Sent();
    port.Seizure(d.Ref(7), "10", "Ten", 1, 0);
    Run();
    // The seizure message is opcode 0x40 with the number's digits and a closing 0. The third
    // Seizure argument does not appear in it.
    EXPECT_EQ(Sent(), (Msgs{LineConfigBytes(), {0x40, '1', '0', 0}}));
    Receive({0x41, 1});
    // The 10-second timer after acceptance is the wait for digits that the polarity test lets run
    // out.
    EXPECT_EQ(d.Calls(), (Calls{"SeizureAcknowledge accept", "StartTimer 10"}));
}

TEST_F(Trunk, RetryWithoutACloReleasesTheLine) {
    // A second day entry gives the retry something to dial. With the pool empty the retry fails,
    // and the trunk releases the line (status 3) while the caller still rings.
    t().route_day[1] = "11";
    Start();
    IncomingToFirstEntry();
    pool.available = false;
    Sent();
    port.CallTerminate(a.Ref(101), CloRef{}, 4);
    Run();
    EXPECT_TRUE(log.Has("AATNK_QXT: #24 No CLO to retry the routing"));
    EXPECT_EQ(port.state, fio_state::ErrorRelease);
    EXPECT_EQ(Sent(), (Msgs{PortStatus(3, 1, 1, 1, 0)}));  // line released while the caller rings
    StopRinging();
    EXPECT_EQ(port.state, fio_state::Idle);
}

// ---- Calls to the line ----------------------------------------------------------------

TEST_F(Trunk, OutgoingCallDialsWhatTheCloSends) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    // A seizure always sends the line configuration before the 0x40 message.
    EXPECT_EQ(Sent(), (Msgs{LineConfigBytes(), {0x40, '1', '0', 0}}));
    Receive({0x41, 1});
    EXPECT_EQ(Sent(), (Msgs{PortStatus(7, 1, 1, 5, 1)}));
    port.AnswerRequest(a.Ref(1));
    port.Dialling(a.Ref(1), "56");
    Run();
    // Dial message: opcode 0x43, a count, the digits and a 0. For "56" the count is 2.
    EXPECT_EQ(Sent(), (Msgs{{0x43, 2, '5', '6', 0}}));
    // The board reports the digits it dialled.
    Status(0x30, 1, '5');
    Status(0x30, 1, '6');
    // The digits the board reports dialled build up in dialledNumber.
    EXPECT_STREQ(port.dialledNumber, "56");
    // Ringing tone heard (answer by the end of the ringing tone).
    CallsA();
    Status(0x50, 1, 0, 3);
    EXPECT_EQ(port.state, fio_state::WaitForBanswerOutgoing);
    // 150 is timed_delay 15 times 10, as in the Normal time case.
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 15", "FacilityAwaitingBanswer", "StartTimer 150"}));
    // Tone 0 after the ringing tone is taken as the answer.
    Status(0x50, 1, 0, 0);  // ringing tone ends: answered
    EXPECT_EQ(port.state, fio_state::ConversationOutgoing);
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 0", "FacilityEncounteredBanswer"}));
}

TEST_F(Trunk, ConnectAfterTheAnswerWasHeardIsTakenQuietly) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    Status(0x30, 1, '5');
    Status(0x50, 1, 0, 3);
    Status(0x50, 1, 0, 0);
    ASSERT_EQ(port.state, fio_state::ConversationOutgoing);
    Sent();
    // A CallConnect that comes after the answer was already heard sends one message and logs no
    // unexpected event.
    port.CallConnect(a.Ref(1), 0, 1);
    Run();
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_FALSE(log.Has("Unexpected event"));
}

TEST_F(Trunk, PrefixIsHeldForTheDialToneWithTheDigitsDialledMeanwhile) {
    t().prefix = "0";
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    port.Dialling(a.Ref(1), "56");
    Run();
    Sent();
    // While the trunk waits for the dial tone, digits are held after the prefix: "0" + "56" gives
    // "056".
    EXPECT_STREQ(port.pendingDial, "056");
    Status(0x40, 1, 0, 1);
    // The dial tone (tone 1 in 0x40) releases everything held in one 0x43 with count 3.
    EXPECT_EQ(Sent(), (Msgs{{0x43, 3, '0', '5', '6', 0}}));
    port.Dialling(a.Ref(1), "7");
    Run();
    // Once the dial tone has come, later digits go straight out.
    EXPECT_EQ(Sent(), (Msgs{{0x43, 1, '7', 0}}));
}

TEST_F(Trunk, PrefixGoesAtOnceWithoutAwaitingTheDialTone) {
    t().prefix = "9,";
    t().await_dial_tone = 0;
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Sent();
    Receive({0x41, 1});
    // With await_dial_tone 0 the prefix goes out right after the seizure is accepted; the comma is
    // sent like a digit.
    EXPECT_EQ(Sent(), (Msgs{PortStatus(7, 1, 1, 5, 1), {0x43, 2, '9', ',', 0}}));
}

TEST_F(Trunk, HeldDigitsAreBounded) {
    t().prefix = "123456789";
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    port.Dialling(a.Ref(1), std::string(99, '5'));
    Run();
    // The 9-character prefix plus 99 digits would make 108 characters. The held string stops at
    // 49, which is the prefix and 40 of the digits, and #26 is logged.
    EXPECT_EQ(std::strlen(port.pendingDial), 49u);
    EXPECT_TRUE(log.Has("AATNK_QXT: #26"));
}

TEST_F(Trunk, RefusedSeizureGoesBackToIdle) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Sent();
    Receive({0x41, 0});
    EXPECT_EQ(CallsA(), (Calls{"SeizureAcknowledge denied"}));
    // A refused seizure sends the configuration and the idle status again.
    EXPECT_EQ(Sent(), (Msgs{LineConfigBytes(), PortStatus(1, 1, 1, 1, 0)}));
}

TEST_F(Trunk, PolarityReversalAnswersAndTheSecondEnds) {
    // b_answer_mode 1 takes the answer from the line feed: the second feed value answers the call,
    // and a return to feed value 1 ends it.
    t().b_answer_mode = 1;
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    Status(0x30, 1, '5');
    port.TimerExpired();  // 10 s without a digit
    Run();
    EXPECT_EQ(port.state, fio_state::WaitForBanswerOutgoing);
    Status(0x10, 2);
    EXPECT_EQ(port.state, fio_state::ConversationOutgoing);
    CallsA();
    Status(0x10, 1);
    EXPECT_EQ(CallsA(), (Calls{"CallTerminate"}));
    port.CallTerminate(a.Ref(1), CloRef{}, 1);
    Run();
    EXPECT_EQ(port.state, fio_state::Idle);
}

TEST_F(Trunk, EmptyDialledNumberEndsTheCallWithReleaseOnEmptyB) {
    // With release_on_empty_b the digit timer expiring before any digit was reported ends the
    // call.
    t().release_on_empty_b = 1;
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    CallsA();
    port.TimerExpired();
    Run();
    EXPECT_EQ(CallsA(), (Calls{"CallTerminate"}));
}

TEST_F(Trunk, BusyToneEndsTheConversationAfterItsTimeout) {
    Start();
    IncomingToFirstEntry();
    port.WaitForCallAnswer(a.Ref(101), 3);
    port.CallConnect(a.Ref(101), 0, 0);
    Run();
    StopRinging();  // the line answered
    CallsA();
    // Busy tone (tone 2) during the conversation starts a 30-second timer; the call ends only when
    // it expires.
    Status(0x50, 1, 0, 2);
    EXPECT_EQ(CallsA(), (Calls{"StartTimer 30"}));
    port.TimerExpired();
    Run();
    EXPECT_EQ(CallsA(), (Calls{"CallTerminate"}));
    port.CallTerminate(a.Ref(101), CloRef{}, 1);
    Run();
    EXPECT_EQ(port.state, fio_state::Idle);
}

// timed_delay is the raw record value, expected is the last CLO call, and logged tells whether the
// clamp wrote #07.
struct TimeCase {
    const char* name;
    int32_t timed_delay;
    const char* expected;
    bool logged;
};
class TimeFields : public Trunk, public ::testing::WithParamInterface<TimeCase> {};

// The record's answer delay is multiplied by 10 and limited to 0..86400. For example -4 gives 0,
// and INT32_MAX, whose tenfold would overflow, gives 86400; both of these log.
TEST_P(TimeFields, AreClampedBeforeTheCloSeesThem) {
    t().timed_delay = GetParam().timed_delay;
    t().b_answer_mode = 2;
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    Status(0x40, 1, 0, 3);  // ringing tone: answer delay × 10
    auto calls = a.Calls();
    EXPECT_EQ(calls.back(), GetParam().expected);
    EXPECT_EQ(log.Has("FIO_QXT: #07 Time"), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeFields,
                         ::testing::Values(TimeCase{"Normal", 15, "StartTimer 150", false},
                                           TimeCase{"Negative", -4, "StartTimer 0", true},
                                           TimeCase{"Overflowing", INT32_MAX, "StartTimer 86400", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Trunk, WaitingCallsAndParkedSeizuresAreRefused) {
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    // A second seizure, with 1 as its last argument, comes while a holds the trunk.
    port.Seizure(b.Ref(2), "11", "", 1, 1);
    Run();
    EXPECT_EQ(CallsB(), (Calls{"SeizureAcknowledge denied"}));
}

}  // namespace
}  // namespace qx::ports::test

namespace qx::ports::test {
namespace {

// Digits the caller keys after the trunk's number can come once the line is
// no longer dialling: they still go down the line.
struct LateDigitsCase {
    const char* name;
    bool answered;  // the far end answered: ConversationOutgoing
};

class LateDigits : public Trunk, public ::testing::WithParamInterface<LateDigitsCase> {};

// No prefix and the feed answer mode, so the trunk reaches WaitForBanswerOutgoing after the
// 10-second digit timer. Only a feed value of 2 moves it on.
TEST_P(LateDigits, GoDownTheLine) {
    t().prefix = "";
    t().b_answer_mode = 1;
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    Status(0x30, 1, '5');
    port.TimerExpired();  // 10 s without a digit
    Run();
    if (GetParam().answered) Status(0x10, 2);
    const uint8_t st = GetParam().answered ? fio_state::ConversationOutgoing : fio_state::WaitForBanswerOutgoing;
    ASSERT_EQ(port.state, st);
    Sent();
    port.Dialling(a.Ref(1), "78");
    Run();
    // Digits sent after dialling has ended still go out as one 0x43 message. The state stays the
    // same and no unexpected event is logged.
    EXPECT_EQ(Sent(), (Msgs{{0x43, 2, '7', '8', 0}}));
    EXPECT_EQ(port.digitsDialled, 2);
    EXPECT_EQ(port.state, st);
    EXPECT_FALSE(log.Has("Unexpected event"));
}

INSTANTIATE_TEST_SUITE_P(States, LateDigits,
                         ::testing::Values(LateDigitsCase{"WaitingForTheAnswer", false},
                                           LateDigitsCase{"Answered", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::ports::test

namespace qx::ports::test {
namespace {

// The far end can ring, or answer, before the call has asked the trunk for
// its answer: the call then gets the answer and, after it, what the line did.
struct EarlyLineCase {
    const char* name;
    int answer_mode;
    // state is where the line's early event leaves the trunk; after_answer is the report that
    // event gives once the call asks for the answer.
    bool answered;  // polarity reversed after waiting for the answer
    uint8_t state;
    const char* after_answer;
};

class EarlyLine : public Trunk, public ::testing::WithParamInterface<EarlyLineCase> {
protected:
    // The CLO calls other than timers.
    Calls Reports() {
        Calls out;
        for (auto& c : CallsA())
            if (c.rfind("StartTimer", 0) != 0) out.push_back(c);
        return out;
    }
};

TEST_P(EarlyLine, ReachesTheCallAfterTheAnswer) {
    const EarlyLineCase& c = GetParam();
    t().prefix = "";
    t().b_answer_mode = c.answer_mode;
    Start();
    port.Seizure(a.Ref(1), "10", "", 1, 0);
    Run();
    Receive({0x41, 1});
    Status(0x30, 1, '5');
    CallsA();
    if (c.answered) {
        port.TimerExpired();  // 10 s without a digit
        Run();
        Status(0x10, 2);
    } else {
        Status(0x50, 1, 0, 3);  // ringing tone
    }
    EXPECT_EQ(port.state, c.state);
    // Before AnswerRequest the line's ringing or answer is held and nothing is reported.
    EXPECT_EQ(Reports(), Calls{});
    port.AnswerRequest(a.Ref(1));
    Run();
    // AnswerRequest gives CallAnswered first and then the held report of what the line did.
    EXPECT_EQ(Reports(), (Calls{"CallAnswered", c.after_answer}));
    EXPECT_FALSE(log.Has("Unexpected event"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyLine,
    ::testing::Values(EarlyLineCase{"RingingTone", 2, false, fio_state::WaitForBanswerOutgoing,
                                    "FacilityAwaitingBanswer"},
                      EarlyLineCase{"PolarityReversal", 1, true, fio_state::ConversationOutgoing,
                                    "FacilityEncounteredBanswer"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx::ports::test
