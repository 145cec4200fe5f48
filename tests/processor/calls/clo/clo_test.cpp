// The call logic object's frame: pool, input queue, generations, ticks and
// timers on a manual clock, the common end of a call and the idle close.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "clo_fakes.h"

namespace qx::calls::test {
namespace {

using namespace std::chrono_literals;

// Seizes a CLO for port a and reports the seizure.
CloRef Seize(CloPoolImpl& pool, RecordingPort& a) {
    // Acquires a CLO for port a and reports its seizure at once; when acquiring fails, the
    // returned ref is empty and no seizure is sent.
    CloRef ref = pool.AcquireCLO(&a);
    if (ref) ref.clo->Seizure(ref.generation, &a, 0, 4, 0, "100", "A", nullptr, nullptr, 2, CloRef{});
    return ref;
}

TBASIC_CLO_CLASS* Clo(CloRef ref) { return TBASIC_CLO_CLASS::Of(ref); }

TEST(CloTables, TextsAndBounds) {
    // Valid state indexes run from 0 to 25; anything outside that range, such as 26 or -1, gives
    // the error text.
    EXPECT_EQ(CloStateText(0), "New");
    EXPECT_EQ(CloStateText(8), "Disconnect");
    EXPECT_EQ(CloStateText(21), "Semi-duplex conference");
    EXPECT_EQ(CloStateText(25), "Real Conference");
    EXPECT_EQ(CloStateText(26), "ERROR in CLO state");
    EXPECT_EQ(CloStateText(-1), "ERROR in CLO state");
    EXPECT_EQ(EndCauseText(9), "QX_DataBase check failed");
    EXPECT_EQ(EndCauseText(24), "Join conference");
    EXPECT_EQ(SeizureKindText(1), "WAKE_UP");
}

using CloPool = CloFixture;

TEST_F(CloPool, AcquireInitialisesCountsAndReusesAfterIdleClose) {
    config_->records[0].call_number = "100";
    config_->records[1].call_number = "101";
    CloRef ref = pool().AcquireCLO(&port(0));
    ASSERT_TRUE(ref);
    TBASIC_CLO_CLASS* clo = Clo(ref);
    EXPECT_TRUE(clo->InUse());
    // Before the seizure is reported the CLO is in use but its state is still New.
    EXPECT_EQ(clo->TakeSnapshot().state, clo_state::New);  // before the seizure is reported
    ref.clo->Seizure(ref.generation, &port(0), 0, 4, 0, "100", "A", nullptr, nullptr, 2, CloRef{});
    EXPECT_EQ(frame::ConversationsNow.load(), 1);
    EXPECT_EQ(frame::ConversationsTotal.load(), 1);

    // The call ends; T seconds later the CLO closes idle and parks.
    clo->CallTerminate(ref.generation, &port(0));
    ASSERT_TRUE(port(0).WaitFor("CallTerminate 1"));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    // With the fixture's close timeout of 5 s, advancing 5000 ms after the end lets the CLO close
    // idle and park.
    clock_.Advance(5000ms);
    ASSERT_TRUE(Eventually([&] { return clo->Parked(); }));
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
    // One notice goes true when the call starts and one goes false when it closes.
    EXPECT_EQ(power_.Notices(), (std::vector<bool>{true, false}));

    // The next call reuses it under a new generation; the old handle is stale.
    CloRef again = Seize(pool(), port(1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.clo, ref.clo);
    EXPECT_NE(again.generation, ref.generation);
    EXPECT_EQ(pool().Size(), 1);
    EXPECT_EQ(frame::ConversationsTotal.load(), 2);
    {
        std::lock_guard g(label_mutex_);
        // The labels run in order: the counters after the first seizure, then its caller's number,
        // then the counters at idle close, then the second call's counters and number.
        EXPECT_EQ(labels_, (std::vector<std::string>{"1/1", "last 100", "0/1", "1/2", "last 101"}))
            << "the counters, and the number of the port that started each call";
    }

    // The old generation still refers to the same object, so the stale terminate reaches the
    // reused CLO. It is logged and dropped, and the current call is not affected.
    clo->CallTerminate(ref.generation, &port(0));  // late, from the earlier call
    EXPECT_TRUE(log_.Has("CLO: #40 CallTerminate for an earlier call dropped"));
    Settle(clo);
    EXPECT_TRUE(clo->InUse());
    EXPECT_EQ(port(1).Count("CallTerminate 1"), 0);
}

TEST_F(CloPool, HoldsAtMost250AndReportsCreationFailure) {
    // 250 drivers waiting on the manual clock would poll it; real waits are
    // quiet here (no tick is due within the test).
    env_.clock = &platform::Clock::Real();
    // The first creation fails: the acquire returns an empty ref and the counters stay at 0.
    pool().FailNextCreations(1);
    EXPECT_FALSE(pool().AcquireCLO(&port(0)));
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
    std::vector<CloRef> refs;
    for (int i = 0; i < CloPoolImpl::kMaxClos; ++i) {
        CloRef r = pool().AcquireCLO(&port(i % kPorts));
        ASSERT_TRUE(r) << i;
        refs.push_back(r);
    }
    EXPECT_FALSE(pool().AcquireCLO(&port(0)));
    EXPECT_EQ(pool().Size(), CloPoolImpl::kMaxClos);
    // The conversation count rises on acquisition alone, since no seizure is sent in this loop.
    EXPECT_EQ(frame::ConversationsNow.load(), CloPoolImpl::kMaxClos);
    pool().Shutdown();
    // After shutdown the pool refuses to hand out any CLO, even below the limit.
    EXPECT_FALSE(pool().AcquireCLO(&port(0)));
}

using CloTimers = CloFixture;

TEST_F(CloTimers, StateTimerOfTenExpiresOnTheEleventhTick) {
    script_ = [](ScriptClo& c) {
        // A state timer of 10 is set at seizure.
        if (c.current_event == clo_event::Seizure) c.SetState(clo_state::ADial, 10);
        if (c.current_event == clo_event::Tick) c.DefaultTick();
    };
    CloRef ref = Seize(pool(), port(0));
    Settle(Clo(ref));
    Tick(Clo(ref), 10);
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    EXPECT_EQ(port(0).Count("CallTerminate 2"), 0);
    EXPECT_TRUE(Clo(ref)->InUse());
    // Ticks 1 to 10 leave the call running; tick 11 ends it with cause 2, and life_time then reads
    // 11.
    Tick(Clo(ref), 1);
    ASSERT_TRUE(port(0).WaitFor("CallTerminate 2"));
    EXPECT_EQ(Clo(ref)->TakeSnapshot().end_cause, 2);
    EXPECT_EQ(Clo(ref)->TakeSnapshot().life_time, 11);
}

TEST_F(CloTimers, PartyTimerReportsExpiryAndTakesTheTick) {
    int timed_out_ticks = 0;
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure) c.SetState(clo_state::ADial, 0);
        if (c.current_event == clo_event::Tick) {
            // The state timer is already out: every tick without a party
            // timer expiry times the state out (counted, not ended).
            if (!c.RunPartyTimers() && c.RunStateTimer()) ++timed_out_ticks;
        }
    };
    CloRef ref = Seize(pool(), port(0));
    ref.clo->StartTimer(ref.generation, &port(0), 3);
    // Port 5 is not a party of this call, so its timer request is dropped.
    ref.clo->StartTimer(ref.generation, &port(5), 1);  // not a party: dropped
    Settle(Clo(ref));
    Tick(Clo(ref), 2);
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    EXPECT_EQ(port(0).Count("TimerExpired"), 0);
    Tick(Clo(ref), 1);
    ASSERT_TRUE(port(0).WaitFor("TimerExpired"));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    // Ticks 1 and 2 have no party expiry and are counted; tick 3 is taken by the expiry of port
    // 0's timer, so the count stays 2.
    EXPECT_EQ(timed_out_ticks, 2);  // the expiry tick did not reach the state timer
    EXPECT_EQ(port(5).Count("TimerExpired"), 0);
}

using CloInputs = CloFixture;

TEST_F(CloInputs, TwoPortsInputsArriveOneAtATimeInOrder) {
    std::vector<std::string> seen;  // driver thread only
    std::atomic<int> running{0}, overlap{0};
    script_ = [&](ScriptClo& c) {
        // Detects whether the handler is ever entered twice at once; events must be handled one at
        // a time.
        if (running.fetch_add(1) != 0) overlap = 1;
        if (c.current_event == clo_event::Seizure) c.b_.qxt = &port(1);
        if (c.current_event == clo_event::Dialling) {
            const auto& p = c.event_party == party::A ? c.a_ : c.b_;
            seen.push_back(std::string(c.event_party == party::A ? "A" : "B") + p.digits);
        }
        running.fetch_sub(1);
    };
    CloRef ref = Seize(pool(), port(0));
    Settle(Clo(ref));
    constexpr int kEach = 14;
    auto sender = [&](RecordingPort* p) {
        for (int i = 0; i < kEach; ++i) ref.clo->Dialling(ref.generation, p, std::to_string(i));
    };
    std::thread t1(sender, &port(0)), t2(sender, &port(1));
    t1.join();
    t2.join();
    Settle(Clo(ref));
    ASSERT_EQ(seen.size(), size_t(2 * kEach));
    int next_a = 0, next_b = 0;
    // Only order within each party is checked; A's and B's inputs may interleave in any way.
    for (auto& s : seen) {
        int& next = s[0] == 'A' ? next_a : next_b;
        EXPECT_EQ(std::stoi(s.substr(1)), next++) << s;
    }
    EXPECT_EQ(overlap.load(), 0);
}

TEST_F(CloInputs, InputFromANonPartyIsDroppedAndLaterInputsStillArrive) {
    std::vector<std::string> seen;
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Dialling) seen.push_back(c.a_.digits);
        if (c.current_event == clo_event::PCMack) seen.push_back("ack");
    };
    CloRef ref = Seize(pool(), port(0));
    // Both inputs from port 3, which is not a party, are dropped, while the later inputs from port
    // 0 still arrive in order.
    ref.clo->Dialling(ref.generation, &port(3), "999");
    ref.clo->PCMchannelAcknowledge(ref.generation, &port(3));
    ref.clo->Dialling(ref.generation, &port(0), "12");
    ref.clo->PCMchannelAcknowledge(ref.generation, &port(0));
    Settle(Clo(ref));
    EXPECT_EQ(seen, (std::vector<std::string>{"12", "ack"}));
}

