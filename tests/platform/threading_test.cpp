// Events, held worker threads, the pause gate and the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/worker.h"

using namespace qx::platform;
using namespace std::chrono_literals;

namespace {

// This retries f every 1 ms, up to 5000 times (about five seconds of real time), then gives f one
// last call. It is used wherever another thread has to catch up before a check.
template <class F>
bool Eventually(F f) {
    for (int i = 0; i < 5000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return f();
}

TEST(AutoResetEvent, ASetBeforeTheWaitIsKeptAndConsumedOnce) {
    // With auto_advance set, a wait that nobody signals moves the clock forward by its own timeout
    // instead of blocking the test.
    ManualClock clock({}, /*auto_advance=*/true);
    AutoResetEvent e;
    e.Set();
    // Two Sets before any Wait leave a single pending signal.
    e.Set();
    EXPECT_TRUE(e.Wait(clock, 1000ms));
    // The first Wait consumed the only signal, so this one runs its full timeout and returns
    // false.
    EXPECT_FALSE(e.Wait(clock, 1000ms));
    // Only the second wait used up its 1000 ms, because the first returned at once, so the total
    // is 1000 and not 2000.
    EXPECT_EQ(clock.ElapsedMs(), 1000);
}

TEST(AutoResetEvent, AWaitEndsWhenTheClockPassesItsTimeOut) {
    ManualClock clock;
    AutoResetEvent e;
    std::atomic<int> result{-1};
    std::thread t([&] { result = e.Wait(clock, 1000ms) ? 1 : 0; });
    // AwaitWaiting(1) blocks until the thread is registered as waiting on the clock. This keeps
    // the Advance calls below from running before the wait has begun.
    ASSERT_TRUE(clock.AwaitWaiting(1));
    clock.Advance(999ms);
    // 999 ms is 1 ms short of the deadline. The 5 ms real pause gives a wrongly ended wait the
    // chance to show in result.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(result.load(), -1);
    // Reaching exactly 1000 ms ends the wait with false, which is stored as 0.
    clock.Advance(1ms);
    t.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(AutoResetEvent, SetWakesAWaiterOnAnotherThread) {
    ManualClock clock;
    AutoResetEvent e;
    std::atomic<int> result{-1};
    std::thread t([&] { result = e.Wait(clock, 1000ms) ? 1 : 0; });
    ASSERT_TRUE(clock.AwaitWaiting(1));
    e.Set();
    t.join();
    EXPECT_EQ(result.load(), 1);
    // The successful Wait consumed the signal, so the event reads as unset again.
    EXPECT_FALSE(e.IsSet());
}

TEST(ManualClock, AdvanceToNextDeadlineWakesTheEarliestSleeper) {
    ManualClock clock;
    std::atomic<int> woke{0};
    std::thread a([&] { clock.SleepFor(300ms); woke |= 1; });
    std::thread b([&] { clock.SleepFor(500ms); woke |= 2; });
    ASSERT_TRUE(clock.AwaitWaiting(2));
    // Of the two sleepers, due at 300 and 500, the earlier deadline is reported.
    EXPECT_EQ(clock.NextDeadlineMs(), 300);
    // The clock moves to 300 ms, which wakes only a. b, due at 500, sleeps on, so woke holds just
    // bit 1.
    clock.AdvanceToNextDeadline();
    a.join();
    EXPECT_EQ(woke.load(), 1);
    clock.AdvanceToNextDeadline();
    b.join();
    EXPECT_EQ(woke.load(), 3);
    // The second step goes from 300 to 500, so the clock shows 500 ms in total.
    EXPECT_EQ(clock.ElapsedMs(), 500);
}

TEST(ManualClock, WallTimeMovesWithTheClock) {
    WallTime start{std::chrono::seconds(1000)};
    ManualClock clock(start);
    clock.Advance(1500ms);
    // Wall time is the starting wall time plus the elapsed clock time: 1000 s + 1500 ms here.
    EXPECT_EQ(clock.WallNow(), start + 1500ms);
}

TEST(WorkerThread, TheBodyWaitsForRelease) {
    std::atomic<bool> ran{false};
    WorkerThread w;
    // Create starts the thread held. Its body runs only after Release.
    ASSERT_TRUE(w.Create("held", [&](WorkerThread&) { ran = true; }));
    // For 10 ms of real time, a body that ran without being released would have set ran.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ran.load());
    w.Release();
    w.Join();
    EXPECT_TRUE(ran.load());
}

TEST(WorkerThread, AStopBeforeReleaseNeverRunsTheBody) {
    std::atomic<bool> ran{false};
    WorkerThread w;
    ASSERT_TRUE(w.Create("never", [&](WorkerThread&) { ran = true; }));
    // Join without any Release stops the held thread, and the body is never entered.
    w.Join();
    EXPECT_FALSE(ran.load());
}

TEST(WorkerThread, StopEndsASleepOnAManualClockAndCallsTheWake) {
    ManualClock clock;
    std::atomic<int> cycles{0};
    std::atomic<bool> woken{false};
    WorkerThread w;
    ASSERT_TRUE(w.Create("sleeper", [&](WorkerThread& self) {
        while (self.SleepFor(clock, 1000ms)) ++cycles;
    }));
    // The wake callback is installed after Create. The stop in Join is expected to call it, as the
    // last check confirms.
    w.SetWake([&] { woken = true; });
    w.Release();
    ASSERT_TRUE(clock.AwaitWaiting(1));
    clock.Advance(1000ms);
    // One cycle plus one waiter means the body has begun its second 1000 ms sleep. The clock is
    // never moved to 2000 ms, so only the stop in Join can end that sleep.
    ASSERT_TRUE(Eventually([&] { return cycles.load() == 1 && clock.Waiting() == 1; }));
    w.Join();  // the clock never reaches the next deadline: only the stop ends it
    EXPECT_EQ(cycles.load(), 1);
    EXPECT_TRUE(woken.load());
}

TEST(PauseGate, PauseWaitsUntilTheWorkerLeavesAndKeepsItOut) {
    PauseGate gate;
    std::atomic<int> entered{0};
    std::atomic<bool> release_first{false};
    std::thread worker([&] {
        while (gate.Enter()) {
            // On its first entry the worker stays inside the gate until release_first is set. This
            // makes Pause start while the worker is inside.
            ++entered;
            while (entered == 1 && !release_first) std::this_thread::yield();
            gate.Leave();
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(Eventually([&] { return entered.load() == 1; }));
    std::atomic<bool> paused{false};
    std::thread controller([&] {
        gate.Pause();
        paused = true;
    });
    // Pause must still be blocked 10 ms later, because the worker has not left the gate.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(paused.load()) << "Pause returned while the worker was inside";
    release_first = true;
    controller.join();
    // After Pause has returned, the entry count must stay the same for 10 ms, which shows that
    // Enter now blocks.
    int while_paused = entered.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(entered.load(), while_paused);
    gate.Resume();
    ASSERT_TRUE(Eventually([&] { return entered.load() > while_paused; }));
    // Stop makes Enter return false, which ends the worker's loop so that it can be joined.
    gate.Stop();
    worker.join();
}

TEST(PauseGate, StopReleasesAPausedWorker) {
    PauseGate gate;
    // The gate is paused before the worker arrives, so Enter blocks until Stop releases it with
    // false.
    gate.Pause();
    std::atomic<int> result{-1};
    std::thread worker([&] { result = gate.Enter() ? 1 : 0; });
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(result.load(), -1);
    gate.Stop();
    worker.join();
    EXPECT_EQ(result.load(), 0);
}

}  // namespace
