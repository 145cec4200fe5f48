// The basic call states driven step by step: the ports' side played by the
// test, the real number table and DX control, ticks on a manual clock.
#include <gtest/gtest.h>

#include "basic_fakes.h"

namespace qx::calls::basic_test {
namespace {

using Strings = std::vector<std::string>;

// Case tables print as their names.
template <class Case>
void PrintCase(const Case& c, std::ostream* os) {
    *os << c.name;
}

// ---------------------------------------------------------------- the ordinary call

class OrdinaryCall : public BasicCallRig, public ::testing::WithParamInterface<bool> {};

// This runs twice, once with A hanging up and once with B. It follows one call from the seizure of
// port 10 to its release, checking each port's commands, the timeslot states, the DX switches and
// the conversation counters.
TEST_P(OrdinaryCall, FromSeizureToReleaseFreesEverything) {
    const bool a_hangs_up = GetParam();
    TestPort& a = port(0);  // "10"
    TestPort& b = port(1);  // "11"
    InstallNumbers();

    Seize(a);
    EXPECT_EQ(State(), clo_state::ADial);
    EXPECT_EQ(a.Commands(), Strings{"DialStart 11 '' 1"});  // dial tone, digit map 1
    // The current-conversation count rises at A's seizure, not at the answer.
    EXPECT_EQ(frame::ConversationsNow.load(), 1);

    Report(a, "1");  // begins "10" .. "17"
    EXPECT_EQ(State(), clo_state::ADial);
    EXPECT_EQ(a.Commands().back(), "MoreDigits");
    // With "11" the number is complete. A gets EnoughDigits, and B is first queried with
    // SeizureTest and then seized with A's number 10.
    Report(a, "11");
    EXPECT_EQ(State(), clo_state::BSeizure);
    EXPECT_EQ(a.Commands().back(), "EnoughDigits");
    EXPECT_EQ(b.Calls(), (Strings{"SeizureTest", "Seizure 0 10"}));  // normal seizure with A's number

    Acknowledge(b, true);
    EXPECT_EQ(State(), clo_state::WaitExtensionAnswer);
    EXPECT_EQ(a.Commands().back(), "WaitForCallAnswer 3");  // ringing tone while B rings
    // Timeslots 2 and 3 are only reserved while B rings. Nothing is switched before the answer.
    EXPECT_EQ(dx_->TimeslotState(2), dx::kReserved);     // A
    EXPECT_EQ(dx_->TimeslotState(3), dx::kReserved);     // B
    EXPECT_TRUE(link_.Switches().empty());

    // At the answer, each port is given its own timeslot and a CallConnect whose last field is 0
    // for A and 1 for B.
    Answer(b);
    EXPECT_EQ(State(), clo_state::ExtensionConnected);
    EXPECT_EQ(a.Commands(), (Strings{"DialStart 11 '' 1", "MoreDigits", "EnoughDigits", "WaitForCallAnswer 3",
                                     "PCMassignment 2", "CallConnect 0 0"}));
    EXPECT_EQ(b.Commands(), (Strings{"Seizure 0 10", "PCMassignment 3", "CallConnect 0 1"}));

    // The DX connects only when both ports have their channels.
    PcmAck(b);
    EXPECT_TRUE(link_.Switches().empty());
    PcmAck(a);
    // The single switch entry appears only after the second acknowledgement. It links timeslots 2
    // and 3 in both directions, and A's timeslot becomes connected.
    EXPECT_EQ(link_.Switches(), Strings{"1:2>3,3>2"});
    EXPECT_EQ(dx_->TimeslotState(2), dx::kConnected);

    // Digits from A in conversation go to B.
    Report(a, "5");
    // In conversation, A's digit is passed to B as a Dialling command.
    EXPECT_EQ(b.Commands().back(), "Dialling 5");

    // Whichever party hangs up, both get CallTerminate 1. A second switch entry routes timeslots 2
    // and 3 to 0, and no timeslot or connection stays held.
    HangUp(a_hangs_up ? a : b);
    EXPECT_EQ(a.Commands().back(), "CallTerminate 1");
    EXPECT_EQ(b.Commands().back(), "CallTerminate 1");
    EXPECT_EQ(link_.Switches(), (Strings{"1:2>3,3>2", "0:2>0,3>0"}));
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(State(), clo_state::Disconnect);
    // The snapshot's end cause matches the 1 carried by both CallTerminate commands.
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, 1);

    // After CloseIdle the current count drops back to 0, while the total keeps this one call.
    CloseIdle();
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
    EXPECT_EQ(frame::ConversationsTotal.load(), 1);
    // A clean call writes neither an unexpected-event line nor any DX error line.
    EXPECT_FALSE(log_.Has("Unexpected event"));
    EXPECT_FALSE(log_.Has("DX: #"));
}

// The parameter names the instances by which party hangs up, A or B.
INSTANTIATE_TEST_SUITE_P(ReleasedBy, OrdinaryCall, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "A" : "B"; });

// ---------------------------------------------------------------- failed B tests

