// Calls to facilities (trunks, audio ports): answer on request, digits both
// ways, listening in on a busy facility and the facility call kept for its
// listeners.
#include <gtest/gtest.h>

#include "basic_fakes.h"

namespace qx::calls::basic_test {
namespace {

using Strings = std::vector<std::string>;

class FacilityCall : public BasicCallRig {
public:
    // Port 1 ("11") becomes a facility of the given type.
    void MakeFacility(uint8_t type) {
        record(1).qxt_type = type;
        record(1).dst = 2;
    }
    // A (port 0) calls the facility; it accepts and answers.
    void Talking() {
        InstallNumbers();
        Seize(port(0));
        Dial(port(0), "11");
        Acknowledge(port(1), true);
        ASSERT_EQ(State(), clo_state::WaitFacilityAnswer);
        Answer(port(1));
        ASSERT_EQ(State(), clo_state::FacilityConnected);
        PcmAck(port(0));
        PcmAck(port(1));
        ASSERT_EQ(Connections(), 1);
    }
    // Port p calls the busy facility, which refuses it naming the talking
    // call: p listens to that call. ref_ is p's call afterwards.
    void Listen(TestPort& p, CloRef talking) {
        Seize(p);
        Dial(p, "11");
        clo()->SeizureAcknowledge(ref_.generation, &port(1), 7, 0, 2, "11", false, &record(1).a_groups,
                                  &record(1).b_groups, nullptr, CloRef{}, talking);
        Settle();
        ASSERT_EQ(State(), clo_state::FacilityListenOnly);
        PcmAck(p);
    }
};

TEST_F(FacilityCall, IsAskedToAnswerAndCarriesDigitsBothWays) {
    MakeFacility(6);  // analogue trunk
    InstallNumbers();
    Seize(port(0));
    Dial(port(0), "11");
    Acknowledge(port(1), true);
    EXPECT_EQ(State(), clo_state::WaitFacilityAnswer);
    EXPECT_EQ(port(0).Commands().back(), "WaitForCallAnswer 1");  // silence, not ringing tone
    EXPECT_EQ(port(1).Commands().back(), "AnswerRequest");
    Answer(port(1));
    EXPECT_EQ(port(0).Commands().back(), "CallConnect 0 0");
    EXPECT_EQ(port(1).Commands(), (Strings{"Seizure 0 10", "AnswerRequest", "PCMassignment 3", "CallConnect 0 1"}));
    PcmAck(port(0));
    PcmAck(port(1));
    EXPECT_EQ(link_.Switches(), Strings{"1:2>3,3>2"});

    Report(port(0), "5");  // a single digit from a telephone stays off the trunk
    EXPECT_EQ(port(1).Commands().back(), "CallConnect 0 1");
    Report(port(0), "56");
    EXPECT_EQ(port(1).Commands().back(), "Dialling 56");
    Report(port(1), "7");
    EXPECT_EQ(port(0).Commands().back(), "Dialling 7");

    port(0).Clear();
    clo()->FacilityEncounteredBanswer(ref_.generation, &port(1), "far end", "answered");
    Settle();
    EXPECT_EQ(port(0).Commands(), Strings{"CallConnect 0 0"});

    HangUp(port(1));
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 1");
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_FALSE(log_.Has("Unexpected event"));
}

TEST_F(FacilityCall, ABusyAudioPortIsListenedToAndOutlivesItsCaller) {
    MakeFacility(7);  // audio in/out: several calls may seize it
    Talking();
    const CloRef talking = ref_;

    // Port 2 calls the same port: the port refuses, naming the call it is in.
    ASSERT_NO_FATAL_FAILURE(Listen(port(2), talking));
    const CloRef listening = ref_;
    EXPECT_EQ(port(1).Count("Seizure 0 12"), 1);
    // It hears A's timeslot of the talking call, receive only, with no channel of its own.
    EXPECT_EQ(port(2).Commands(), (Strings{"DialStart 11 '' 1", "MoreDigits", "EnoughDigits", "PCMassignment 2 listen",
                                           "CallConnect 0 0"}));
    EXPECT_EQ(ReservedTimeslots(), 2);
    ref_ = talking;
    EXPECT_EQ(clo()->TakeSnapshot().b.listeners, 1);

    // The caller of the talking call hangs up: the call stays for its listener.
    HangUp(port(0));
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 1");
    EXPECT_EQ(State(), clo_state::FacilityConnected);
    EXPECT_EQ(Connections(), 1);

    // The listener leaves: the talking call ends with it.
    ref_ = listening;
    HangUp(port(2));
    EXPECT_EQ(port(2).Commands().back(), "CallTerminate 1");
    ref_ = talking;
    EXPECT_EQ(State(), clo_state::Disconnect);
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 1");
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_EQ(Connections(), 0);
    EXPECT_FALSE(log_.Has("Unexpected event"));
    EXPECT_FALSE(log_.Has("DX: #"));
}

// The listeners hear A's timeslot: when the facility ends the call, they end
// with it instead of hearing whichever call gets the timeslot next.
TEST_F(FacilityCall, TheEndOfTheTalkingCallEndsItsListeners) {
    MakeFacility(7);
    ASSERT_NO_FATAL_FAILURE(Talking());
    const CloRef talking = ref_;
    CloRef listening[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(Listen(port(2 + i), talking));
        listening[i] = ref_;
    }
    ref_ = talking;
    EXPECT_EQ(clo()->TakeSnapshot().b.listeners, 2);

    HangUp(port(1));  // the equipment drops its line
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(port(2 + i).Commands().back(), "CallTerminate 1");
        ref_ = listening[i];
        EXPECT_EQ(State(), clo_state::Disconnect);
    }
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 1");
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_EQ(Connections(), 0);

