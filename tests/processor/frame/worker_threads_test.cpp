// The worker threads' cycles, the exception frames and the wake-up walk,
// driven by the manual clock.
#include "processor/frame/worker_threads.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes.h"
#include "processor/frame/shared.h"

using namespace qx;
using namespace qx::frame;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

class CycleTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so clock and config exist before log and threads
    // receive them; plant.link and plant.router are set only after threads is constructed.
    CycleTest() : config(ValidImage()), log(clock), threads(plant, queue, config.get(), clock) {
        // Cleared so each test can see whether a failure raised it to 1.
        config->header.reload_request = 0;
        plant.link = &link;
        plant.router = &router;
    }
    // With auto_advance, a wait inside a cycle moves ElapsedMs by its length instead of blocking,
    // as the 1000 ms check below shows.
    platform::ManualClock clock{{}, /*auto_advance=*/true};
    std::unique_ptr<SYSTEM_CONFIG> config;
    LogFixture log;
    Plant plant;
    FakeLink link;
    FakeRouter router;
    QxtQueue queue;
    WorkerThreads threads;
    // Records the first constructor number of each FakeQxt whose step ran, in the order they ran.
    std::vector<int> journal;
};

TEST_F(CycleTest, AnExceptionInAStepIsLoggedSetsReloadAndTheRestRunsNextCycle) {
    FakeQxt a(1, 6, &journal), b(2, 6, &journal), c(3, 6, &journal);
    a.throw_next = true;
    for (QxtObject* q : {&a, &b, &c}) queue.Request(q);
    // The throw ends the cycle right after a's entry: b and c stay queued and run in the next
    // cycle, and reload_request becomes 1.
    threads.QxtCycle();
    EXPECT_TRUE(log.Has("QXT_stateMachineDriver: #01 Exception Error: step failed"));
    EXPECT_EQ(config->header.reload_request, 1);
    EXPECT_EQ(journal, std::vector<int>{1});
    int64_t before = clock.ElapsedMs();
    threads.QxtCycle();  // nothing signalled: the cycle starts after its 1000 ms wait
    EXPECT_EQ(clock.ElapsedMs() - before, 1000);
    EXPECT_EQ(journal, (std::vector<int>{1, 2, 3}));
    // Once the second cycle has emptied the queue, its drained event is set.
    EXPECT_TRUE(queue.drained_event().IsSet());
}

TEST_F(CycleTest, ALongExceptionTextIsCutNotLost) {
    struct Long : FakeQxt {
        void ProcessingStep() override { throw std::runtime_error(std::string(400, 'e')); }
    } q;
    queue.Request(&q);
    threads.QxtCycle();
    // Only the first 160 of the 400 characters are logged, and the entry still ends with a
    // newline.
    EXPECT_TRUE(log.Has("QXT_stateMachineDriver: #01 Exception Error: " + std::string(160, 'e') + "\n"));
}

TEST_F(CycleTest, TheDistributorRoutesOnlyLengthsFrom6To128) {
    // Traced: 5, 0, 129 and 255 are dropped, and 6, 128 and 7 are routed in arrival order.
    for (int length : {5, 6, 0, 128, 129, 255, 7}) link.Push(length);
    threads.HdlcCycle();
    EXPECT_EQ(router.routed, (std::vector<int>{6, 128, 7}));
}

TEST_F(CycleTest, AnExceptionInRoutingDropsTheRestOfTheCycleOnly) {
    link.Push(6);
    link.Push(7);
    router.throw_next = true;
    // The router throws on the first message, and the rest of this cycle is dropped; by the end of
    // the next cycle each message has been routed once.
    threads.HdlcCycle();
    EXPECT_TRUE(log.Has("HDLC_distributor: #03 Exception Error: no route"));
    EXPECT_EQ(config->header.reload_request, 1);
    threads.HdlcCycle();
    EXPECT_EQ(router.routed, (std::vector<int>{6, 7}));
}

TEST_F(CycleTest, RefusedMessagesAreOfferedAgainAfter2MsInsteadOfTheLongWait) {
    // Traced: the push signals the first cycle (0 ms); the router refuses, so the second cycle
    // retries after 2 ms (2) and the third after 2 ms more (4), where everything is placed; the
    // fourth has nothing and waits 1000 ms (1004).
    router.holding = true;
    link.Push(7);
    threads.HdlcCycle();  // signalled: no wait
    EXPECT_EQ(clock.ElapsedMs(), 0);
    threads.HdlcCycle();  // nothing new: the refused ones are offered again after 2 ms
    EXPECT_EQ(clock.ElapsedMs(), 2);
    router.holding = false;  // this round places them all
    threads.HdlcCycle();
    EXPECT_EQ(clock.ElapsedMs(), 4);
    threads.HdlcCycle();  // nothing waits: the long wait
    EXPECT_EQ(clock.ElapsedMs(), 1004);
    EXPECT_EQ(router.routed, std::vector<int>{7});
}

