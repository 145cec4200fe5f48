/*
 * Runs the exchange's background loops. The HDLC distributor routes link messages, the QXT driver
 * steps queued objects, a registry/power loop drives both timers, and the wake-up walk visits
 * every port slot. Each loop body runs inside GuardedCycle, so an exception is logged and the loop
 * goes on. The distributor and QXT loops bump the counters the service watch reads. Create makes
 * the threads held, Start releases them, and StopAndJoin undoes both.
 */
#include "processor/frame/worker_threads.h"

#include <algorithm>
#include <cstdio>

#include "config/codes.h"
#include "processor/frame/service_watch.h"
#include "processor/frame/shared.h"

namespace qx::frame {

using std::chrono::milliseconds;

void ReportCycleException(const char* message, const char* what, SYSTEM_CONFIG* config) {
    // A long exception text is cut so that the line still fits the log.
    char cut[161];
    // At most 160 characters of the exception text survive; a null text becomes empty.
    std::snprintf(cut, sizeof cut, "%s", what ? what : "");
    char text[kMaxLogText + 64];
    std::snprintf(text, sizeof text, message, cut);
    WriteLog(text, 2);
    // The registry reloads the configuration when the processor is idle.
    if (config) std::atomic_ref<uint8_t>(config->header.reload_request).store(1);
}

namespace {
// Only these three port types get the wake-up checks.
bool IsExtensionFamily(uint8_t type) {
    return type == qxt_type::AnalogueExtension || type == qxt_type::DigitalTelephone ||
           type == qxt_type::IntercomStation;
}
constexpr const char* kWakeUpException = "WakeUpDriver: #01 Exception Error: %s";
}  // namespace

bool WakeUpWalk::RunCycle(const Sleep& sleep) {
    for (int slot = 0; slot < kWakeUpSlots; ++slot)
        if (!VisitSlot(slot, sleep)) return false;
    // The alarm goes off only after a full walk saw no extension off hook; alarm_raised_ clears
    // even when AlarmOff throws.
    if (alarm_raised_ && !off_hook_seen_) {
        GuardedCycle(kWakeUpException, nullptr, [&] {
            WriteLog("All extensions on hook", 1);
            if (plant_.power) plant_.power->AlarmOff();
        });
        alarm_raised_ = false;
    }
    off_hook_seen_ = false;
    return true;
}

bool WakeUpWalk::VisitSlot(int slot, const Sleep& sleep) {
    QxtObject* qxt = plant_.registry ? plant_.registry->QxtAt(slot) : nullptr;
    // Empty slots pause 5 ms and other port types 100 ms (scaled by the tick), so a rack with few
    // extensions still paces the walk.
    if (qxt == nullptr) return sleep(5);
    if (!IsExtensionFamily(qxt->QxtType())) return sleep(100);

    // The checks run inside the gate; the sleeps outside it, so that an
    // external time update never waits for them.
    bool countdown_ended = false;
    if (!gate_.Enter()) return false;
    GuardedCycle(kWakeUpException, nullptr, [&] {
        qxt->WakeUpCheck();
        qxt->TimeUpdateCheck();
        int32_t v = TimeUpdateCountdown.load();
        // A negative countdown is reset to 0, and a positive one loses one per extension visit. It
        // ends only on the visit that takes it from 1 to 0 while no conversation runs: set to 250,
        // it ends on the 250th visit. A failed compare-exchange leaves this visit without effect.
        if (v < 0) {
            TimeUpdateCountdown.compare_exchange_strong(v, 0);
        } else if (v > 0) {
            countdown_ended = TimeUpdateCountdown.compare_exchange_strong(v, v - 1) && v == 1 &&
                              ConversationsNow.load() == 0;
        }
    });
    gate_.Leave();
    // After the countdown ends there is a 5 s pause outside the gate; then the power control is
    // told no conversation is active.
    if (countdown_ended) {
        if (!sleep(5000)) return false;
        GuardedCycle(kWakeUpException, nullptr, [&] {
            if (plant_.power) plant_.power->SetConversationActive(false);
        });
    }
    if (!gate_.Enter()) return false;
    GuardedCycle(kWakeUpException, nullptr, [&] {
        qxt->TimedServiceCheck();
        if (config_ && config_->header.ext_error_alarm) {
            int answer = qxt->HangingOffHookCheck();
            // Answer 1 logs the number and raises the power alarm; answer 2 only counts as off
            // hook, which keeps an earlier alarm on.
            if (answer == 1) {
                std::string_view number = qxt->CallNumber();
                LogF(1, "Extension %.*s hanging off hook", static_cast<int>(number.size()), number.data());
                off_hook_seen_ = true;
                if (plant_.power) plant_.power->AlarmOn();
                alarm_raised_ = true;
            } else if (answer == 2) {
                off_hook_seen_ = true;
            }
        }
    });
    gate_.Leave();
    return sleep(1200);
}

WorkerThreads::WorkerThreads(Plant& plant, QxtQueue& queue, SYSTEM_CONFIG* config, platform::Clock& clock)
    : plant_(plant), queue_(queue), config_(config), clock_(clock) {}

WorkerThreads::~WorkerThreads() { StopAndJoin(); }

bool WorkerThreads::CreateOne(platform::WorkerThread& t, const char* name, platform::WorkerThread::Body body) {
    if (fail_ == name) return false;
    return t.Create(name, std::move(body));
}

bool WorkerThreads::Create() {
    // Each wake hook sets what that thread waits on: the link and idle events, the QXT queue
    // event, or the wake-up gate.
    hdlc_.SetWake([this] {
        if (plant_.link) plant_.link->ReceivedEvent().Set();
        idle_link_event_.Set();
    });
    qxt_.SetWake([this] { queue_.event().Set(); });
    wakeup_.SetWake([this] { gate_.Stop(); });
    bool ok = CreateOne(hdlc_, "hdlc", [this](platform::WorkerThread& self) {
        while (!self.stop_requested()) HdlcCycle();
    });
    ok = ok && CreateOne(qxt_, "qxt", [this](platform::WorkerThread& self) {
        while (!self.stop_requested()) QxtCycle();
    });
    ok = ok && CreateOne(regpower_, "regpower", [this](platform::WorkerThread& self) { RegistryAndPower(self); });
    // A failure among the first three joins those already made; the wake-up thread's result is
    // ignored.
    if (!ok) {
        LogRefusal("CP_MainUnit: #08 Thread creation error", 2);
        StopAndJoin();
        return false;
    }
    CreateOne(wakeup_, "wakeup", [this](platform::WorkerThread& self) { WakeUp(self); });
    return true;
}

void WorkerThreads::Start() {
    // Remembered in direct_set_ so StopAndJoin withdraws exactly what was set here.
    if (plant_.link && plant_.router && hdlc_.created()) {
        plant_.link->SetDirectDelivery(this);
        direct_set_ = true;
    }
    hdlc_.Release();
    qxt_.Release();
    regpower_.Release();
    if (wakeup_.created()) wakeup_.Release();
}

void WorkerThreads::StopAndJoin() {
    // Withdrawn first, so the receive thread stops routing before the distributor is joined; a
    // second call skips it.
    if (direct_set_) plant_.link->SetDirectDelivery(nullptr);
    direct_set_ = false;
    gate_.Stop();
    wakeup_.Join();
    regpower_.Join();
    hdlc_.Join();
    qxt_.Join();
}

void WorkerThreads::HdlcCycle() {
    platform::AutoResetEvent& event = plant_.link ? plant_.link->ReceivedEvent() : idle_link_event_;
    // Messages a busy port refused are offered again soon; nothing else waits on them.
    event.Wait(clock_, milliseconds(hdlc_waiting_ ? kRetryWaitingMs : 1000));
    // Held for the whole cycle, so TryDeliver fails meanwhile and no direct message overtakes
    // those routed here.
    std::lock_guard role(route_mutex_);
    const bool ran = GuardedCycle("HDLC_distributor: #03 Exception Error: %s", config_, [&] {
        if (hdlc_waiting_ && plant_.router) hdlc_waiting_ = plant_.router->RetryWaiting();
        HdlcMessage message;
        while (plant_.link && !hdlc_.stop_requested() && plant_.link->Receive(message)) {
            // Shorter than an opcode, or longer than any frame: never routed.
            if (message.length() < kHdlcMinLength || message.length() > kHdlcMaxLength) continue;
            if (plant_.router) plant_.router->Route(message);
        }
        if (plant_.router) hdlc_waiting_ = plant_.router->RetryWaiting();
    });
    // Cut short: whether messages wait is not known; look again soon.
    if (!ran) hdlc_waiting_ = plant_.router != nullptr;
    // Counted after every cycle, including timeouts and caught exceptions, so only a thread stuck
    // inside a cycle freezes the count.
    HdlcCycles.fetch_add(1, std::memory_order_relaxed);
}

bool WorkerThreads::TryDeliver(const HdlcMessage& message) {
    // Never waits: with the role busy or no router it returns false, and the message is not taken
    // here.
    std::unique_lock role(route_mutex_, std::try_to_lock);
    if (!role.owns_lock() || !plant_.router) return false;
    bool taken = false;
    // A message whose routing throws is dropped, as in the distributor's cycle.
    if (!GuardedCycle("HDLC_distributor: #03 Exception Error: %s", config_,
                      [&] { taken = plant_.router->TryDirect(message); }))
        taken = true;
    return taken;
}

void WorkerThreads::QxtCycle() {
    // Wakes on the queue event or after a second, then pops until nothing remains or a stop is
    // asked.
    queue_.event().Wait(clock_, milliseconds(1000));
    GuardedCycle("QXT_stateMachineDriver: #01 Exception Error: %s", config_, [&] {
        uint32_t remaining = 0;
        do {
            QxtObject* qxt = queue_.Pop(&remaining);
            if (qxt) qxt->ProcessingStep();
        } while (remaining > 0 && !qxt_.stop_requested());
    });
    queue_.drained_event().Set();
    QxtCycles.fetch_add(1, std::memory_order_relaxed);
}

void WorkerThreads::RegistryAndPower(platform::WorkerThread& self) {
    // One tick passes before CP Running is logged and the registry timer first runs.
    if (!self.SleepFor(clock_, milliseconds(tick_ms_))) return;
    WriteLog("CP Running", 1);
    int cycle = 0;
    constexpr const char* kMessage = "RegistryAndPowerDriver: #01 Exception Error: %s";
    while (!self.stop_requested()) {
        GuardedCycle(kMessage, config_, [&] {
            if (plant_.registry) plant_.registry->TimerExpired();
        });
        // Outside the guard: a tick that throws must not make the loop spin.
        if (!self.SleepFor(clock_, milliseconds(tick_ms_))) return;
        GuardedCycle(kMessage, config_, [&] {
            // cycle counts 1 to 6 and resets, so with a 1000 ms tick the power timer runs every
            // sixth tick.
            if (plant_.power && ++cycle > 5) {
                cycle = 0;
                plant_.power->TimerExpired();
            }
        });
    }
}

void WorkerThreads::WakeUp(platform::WorkerThread& self) {
    // Its pauses scale with the tick like the registry's (shorter only in
    // tests), never below 1 ms: a rack without extensions must not spin.
    auto sleep = [&](int ms) {
        // With a 10 ms tick, sleep(1000) pauses 10 ms, and sleep(5) rounds to 0, which is raised
        // to 1 ms.
        return self.SleepFor(clock_, milliseconds(std::max<int64_t>(1, int64_t(ms) * tick_ms_ / 1000)));
    };
    for (;;) {
        if (!sleep(1000)) return;
        bool operating = false;
        GuardedCycle(kWakeUpException, nullptr, [&] {
            operating = plant_.registry && plant_.registry->IsOperating();
        });
        if (operating) break;
    }
    GuardedCycle(kWakeUpException, nullptr, [&] {
        if (plant_.rtc) plant_.rtc->RequestRtcTime();
    });
    // After the RTC request, a 10 s pause precedes the first walk; walks repeat until a sleep or
    // the gate reports a stop.
    if (!sleep(10000)) return;
    WakeUpWalk walk(plant_, config_, gate_);
    while (walk.RunCycle(sleep)) {
    }
}

}  // namespace qx::frame
