// Conferences driven step by step on the real DX control: members rung from
// the table or collected by dialling, the bus rebuilt at every answer and
// every leave, a second caller joining, the floor of the semi-duplex
// conference, and the bus given back however the conference ends.
#include <gtest/gtest.h>

#include "tests/processor/calls/features/feature_rig.h"

namespace qx::calls::basic_test {
namespace {

// Fixture for the conference tests. Its helpers fill the conference service record, send member
// events to a chosen CLO rather than to the fixture's current one, and check that the bus, the
// reserved timeslots and the connections are all back to zero. The joining tests rely on that
// choice of CLO, because there the owner's CLO and the joiner's exist side by side.
class Conference : public FeatureRig {
public:
    // The conference service (type 38, "17") with the given members.
    ConferenceBody& Bus(std::vector<std::string> numbers) {
        // Numbers go into the members table by position, and nothing checks the count, so a caller
        // must not pass more numbers than the body has places. An empty vector writes no member at
        // all, which is what the collecting tests need.
        auto& body = Service(38, 20).as<ConferenceBody>();
        for (std::size_t i = 0; i < numbers.size(); ++i) body.members[i] = numbers[i];
        return body;
    }
    SemiDuplexConferenceBody& SemiDuplex(std::vector<std::string> numbers) {
        // Same as Bus, but it fills the semi-duplex body of the type 32 service.
        auto& body = Service(32, 14).as<SemiDuplexConferenceBody>();
        for (std::size_t i = 0; i < numbers.size(); ++i) body.members[i] = numbers[i];
        return body;
    }
    // Asks the switch itself, so the answer covers the bus whichever CLO seized it.
    bool BusSeized() { return switch_->IsConferenceSeized(); }
    // Member events go to the conference's CLO (the owner when two calls run).
    void AnswerOn(CloRef clo, TestPort& p) {
        // Settle follows each event, so the assertions after a helper see what that event
        // produced.
        TBASIC_CLO_CLASS::Of(clo)->CallAnswered(clo.generation, &p);
        Settle();
    }
    void AckOn(CloRef clo, TestPort& p) {
        TBASIC_CLO_CLASS::Of(clo)->PCMchannelAcknowledge(clo.generation, &p);
        Settle();
    }
    void ExpectEverythingFree() {
        // Settles first so that releases still under way are counted, then checks the three
        // resources that every test ending normally must give back.
        Settle();
        EXPECT_FALSE(BusSeized());
        EXPECT_EQ(ReservedTimeslots(), 0);
        EXPECT_EQ(Connections(), 0);
    }
    std::string LastSwitch() {
        // Returns an empty string when no switch was sent, so a comparison fails with a readable
        // value instead of calling back() on an empty list.
        auto s = link_.Switches();
        return s.empty() ? "" : s.back();
    }
};

// ---------------------------------------------------------------- conference on the bus

TEST_F(Conference, TableMembersAnswerLeaveAndTheOwnerEndsIt) {
    // Members 11 and 12 are rung on ports 1 and 2, as their seizure commands below show.
    Bus({"11", "12"});
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::RealConference);
    EXPECT_TRUE(BusSeized());
    EXPECT_EQ(port(1).Commands(), Strings{"Seizure 9 10"});
    EXPECT_EQ(port(2).Commands(), Strings{"Seizure 9 10"});
    EXPECT_EQ(a.Commands(), Strings{"WaitForCallAnswer 3"});
    EXPECT_EQ(ReservedTimeslots(), 3);  // A TS2, the members TS3 and TS4
    // The seizures are acknowledged out of table order before anyone answers.
    Acknowledge(port(2), true);
    Acknowledge(port(1), true);

    Answer(port(1));
    EXPECT_EQ(a.Commands(), (Strings{"WaitForCallAnswer 3", "PCMassignment 2", "CallConnect 6 0"}));
    EXPECT_EQ(port(1).Commands(), (Strings{"Seizure 9 10", "PCMassignment 3", "CallConnect 6 1"}));
    PcmAck(port(1));
    // The bus is built only once member 1's channel is acknowledged, with one pair for A's
    // timeslot 2 and one for the member's timeslot 3.
    EXPECT_EQ(link_.Switches(), Strings{"3:2>128,3>128"});

    Answer(port(2));
    PcmAck(port(2));
    // Each later answer rebuilds the bus. A string starting "0:" with the old pairs comes first,
    // then a "3:" string with every pair, here timeslots 2, 3 and 4.
    EXPECT_EQ(link_.Switches(), (Strings{"3:2>128,3>128", "0:2>0,3>0", "3:2>128,3>128,4>128"}));