// The link's receive thread delivers by itself only while the distributor
// has nothing in hand, and what the router refuses is left to the distributor.
TEST_F(CycleTest, ADirectDeliveryHappensOnlyOutsideTheDistributorsCycle) {
    // True when the router takes the message directly; false when it refuses and leaves the
    // message to the distributor. router.direct records both attempts.
    EXPECT_TRUE(threads.TryDeliver(link.Make(7)));
    router.take_direct = false;
    EXPECT_FALSE(threads.TryDeliver(link.Make(8))) << "refused: the distributor routes it";
    EXPECT_EQ(router.direct, (std::vector<int>{7, 8}));

    // While the distributor routes, another thread's delivery is not even tried.
    router.take_direct = true;
    bool during = true;
    // The delivery runs on another thread that is joined inside the routing callback. If
    // TryDeliver waited for the cycle to finish, this join would never return, so the test also
    // shows that it does not block.
    router.while_routing = [&] { std::thread([&] { during = threads.TryDeliver(link.Make(9)); }).join(); };
    link.Push(6);
    threads.HdlcCycle();
    EXPECT_FALSE(during);
    EXPECT_EQ(router.direct, (std::vector<int>{7, 8}));

    // A delivery that throws is logged like the distributor's and dropped.
    router.throw_next = true;
    // A throwing delivery still returns true: the message is used up, not handed back to the
    // distributor.
    EXPECT_TRUE(threads.TryDeliver(link.Make(10)));
    EXPECT_TRUE(log.Has("HDLC_distributor: #03 Exception Error: no route"));
}

// ---- The four threads running -------------------------------------------

class ThreadsTest : public ::testing::Test {
protected:
    ThreadsTest() : config(ValidImage()), log(clock) {
        plant.registry = &registry;
        plant.power = &power;
        plant.link = &link;
    }
    // Without auto-advance, the worker threads stay in their waits until the test calls Advance or
    // stops them.
    platform::ManualClock clock;
    std::unique_ptr<SYSTEM_CONFIG> config;
    LogFixture log;
    Plant plant;
    FakeRegistry registry;
    FakePower power;
    FakeLink link;
    QxtQueue queue;
};

TEST_F(ThreadsTest, TicksRegistryEverySecondAndPowerEverySixthCycleThenStopInOrder) {
    WorkerThreads threads(plant, queue, config.get(), clock);
    ASSERT_TRUE(threads.Create());
    threads.Start();
    // Waits until all four threads are parked on the clock, so the following Advance reaches every
    // one of them.
    ASSERT_TRUE(clock.AwaitWaiting(4));
    EXPECT_FALSE(log.Has("CP Running"));
    clock.Advance(1000ms);
    ASSERT_TRUE(Eventually([&] { return log.Has("CP Running") && registry.ticks == 1; }));
    for (int second = 1; second <= 12; ++second) {
        // The next deadline lying past now shows the registry thread has set its following wait,
        // so the next Advance is not missed.
        ASSERT_TRUE(Eventually([&] { return clock.NextDeadlineMs() > clock.ElapsedMs(); }));
        ASSERT_TRUE(clock.AwaitWaiting(4));
        clock.Advance(1000ms);
        ASSERT_TRUE(Eventually([&] { return registry.ticks == second + 1; })) << second;
        // Traced: at second 6 the registry has ticked 7 times and power 6/6 = 1 time; at second 12
        // the counts are 13 and 2.
        EXPECT_EQ(power.ticks, second / 6) << second;
    }
    // A step requested from another thread runs on the driver without any clock movement.
    FakeQxt q;
    queue.Request(&q);
    ASSERT_TRUE(Eventually([&] { return q.steps == 1; }));
    threads.StopAndJoin();  // the clock stands still: only the stop ends the waits
}

TEST_F(ThreadsTest, TheLinkDeliversDirectlyOnlyWhileTheThreadsRun) {
    FakeRouter router;
    plant.router = &router;
    WorkerThreads threads(plant, queue, config.get(), clock);
    ASSERT_TRUE(threads.Create());
    // The link holds the threads for direct delivery only between Start and StopAndJoin.
    EXPECT_EQ(link.direct.load(), nullptr);
    threads.Start();
    EXPECT_EQ(link.direct.load(), &threads);
    threads.StopAndJoin();
    EXPECT_EQ(link.direct.load(), nullptr) << "nothing reaches the ports once the distributor has stopped";
}