TEST_F(CloInputs, LongTextsAreCutToTheirFields) {
    std::string digits;
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Dialling) digits = c.a_.digits;
    };
    CloRef ref = pool().AcquireCLO(&port(0));
    ref.clo->Seizure(ref.generation, &port(0), 0, 4, 0, std::string(40, '7'), std::string(300, 'd'), nullptr,
                     nullptr, 2, CloRef{});
    ref.clo->Dialling(ref.generation, &port(0), std::string(250, '5'));
    Settle(Clo(ref));
    // Dialled digits are cut to 100 characters and the call number to 9.
    EXPECT_EQ(digits, std::string(100, '5'));
    EXPECT_EQ(std::string(Clo(ref)->TakeSnapshot().a.call_number), std::string(9, '7'));
}

TEST_F(CloInputs, UnexpectedEventIsLoggedOnceAndChangesNothing) {
    script_ = nullptr;  // the real table: "New" does not expect an answer
    CloRef ref = pool().AcquireCLO(&port(0));
    // The real table does not expect an answer in New.
    ref.clo->CallAnswered(ref.generation, &port(0));
    Settle(Clo(ref));
    ASSERT_TRUE(log_.WaitFor("CLO: #07  Unexpected event in state New"));
    EXPECT_EQ(log_.Count("Unexpected event"), 1);
    // The unexpected event leaves the state at New and the CLO still in use.
    EXPECT_EQ(Clo(ref)->TakeSnapshot().state, clo_state::New);
    EXPECT_TRUE(Clo(ref)->InUse());
}