struct FailCase {
    const char* name;
    // setup runs after InstallNumbers and before A's seizure.
    std::function<void(BasicCallRig&)> setup;
    // These are the digits A dials after the seizure.
    std::string digits;
    bool acknowledge;  // B answers its seizure (accepting unless refuse)
    bool refuse;
    // The cause is expected both as the snapshot's end cause and in A's final CallTerminate.
    uint8_t cause;
    // These are all the commands B should receive. An empty list means B was never seized.
    Strings b_commands;
};
void PrintTo(const FailCase& c, std::ostream* os) { PrintCase(c, os); }


class FailedCall : public BasicCallRig, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedCall, EndsWithItsCauseAndHoldsNothing) {
    const FailCase& c = GetParam();
    InstallNumbers();
    c.setup(*this);
    // The count is taken after setup, because NoFreeTimeslot reserves 28 timeslots itself, and a
    // failed call must return to that count, not to zero.
    const int reserved_before = ReservedTimeslots();
    TestPort& a = port(0);
    TestPort& b = port(1);

    Seize(a);
    Dial(a, c.digits);
    // Only the cases that get as far as seizing B have B answer. refuse turns that answer into a
    // refusal.
    if (c.acknowledge) Acknowledge(b, !c.refuse);

    EXPECT_EQ(State(), clo_state::Disconnect);
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, c.cause);
    EXPECT_EQ(a.Commands().back(), "CallTerminate " + std::to_string(c.cause));
    EXPECT_EQ(b.Commands(), c.b_commands);
    EXPECT_EQ(ReservedTimeslots(), reserved_before);
    EXPECT_TRUE(link_.Switches().empty());
    CloseIdle();
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
}

const FailCase kFailCases[] = {
    {"UnknownNumber", [](BasicCallRig&) {}, "3", false, false, 3, {}},
    {"DialledOneself", [](BasicCallRig&) {}, "10", false, false, 4, {}},
    {"BusyExtension", [](BasicCallRig& r) { r.port(1).free = false; }, "11", false, false, 4, {}},
    {"BusyTrunkIgnoresDnd",
     [](BasicCallRig& r) {
         // B is busy and has do-not-disturb with a transfer number. With record type 6, the case
         // expects a plain busy ending, cause 4, and no transfer.
         r.record(1).qxt_type = 6;
         r.port(1).free = false;
         r.port(1).dnd = true;
         r.port(1).dnd_number = "12";
     },
     "11", false, false, 4, {}},
    {"PrivilegeRefused",
     [](BasicCallRig& r) {
         // This moves A's record from group 0 to group 5. The case expects the call to be refused
         // with cause 5 before B is touched.
         r.record(0).a_groups.set(0, false);
         r.record(0).a_groups.set(5, true);
     },
     "11", false, false, 5, {}},
    {"SeizureRefused", [](BasicCallRig&) {}, "11", true, true, 9, {"Seizure 0 10"}},
    {"NoFreeTimeslot",
     [](BasicCallRig& r) {
         // 28 of the 29 timeslots are taken: A gets the last one, B none.
         uint8_t ts;
         // Every reservation must succeed, which shows as a nonzero result. B has already been
         // seized when its timeslot cannot be found, so B also receives CallTerminate 6.
         for (int i = 0; i < 28; ++i) ASSERT_NE(r.dx_->ReserveChannel(&ts), 0u);
     },
     "11", true, false, 6, {"Seizure 0 10", "CallTerminate 6"}},
};

// Each instance is named after its case, for example
// Cases/FailedCall.EndsWithItsCauseAndHoldsNothing/NoFreeTimeslot.
INSTANTIATE_TEST_SUITE_P(Cases, FailedCall, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- do not disturb

TEST_F(BasicCallRig, DoNotDisturbBeepsThenDialsTheTransferNumberForTheCaller) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    TestPort& c = port(2);
    // B is busy and in do-not-disturb, with its transfer number set to 12 (port 2).
    b.free = false;
    b.dnd = true;
    b.dnd_number = "12";
    b.dnd_groups.set(7, true);  // A is only in group 0: no interrupting
    InstallNumbers();
    Seize(a);
    Dial(a, "11");
    ASSERT_TRUE(a.WaitFor("PlayTone 5"));
    // The transfer waits 1.5 s after the double beep.
    EXPECT_EQ(a.Count("DialStart 10 '12' 1"), 0);
    clock_.Advance(1500ms);
    // After exactly 1.5 s on the clock, A is told to dial again with 12 already filled in, and the
    // call goes back to ADial.
    ASSERT_TRUE(a.WaitFor("DialStart 10 '12' 1"));
    Settle();
    EXPECT_EQ(State(), clo_state::ADial);
    // The busy do-not-disturb port never receives a single command.
    EXPECT_EQ(b.Commands(), Strings{});

    // The port dials the transfer number as if the user had.
    Dial(a, "12");
    EXPECT_EQ(State(), clo_state::BSeizure);
    // Port 2, number 12, is seized with A's number 10, as for a direct call.
    EXPECT_EQ(c.Commands(), Strings{"Seizure 0 10"});
    HangUp(a);
    EXPECT_EQ(c.Commands().back(), "CallTerminate 1");
    EXPECT_EQ(b.Commands(), Strings{});
}