    HangUp(port(1));
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 19");
    // A leave follows the same pattern. There are five switches in all: the fourth clears the
    // three old pairs and the fifth rebuilds the bus without timeslot 3, and the reservations drop
    // from 3 to 2.
    EXPECT_EQ(link_.Switches().size(), 5u);
    EXPECT_EQ(link_.Switches()[3], "0:2>0,3>0,4>0");
    EXPECT_EQ(LastSwitch(), "3:2>128,4>128");
    EXPECT_EQ(ReservedTimeslots(), 2);

    HangUp(a);
    EXPECT_EQ(LastSwitch(), "0:2>0,4>0");
    EXPECT_EQ(port(2).Commands().back(), "CallTerminate 19");
    EXPECT_EQ(a.Commands().back(), "CallTerminate 19");
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, 19);
    ExpectEverythingFree();
    EXPECT_FALSE(log_.Has("Unexpected event"));
    EXPECT_FALSE(log_.Has("DX: #"));
}

TEST_F(Conference, NoiseGatingUsesItsOwnCommand) {
    // With noise gating the bus string starts with 4 instead of 3, and the pairs stay the same.
    Bus({"11"}).noise_gating = 1;
    TestPort& a = port(0);
    Reach(a);
    Answer(port(1));
    PcmAck(port(1));
    EXPECT_EQ(link_.Switches(), Strings{"4:2>128,3>128"});
    HangUp(a);
    ExpectEverythingFree();
}

TEST_F(Conference, NoMemberReachableEndsWithCauseTwenty) {
    Bus({"11", "99"});
    // Port 1 is busy and 99 matches no port, so no member can be seized at all.
    port(1).free = false;
    TestPort& a = port(0);
    Reach(a);
    ExpectEnded(a, 20);
    ExpectEverythingFree();
}

TEST_F(Conference, UnansweredMembersAreReleasedAfterFifteenTicksAndTheConferenceGoesOn) {
    Bus({"11", "12"});
    TestPort& a = port(0);
    Reach(a);
    Answer(port(1));
    PcmAck(port(1));
    // Sixteen ticks pass the fifteen-tick limit. Member 2 never answered, so it is ended, while A
    // and member 1 stay in the conference.
    Tick(16);
    EXPECT_EQ(State(), clo_state::RealConference);
    EXPECT_EQ(port(2).Commands().back(), "CallTerminate 19");
    EXPECT_EQ(ReservedTimeslots(), 2);  // the unanswered member's channel is back
    HangUp(a);
    ExpectEverythingFree();
}

TEST_F(Conference, ImmediateAutoAnswerTellsTheMembersAtTheFirstShortTick) {
    auto& body = Bus({"11"});
    body.auto_answer = 1;
    body.immediate = 1;
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(port(1).Commands(), Strings{"Seizure 11 10"});
    Settle();
    // The clock is moved past the first short tick, and WaitFor then waits until the member has
    // been told.
    clock_.Advance(std::chrono::milliseconds(600));
    ASSERT_TRUE(port(1).WaitFor("TimedDelayExpired"));
    HangUp(a);
    ExpectEverythingFree();
}

TEST_F(Conference, WithoutADxTheCallEndsAtOnce) {
    Bus({"11"});
    // Without a DX control the call ends with cause 6 before any member is seized, and the log
    // names the missing control.
    dx_present_ = false;
    TestPort& a = port(0);
    Reach(a);
    ExpectEnded(a, 6);
    EXPECT_TRUE(log_.Has("CLO: #13a  Error: No DXcontrol available"));
    EXPECT_EQ(port(1).Commands(), Strings{});
}

// The bus goes back however the conference ends: members without channels,
// and a fault in the middle of the conference.
TEST_F(Conference, BusIsFreeAfterAnAbnormalEnd) {
    Bus({"11", "12"});
    // One timeslot left: A gets it, no member does.
    for (int i = 0; i < 28; ++i) {
        uint8_t ts;
        // Every one of the 28 reservations must succeed, or the premise of one free timeslot does
        // not hold.
        ASSERT_NE(switch_->ReserveChannel(&ts), 0u);
    }
    TestPort& a = port(0);
    Reach(a);
    // A takes the last timeslot and no member gets one, yet the bus is still released when the
    // call ends with cause 6.
    ExpectEnded(a, 6);
    EXPECT_FALSE(BusSeized());
}

