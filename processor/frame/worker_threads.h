// The four worker threads: HDLC distributor, QXT driver, registry/power tick
// and the wake-up walk.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "config/layout.h"
#include "platform/clock.h"
#include "platform/worker.h"
#include "processor/frame/interfaces.h"
#include "processor/frame/qxt_queue.h"

namespace qx::frame {

constexpr int kWakeUpSlots = kPortRecords;  // 1152
// How soon the distributor offers again what a busy port refused.
constexpr int kRetryWaitingMs = 2;

// The wake-up walk's state and one walk over the registry's port slots.
class WakeUpWalk {
public:
    using Sleep = std::function<bool(int ms)>;  // false: stop

    WakeUpWalk(Plant& plant, SYSTEM_CONFIG* config, platform::PauseGate& gate) : plant_(plant), config_(config), gate_(gate) {}
    // Slots 0..1151 once, then the all-on-hook check. False when stopped.
    bool RunCycle(const Sleep& sleep);
    bool alarm_raised() const { return alarm_raised_; }

private:
    bool VisitSlot(int slot, const Sleep& sleep);
    Plant& plant_;
    SYSTEM_CONFIG* config_;
    platform::PauseGate& gate_;
    bool alarm_raised_ = false;
    bool off_hook_seen_ = false;
};

// The distributor's cycle holds the routing role (`route_mutex_`) while it
// routes; the link's receive thread routes a message itself only when it
// can take that role at once and none of the link's messages waits, so no
// message overtakes one the distributor has in hand.
class WorkerThreads final : public DirectDelivery {
public:
    WorkerThreads(Plant& plant, QxtQueue& queue, SYSTEM_CONFIG* config, platform::Clock& clock);
    ~WorkerThreads();

    // Creates the threads, held. False and the #08 log line when one of the
    // first three cannot be made; a missing wake-up thread is tolerated.
    bool Create();
    // Releases them (the wake-up thread only if it exists).
    void Start();
    // Stops and joins them: wake-up walk, registry/power, distributor, QXT driver.
    void StopAndJoin();

    // Keeps the wake-up walk away from the ports (external time update).
    platform::PauseGate& wake_up_gate() { return gate_; }

    // Test hook: make the creation of a thread fail ("hdlc", "qxt", "regpower", "wakeup").
    void FailCreationOf(std::string name) { fail_ = std::move(name); }
    // The registry/power tick (1000 ms; shorter in tests), which the wake-up
    // walk's pauses follow. Before Start().
    void SetTickMs(int ms) { tick_ms_ = ms > 0 ? ms : 1000; }

    // One cycle of each loop (used by the threads; public for tests).
    void HdlcCycle();
    void QxtCycle();
    // DirectDelivery, on the link's receive thread.
    bool TryDeliver(const HdlcMessage& message) override;

private:
    bool CreateOne(platform::WorkerThread& t, const char* name, platform::WorkerThread::Body body);
    void RegistryAndPower(platform::WorkerThread& self);
    void WakeUp(platform::WorkerThread& self);
    void SetReloadRequest();

    Plant& plant_;
    QxtQueue& queue_;
    SYSTEM_CONFIG* config_;
    platform::Clock& clock_;
    platform::AutoResetEvent idle_link_event_;
    bool direct_set_ = false;    // the link offers messages to TryDeliver
    std::mutex route_mutex_;     // the routing role: the distributor's cycle or one direct delivery
    bool hdlc_waiting_ = false;  // the router holds refused messages (distributor thread only)
    platform::PauseGate gate_;
    platform::WorkerThread hdlc_, qxt_, regpower_, wakeup_;
    std::string fail_;
    int tick_ms_ = 1000;
};

// The exception frame of a worker loop cycle: logs `message` (a printf
// format with one %s) with the exception's text at level 2; sets
// reload_request unless `config` is nullptr. True when `f` ran through.
template <class F>
bool GuardedCycle(const char* message, SYSTEM_CONFIG* config, F&& f);

}  // namespace qx::frame

#include "processor/frame/log.h"

namespace qx::frame {
void ReportCycleException(const char* message, const char* what, SYSTEM_CONFIG* config);

template <class F>
bool GuardedCycle(const char* message, SYSTEM_CONFIG* config, F&& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        ReportCycleException(message, e.what(), config);
    } catch (...) {
        ReportCycleException(message, "", config);
    }
    return false;
}
}  // namespace qx::frame