TEST_F(BasicCallRig, DoNotDisturbIsInterruptedByACallerInItsGroups) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    b.free = false;
    b.dnd = true;
    b.dnd_number = "12";
    // A is in group 0, so B's group 0 lets A through. After the same 1.5 s, B is seized instead of
    // the call being transferred, and port 2 is never asked.
    b.dnd_groups.set(0, true);
    InstallNumbers();
    Seize(a);
    Dial(a, "11");
    ASSERT_TRUE(a.WaitFor("PlayTone 5"));
    clock_.Advance(1500ms);
    ASSERT_TRUE(b.WaitFor("Seizure 0 10"));
    Settle();
    EXPECT_EQ(State(), clo_state::BSeizure);
    EXPECT_EQ(port(2).Calls(), Strings{});
}

TEST_F(BasicCallRig, ALongChainOfDoNotDisturbTransfersIsLogged) {
    // 11 transfers to 12 and 12 back to 11: the caller hears the beeps until it
    // hangs up, and the loop is reported once it has gone round a few times.
    TestPort& a = port(0);
    // Ports 1 and 2 are both busy with do-not-disturb, each naming the other as its transfer
    // number, and neither lets A interrupt.
    for (int i : {1, 2}) {
        port(i).free = false;
        port(i).dnd = true;
        port(i).dnd_number = i == 1 ? "12" : "11";
        port(i).dnd_groups.set(7, true);
    }
    InstallNumbers();
    Seize(a);
    std::string number = "11";
    // Each of the six rounds dials the current number, waits for one more double beep, lets 1.5 s
    // pass and expects the transfer to the other number.
    for (int round = 1; round <= 6; ++round) {
        Dial(a, number);
        ASSERT_TRUE(Eventually([&] { return a.Count("PlayTone 5") == round; }));
        clock_.Advance(1500ms);
        number = number == "11" ? "12" : "11";
        // After round r, the number just switched to has been offered (r+1)/2 times. Rounds 1, 3
        // and 5 offer 12, and rounds 2, 4 and 6 offer 11; round 4, for example, is the second
        // offer of 11.
        ASSERT_TRUE(Eventually([&] { return a.Count("DialStart 10 '" + number + "' 1") == (round + 1) / 2; }));
        Settle();
        // The log count is cumulative: it must stay 0 through round 5 and be exactly 1 at round 6.
        EXPECT_EQ(log_.Count("CLO: #60"), round > 5 ? 1 : 0) << round;
    }
    HangUp(a);
    EXPECT_EQ(a.Commands().back(), "CallTerminate 1");
}

// ---------------------------------------------------------------- ends before answer

TEST_F(BasicCallRig, CallerAbandoningARingingCallReleasesBoth) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    // Ringing brings the call to the point where B rings and A hears the ringing tone, with the
    // two timeslots reserved.
    Ringing(a, b);
    EXPECT_EQ(ReservedTimeslots(), 2);
    HangUp(a);
    EXPECT_EQ(a.Commands().back(), "CallTerminate 1");
    EXPECT_EQ(b.Commands().back(), "CallTerminate 1");
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_TRUE(link_.Switches().empty());
    // B's late answer is taken and ignored.
    Answer(b);
    EXPECT_EQ(b.Commands().back(), "CallTerminate 1");
    EXPECT_FALSE(log_.Has("Unexpected event"));
    CloseIdle();
}

