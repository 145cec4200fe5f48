/*
 * Keeps a service manager informed. Start sends READY once and derives a stall limit from the
 * watchdog interval. Tick then re-arms itself on the event loop: it forwards the status line when
 * it changes, and feeds the watchdog only while StallCheck sees both worker counters advance.
 */
#include "processor/frame/service_watch.h"

#include <algorithm>

#include "platform/service_manager.h"
#include "processor/frame/log.h"
#include "processor/frame/main_form.h"

namespace qx::frame {

std::atomic<uint64_t> HdlcCycles{0}, QxtCycles{0};

bool StallCheck::Alive(Clock::time_point now, uint64_t hdlc_cycles, uint64_t qxt_cycles) {
    // The first call marks both counters as just moved, so a fresh check cannot report a stall at
    // once.
    if (!started_ || hdlc_cycles != hdlc_) hdlc_moved_ = now;
    if (!started_ || qxt_cycles != qxt_) qxt_moved_ = now;
    started_ = true;
    hdlc_ = hdlc_cycles;
    qxt_ = qxt_cycles;
    // With a 15 s limit, an HDLC count unchanged since 0 s still passes at 15 s and fails at 16 s.
    return now - hdlc_moved_ <= limit_ && now - qxt_moved_ <= limit_;
}

ServiceWatch::ServiceWatch(TQXCP_MAIN_FORM& form, EventLoop& loop, std::function<std::string()> status)
    : form_(form), loop_(loop), status_(std::move(status)) {}

void ServiceWatch::Start() {
    if (!platform::ServiceManaged()) return;
    platform::NotifyReady();
    interval_ = platform::WatchdogInterval();
    // Half the interval: a 30 s watchdog gives a 15 s limit.
    if (interval_.count() > 0) check_ = StallCheck(std::chrono::duration_cast<StallCheck::Clock::duration>(interval_ / 2));
    Tick();
}

void ServiceWatch::Tick() {
    // Once the form closes no timer is set again, so the ticks end.
    if (form_.closing()) return;
    if (status_) {
        std::string s = status_();
        if (s != last_status_) {
            platform::NotifyStatus(s);
            last_status_ = std::move(s);
        }
    }
    if (interval_.count() > 0 && form_.threads()) {
        if (check_.Alive(StallCheck::Clock::now(), HdlcCycles.load(), QxtCycles.load())) {
            platform::NotifyWatchdog();
            stall_logged_ = false;
        } else if (!stall_logged_) {
            // The manager restarts the processor when the feeds stay away.
            WriteLog("CP_MainUnit: #21 Worker threads stalled: watchdog not fed", 1);
            stall_logged_ = true;
        }
    }
    // A quarter of the watchdog interval, or once a second for the status line.
    auto period = std::chrono::duration_cast<std::chrono::milliseconds>(interval_ / 4).count();
    // A 30 s interval gives 7500 ms, clamped to 5000; a 200 ms interval gives 50, raised to 100.
    int ms = interval_.count() > 0 ? static_cast<int>(std::clamp<long long>(period, 100, 5000)) : 1000;
    loop_.After(ms, [this] { Tick(); });
}

}  // namespace qx::frame
