/*
 * Set raises a mutex-guarded flag and wakes one waiter; Wait blocks on the given clock until the
 * flag is up.
 */
#include "platform/event.h"

namespace qx::platform {

void AutoResetEvent::Set() {
    {
        std::lock_guard g(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

bool AutoResetEvent::Wait(Clock& clock, Millis timeout) {
    std::unique_lock lock(mutex_);
    if (!clock.WaitFor(lock, cv_, timeout, [this] { return signalled_; })) return false;
    // Lowering the flag under the lock consumes the signal for this waiter.
    signalled_ = false;
    return true;
}

bool AutoResetEvent::IsSet() const {
    std::lock_guard g(mutex_);
    return signalled_;
}

}  // namespace qx::platform