TEST_F(Conference, BusIsFreeAfterAFaultInTheConference) {
    Bus({"11", "12"});
    TestPort& a = port(0);
    Reach(a);
    Answer(port(1));
    PcmAck(port(1));
    // Port 2 throws when it receives its PCMassignment, so the failure lands in the middle of
    // handling its answer.
    port(2).throw_on = "PCMassignment";
    Answer(port(2));  // the handler fails half-way
    EXPECT_TRUE(log_.Has("CLO: #21  Exception error in state machine"));
    EXPECT_EQ(State(), clo_state::Disconnect);
    // After the exception the CLO disconnects, ends member 1 with cause 0 and clears the pairs of
    // A and member 1 from the bus.
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 0");
    ExpectEverythingFree();
    EXPECT_EQ(LastSwitch(), "0:2>0,3>0");
}

// ---------------------------------------------------------------- joining

struct JoinCase {
    const char* name;
    // The name labels the test instance and is what PrintTo prints.
    bool allow_join;
};
// Lets gtest show the case by its name in failure messages.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class Joining : public Conference, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(Joining, SecondCallerJoinsTheRunningConferenceWhenAllowed) {
    // Both parameters follow the same path until D has been let go towards the owner.
    Bus({"11"}).allow_join = GetParam().allow_join;
    TestPort& a = port(0);
    Reach(a);
    const CloRef owner = ref_;
    Answer(port(1));
    PcmAck(port(1));

    TestPort& d = port(3);
    Seize(d);
    Dial(d, "17");
    d.Clear();
    // Port 7 acknowledges D's seizure and hands over the conference service record. This is the
    // point where D's call meets the running conference.
    Acknowledge(port(7), false, &config_->records[kServiceRecord]);
    Settle();
    // D's own call let it go towards the owner before the owner took it.
    ASSERT_FALSE(d.Commands().empty());
    EXPECT_EQ(d.Commands()[0], "CallTerminate 24 revert " + std::to_string(owner.generation));
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, 24);
    if (!GetParam().allow_join) {
        // When joining is refused, D receives only its release towards the owner, and the owner is
        // then ended through its own CloRef.
        EXPECT_EQ(d.Commands().size(), 1u);
        TBASIC_CLO_CLASS::Of(owner)->CallTerminate(owner.generation, &a);
        Settle();
        ExpectEverythingFree();
        return;
    }
    // When joining is allowed, D is given timeslot 4 and connected, and both happen only after it
    // was let go.
    EXPECT_EQ(d.Commands(), (Strings{"CallTerminate 24 revert " + std::to_string(owner.generation),
                                     "PCMassignment 4", "CallConnect 6 1"}));
    AckOn(owner, d);
    // Once D's channel is acknowledged, the bus carries A, member 1 and D.
    EXPECT_EQ(LastSwitch(), "3:2>128,3>128,4>128");

    TBASIC_CLO_CLASS::Of(owner)->CallTerminate(owner.generation, &a);
    Settle();
    EXPECT_EQ(d.Commands().back(), "CallTerminate 19");
    ExpectEverythingFree();
}