TEST_F(CloInputs, UserAccessStatesEndTheCallWithCauseNine) {
    script_ = [](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure)
            c.SetState(clo_state::CollectUserPIN, 10);
        else
            c.Table();
    };
    CloRef ref = Seize(pool(), port(0));
    ref.clo->Dialling(ref.generation, &port(0), "1234");
    ASSERT_TRUE(port(0).WaitFor("CallTerminate 9"));
}

TEST_F(CloInputs, OtherClosQueryAndJoinOnlyTheCurrentCall) {
    std::vector<int> listeners;
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure) {
            c.b_.qxt = &port(1);
            // The A timeslot comes from the fake switch's first free channel, so ts will read 1.
            c.ReserveBoth();
            c.SetState(clo_state::FacilityConnected, 0);
        }
        if (c.current_event == clo_event::ListenerChange) listeners.push_back(c.b_.listeners);
    };
    CloRef ref = Seize(pool(), port(0));
    Settle(Clo(ref));
    uint8_t ts = 0;
    // Only for the port that is B here.
    EXPECT_FALSE(Clo(ref)->ListenerRequest(ref.generation, 1, &ts, &port(2)));
    EXPECT_TRUE(Clo(ref)->ListenerRequest(ref.generation, 1, &ts, &port(1)));
    EXPECT_EQ(ts, 1);  // A's timeslot
    EXPECT_TRUE(Clo(ref)->ListenerRequest(ref.generation, 2, nullptr));
    EXPECT_FALSE(Clo(ref)->ListenerRequest(ref.generation + 1, 1, &ts));
    EXPECT_TRUE(log_.Has("CLO: #40 ListenerRequest for an earlier call dropped"));
    // Not a conference: a join is refused.
    EXPECT_FALSE(Clo(ref)->JoinConferenceRequest(ref.generation, &port(2), nullptr));
    // Not ringing: nothing for a pickup to take.
    TBASIC_CLO_CLASS::RingingCallInfo info{};
    EXPECT_FALSE(Clo(ref)->GetRingingCallInfo(ref.generation, &info));
    EXPECT_FALSE(Clo(ref)->GetRingingCallInfo(ref.generation + 1, &info));
    Settle(Clo(ref));
    // The accepted listener requests reach the script as ListenerChange events, with B's listener
    // values of 1 and then 0.
    EXPECT_EQ(listeners, (std::vector<int>{1, 0}));
}

