/*
 * RealClock hands waits straight to the condition variable. ManualClock keeps its own elapsed
 * milliseconds under mutex_ and registers each blocked waiter with its deadline, so Advance and
 * AdvanceToNextDeadline can wake it. It signals changed_ whenever time or the waiter list changes,
 * so AwaitWaiting can report blocked threads to a test.
 */
#include "platform/clock.h"

#include <algorithm>

namespace qx::platform {

// The predicate never holds, so the wait ends only when timeout passes on this clock; on a
// ManualClock that is when it is advanced far enough.
void Clock::SleepFor(Millis timeout) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    WaitFor(lock, cv, timeout, [] { return false; });
}

Clock& Clock::Real() {
    static RealClock clock;
    return clock;
}

bool RealClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis timeout,
                        const std::function<bool()>& done) {
    // A zero or negative timeout does not wait and only evaluates done().
    if (timeout.count() <= 0) return done();
    return cv.wait_for(lock, timeout, done);
}

ManualClock::ManualClock(WallTime start, bool auto_advance) : start_(start), auto_advance_(auto_advance) {}

WallTime ManualClock::WallNow() const {
    std::lock_guard g(mutex_);
    return start_ + Millis(elapsed_);
}

int64_t ManualClock::ElapsedMs() const {
    std::lock_guard g(mutex_);
    return elapsed_;
}

int ManualClock::Waiting() const {
    std::lock_guard g(mutex_);
    return static_cast<int>(waiters_.size());
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis timeout,
                          const std::function<bool()>& done) {
    if (done()) return true;
    Waiter self{&cv, 0};
    {
        std::lock_guard g(mutex_);
        // The deadline is relative to the current elapsed time; a negative timeout clamps to 0 and
        // expires at once.
        self.deadline = elapsed_ + std::max<int64_t>(0, timeout.count());
        if (auto_advance_) {
            // Moves time forward only, never back, and returns without registering a waiter.
            elapsed_ = std::max(elapsed_, self.deadline);
            changed_.notify_all();
            return done();
        }
        // self lives on this stack frame; the erase below removes it before return, so Advance
        // never reaches a gone Waiter.
        waiters_.push_back(&self);
        changed_.notify_all();
    }
    auto expired = [&] {
        std::lock_guard g(mutex_);
        return elapsed_ >= self.deadline;
    };
    bool result = false;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        if (expired()) break;
        // Advance() notifies without our mutex, so a notification can slip in
        // between the test and the wait: wake up now and then to look again.
        cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    std::lock_guard g(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    changed_.notify_all();
    return result;
}

void ManualClock::Advance(Millis by) {
    std::lock_guard g(mutex_);
    elapsed_ += std::max<int64_t>(0, by.count());
    for (Waiter* w : waiters_) w->cv->notify_all();
    changed_.notify_all();
}

int64_t ManualClock::NextDeadlineMs() const {
    std::lock_guard g(mutex_);
    int64_t next = -1;
    for (const Waiter* w : waiters_)
        if (next < 0 || w->deadline < next) next = w->deadline;
    return next;
}

void ManualClock::AdvanceToNextDeadline() {
    std::lock_guard g(mutex_);
    int64_t next = -1;
    for (const Waiter* w : waiters_)
        if (next < 0 || w->deadline < next) next = w->deadline;
    // With no waiters next stays -1, and a deadline already passed never moves time backwards.
    if (next > elapsed_) elapsed_ = next;
    for (Waiter* w : waiters_) w->cv->notify_all();
    changed_.notify_all();
}

bool ManualClock::AwaitWaiting(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return static_cast<int>(waiters_.size()) >= n; });
}

}  // namespace qx::platform
