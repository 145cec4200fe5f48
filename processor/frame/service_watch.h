// The processor as a service: tells the service manager when the exchange
// runs, and keeps its watchdog fed only while the exchange really moves.
// Runs on the main loop's thread. A feed needs the main loop (this timer),
// the HDLC distributor and the QXT driver each to have finished a cycle
// within half the watchdog interval; the registry's longest wait on the QXT
// thread (10 s) stays well inside that. Nothing happens when the processor
// was not started by a service manager.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "processor/frame/event_loop.h"

namespace qx::frame {

class TQXCP_MAIN_FORM;

// Cycles completed by the HDLC distributor and the QXT driver: each waits at
// most a second for work, so a count that stands still means a stall.
extern std::atomic<uint64_t> HdlcCycles, QxtCycles;

// The decision alone, for tests: progress of the two counters over time.
class StallCheck {
public:
    using Clock = std::chrono::steady_clock;
    explicit StallCheck(Clock::duration limit) : limit_(limit) {}
    // True when both counts moved within the limit up to `now`.
    bool Alive(Clock::time_point now, uint64_t hdlc_cycles, uint64_t qxt_cycles);

private:
    Clock::duration limit_;
    bool started_ = false;
    uint64_t hdlc_ = 0, qxt_ = 0;
    Clock::time_point hdlc_moved_{}, qxt_moved_{};
};

class ServiceWatch {
public:
    // `status`: a short line for the manager (registry state, conversations).
    ServiceWatch(TQXCP_MAIN_FORM& form, EventLoop& loop, std::function<std::string()> status);
    // After a successful start-up: READY, then the watchdog feeds.
    void Start();

private:
    void Tick();
    TQXCP_MAIN_FORM& form_;
    EventLoop& loop_;
    std::function<std::string()> status_;
    std::chrono::microseconds interval_{0};
    StallCheck check_{std::chrono::seconds(15)};
    std::string last_status_;
    bool stall_logged_ = false;
};

}  // namespace qx::frame