// A debug window as the CLO sees it.
struct FakeView : CloDebugView {
    // Stores lines as "<party> <text>", so line -1 shows as "-1 CLO ...".
    void Line(int party, std::string_view text) override {
        std::lock_guard g(mutex);
        lines.push_back(std::to_string(party) + " " + std::string(text));
    }
    void Refresh() override {}
    bool Has(const std::string& line) {
        std::lock_guard g(mutex);
        for (auto& l : lines)
            if (l == line) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};
// The hooks are captureless lambdas, so they reach the view and the close count only through these
// namespace-scope variables; closes is never reset.
FakeView* fake_view = nullptr;
std::atomic<int> closes{0};

TEST_F(CloInputs, DebugWindowOpensForACallWhenEnabledAndClosesWithIt) {
    FakeView view;
    fake_view = &view;
    TBASIC_CLO_CLASS::SetDebugWindowHooks([](TBASIC_CLO_CLASS& c) { c.AttachDebugView(fake_view); },
                                          [](TBASIC_CLO_CLASS& c) {
                                              c.DetachDebugView(fake_view);
                                              ++closes;
                                          });
    config_->header.clo_debug_enabled = 1;
    CloRef ref = pool().AcquireCLO(&port(0));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    // The CLO's driver is waiting, and 250 ms is given for the window to be attached before any
    // input is sent.
    clock_.Advance(250ms);  // the window's time to appear
    ref.clo->Dialling(ref.generation, &port(0), "42");
    ref.clo->CallTerminate(ref.generation, &port(0));
    ASSERT_TRUE(port(0).WaitFor("CallTerminate 1"));
    EXPECT_TRUE(view.Has("-1 CLO Initialize complete"));
    EXPECT_TRUE(view.Has("0 Dialling 42"));
    EXPECT_TRUE(view.Has("-1 CLO closing"));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    clock_.Advance(5000ms);
    ASSERT_TRUE(Eventually([&] { return Clo(ref)->Parked(); }));
    // The close hook runs once, when the CLO parks, and by then the view has been detached.
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(Clo(ref)->debug_view(), nullptr);
    // Clearing the hooks keeps later tests in this process from opening views.
    TBASIC_CLO_CLASS::SetDebugWindowHooks(nullptr, nullptr);
}

using CloEnd = CloFixture;

// A call with everything a CLO can hold: A and B channels connected, a
// ringing-group member, the conference bus with a member on a channel.
void SetUpBusyCall(ScriptClo& c, RecordingPort& b, RecordingPort& member, RecordingPort& conf_member) {
    // Makes three reservations in all: A and B through ReserveBoth plus one for the conference
    // member. It makes one A–B connection and also holds the conference. A failed ASSERT returns
    // only from this helper.
    c.b_.qxt = &b;
    ASSERT_TRUE(c.ReserveBoth());
    c.a_.pcm_ack = c.b_.pcm_ack = 1;
    c.ConnectWhenAcknowledged();
    c.group_list[0] = &member;
    c.group_active = 1;
    ports::CloRef owner;
    ASSERT_TRUE(c.Dx()->SeizeConference(c.Self(), &owner));
    c.conference_owner = true;
    c.Dx()->StartConference(false);
    c.conference_started = true;
    c.members[0].qxt = &conf_member;
    uint8_t ts = 0;
    c.members[0].channel_ref = c.Dx()->ReserveChannel(&ts);
    c.members[0].timeslot = ts;
    c.Dx()->AddConferenceChannel(c.members[0].channel_ref);
    c.SetState(clo_state::ExtensionConnected, 0);
}

TEST_F(CloEnd, HandlerExceptionEndsTheCallAndReleasesEverything) {
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure) SetUpBusyCall(c, port(1), port(2), port(3));
        if (c.current_event == clo_event::Dialling) throw std::runtime_error("broken handler");
    };
    CloRef ref = Seize(pool(), port(0));
    Settle(Clo(ref));
    // The three reserved channels are A, B and the conference member's, with the A–B pair making
    // the single connection.
    EXPECT_EQ(dx_.Reserved(), 3);
    EXPECT_EQ(dx_.Connections(), 1);
    ref.clo->Dialling(ref.generation, &port(0), "1");
    // A handler exception ends the call with cause 0 for A, B and the conference member.
    ASSERT_TRUE(port(0).WaitFor("CallTerminate 0"));
    Settle(Clo(ref));
    EXPECT_TRUE(log_.Has("CLO: #21  Exception error in state machine: broken handler"));
    EXPECT_EQ(dx_.Reserved(), 0);
    EXPECT_EQ(dx_.Connections(), 0);
    EXPECT_FALSE(dx_.ConferenceBusy());
    for (int i : {1, 3}) EXPECT_EQ(port(i).Count("CallTerminate 0"), 1) << i;
    // A ringing-group member always ends with "End of group call".
    EXPECT_EQ(port(2).Calls(), (std::vector<std::string>{"CallTerminate 12"}));
    EXPECT_FALSE(Clo(ref)->InUse());
    EXPECT_EQ(Clo(ref)->TakeSnapshot().state, clo_state::Disconnect);
}