INSTANTIATE_TEST_SUITE_P(Allowed, Joining, ::testing::Values(JoinCase{"Allowed", true}, JoinCase{"Refused", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Conference, JoinIntoAFullTableIsRefusedAndLogged) {
    Bus({"11"}).allow_join = 1;
    TestPort& a = port(0);
    Reach(a);
    const CloRef owner = ref_;
    Answer(port(1));
    // The other nine places taken.
    for (int i = 1; i < TBASIC_CLO_CLASS::kMembers; ++i) {
        // Fills places 1 to kMembers-1 of the owner's table with port 2, so that with member 1 in
        // place 0 no place is left for D.
        clo()->members[i].qxt = &port(2);
        std::snprintf(clo()->members[i].number, sizeof clo()->members[i].number, "12");
    }
    TestPort& d = port(3);
    Seize(d);
    Dial(d, "17");
    d.Clear();
    Acknowledge(port(7), false, &config_->records[kServiceRecord]);
    Settle();
    EXPECT_EQ(d.Commands(), Strings{"CallTerminate 24 revert " + std::to_string(owner.generation)});
    EXPECT_TRUE(log_.Has("CLO: #73 Conference full, 13 not taken in"));
    // The filler places are emptied again before the owner ends, so its teardown sees only member
    // 1.
    for (int i = 1; i < TBASIC_CLO_CLASS::kMembers; ++i) TBASIC_CLO_CLASS::Of(owner)->members[i].qxt = nullptr;
    TBASIC_CLO_CLASS::Of(owner)->CallTerminate(owner.generation, &a);
    Settle();
    ExpectEverythingFree();
}

TEST_F(Conference, CallerOfAConferenceWithoutRunningOneWhileTheBusIsTakenIsRefused) {
    Bus({"11"});
    // The bus held by a call that is not in a conference yet.
    CloRef other = pool().AcquireCLO(&port(5));
    ASSERT_TRUE(switch_->SeizeConference(other, nullptr));
    TestPort& a = port(0);
    Reach(a);
    ExpectEnded(a, 23);
    // The bus and the other CLO were taken by hand, so the test gives both back itself.
    switch_->ReleaseConference();
    TBASIC_CLO_CLASS::Of(other)->CallTerminate(other.generation, &port(5));
    Settle();
}

TEST_F(Conference, BusHeldByAnEndedCallIsTakenOver) {
    Bus({"11"});
    // The bus is seized under an empty CloRef, so no live call holds it. A's conference takes it
    // over, and the log records that.
    ASSERT_TRUE(switch_->SeizeConference(CloRef{}, nullptr));
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::RealConference);
    EXPECT_TRUE(log_.Has("CLO: #71"));
    HangUp(a);
    ExpectEverythingFree();
}

// ---------------------------------------------------------------- collecting the members

TEST_F(Conference, CollectedMembersStartTheConferenceAtTheHash) {
    Bus({}).collect_members = 1;
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::CollectConferenceMembers);
    EXPECT_EQ(a.Commands(), Strings{"DialStart 11 '' 1"});
    Key(a, "11");
    EXPECT_EQ(a.Commands().back(), "DialStart 11 '' 1");
    Key(a, "99");  // nobody: the caller hears its number-not-found signal
    EXPECT_EQ(a.Commands().back(), "CallTerminate 3");
    // Two ticks after the refusal signal, dialling starts again.
    Tick(2);
    EXPECT_EQ(a.Commands().back(), "DialStart 11 '' 1");
    Key(a, "11");  // already in: refused alike
    EXPECT_EQ(a.Commands().back(), "CallTerminate 3");
    Tick(2);
    Key(a, "12");
    // The hash ends collection with 11 and 12, and both are seized at once.
    Report(a, "#");
    EXPECT_EQ(State(), clo_state::RealConference);
    EXPECT_EQ(port(1).Commands(), Strings{"Seizure 9 10"});
    EXPECT_EQ(port(2).Commands(), Strings{"Seizure 9 10"});
    HangUp(a);
    ExpectEverythingFree();
}

TEST_F(Conference, HashWithoutMembersEndsWithCauseOne) {
    Bus({}).collect_members = 1;
    TestPort& a = port(0);
    Reach(a);
    Report(a, "#");
    // A hash with nothing collected ends with cause 1 and leaves no bus behind.
    ExpectEnded(a, 1);
    ExpectEverythingFree();
}

TEST_F(Conference, CollectionTimeOutStartsWithTheMembersSoFar) {
    Bus({}).collect_members = 1;
    TestPort& a = port(0);
    Reach(a);
    Key(a, "11");
    // Seven ticks without a hash end collection, and the conference starts with 11 alone.
    Tick(7);
    EXPECT_EQ(State(), clo_state::RealConference);
    HangUp(a);
    ExpectEverythingFree();
}

// ---------------------------------------------------------------- semi-duplex conference