    // The next call gets the timeslot back; nobody else hears it.
    port(2).Clear();
    port(3).Clear();
    ASSERT_NO_FATAL_FAILURE(Ringing(port(4), port(5)));
    Answer(port(5));
    PcmAck(port(4));
    PcmAck(port(5));
    EXPECT_EQ(Connections(), 1);
    EXPECT_TRUE(port(2).Commands().empty());
    EXPECT_TRUE(port(3).Commands().empty());
    EXPECT_FALSE(log_.Has("Unexpected event"));
    EXPECT_FALSE(log_.Has("CLO: #"));
}

// A facility call taken back from hold is connected again once the
// returning telephone acknowledges its channel: the facility kept its own.
TEST_F(FacilityCall, TakenBackFromHoldItIsConnectedOnTheReturningPartysAcknowledge) {
    MakeFacility(7);
    ASSERT_NO_FATAL_FAILURE(Talking());
    Hold(port(0));
    EXPECT_EQ(State(), clo_state::OnHold);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(port(1).Commands().back(), "Park");

    Return(port(0), 0);
    EXPECT_EQ(State(), clo_state::FacilityConnected);
    EXPECT_EQ(port(1).Count("PCMassignment 3"), 2);
    EXPECT_EQ(Connections(), 0);  // not before the returning port acknowledges
    PcmAck(port(0));
    EXPECT_EQ(Connections(), 1);
    PcmAck(port(1));  // a late one from the facility changes nothing
    EXPECT_EQ(Connections(), 1);

    HangUp(port(0));
    EXPECT_EQ(ReservedTimeslots(), 0);
    EXPECT_EQ(Connections(), 0);
    EXPECT_FALSE(log_.Has("Unexpected event"));
}

TEST_F(FacilityCall, ListeningToACallThatIsNotTalkingEndsTheCall) {
    MakeFacility(7);
    InstallNumbers();
    Seize(port(0));
    Dial(port(0), "11");
    const CloRef ringing = ref_;  // still waiting for the seizure acknowledge
    Seize(port(2));
    Dial(port(2), "11");
    clo()->SeizureAcknowledge(ref_.generation, &port(1), 7, 0, 2, "11", false, &record(1).a_groups,
                              &record(1).b_groups, nullptr, CloRef{}, ringing);
    Settle();  // the refused listener waits half a second
    clock_.Advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(port(2).WaitFor("CallTerminate 11"));
    Settle();
    EXPECT_EQ(clo()->TakeSnapshot().end_cause, 11);
    EXPECT_EQ(port(1).Count("CallTerminate 11"), 0);  // the port belongs to the other call
}

}  // namespace
}  // namespace qx::calls::basic_test