TEST_F(ThreadsTest, ATickThatThrowsIsLoggedAndTheLoopGoesOnAtItsPace) {
    WorkerThreads threads(plant, queue, config.get(), clock);
    ASSERT_TRUE(threads.Create());
    registry.throw_next = true;
    threads.Start();
    ASSERT_TRUE(clock.AwaitWaiting(4));
    clock.Advance(1000ms);
    ASSERT_TRUE(Eventually([&] { return log.Has("RegistryAndPowerDriver: #01 Exception Error: tick failed"); }));
    // A real 20 ms gives a loop that spins after an exception time to tick again; with the clock
    // standing still, ticks must stay at 1.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(registry.ticks, 1) << "no spinning after an exception";
    // atomic_ref, because a worker thread writes this field while the test reads it.
    EXPECT_EQ(std::atomic_ref<uint8_t>(config->header.reload_request).load(), 1);
}

TEST_F(ThreadsTest, AThreadThatCannotBeCreatedIsLoggedAndNoneRuns) {
    for (const char* which : {"hdlc", "qxt", "regpower"}) {
        SCOPED_TRACE(which);
        WorkerThreads threads(plant, queue, config.get(), clock);
        threads.FailCreationOf(which);
        EXPECT_FALSE(threads.Create());
    }
    // Each of the three failures logs one creation error, so three in all.
    EXPECT_EQ(log.Count("CP_MainUnit: #08 Thread creation error"), 3);
    WorkerThreads without_wake_up(plant, queue, config.get(), clock);
    without_wake_up.FailCreationOf("wakeup");
    EXPECT_TRUE(without_wake_up.Create()) << "a missing wake-up thread is tolerated";
    without_wake_up.Start();
}

TEST_F(ThreadsTest, TheWakeUpThreadWaitsForTheRegistryThenAsksTheRtcOnce) {
    FakeRtc rtc;
    plant.rtc = &rtc;
    WorkerThreads threads(plant, queue, config.get(), clock);
    // Create still succeeds and the wake-up thread runs, as the RTC request at the end shows.
    threads.FailCreationOf("");
    ASSERT_TRUE(threads.Create());
    threads.Start();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock.AwaitWaiting(4));
        clock.Advance(1000ms);
        ASSERT_TRUE(Eventually([&] { return registry.ticks >= i + 1; }));
    }
    // The registry is not yet operating after three seconds, so the RTC has not been asked.
    EXPECT_EQ(rtc.requests, 0);
    registry.operating = true;
    ASSERT_TRUE(Eventually([&] { return clock.NextDeadlineMs() > clock.ElapsedMs(); }));
    clock.Advance(1000ms);
    // One advance after the registry starts operating brings exactly one RTC request.
    ASSERT_TRUE(Eventually([&] { return rtc.requests == 1; }));
}

// ---- The wake-up walk -----------------------------------------------------

class WalkTest : public ::testing::Test {
protected:
    // ext_error_alarm is set so the off-hook check runs; the test with 0 shows it is then never
    // asked.
    WalkTest() : config(ValidImage()), walk(plant, config.get(), gate) {
        plant.registry = &registry;
        plant.power = &power;
        config->header.ext_error_alarm = 1;
        // These globals outlive the fixture, so they are reset both here and in the destructor to
        // keep tests from leaking into each other.
        TimeUpdateCountdown = 0;
        ConversationsNow = 0;
    }
    ~WalkTest() override {
        TimeUpdateCountdown = 0;
        ConversationsNow = 0;
    }
    FakeQxt* Add(int slot, uint8_t type) {
        qxts.push_back(std::make_unique<FakeQxt>(slot, type));
        registry.table[slot] = qxts.back().get();
        return qxts.back().get();
    }
    bool Cycle() {
        // Each requested pause is added to slept and true is returned, so a cycle runs without
        // real sleeping and its pacing can be summed.
        return walk.RunCycle([this](int ms) {
            slept += ms;
            return true;
        });
    }
    LogFixture log;
    std::unique_ptr<SYSTEM_CONFIG> config;
    Plant plant;
    FakeRegistry registry;
    FakePower power;
    platform::PauseGate gate;
    WakeUpWalk walk;
    std::vector<std::unique_ptr<FakeQxt>> qxts;
    long long slept = 0;
};

