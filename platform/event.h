// Auto-reset event: Set() wakes one wait, which consumes the signal; a Set()
// with no waiter stays pending until the next wait.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace qx::platform {

class AutoResetEvent {
public:
    void Set();
    // True when the event was signalled (the signal is consumed), false when
    // `timeout` passed on `clock` first.
    bool Wait(Clock& clock, Millis timeout);
    bool IsSet() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace qx::platform