struct TimeoutCase {
    const char* name;
    std::function<void(BasicCallRig&)> reach;  // brings the call into the state
    // This is the state the call must be in once reach has run.
    uint8_t state;
    int ticks;  // the state's timer; it runs out on the next tick
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { PrintCase(c, os); }


class StateTimeout : public BasicCallRig, public ::testing::WithParamInterface<TimeoutCase> {};

// After exactly ticks ticks, the call must still be in its state and A must not have been
// terminated. The next tick ends it with cause 2 and frees its timeslots.
TEST_P(StateTimeout, EndsTheCallOnTheTickAfterItsTimer) {
    const TimeoutCase& c = GetParam();
    InstallNumbers();
    c.reach(*this);
    ASSERT_EQ(State(), c.state);
    Tick(c.ticks);
    EXPECT_EQ(State(), c.state);
    // rfind with position 0 only matches at the start, so this checks that A's last command does
    // not begin with CallTerminate.
    EXPECT_EQ(port(0).Commands().back().rfind("CallTerminate", 0), std::string::npos);
    Tick();
    EXPECT_EQ(State(), clo_state::Disconnect);
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 2");
    EXPECT_EQ(ReservedTimeslots(), 0);
    CloseIdle();
}

const TimeoutCase kTimeouts[] = {
    {"NoDigit", [](BasicCallRig& r) { r.Seize(r.port(0)); }, clo_state::ADial, 10},
    {"DigitRestartsTheTimer",
     [](BasicCallRig& r) {
         r.Seize(r.port(0));
         // Seven of the ten ticks pass before the digit. The digit restarts the count, so ending
         // the call still takes 10 more ticks plus one, not 3.
         r.Tick(7);
         r.Dial(r.port(0), "1");
     },
     clo_state::ADial, 10},
    {"NoSeizureAcknowledge",
     [](BasicCallRig& r) {
         // B is seized but never acknowledges, so the call sits in BSeizure for 99 ticks and ends
         // on the 100th.
         r.Seize(r.port(0));
         r.Dial(r.port(0), "11");
     },
     clo_state::BSeizure, 99},
    {"Unanswered", [](BasicCallRig& r) { r.Ringing(r.port(0), r.port(1)); }, clo_state::WaitExtensionAnswer, 60},
};

INSTANTIATE_TEST_SUITE_P(States, StateTimeout, ::testing::ValuesIn(kTimeouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BasicCallRig, WithoutADxTheRingingCallWaitsForItsTimeout) {
    // Without a DX control, error #13 is logged once and no ringing tone is sent. The call still
    // ends after 60 ticks plus one, with CallTerminate 2 at B.
    dx_present_ = false;
    Ringing(port(0), port(1));
    EXPECT_EQ(log_.Count("CLO: #13  Error: No DXcontrol available"), 1);
    EXPECT_EQ(port(0).Commands().back(), "EnoughDigits");  // no ringing tone
    Tick(61);
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 2");
}

// ---------------------------------------------------------------- hold

TEST_F(BasicCallRig, HoldParksTheOtherPartyAndGetFromHoldConnectsAgain) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    Connected(a, b);
    Hold(a);
    EXPECT_EQ(State(), clo_state::OnHold);
    EXPECT_EQ(b.Commands().back(), "Park");
    // Hold parks B and routes both timeslots to 0. The reservations stay for the return, as the
    // following check shows.
    EXPECT_EQ(link_.Switches().back(), "0:2>0,3>0");
    EXPECT_EQ(ReservedTimeslots(), 2);  // kept for the return

    a.Clear();
    b.Clear();
    // Returning with 0 reconnects the call the way the answer did: each port gets its timeslot and
    // CallConnect, and the switch follows once both have acknowledged.
    Return(a, 0);
    EXPECT_EQ(State(), clo_state::ExtensionConnected);
    EXPECT_EQ(a.Commands(), (Strings{"PCMassignment 2", "CallConnect 0 0"}));
    EXPECT_EQ(b.Commands(), (Strings{"PCMassignment 3", "CallConnect 0 1"}));
    PcmAck(a);
    PcmAck(b);
    EXPECT_EQ(link_.Switches().back(), "1:2>3,3>2");
    HangUp(b);
    // When B hangs up after the return, both reservations and the connection are released.
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_EQ(Connections(), 0);
}

// A called from a second call while holding a first one: whoever hangs up,
// the party that stays is sent back to the held call.
class RevertCall : public BasicCallRig, public ::testing::WithParamInterface<bool> {};

TEST_P(RevertCall, ThePartyThatStaysReturnsToTheHeldCall) {
    const bool a_hangs_up = GetParam();
    InstallNumbers();
    // The first call, on port 2, is the one A is holding. Its reference is passed to the second
    // call's seizure.
    Seize(port(2));  // the held call
    const CloRef held = ref_;
    Seize(port(0), 0, held);
    Dial(port(0), "11");
    Acknowledge(port(1), true);
    Answer(port(1));
    HangUp(a_hangs_up ? port(0) : port(1));
    TestPort& stays = a_hangs_up ? port(1) : port(0);
    TestPort& leaves = a_hangs_up ? port(0) : port(1);
    // The party that stays is told to go back to the held call by its generation. The party that
    // leaves gets a plain CallTerminate 1.
    EXPECT_EQ(stays.Commands().back(), "CallTerminate 1 revert " + std::to_string(held.generation));
    EXPECT_EQ(leaves.Commands().back(), "CallTerminate 1");
}

INSTANTIATE_TEST_SUITE_P(HungUpBy, RevertCall, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "A" : "B"; });