TEST_F(WalkTest, ACycleIsPacedBySlotKind) {
    for (int i = 0; i < 100; ++i) Add(i, i % 3 == 0 ? 4 : i % 3 == 1 ? 11 : 12);
    for (int i = 100; i < 160; ++i) Add(i, 6);
    ASSERT_TRUE(Cycle());
    // The sums imply 1152 slots: 100 of kinds 4, 11 and 12 at 1200 ms each, 60 of kind 6 at 100
    // ms, and the other 992 at 5 ms, 130960 ms in all.
    EXPECT_EQ(slept, 100 * 1200 + 60 * 100 + 992 * 5);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(qxts[i]->wake_up_checks, 1);
        EXPECT_EQ(qxts[i]->time_update_checks, 1);
        EXPECT_EQ(qxts[i]->timed_service_checks, 1);
    }
    // Slots of kind 6 are not asked the wake-up check.
    EXPECT_EQ(qxts[100]->wake_up_checks, 0);
}

TEST_F(WalkTest, TheOffHookAlarmStaysUntilAFullCycleWithoutOffHook) {
    FakeQxt* ext = Add(7, 4);
    ext->number = "2045";
    ext->off_hook_answer = 1;
    // Answer 1 logs the extension's number, turns the alarm on and marks it raised.
    ASSERT_TRUE(Cycle());
    EXPECT_TRUE(log.Has("Extension 2045 hanging off hook"));
    EXPECT_EQ(power.alarm_on, 1);
    EXPECT_TRUE(walk.alarm_raised());
    ext->off_hook_answer = 2;
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(power.alarm_off, 0) << "still off hook: the alarm stays";
    EXPECT_FALSE(log.Has("All extensions on hook"));
    ext->off_hook_answer = 0;
    ASSERT_TRUE(Cycle());
    // Only a full cycle with answer 0 clears the alarm; the extra cycle after it shows the
    // clearing message is logged once.
    EXPECT_TRUE(log.Has("All extensions on hook"));
    EXPECT_EQ(power.alarm_off, 1);
    EXPECT_FALSE(walk.alarm_raised());
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(log.Count("All extensions on hook"), 1);
}

TEST_F(WalkTest, WithTheAlarmOffTheOffHookCheckIsNeverAsked) {
    config->header.ext_error_alarm = 0;
    FakeQxt* ext = Add(0, 12);
    ext->off_hook_answer = 1;
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(ext->off_hook_checks, 0);
    EXPECT_EQ(power.alarm_on, 0);
}

TEST_F(WalkTest, TheTimeUpdateCountdownEndsWithTheConversationNoticeOnlyWhenIdle) {
    Add(0, 4);
    TimeUpdateCountdown = 2;
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(TimeUpdateCountdown, 1);
    EXPECT_EQ(power.active_false, 0);
    long long before = slept;
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(TimeUpdateCountdown, 0);
    EXPECT_EQ(power.active_false, 1);
    // Traced: one kind-4 slot at 1200 ms, the 1151 others at 5 ms, plus 5000 ms in the cycle that
    // ends the countdown with the notice.
    EXPECT_EQ(slept - before, 1200 + 5000 + 1151 * 5);

    TimeUpdateCountdown = 1;
    ConversationsNow = 1;
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(TimeUpdateCountdown, 0);
    EXPECT_EQ(power.active_false, 1) << "the call logic sends it when the conversation ends";

    // A negative countdown is also brought back to 0.
    TimeUpdateCountdown = -5;
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(TimeUpdateCountdown, 0);
}

TEST_F(WalkTest, AnExceptionInACheckIsLoggedWithoutReloadAndTheWalkGoesOn) {
    struct Throwing : FakeQxt {
        Throwing() : FakeQxt(0, 4) {}
        void WakeUpCheck() override { throw std::runtime_error("check failed"); }
    } bad;
    registry.table[0] = &bad;
    FakeQxt* next = Add(1, 4);
    config->header.reload_request = 0;
    ASSERT_TRUE(Cycle());
    EXPECT_TRUE(log.Has("WakeUpDriver: #01 Exception Error: check failed"));
    // Unlike a failure in the worker cycles, a failed check here leaves reload_request at 0.
    EXPECT_EQ(config->header.reload_request, 0);
    EXPECT_EQ(next->wake_up_checks, 1);
}

TEST_F(WalkTest, APausedGateHoldsTheWalkBeforeItsChecks) {
    FakeQxt* ext = Add(0, 4);
    gate.Pause();
    std::thread t([&] { Cycle(); });
    // While the gate is paused, the walk on the other thread has run no check even after 20 ms.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ext->wake_up_checks, 0);
    gate.Resume();
    t.join();
    EXPECT_EQ(ext->wake_up_checks, 1);
}

TEST_F(WalkTest, AStoppedSleepEndsTheCycle) {
    Add(0, 4);
    // A sleep that reports false ends the cycle, and RunCycle returns false.
    EXPECT_FALSE(walk.RunCycle([](int) { return false; }));
}

}  // namespace
