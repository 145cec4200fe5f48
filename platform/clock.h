// Time for the processor's logic: the real clock, and a manual clock that
// tests move by hand so that timed behaviour is tested without sleeping.
// Every timed wait of the logic goes through a Clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qx::platform {

using Millis = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time (what the processor shows and logs).
    virtual WallTime WallNow() const = 0;

    // Waits on `cv`, whose mutex `lock` holds, until `done()` is true or
    // `timeout` has passed on this clock. Returns done().
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis timeout,
                         const std::function<bool()>& done) = 0;

    // A plain sleep on this clock.
    void SleepFor(Millis timeout);

    // The process-wide real clock.
    static Clock& Real();
};

class RealClock final : public Clock {
public:
    WallTime WallNow() const override { return std::chrono::system_clock::now(); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis timeout,
                 const std::function<bool()>& done) override;
};

// Time stands still until Advance(). Waiters block (really) until their
// condition holds or the clock has been advanced past their deadline. With
// `auto_advance`, a wait whose condition is false moves the clock to its
// deadline at once: sleeps cost nothing in single-threaded tests.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'000'000'000)), bool auto_advance = false);

    WallTime WallNow() const override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis timeout,
                 const std::function<bool()>& done) override;

    void Advance(Millis by);
    int64_t ElapsedMs() const;
    // Threads blocked in WaitFor right now.
    int Waiting() const;
    // Waits (in real time, at most `limit`) until at least `n` threads are
    // blocked in WaitFor. False on time-out.
    bool AwaitWaiting(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Deadline of the earliest waiter, in elapsed ms, or -1 when none waits.
    int64_t NextDeadlineMs() const;
    // Advances to the earliest waiter's deadline (no-op when none waits).
    void AdvanceToNextDeadline();

private:
    struct Waiter {
        std::condition_variable* cv;
        int64_t deadline;
    };
    const WallTime start_;
    const bool auto_advance_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int64_t elapsed_ = 0;
    std::vector<Waiter*> waiters_;
};

}  // namespace qx::platform