TEST_F(BasicCallRig, ARingingCallParkedForPickupEndsWhenNobodyTakesIt) {
    Seize(port(2));  // the call that picks up
    const CloRef picking = ref_;
    Ringing(port(0), port(1));
    // Parking for pickup parks A and ends B at once with cause 18.
    clo()->ParkAndPrepareForPickup(ref_.generation, picking, 0);
    Settle();
    EXPECT_EQ(State(), clo_state::OnHold);
    EXPECT_EQ(port(0).Commands().back(), "Park");
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 18");
    // The parked call survives 5 ticks and ends on the 6th with cause 16 for A. B was already gone
    // and gets no cause 16.
    Tick(5);
    EXPECT_EQ(State(), clo_state::OnHold);
    Tick();
    EXPECT_EQ(State(), clo_state::Disconnect);
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 16");
    EXPECT_EQ(port(1).Count("CallTerminate 16"), 0);
    // Pointing ref_ at the picking call makes HangUp act on that call, after which no timeslot
    // stays reserved.
    ref_ = picking;
    HangUp(port(2));
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST_F(BasicCallRig, AReturnDelayIsCutToTwoSeconds) {
    TestPort& a = port(0);
    Connected(a, port(1));
    Hold(a);
    a.Clear();
    // The return asks for a longer delay than 2 s, which the test name says is cut to 2 s. The
    // following steps show that 2000 ms on the clock is enough to reconnect A.
    clo()->GetFromHold(ref_.generation, &a, 4, 1, 60000, 0, &record(0).a_groups, &record(0).b_groups, "10", 0);
    // Waiting for a pending deadline and an empty input queue makes sure the delay timer is armed
    // before the clock moves. Advancing earlier would pass unseen.
    ASSERT_TRUE(Eventually([&] { return clock_.NextDeadlineMs() >= 0 && clo()->QueuedInputs() == 0; }));
    clock_.Advance(2000ms);
    EXPECT_TRUE(a.WaitFor("CallConnect 0 0"));
}

TEST_F(BasicCallRig, AHeldCallLeftAloneGivesItsTimeslotsBackAndEnds) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    Connected(a, b);
    Hold(a);       // A goes on to another call
    HangUp(b);     // and the held party hangs up
    EXPECT_EQ(b.Commands().back(), "CallTerminate 1");
    EXPECT_EQ(State(), clo_state::OnHold);
    // When the held party leaves, both timeslots are freed at once, but the call object stays in
    // use, on hold.
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_TRUE(clo()->InUse());
    Tick(99);
    EXPECT_EQ(State(), clo_state::OnHold);
    // The held call outlasts 99 ticks and ends on the 100th, with cause 8.
    Tick();
    EXPECT_EQ(State(), clo_state::Disconnect);
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, 8);
    EXPECT_EQ(a.Count("CallTerminate 8"), 0);  // A had left
    CloseIdle();
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
}

TEST_F(BasicCallRig, APartyReturningToACallLeftAloneIsReleased) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    Connected(a, b);
    Hold(a);
    HangUp(b);
    Return(a, 0);
    EXPECT_EQ(State(), clo_state::Disconnect);
    // A returns to a call whose other party has gone and is released at once with cause 8.
    EXPECT_EQ(a.Commands().back(), "CallTerminate 8");
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST_F(BasicCallRig, NewBSeizureFromHoldSwapsAndSeizesTheOtherPartyAgain) {
    TestPort& a = port(0);
    TestPort& b = port(1);
    Connected(a, b);
    Hold(b);  // B puts A on hold, then comes back asking for a new seizure of A
    EXPECT_EQ(a.Commands().back(), "Park");
    a.Clear();
    // Returning with 1 ends A's old part with CallTerminate 10. After 500 ms on the clock, A is
    // seized again with B's number 11, so B is now the caller.
    Return(b, 1);
    ASSERT_TRUE(Eventually([&] { return a.Count("CallTerminate 10") == 1; }));
    clock_.Advance(500ms);
    ASSERT_TRUE(a.WaitFor("Seizure 0 11"));  // B is now the caller
    Settle();
    EXPECT_EQ(State(), clo_state::BSeizure);
    EXPECT_EQ(clo()->TakeSnapshot().a.call_number, std::string("11"));
}

// ---------------------------------------------------------------- routing to services

class ServiceRig : public BasicCallRig {
public:
    // A service port on virtual record n with its type, DST and number.
    TestPort& Service(int n, uint8_t type, uint8_t dst, const char* number) {
        // The service record joins group 0 as both caller and called, the same group that port
        // 10's caller uses in these tests.
        QXT_RECORD& r = config_->records[VirtualRecordNumber(n)];
        r.qxt_type = type;
        r.dst = dst;
        r.call_number = number;
        r.a_groups.set(0, true);
        r.b_groups.set(0, true);
        // The ports are held by unique_ptr, so the references handed out stay valid when services_
        // grows.
        services_.push_back(std::make_unique<TestPort>(port_env_));
        services_.back()->Init(&r, VirtualRecordNumber(n));
        return *services_.back();
    }
    void Install() {
        std::vector<TBASIC_QXT_CLASS*> more;
        for (auto& s : services_) more.push_back(s.get());
        // The service ports are passed to InstallNumbers, so Install must follow every Service
        // call in a test.
        InstallNumbers(more);
    }
    // A dials the service, which refuses its seizure and names its record.
    void Reach(TestPort& service, const char* number) {
        Seize(port(0));
        Dial(port(0), number);
        ASSERT_EQ(service.Commands(), Strings{"Seizure 0 10"});
        // The service refuses the seizure and passes its own record, which is how the call learns
        // which service it reached.
        Acknowledge(service, false, service.record_ref());
    }
    std::vector<std::unique_ptr<TestPort>> services_;
};