TEST_F(Conference, SemiduplexFloorMovesByAnswerAndDigits) {
    SemiDuplex({"11", "12"});
    TestPort& a = port(0);
    Reach(a);
    EXPECT_EQ(State(), clo_state::SemiDuplexConference);
    EXPECT_EQ(port(1).Commands(), Strings{"Seizure 3 10"});
    // Only two timeslots are reserved, whatever the number of members.
    EXPECT_EQ(ReservedTimeslots(), 2);  // A TS2, B TS3
    // The members take their seizure as real ports do; none of them is B yet.
    Acknowledge(port(2), true);
    Acknowledge(port(1), true);

    Answer(port(1));  // the first answer speaks with the master
    EXPECT_EQ(port(1).Commands(), (Strings{"Seizure 3 10", "PCMassignment 3", "CallConnect 3 1"}));
    EXPECT_EQ(a.Commands(), (Strings{"WaitForCallAnswer 3", "PCMassignment 2", "CallConnect 2 0"}));
    PcmAck(a);
    PcmAck(port(1));
    // In place of a bus, the switch pairs timeslots 2 and 3 each to the other.
    EXPECT_EQ(link_.Switches(), Strings{"1:2>3,3>2"});

    // The master's digit 2 gives member 2 the floor only once it has answered.
    Report(a, "2");
    // The digit changes nothing while member 2 has not answered.
    EXPECT_EQ(link_.Switches().size(), 1u);
    Answer(port(2));  // without direct-in a later answer takes the floor
    EXPECT_EQ(LastSwitch(), "0:2>0,3>0");
    EXPECT_EQ(port(1).Commands().back(), "CallConnect 2 1");
    // Member 1 is reconnected as before its answer, while member 2 is assigned twice and then
    // connected the way member 1 was.
    EXPECT_EQ(port(2).Commands(), (Strings{"Seizure 3 10", "PCMassignment 32", "PCMassignment 2", "CallConnect 3 1"}));
    PcmAck(a);
    PcmAck(port(2));
    EXPECT_EQ(LastSwitch(), "1:2>3,3>2");

    port(1).Clear();
    Report(a, "1");  // back to member 1
    // Going back to member 1 repeats the same command sequence on it.
    EXPECT_EQ(port(1).Commands(), (Strings{"PCMassignment 32", "PCMassignment 2", "CallConnect 3 1"}));
    EXPECT_EQ(port(2).Commands().back(), "CallConnect 2 1");

    // B leaves: the other answered member talks with the master.
    HangUp(port(1));
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 19");
    EXPECT_EQ(port(2).Commands().back(), "CallConnect 2 1");
    EXPECT_EQ(State(), clo_state::SemiDuplexConference);
    // The last one leaves: the conference ends.
    HangUp(port(2));
    ExpectEnded(a, 19);
    ExpectEverythingFree();
}

TEST_F(Conference, SemiduplexPushToTalkOfTheMaster) {
    SemiDuplex({"11"});
    TestPort& a = port(0);
    Reach(a);
    Answer(port(1));
    // Pressing swaps the connect commands of master and member, and releasing gives the member its
    // connect back.
    clo()->PTT(ref_.generation, &a, true);
    Settle();
    EXPECT_EQ(a.Commands().back(), "CallConnect 3 0");
    EXPECT_EQ(port(1).Commands().back(), "CallConnect 2 1");
    clo()->PTT(ref_.generation, &a, false);
    Settle();
    EXPECT_EQ(port(1).Commands().back(), "CallConnect 3 1");
    // A press from a port outside the conference is logged, and the hangup still frees everything.
    clo()->PTT(ref_.generation, &port(4), true);  // not a member
    Settle();
    EXPECT_TRUE(log_.Has("CLO: #25  Answer from QXT not involved in group call"));
    HangUp(a);
    ExpectEverythingFree();
}

TEST_F(Conference, TalkBackStationReachesTheMasterWhoRunsTheConference) {
    auto& body = SemiDuplex({"11", "12"});
    body.master = "13";
    record(0).qxt_type = 5;  // a talk-back station
    TestPort& station = port(0);
    Reach(station);
    // The station's call first rings the master, number 13 on port 3, and waits for its answer.
    EXPECT_EQ(State(), clo_state::WaitExtensionAnswer);
    EXPECT_EQ(port(3).Commands(), Strings{"Seizure 0 10"});
    Acknowledge(port(3), true);  // taken while the master rings
    EXPECT_FALSE(log_.Has("Unexpected event"));
    Answer(port(3));
    // When the master answers, the station is let go with cause 21.
    EXPECT_EQ(station.Commands().back(), "CallTerminate 21");
    // The members are rung half a second after the station let go.
    clock_.Advance(std::chrono::milliseconds(500));
    // The members are rung after a delay, so Eventually polls for the state.
    ASSERT_TRUE(Eventually([&] { return State() == clo_state::SemiDuplexConference; }));
    EXPECT_EQ(port(1).Commands(), Strings{"Seizure 3 17"});  // rung for the conference's number
    HangUp(port(3));
    ExpectEverythingFree();
}

TEST_F(Conference, AMasterThatRefusesTheStationsCallEndsItAsBusy) {
    auto& body = SemiDuplex({"11", "12"});
    body.master = "13";
    record(0).qxt_type = 5;
    TestPort& station = port(0);
    Reach(station);
    // A negative acknowledgement from the master ends the station's call with cause 4, and no
    // conference starts.
    Acknowledge(port(3), false);
    EXPECT_EQ(station.Commands().back(), "CallTerminate 4");
    EXPECT_FALSE(log_.Has("Unexpected event"));
    ExpectEverythingFree();
}

}  // namespace
}  // namespace qx::calls::basic_test