TEST_F(CloEnd, AHandlerFailingAfterEndingTheCallTerminatesThePartiesOnce) {
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure) c.b_.qxt = &port(1);
        if (c.current_event == clo_event::CallTerminate) {
            c.End(1);
            throw std::runtime_error("after the end");
        }
    };
    CloRef ref = Seize(pool(), port(0));
    ref.clo->CallTerminate(ref.generation, &port(0));
    ASSERT_TRUE(log_.WaitFor("CLO: #21  Exception error in state machine: after the end"));
    Settle(Clo(ref));
    // Ending the call before the throw does not terminate the parties a second time.
    EXPECT_EQ(port(0).Calls(), (std::vector<std::string>{"CallTerminate 1"}));
    EXPECT_EQ(port(1).Calls(), (std::vector<std::string>{"CallTerminate 1"}));
    EXPECT_EQ(Clo(ref)->TakeSnapshot().end_cause, 0);
}

TEST_F(CloEnd, InUseTimeOutEndsTheCallBeforeClosingIdle) {
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure) SetUpBusyCall(c, port(1), port(2), port(3));
    };
    CloRef ref = Seize(pool(), port(0));
    Settle(Clo(ref));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    // 25 s is five times the 5 s close timeout.
    clock_.Advance(25s);  // no wake-up for 5 x T
    ASSERT_TRUE(Eventually([&] { return Clo(ref)->Parked(); }));
    EXPECT_TRUE(log_.Has("CLO: #43 No tick for 25 s, call closed"));
    EXPECT_EQ(port(0).Count("CallTerminate 2"), 1);
    EXPECT_EQ(port(1).Count("CallTerminate 2"), 1);
    EXPECT_EQ(dx_.Reserved(), 0);
    EXPECT_EQ(dx_.Connections(), 0);
    EXPECT_FALSE(dx_.ConferenceBusy());
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
}