TEST_F(ServiceRig, NewDialToneLetsTheCallerDialAgain) {
    TestPort& s = Service(0, 26, 7, "9");
    Install();
    Reach(s, "9");
    EXPECT_EQ(State(), clo_state::ADial);
    // After the service, A gets a fresh dial tone and can dial again.
    EXPECT_EQ(port(0).Commands().back(), "DialStart 01 '' 1");
    Dial(port(0), "12");
    EXPECT_EQ(port(2).Commands(), Strings{"Seizure 0 10"});
    HangUp(port(0));
    EXPECT_EQ(s.Commands(), Strings{"Seizure 0 10"});  // the service takes no part in the call
}

TEST_F(ServiceRig, NumberAliasCallsTheFirstFreeTarget) {
    TestPort& s = Service(0, 25, 6, "8");
    auto& alias = s.record_ref()->as<NumberAliasBody>();
    alias.targets[1] = "12";
    alias.targets[2] = "13";
    alias.first_free = 1;
    // Target 1 (12, on port 2) is busy. Starting from first_free 1, the next target, 13 on port 3,
    // is chosen, and the rotation position is left on its index, 2.
    port(2).free = false;
    Install();
    Reach(s, "8");
    EXPECT_EQ(State(), clo_state::BSeizure);
    EXPECT_EQ(port(3).Commands(), Strings{"Seizure 0 10"});
    // The alias asks port 3 with a single SeizureTest before seizing it.
    EXPECT_EQ(port(3).Count("SeizureTest"), 1);  // asked once
    EXPECT_EQ(alias.rotation_position, 2);
}

TEST_F(ServiceRig, NumberAliasRotationFromAnOutOfRangePositionStaysInTheTable) {
    TestPort& s = Service(0, 25, 6, "8");
    auto& alias = s.record_ref()->as<NumberAliasBody>();
    alias.targets[4] = "14";
    alias.first_free = 0;
    alias.rotation_position = 203;  // 203 mod 10 = 3: the next one is 4
    Install();
    Reach(s, "8");
    EXPECT_EQ(port(4).Commands(), Strings{"Seizure 0 10"});
    EXPECT_EQ(alias.rotation_position, 4);
}

TEST_F(ServiceRig, NumberAliasWithoutAFreeTargetIsNotFound) {
    TestPort& s = Service(0, 25, 6, "8");
    auto& alias = s.record_ref()->as<NumberAliasBody>();
    // No target is usable: one is the caller, one is busy and one does not exist. The call ends
    // with cause 3, as for an unknown number.
    alias.targets[0] = "10";  // the caller itself
    alias.targets[1] = "12";
    alias.targets[2] = "77";  // no such number
    port(2).free = false;
    Install();
    Reach(s, "8");
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 3");
}

TEST_F(ServiceRig, NightModeSignalsTheCallerAndEndsTwoTicksAfterItsHangUp) {
    TestPort& s = Service(0, 37, 19, "7");
    auto& body = s.record_ref()->as<DayNightBody>();
    // Night mode turns the header's day_mode from 1 to 0 and signals A with tone 6 and the text
    // "Night mode".
    body.mode = 1;
    body.callback_acknowledge = 1;
    config_->header.day_mode = 1;
    Install();
    Reach(s, "7");
    EXPECT_EQ(config_->header.day_mode, 0);
    EXPECT_EQ(port(0).Commands().back(), "ToneSignalling 6 'Night mode'");
    {
        // The trunk mode label is read under label_mutex_, the lock the rig uses for it.
        std::lock_guard g(label_mutex_);
        EXPECT_EQ(trunk_mode_, "Night mode");
    }
    HangUp(port(0));
    // After A hangs up, the call object stays in use for one tick and is freed on the second.
    EXPECT_TRUE(clo()->InUse());
    Tick();
    EXPECT_TRUE(clo()->InUse());
    Tick();
    EXPECT_FALSE(clo()->InUse());
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 1");
}

struct RouteCase {
    const char* name;
    uint8_t type, dst;
    std::function<void(ServiceRig&, QXT_RECORD&)> setup;
    // Only the end of A's command list is compared, as many commands as this list holds.
    Strings a_tail;  // A's last commands
    uint8_t state;
    Strings service = {"Seizure 0 10"};  // a service takes no part in the call
};

void PrintTo(const RouteCase& c, std::ostream* os) { PrintCase(c, os); }

class Routing : public ServiceRig, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routing, ActsOnTheServicesDst) {
    const RouteCase& c = GetParam();
    TestPort& s = Service(0, c.type, c.dst, "9");
    c.setup(*this, *s.record_ref());
    Install();
    Reach(s, "9");
    Strings a = port(0).Commands();
    ASSERT_GE(a.size(), c.a_tail.size());
    // With a two-entry a_tail, for example, A's last two commands are compared in order.
    EXPECT_EQ(Strings(a.end() - c.a_tail.size(), a.end()), c.a_tail);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(s.Commands(), c.service);
}

const RouteCase kRoutes[] = {
    {"NewDialTone", 26, 7, [](ServiceRig&, QXT_RECORD&) {}, {"EnoughDigits", "DialStart 01 '' 1"}, clo_state::ADial},
    {"DirectInRequestFromAnIntercom", 36, 18,
     [](ServiceRig& r, QXT_RECORD& q) {
         // When the caller's record is type 11, the direct-in request makes A receive SetDirectIn
         // 1 and dial again. With the default caller type, the same service just ends the call, as
         // the next case expects.
         r.record(0).qxt_type = 11;
         q.as<DirectInBody>().request = 1;
     },
     {"SetDirectIn 1", "DialStart 11 '' 1"}, clo_state::ADial},
    {"DirectInFromAnAnalogueExtension", 36, 18, [](ServiceRig&, QXT_RECORD&) {}, {"CallTerminate 1"},
     clo_state::Disconnect},
    {"ModeFileLoaded", 34, 16,
     [](ServiceRig& r, QXT_RECORD& q) {
         q.as<ModeSelectBody>().mode_file_number = 3;
         // The loader hook accepts only file 3, the file named in the service body. The next
         // case's hook refuses every file.
         r.env_.load_mode_file = [](int n) { return n == 3; };
     },
     {"DialStart 11 '' 1"}, clo_state::ADial},
    {"ModeFileNotLoaded", 34, 16,
     [](ServiceRig& r, QXT_RECORD&) { r.env_.load_mode_file = [](int) { return false; }; }, {"CallTerminate 1"},
     clo_state::Disconnect},
    // Refused before the routing drops the service.
    {"UserAccessRefused", 21, 3, [](ServiceRig&, QXT_RECORD&) {}, {"CallTerminate 9"}, clo_state::Disconnect,
     {"Seizure 0 10", "CallTerminate 9"}},
    {"DayModeCheckedWithoutText", 37, 19,
     [](ServiceRig& r, QXT_RECORD& q) {
         q.as<DayNightBody>().mode = 2;
         // Mode 2 with day_mode 1 is expected to signal tone 5 with an empty text and leave the
         // call in BSeizure.
         r.config_->header.day_mode = 1;
     },
     {"ToneSignalling 5 ''"}, clo_state::BSeizure},
    {"UnknownDst", 20, 21, [](ServiceRig&, QXT_RECORD&) {}, {"EnoughDigits"}, clo_state::BSeizure},
};

INSTANTIATE_TEST_SUITE_P(Services, Routing, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceRig, AnUnknownDstIsLogged) {
    TestPort& s = Service(0, 20, 21, "9");
    Install();
    Reach(s, "9");
    // An unknown DST is logged exactly once, with the number that was dialled.
    EXPECT_EQ(log_.Count("CLO: #11 Seized and QXT with unknown DST. Call number = 9"), 1);
}

TEST_F(BasicCallRig, CancelWhileRingingEndsAsCancelled) {
    Ringing(port(0), port(1));
    // Cancelling a ringing call ends both sides with cause 7 and frees both timeslots.
    clo()->Cancel(ref_.generation, &port(0));
    Settle();
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 7");
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 7");
    EXPECT_EQ(ReservedTimeslots(), 0);
}

struct PriorityCase {
    const char* name;
    uint8_t double_call, first_is_priority;
    std::vector<int> types;  // seizure types of successive priority calls in one call
};
void PrintTo(const PriorityCase& c, std::ostream* os) { PrintCase(c, os); }


class PriorityCall : public ServiceRig, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(PriorityCall, SeizureTypesFollowTheServiceSettings) {
    const PriorityCase& c = GetParam();
    TestPort& s = Service(0, 22, 5, "6");
    auto& body = s.record_ref()->as<PriorityCallBody>();
    // Each round dials service 6, which refuses with its record, and A is given the priority dial
    // tone. Dialling 11 then shows the seizure type the round produced.
    body.double_call_enable = c.double_call;
    body.first_call_priority = c.first_is_priority;
    Install();
    Seize(port(0));
    for (std::size_t i = 0; i < c.types.size(); ++i) {
        Dial(port(0), "6");
        Acknowledge(s, false, s.record_ref());
        ASSERT_EQ(State(), clo_state::PriorityDial);
        EXPECT_EQ(port(0).Commands().back(), "DialStart 00 '' 0");
        Dial(port(0), "11");
        EXPECT_EQ(port(1).Commands().back(), "Seizure " + std::to_string(c.types[i]) + " 10") << i;
        // Back to dialling for the next one (the port would do this on a
        // new-dial-tone service); here through a second priority number.
        clo()->SeizureAcknowledge(ref_.generation, &port(1), 4, 0, 7, "11", false, nullptr, nullptr, nullptr,
                                  CloRef{}, CloRef{});
        Settle();
        ASSERT_EQ(State(), clo_state::ADial);
    }
}