TEST_F(CloEnd, LateInputInDisconnectIsIgnoredUntilTheCloseTimeOut) {
    // The close timeout T is 3 s.
    config_->header.clo_close_timeout.set(3);
    CloRef ref = Seize(pool(), port(0));  // real table: hang-up in "New" ends with cause 1
    ref.clo->CallTerminate(ref.generation, &port(0));
    ASSERT_TRUE(port(0).WaitFor("CallTerminate 1"));
    Settle(Clo(ref));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    clock_.Advance(2000ms);
    ref.clo->PCMchannelAcknowledge(ref.generation, &port(0));  // restarts the T wait
    Settle(Clo(ref));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    // 4 s have now passed since the end, but only 2 s since the late input, so the CLO has not
    // closed.
    clock_.Advance(2000ms);
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    EXPECT_FALSE(Clo(ref)->Parked());
    // One more second completes the restarted 3 s wait, and the CLO parks.
    clock_.Advance(1000ms);
    ASSERT_TRUE(Eventually([&] { return Clo(ref)->Parked(); }));
    EXPECT_EQ(log_.Count("Unexpected event"), 0);
    // A parked CLO reports New as its state.
    EXPECT_EQ(Clo(ref)->TakeSnapshot().state, clo_state::New);
    EXPECT_EQ(frame::ConversationsNow.load(), 0);
}

TEST_F(CloEnd, CloseTimeoutOfZeroOrLessCountsAsOneSecond) {
    // Each round reuses the same pooled CLO after it parks.
    for (int t : {0, -7}) {
        config_->header.clo_close_timeout.set(t);
        CloRef ref = Seize(pool(), port(0));
        ASSERT_TRUE(ref);
        EXPECT_EQ(Clo(ref)->CloseTimeoutSeconds(), 1);
        // Ticks still run a call normally (no immediate idle close).
        Tick(Clo(ref), 3);
        EXPECT_TRUE(Clo(ref)->InUse());
        ref.clo->CallTerminate(ref.generation, &port(0));
        ASSERT_TRUE(Eventually([&] { return !Clo(ref)->InUse(); }));
        ASSERT_TRUE(clock_.AwaitWaiting(1));
        clock_.Advance(1000ms);
        ASSERT_TRUE(Eventually([&] { return Clo(ref)->Parked(); }));
    }
    config_->header.clo_close_timeout.set(5000);
    CloRef ref = Seize(pool(), port(0));
    // Values above the range are held at 999.
    EXPECT_EQ(Clo(ref)->CloseTimeoutSeconds(), 999);
}