// The lists are the expected seizure types per round: with double calls, 1 then 8 when the first
// call is priority and 8 then 1 when it is direct-in; without double calls, 1 both times.
const PriorityCase kPriorityCases[] = {
    {"DoubleCallFirstPriority", 1, 1, {1, 8}},
    {"DoubleCallFirstDirectIn", 1, 0, {8, 1}},
    {"SingleCallPriority", 0, 1, {1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Settings, PriorityCall, ::testing::ValuesIn(kPriorityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceRig, PriorityDirectInToABusyPortEndsAsBusy) {
    TestPort& s = Service(0, 22, 5, "6");
    s.record_ref()->as<PriorityCallBody>().first_call_priority = 0;  // direct-in first
    port(1).free = false;
    Install();
    Reach(s, "6");
    Dial(port(0), "11");
    // Direct-in to a busy port ends the call with cause 4, and that port receives nothing.
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 4");
    EXPECT_EQ(port(1).Commands(), Strings{});
}

// ---------------------------------------------------------------- unexpected events

struct UnexpectedCase {
    const char* name;
    std::function<void(BasicCallRig&)> reach;
    std::function<void(BasicCallRig&)> event;
    const char* message;
};
void PrintTo(const UnexpectedCase& c, std::ostream* os) { PrintCase(c, os); }


class UnexpectedEvent : public BasicCallRig, public ::testing::WithParamInterface<UnexpectedCase> {};

TEST_P(UnexpectedEvent, IsLoggedOnceAndChangesNothing) {
    const UnexpectedCase& c = GetParam();
    InstallNumbers();
    c.reach(*this);
    const uint8_t state = State();
    // Calls is compared rather than Commands, so even a query such as SeizureTest would count as a
    // change.
    const Strings a = port(0).Calls(), b = port(1).Calls();
    const auto switches = link_.Switches();
    c.event(*this);
    // The event's own message must appear once, and it must be the only unexpected-event line of
    // the whole test.
    EXPECT_EQ(log_.Count(c.message), 1);
    EXPECT_EQ(log_.Count("Unexpected event"), 1);
    EXPECT_EQ(State(), state);
    EXPECT_EQ(port(0).Calls(), a);
    EXPECT_EQ(port(1).Calls(), b);
    EXPECT_EQ(link_.Switches(), switches);
}

// These helpers bring port 0 and port 1 into a state: seized, dialled, ringing, talking, or
// talking with A holding.
void Seized(BasicCallRig& r) { r.Seize(r.port(0)); }
void Dialled(BasicCallRig& r) {
    r.Seize(r.port(0));
    r.Dial(r.port(0), "11");
}
void Rings(BasicCallRig& r) { r.Ringing(r.port(0), r.port(1)); }
void Talking(BasicCallRig& r) { r.Connected(r.port(0), r.port(1)); }
void Held(BasicCallRig& r) {
    r.Connected(r.port(0), r.port(1));
    r.Hold(r.port(0));
}

// AnswerInNew acquires a call object for port 0 without any seizure, so the answer arrives in
// state New.
const UnexpectedCase kUnexpected[] = {
    {"AnswerInNew", [](BasicCallRig& r) { r.ref_ = r.pool().AcquireCLO(&r.port(0)); },
     [](BasicCallRig& r) { r.Answer(r.port(0)); }, "CLO: #07  Unexpected event in state New"},
    {"AnswerInADial", Seized, [](BasicCallRig& r) { r.Answer(r.port(0)); },
     "CLO: #08  Unexpected event in state A dial"},
    {"AnswerInBSeizure", Dialled, [](BasicCallRig& r) { r.Answer(r.port(1)); },
     "CLO: #10  Unexpected event in state Bseizure"},
    {"DiallingWhileRinging", Rings, [](BasicCallRig& r) { r.Report(r.port(0), "5"); },
     "CLO: #14  Unexpected event in state WaitForBanswer"},
    {"DiallingFromBInConversation", Talking, [](BasicCallRig& r) { r.Report(r.port(1), "5"); },
     "CLO: #15  Unexpected event in state Connected"},
    {"AnswerOnHold", Held, [](BasicCallRig& r) { r.Answer(r.port(1)); },
     "CLO: #31  Unexpected event in state OnHold"},
};

INSTANTIATE_TEST_SUITE_P(States, UnexpectedEvent, ::testing::ValuesIn(kUnexpected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BasicCallRig, ARepeatedPcmAcknowledgeKeepsTheOneConnection) {
    Connected(port(0), port(1));
    PcmAck(port(0));
    PcmAck(port(1));
    // The second pair of acknowledgements adds no switch entry, and exactly one connection exists.
    EXPECT_EQ(link_.Switches(), Strings{"1:2>3,3>2"});
    EXPECT_EQ(Connections(), 1);
    HangUp(port(1));
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_FALSE(log_.Has("DX: #"));
}

TEST_F(BasicCallRig, ALatePcmAcknowledgeAfterTheEndIsIgnored) {
    Connected(port(0), port(1));
    HangUp(port(0));
    const auto switches = link_.Switches();
    PcmAck(port(1));
    // An acknowledgement from B after the call has ended changes no switch and writes no
    // unexpected-event or DX line.
    EXPECT_EQ(link_.Switches(), switches);
    EXPECT_FALSE(log_.Has("Unexpected event"));
    EXPECT_FALSE(log_.Has("DX: #"));
}

}  // namespace
}  // namespace qx::calls::basic_test