TEST_F(CloEnd, NoDxMeansNoChannelsButTheCallStillEnds) {
    dx_present_ = false;
    bool reserved = true;
    script_ = [&](ScriptClo& c) {
        if (c.current_event == clo_event::Seizure) {
            c.b_.qxt = &port(1);
            // Without a DX no channels are reserved, so ReserveBoth returns false.
            reserved = c.ReserveBoth();
        }
        if (c.current_event == clo_event::CallTerminate) c.End(1);
    };
    CloRef ref = Seize(pool(), port(0));
    ref.clo->CallTerminate(ref.generation, &port(0));
    // B is still terminated with the script's cause even though no channels were reserved.
    ASSERT_TRUE(port(1).WaitFor("CallTerminate 1"));
    EXPECT_FALSE(reserved);
}

TEST_F(CloEnd, CountdownOfATimeUpdateHoldsBackTheLastNotice) {
    frame::TimeUpdateCountdown.store(3);
    CloRef ref = Seize(pool(), port(0));
    ref.clo->CallTerminate(ref.generation, &port(0));
    ASSERT_TRUE(Eventually([&] { return !Clo(ref)->InUse(); }));
    ASSERT_TRUE(clock_.AwaitWaiting(1));
    clock_.Advance(5000ms);
    ASSERT_TRUE(Eventually([&] { return Clo(ref)->Parked(); }));
    // While the countdown is non-zero, the closing false notice is held back, so only the start
    // notice appears.
    EXPECT_EQ(power_.Notices(), (std::vector<bool>{true}));
    // Reset so the countdown does not carry over into later tests.
    frame::TimeUpdateCountdown.store(0);
}

TEST_F(CloEnd, SelectRevertHandsTheHeldCallToThePartyThatStays) {
    struct Case {
        bool a_revert, b_extra, a_terminates;
        int a_gets, b_gets;  // 0 none, 1 A revert, 2 B extra
    };
    // The pattern in the table: when only one of the two references is set, it goes to the party
    // that stays. When both are set, the party that stays gets A's revert and the party that
    // terminates gets B's extra.
    const Case cases[] = {
        {true, false, true, 0, 1},  {true, false, false, 1, 0}, {false, true, true, 0, 2},
        {false, true, false, 2, 0}, {true, true, true, 2, 1},   {true, true, false, 1, 2},
    };
    CallEnv env = env_;
    for (const Case& k : cases) {
        ScriptClo c(env, nullptr);
        // Two distinct references with generations 7 and 9, so the test can check which one each
        // party ends up with.
        CloRef ra{reinterpret_cast<ports::Clo*>(0x1000), 7}, rb{reinterpret_cast<ports::Clo*>(0x2000), 9};
        c.a_.qxt = &port(0);
        c.b_.qxt = &port(1);
        if (k.a_revert) c.a_revert_clo = ra;
        if (k.b_extra) c.b_extra_clo = rb;
        c.terminating_qxt = k.a_terminates ? &port(0) : &port(1);
        c.SelectRevert();
        auto expect = [&](int which) { return which == 1 ? ra : which == 2 ? rb : CloRef{}; };
        EXPECT_EQ(c.a_.revert, expect(k.a_gets));
        EXPECT_EQ(c.b_.revert, expect(k.b_gets));
    }
}

}  // namespace
}  // namespace qx::calls::test
