/*
 * Runs each call on its own CLO object with a dedicated pthread, and runs a pool that hands those
 * objects out. Other threads post inputs through the public input methods. Each input is copied
 * into a fixed ring queue only while its generation matches the CLO's current call. The driver
 * loop pops one input at a time. Apply copies the input into call fields and sets pending_event,
 * and RunEvent dispatches that event. With no input, the loop ticks once a second to run timers.
 * PublishInfo copies driver-owned fields under info_mutex_ for readers on other threads.
 * Disconnect ends a call, and CloseIdle releases what is left and parks the object for AcquireCLO
 * to reuse.
 */
#include "processor/calls/clo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "processor/frame/log.h"
#include "processor/frame/shared.h"
#include "processor/ports/code_tables.h"

namespace qx::calls {

using frame::LogF;
using ports::CloRef;
using ports::TBASIC_QXT_CLASS;

namespace {

// Indexed by clo_state value. CloStateText checks the range before reading it, so a bad state
// gives a fixed error text and never an out-of-range read.
constexpr const char* kStateTexts[clo_state::kCount] = {
    "New",
    "A Dial",
    "B Seizure",
    "Wait Extension Answer",
    "Wait Facility Answer",
    "Extension Connected",
    "Facility Connected",
    "Facility Listen Only",
    "Disconnect",
    "On Hold",
    "Priority Dial",
    "WakeUp",
    "CollectWakeUp",
    "CollectUserID",
    "CollectUserPIN",
    "CollectUserBnumber",
    "CollectDateAndTime",
    "GroupSeizure",
    "PagingCall",
    "CallPickup",
    "CollectConferenceMembers",
    "Semi-duplex conference",
    "Alarm",
    "Collect DND number",
    "Collect Short Number",
    "Real Conference",
};

// Input kinds (what the debug line names).
enum Kind : uint8_t {
    // Kinds start at 1 so that index 0 of kInputNames stays empty. Each public input method tags
    // its Input with exactly one kind, and Apply switches on it.
    kSeizure = 1, kDialling, kCallTerminate, kCancel, kPTT, kPCMack, kSeizureAck, kCallAnswered, kDialStart,
    kEnoughDigits, kSetOnHold, kGetFromHold, kStartTimer, kTimedDelay, kFacilityAwaiting, kFacilityEncountered,
    kPACallBack, kListener, kParkForPickup, kPickupAck, kJoin, kListenedEnded,
};

// The operation each kind comes from, as the drop lines name it.
constexpr const char* kInputNames[] = {
    "",
    "Seizure",
    "Dialling",
    "CallTerminate",
    "Cancel",
    "PTT",
    "PCMchannelAcknowledge",
    "SeizureAcknowledge",
    "CallAnswered",
    "DialStart",
    "EnoughDigits",
    "SetOnHold",
    "GetFromHold",
    "StartTimer",
    "RequestTimedDelay",
    "FacilityAwaitingBanswer",
    "FacilityEncounteredBanswer",
    "PACallBack",
    "ListenerRequest",
    "ParkAndPrepareForPickup",
    "PickupAcknowledge",
    "JoinConferenceRequest",
    "ListenedCallEnded",
};
// Fails to compile when a kind is added without a name, because the drop log lines index
// kInputNames by kind.
static_assert(sizeof kInputNames / sizeof *kInputNames == kListenedEnded + 1);

// A fresh input of one kind, from `qxt` (none for the inputs between CLOs).
template <class In>
In NewInput(uint8_t code, Kind kind, ports::TBASIC_QXT_CLASS* qxt = nullptr) {
    // Fields not set here keep In's defaults. A code of 0 means Apply raises no event; StartTimer
    // relies on this.
    In in;
    in.code = code;
    in.kind = kind;
    in.qxt = qxt;
    return in;
}

// Copies at most N-1 characters and terminates.
template <std::size_t N>
void CopyText(char (&to)[N], std::string_view from) {
    // With N = 10 and a 15-character source, n = 9, so nine characters are copied and to[9] = 0.
    // An empty source only writes to[0] = 0.
    std::size_t n = std::min(from.size(), N - 1);
    if (n) std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// Party texts are fixed char arrays that may be full with no terminator. strnlen stops at max, so
// the view never reaches past the array.
std::string_view Bounded(const char* text, std::size_t max) { return {text, ::strnlen(text, max)}; }

// Serialises the conversation counters with the power notices, so that the
// supplies see 0x2A/0x2B in the order of the count.
std::mutex conversation_mutex;

// Shared by every CLO. They are atomic so that SetDebugWindowHooks can run while driver threads
// read them.
std::atomic<TBASIC_CLO_CLASS::DebugOpener> debug_opener{nullptr};
std::atomic<TBASIC_CLO_CLASS::DebugOpener> debug_closer{nullptr};

// Runs one step of a clean-up; a failure is logged and the next step runs.
template <class F>
void Step(const char* what, F&& f) {
    // Catches everything, so one failing step of a clean-up never skips the steps after it. %.150s
    // caps the logged message.
    try {
        f();
    } catch (const std::exception& e) {
        LogF(2, "CLO: #44 Exception error in %s: %.150s", what, e.what());
    } catch (...) {
        LogF(2, "CLO: #44 Exception error in %s: %s", what, "unknown exception");
    }
}

}  // namespace

// A negative value or one at or above kCount gives the error text instead of indexing the table.
std::string_view CloStateText(int s) noexcept {
    if (s < 0 || s >= clo_state::kCount) return "ERROR in CLO state";
    return kStateTexts[s];
}

std::string_view EndCauseText(int cause) noexcept { return ports::CodeText(ports::CodeTable::EndCauses, cause); }

std::string_view SeizureKindText(int kind) noexcept { return ports::CodeText(ports::CodeTable::SeizureKinds, kind); }

// ---------------------------------------------------------------- object

TBASIC_CLO_CLASS::TBASIC_CLO_CLASS(const CallEnv& env)
    : env_(env), steady_(dynamic_cast<platform::RealClock*>(env.clock) != nullptr) {
    // Starts with idle call data, so fields read before the first call hold defined values.
    ResetCallData(nullptr);
}

TBASIC_CLO_CLASS::~TBASIC_CLO_CLASS() { DestroyClo(); }

bool TBASIC_CLO_CLASS::StartThread() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    // A configured size below 64 KiB or above 1 MiB is pulled to that bound, so a stack_size of 0
    // gives 64 KiB. The result of setting the stack size is not checked.
    std::size_t stack = std::clamp<std::size_t>(env_.stack_size, 64 * 1024, 1024 * 1024);
    ::pthread_attr_setstacksize(&attr, stack);
    int rc = ::pthread_create(&thread_, &attr, &TBASIC_CLO_CLASS::ThreadMain, this);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    // Set only after pthread_create succeeded, under mutex_, because TryAcquire and DestroyClo
    // read it under that lock.
    std::lock_guard g(mutex_);
    thread_started_ = true;
    return true;
}

// Sets the end flags under the lock, wakes the driver, then joins it. Clearing thread_started_
// makes a second call, or a call on a CLO whose thread never started, return at once without
// joining.
void TBASIC_CLO_CLASS::DestroyClo() {
    {
        std::lock_guard g(mutex_);
        if (!thread_started_) return;
        terminate_ = true;
        accepting_ = false;
        thread_started_ = false;
    }
    // The driver's waits have predicates that test terminate_, so this wake makes it return from
    // DriverLoop.
    cv_.notify_all();
    ::pthread_join(thread_, nullptr);
}

// pthread entry point: `self` is the CLO passed by StartThread.
void* TBASIC_CLO_CLASS::ThreadMain(void* self) {
    static_cast<TBASIC_CLO_CLASS*>(self)->DriverLoop();
    return nullptr;
}

// Pairs this object with the current call's generation. Inputs sent back with this handle after
// the call has moved on fail the generation check in Enqueue.
CloRef TBASIC_CLO_CLASS::Self() const { return CloRef{const_cast<TBASIC_CLO_CLASS*>(this), generation()}; }

bool TBASIC_CLO_CLASS::Parked() const {
    std::lock_guard g(mutex_);
    return parked_;
}

int TBASIC_CLO_CLASS::QueuedInputs() const {
    std::lock_guard g(mutex_);
    return q_count_;
}

// Without a config, T is 5 s. Otherwise the configured value is clamped to 1..999, so 0 gives 1
// and 1500 gives 999.
int TBASIC_CLO_CLASS::CloseTimeoutSeconds() const {
    if (!env_.config) return 5;
    return std::clamp(env_.config->header.clo_close_timeout.get(), 1, 999);
}

int64_t TBASIC_CLO_CLASS::NowMs() const {
    // The real clock's ticks follow the steady clock, so that a step of the
    // wall clock neither piles up ticks nor times out every call.
    if (steady_)
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Non-real clocks go through WallNow, so a clock that is not a RealClock decides when ticks
    // and timeouts fall due.
    return std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->WallNow().time_since_epoch()).count();
}

// Null when no dx provider is set or the provider has none. Every caller checks for null.
CloSwitch* TBASIC_CLO_CLASS::Dx() const { return env_.dx ? env_.dx() : nullptr; }

// ---------------------------------------------------------------- pool side

bool TBASIC_CLO_CLASS::TryAcquire() {
    // Takes only a parked, idle CLO whose thread runs and is not terminating. in_use_ is set in
    // the same locked step, so two callers cannot both win.
    std::lock_guard g(mutex_);
    if (!parked_ || in_use_.load() || !thread_started_ || terminate_) return false;
    in_use_.store(true);
    return true;
}

// Puts every per-call field back to its idle value. paging_id 255 means no paging, which
// Disconnect checks. switched starts at 1 and ReserveBoth clears it when one party has a partner
// flag.
void TBASIC_CLO_CLASS::ResetCallData(TBASIC_QXT_CLASS* a_qxt) {
    a_revert_clo = b_extra_clo = CloRef{};
    switched = 1;
    paging_id = 255;
    group_active = 0;
    priority_call_count = 0;
    delayed_end_countdown = 0;
    delayed_end_armed = 0;
    ClearParty(a_);
    ClearParty(b_);
    a_.qxt = a_qxt;
    connection_ref = 0;
    end_cause = 0;
    service_record = nullptr;
    services = ServiceRecords{};
    terminal_class = 2;
    seizure_kind = 0;
    life_time.store(0);
    call_duration.store(0);
    current_event = pending_event = 0;
    event_party = party::Neither;
    answering_qxt = nullptr;
    search_position = 0;
    hold_kind = 0;
    hold_delay = 0;
    returning_party = party::Neither;
    terminate_received = 0;
    priority_seizure_type = 0;
    picking_clo = CloRef{};
    picking_value = 0;
    pickup_pending = pickup_acknowledged = pickup_number_collected = 0;
    for (auto& m : members) m = ConferenceMember{};
    member_count = 0;
    member_flag = 0;
    conference_owner = conference_started = false;
    terminating_qxt = ptt_qxt = nullptr;
    ptt_state = answer_allowed = master_direct = 0;
    talking_clo = CloRef{};
    joining_qxt = nullptr;
    join_record = nullptr;
    conference_record = nullptr;
    conference_retry = immediate_answer = master_speaking = 0;
    auto_answer_countdown = 0;
    dialogue = Dialogue{};
    pa_value = 0;
    pa_qxt = nullptr;
    pa_qxt_type = 0;
    pa_number[0] = 0;
    last_ack = Acknowledge{};
    paging_record = nullptr;
    paging_alarm = paging_terminated = 0;
    pa_previous_b = nullptr;
    pickup_target = CloRef{};
    for (auto& g : group_list) g = nullptr;
    facility_text1[0] = facility_text2[0] = 0;
    last_conversation_count = 0;
}

void TBASIC_CLO_CLASS::ClearParty(Party& p) { p = Party{}; }

// Order matters here. The generation is bumped and the queue emptied first, so inputs for the
// previous call are refused. Call data and state are then set up. parked_ is cleared last, under
// mutex_, so the driver only wakes once the call is complete.
void TBASIC_CLO_CLASS::InitialiseForCall(TBASIC_QXT_CLASS* a_qxt) {
    seizure_time = env_.clock->WallNow();
    {
        std::lock_guard g(mutex_);
        if (!thread_started_) LogF(2, "CLO: #01 CLO Threads not created properly");
        // Generation 0 is skipped on wrap-around: 0xFFFFFFFF + 1 gives 0 and becomes 1. A default
        // handle's generation can therefore never match a live call.
        uint32_t next = generation_.load() + 1;
        if (next == 0) next = 1;
        generation_.store(next, std::memory_order_release);
        q_read_ = q_count_ = 0;
        accepting_ = true;
    }
    {
        std::lock_guard g(info_mutex_);
        // Listener slots and the pending listener delta belong to the previous call. They are
        // cleared under info_mutex_ because ListenerRequest reads them on other threads.
        for (auto& l : listeners_) l = CloRef{};
        listeners_closed_ = false;
        listener_delta_ = 0;
    }
    ResetCallData(a_qxt);
    EnterNew();
    CountConversationUp();
    // Read before taking mutex_. The driver sees open_debug_ and opens the debug window before
    // handling anything.
    bool debug = env_.config && env_.config->header.clo_debug_enabled;
    PublishInfo();
    {
        std::lock_guard g(mutex_);
        open_debug_ = debug;
        in_use_.store(true);
        parked_ = false;
        last_wake_ms_ = NowMs();
        // The first tick falls 1 s after the call starts, and the 5 x T watchdog counts from now.
        next_tick_ms_ = last_wake_ms_ + 1000;
    }
    cv_.notify_all();
}

void TBASIC_CLO_CLASS::CountConversationUp() {
    // Held across the counts and the power notice, so two CLOs cannot report active and inactive
    // in an order other than their counts.
    std::lock_guard g(conversation_mutex);
    // fetch_add returns the old value, so adding 1 gives the new count. From 3 the call reports 4.
    int32_t now = frame::ConversationsNow.fetch_add(1) + 1;
    int32_t total = frame::ConversationsTotal.fetch_add(1) + 1;
    if (env_.show_counters) env_.show_counters(now, total);
    if (env_.show_last_active && a_.qxt) env_.show_last_active(a_.qxt->CallNumber());
    frame::PowerControl* power = env_.power ? env_.power() : nullptr;
    if (power) Step("SetConversationActive", [&] { power->SetConversationActive(true); });
}

// Never lets the count go below 0. The power notice is sent only on a real drop from positive to
// 0, and only while TimeUpdateCountdown is not positive. From v = 1 the count becomes 0 and the
// notice is sent; from v = 0 the count stays 0 and nothing is sent.
void TBASIC_CLO_CLASS::CountConversationDown() {
    std::lock_guard g(conversation_mutex);
    int32_t v = frame::ConversationsNow.load();
    int32_t now = v > 0 ? v - 1 : 0;
    frame::ConversationsNow.store(now);
    if (env_.show_counters) env_.show_counters(now, frame::ConversationsTotal.load());
    if (v > 0 && now == 0 && frame::TimeUpdateCountdown.load() <= 0) {
        frame::PowerControl* power = env_.power ? env_.power() : nullptr;
        if (power) Step("SetConversationActive", [&] { power->SetConversationActive(false); });
    }
}

void TBASIC_CLO_CLASS::CloseIdle() {
    {
        // Stops accepting and drops queued inputs first, so nothing reaches the call while it is
        // torn down.
        std::lock_guard g(mutex_);
        accepting_ = false;
        q_read_ = q_count_ = 0;
    }
    // Nothing may stay reserved behind an idle CLO.
    CloSwitch* dx = Dx();
    // Releases any dx connection, party channel, member channel or conference still held, each in
    // its own Step so one failure does not leave the rest reserved.
    if (dx) {
        if (connection_ref) Step("CloseIdle", [&] { dx->DisconnectChannels(connection_ref); });
        for (Party* p : {&a_, &b_})
            if (p->channel_ref) Step("CloseIdle", [&] { dx->ReleaseChannel(p->channel_ref); });
        for (auto& m : members)
            if (m.channel_ref) Step("CloseIdle", [&] { dx->ReleaseChannel(m.channel_ref); });
        if (conference_owner) {
            if (conference_started) Step("CloseIdle", [&] { dx->StopConference(); });
            Step("CloseIdle", [&] { dx->ReleaseConference(); });
        }
    }
    ResetCallData(nullptr);
    // Wrapped in Step so a throwing state entry still lets the CLO count down and park.
    Step("EnterNew", [&] { EnterNew(); });
    CountConversationDown();
    PublishInfo();
    {
        // Parked last, after reset and publish, so TryAcquire can never hand out a CLO that is
        // half closed.
        std::lock_guard g(mutex_);
        in_use_.store(false);
        parked_ = true;
    }
}

// ---------------------------------------------------------------- driver

void TBASIC_CLO_CLASS::DriverLoop() {
    // Holds mutex_ except around handlers, clean-ups and logging. Those run unlocked so that
    // inputs can still be queued meanwhile.
    std::unique_lock lk(mutex_);
    for (;;) {
        cv_.wait(lk, [&] { return !parked_ || terminate_; });
        if (terminate_) return;
        // The debug window is opened once, before the first input. The loop then restarts, so a
        // stop or close that happened meanwhile is seen.
        if (open_debug_) {
            open_debug_ = false;
            lk.unlock();
            Step("OpenDebugWindow", [&] { OpenDebugWindow(); });
            // The window is made on the window thread; give it time to attach.
            Sleep(250);
            Debug(-1, "CLO Initialize complete");
            lk.lock();
            continue;
        }
        // With T = 5 s, t_ms is 5000 and the watchdog below fires after 25 s with no wake-up.
        const int t_ms = CloseTimeoutSeconds() * 1000;
        const auto has_work = [&] { return q_count_ > 0 || terminate_; };
        if (in_use_.load()) {
            int64_t now = NowMs();
            // last_wake_ms_ is renewed by every input and tick. Reaching 5 x T means no handler
            // finished in that time, so the call is ended with cause 2 and parked.
            if (now - last_wake_ms_ >= 5LL * t_ms) {
                // No wake-up for 5 x T: the call is ended and closed.
                lk.unlock();
                LogF(2, "CLO: #43 No tick for %d s, call closed", 5 * t_ms / 1000);
                Step("Disconnect", [&] { Disconnect(2); });
                CloseIdle();
                lk.lock();
                continue;
            }
            // Waits until the next tick, capped at 1 s and never negative. The predicate ends the
            // wait early when an input or a stop arrives.
            int64_t wait = std::clamp<int64_t>(next_tick_ms_ - now, 0, 1000);
            if (wait > 0 && q_count_ == 0)
                env_.clock->WaitFor(lk, cv_, platform::Millis(wait), has_work);
            if (terminate_) return;
            now = NowMs();
            // Woke with no input while the tick is still up to 1 s away, so the loop waits again.
            if (q_count_ == 0 && now < next_tick_ms_ && next_tick_ms_ - now <= 1000) continue;
            // The watchdog deadline passed during the wait. The loop restarts so the check at the
            // top ends the call.
            if (q_count_ == 0 && now - last_wake_ms_ >= 5LL * t_ms) continue;
            if (q_count_ > 0) {
                // Pops the oldest input. q_read_ wraps at kQueueSize.
                current_ = queue_[q_read_];
                q_read_ = (q_read_ + 1) % kQueueSize;
                --q_count_;
                // Unlocked while handling, so other threads can queue inputs during a long
                // handler.
                lk.unlock();
                last_wake_ms_ = NowMs();
                if (Apply(current_)) RunEvent();
                PublishInfo();
                last_wake_ms_ = NowMs();
            } else {
                // The next tick is scheduled 1 s from this one, not from its end, before the tick
                // runs. A handler's NextTickIn can still pull it closer.
                next_tick_ms_ = now + 1000;
                last_wake_ms_ = now;
                lk.unlock();
                // A throwing tick ends the call with cause 0 instead of ending the driver thread.
                try {
                    TimerTick();
                } catch (const std::exception& e) {
                    LogF(2, "CLO_DriverThread: #01 Exception error: %.200s", e.what());
                    Step("Disconnect", [&] { Disconnect(0); });
                } catch (...) {
                    LogF(2, "CLO_DriverThread: #01 Exception error: %s", "unknown exception");
                    Step("Disconnect", [&] { Disconnect(0); });
                }
                PublishInfo();
                last_wake_ms_ = NowMs();
            }
            lk.lock();
        } else {
            // The call has ended: late inputs are still handled for T seconds.
            if (q_count_ == 0 && !env_.clock->WaitFor(lk, cv_, platform::Millis(t_ms), has_work)) {
                lk.unlock();
                Step("CloseDebugWindow", [&] { CloseDebugWindow(); });
                CloseIdle();
                lk.lock();
                continue;
            }
            if (terminate_) return;
            // Woke with no input to take, so the loop waits again.
            if (q_count_ == 0) continue;
            current_ = queue_[q_read_];
            q_read_ = (q_read_ + 1) % kQueueSize;
            --q_count_;
            lk.unlock();
            if (Apply(current_)) RunEvent();
            PublishInfo();
            lk.lock();
        }
    }
}

// Moves the event to current_event, so a handler sees it while the next Apply can set a new one. A
// zero event or an out-of-range state is skipped, and a throwing handler ends the call with cause
// 0.
void TBASIC_CLO_CLASS::RunEvent() {
    current_event = pending_event;
    pending_event = 0;
    if (current_event == 0 || state >= clo_state::kCount) return;
    try {
        DispatchEvent();
    } catch (const std::exception& e) {
        LogF(2, "CLO: #21  Exception error in state machine: %.200s", e.what());
        Step("Disconnect", [&] { Disconnect(0); });
    } catch (...) {
        LogF(2, "CLO: #21  Exception error in state machine: %s", "unknown exception");
        Step("Disconnect", [&] { Disconnect(0); });
    }
    if (CloDebugView* v = debug_view()) v->Refresh();
}

void TBASIC_CLO_CLASS::TimerTick() {
    // One tick per second, so life_time and call_duration count seconds.
    int32_t life = life_time.fetch_add(1) + 1;
    call_duration.fetch_add(1);
    (void)life;
    if (CloDebugView* v = debug_view()) v->Refresh();
    // The tick reaches the state machine as an event from neither party.
    pending_event = clo_event::Tick;
    event_party = party::Neither;
    RunEvent();
}

bool TBASIC_CLO_CLASS::RunPartyTimers() {
    // Counts A's timer before B's and reports at most one expiry per tick. With both at 1, A
    // expires now, and B is not counted down until the next tick, when it expires.
    for (uint8_t p : {party::A, party::B}) {
        Party& r = PartyRef(p);
        if (r.timer > 0) {
            if (--r.timer == 0) {
                ReportTimerExpired(p);
                return true;
            }
        }
    }
    return false;
}

bool TBASIC_CLO_CLASS::RunStateTimer() {
    // Times out when the timer is already at or below 0 before counting. A timer of 2 gives false,
    // then false, then true on the third tick. The floor keeps repeated decrements from
    // overflowing.
    bool timed_out = state_timer <= 0;
    if (state_timer > -1000000) --state_timer;
    return timed_out;
}

void TBASIC_CLO_CLASS::DefaultTick() {
    // A party timer that expired takes this tick. Only otherwise is the state timer counted, and
    // its timeout ends the call with cause 2.
    if (RunPartyTimers()) return;
    if (RunStateTimer()) {
        Debug(-1, "Timed out");
        Disconnect(2);
    }
}

// Gives other threads one consistent copy of the call under info_mutex_. ListenerRequest,
// JoinConferenceRequest, GetRingingCallInfo and TakeSnapshot read only this copy.
void TBASIC_CLO_CLASS::PublishInfo() {
    std::lock_guard g(info_mutex_);
    info_.state = state;
    info_.a_qxt = a_.qxt;
    info_.b_qxt = b_.qxt;
    info_.a_timeslot = a_.timeslot;
    // Adds listener changes accepted by ListenerRequest whose input Apply has not yet handled.
    // With 2 counted and +1 pending, 3 is published.
    info_.b_listeners = b_.listeners + listener_delta_;
    CopyText(info_.a_number, Bounded(a_.call_number, sizeof a_.call_number));
    if (a_.a_groups)
        info_.a_groups = *a_.a_groups;
    else
        info_.a_groups.clear();
    info_.terminal_class = terminal_class;
    info_.end_cause = end_cause;
    info_.b_dst = b_.dst;
    info_.a_type = a_.qxt_type;
    info_.b_type = b_.qxt_type;
    info_.b_timeslot = b_.timeslot;
    CopyText(info_.b_number, Bounded(b_.call_number, sizeof b_.call_number));
    CopyText(info_.a_digits, Bounded(a_.digits, sizeof a_.digits));
    CopyText(info_.b_digits, Bounded(b_.digits, sizeof b_.digits));
    info_.a_dst = a_.dst;
    // What a pickup compares, only while the call rings.
    for (auto& n : info_.ringing) n[0] = 0;
    if (state == clo_state::WaitExtensionAnswer) {
        CopyText(info_.ringing[0], Bounded(b_.call_number, sizeof b_.call_number));
    } else if (state == clo_state::GroupSeizure) {
        // A ringing group publishes one slot per member that is still seized.
        for (int i = 0; i < kMembers; ++i)
            if (group_list[i]) CopyText(info_.ringing[i], group_list[i]->GetCallNumber());
    }
    // Slot 10 holds A's number while the call rings.
    if (state == clo_state::WaitExtensionAnswer || state == clo_state::GroupSeizure)
        CopyText(info_.ringing[10], Bounded(a_.call_number, sizeof a_.call_number));
}

TBASIC_CLO_CLASS::Snapshot TBASIC_CLO_CLASS::TakeSnapshot() const {
    // Takes info_mutex_ and then mutex_ one after the other, never both at once. The parked flag
    // and the call data may come from slightly different moments. A's listener count is always 0.
    Snapshot s{};
    {
        std::lock_guard g(info_mutex_);
        s.state = info_.state;
        s.end_cause = info_.end_cause;
        CopyText(s.a.call_number, info_.a_number);
        s.a.qxt_type = info_.a_type;
        s.a.timeslot = info_.a_timeslot;
        s.a.present = info_.a_qxt != nullptr;
        CopyText(s.a.digits, info_.a_digits);
        s.a.dst = info_.a_dst;
        s.a.listeners = 0;
        CopyText(s.b.call_number, info_.b_number);
        s.b.qxt_type = info_.b_type;
        s.b.dst = info_.b_dst;
        s.b.timeslot = info_.b_timeslot;
        s.b.present = info_.b_qxt != nullptr;
        CopyText(s.b.digits, info_.b_digits);
        s.b.listeners = info_.b_listeners;
    }
    {
        std::lock_guard g(mutex_);
        s.parked = parked_;
    }
    s.in_use = InUse();
    s.life_time = life_time.load();
    s.call_duration = call_duration.load();
    return s;
}

// ---------------------------------------------------------------- inputs

bool TBASIC_CLO_CLASS::Enqueue(uint32_t gen, Input& in, const char* name) {
    {
        // An input is taken only while the CLO accepts and `gen` is the current call. The slot
        // used is the one after the last queued input, at (q_read_ + q_count_) % kQueueSize.
        std::unique_lock g(mutex_);
        if (accepting_ && gen == generation_.load()) {
            if (q_count_ < kQueueSize) {
                queue_[(q_read_ + q_count_) % kQueueSize] = in;
                ++q_count_;
                // Woken after the unlock: the driver does not wake only to wait for our lock.
                g.unlock();
                cv_.notify_one();
                return true;
            }
            // Log outside the lock.
            gen = 0;
        } else {
            gen = 1;
        }
    }
    if (gen == 0)
        LogF(2, "CLO: #41 Input queue full, %s dropped", name);
    else
        LogF(2, "CLO: #40 %s for an earlier call dropped", name);
    return false;
}

void TBASIC_CLO_CLASS::Seizure(uint32_t gen, TBASIC_QXT_CLASS* qxt, uint8_t kind, uint8_t qxt_type,
                               uint8_t partner_flag, std::string_view call_number, std::string_view description,
                               const GroupSet* a_groups, const GroupSet* b_groups, uint8_t terminal_class_in,
                               CloRef second_clo) {
    // The generic slots a to d and text1/text2 are read by Apply's Seizure case in this same
    // order.
    auto in = NewInput<Input>(clo_event::Seizure, kSeizure, qxt);
    in.a = kind;
    in.b = qxt_type;
    in.c = partner_flag;
    in.d = terminal_class_in;
    // Cut to 9 and 98 characters before CopyText, which also bounds them to the input's arrays.
    CopyText(in.text1, call_number.substr(0, 9));
    CopyText(in.text2, description.substr(0, 98));
    in.g1 = a_groups;
    in.g2 = b_groups;
    in.r1 = second_clo;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::Dialling(uint32_t gen, TBASIC_QXT_CLASS* qxt, std::string_view text) {
    auto in = NewInput<Input>(clo_event::Dialling, kDialling, qxt);
    CopyText(in.text1, text);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::CallTerminate(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::CallTerminate, kCallTerminate, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::Cancel(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::Cancel, kCancel, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::PTT(uint32_t gen, TBASIC_QXT_CLASS* qxt, bool pressed) {
    auto in = NewInput<Input>(clo_event::PTT, kPTT, qxt);
    in.a = pressed ? 1 : 0;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::PCMchannelAcknowledge(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::PCMack, kPCMack, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::SeizureAcknowledge(uint32_t gen, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type,
                                          uint8_t partner_flag, uint8_t dst, std::string_view call_number,
                                          bool accept, const GroupSet* a_groups, const GroupSet* b_groups,
                                          const void* record, CloRef extra, CloRef multi_seizure_own) {
    auto in = NewInput<Input>(clo_event::SeizureAcknowledge, kSeizureAck, qxt);
    in.a = qxt_type;
    in.b = partner_flag;
    in.c = dst;
    in.d = accept ? 1 : 0;
    CopyText(in.text1, call_number.substr(0, 9));
    in.g1 = a_groups;
    in.g2 = b_groups;
    in.record = record;
    in.r1 = extra;
    in.r2 = multi_seizure_own;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::CallAnswered(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::CallAnswered, kCallAnswered, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::DialStart(uint32_t gen, TBASIC_QXT_CLASS* qxt, bool new_dial_tone) {
    auto in = NewInput<Input>(clo_event::DialStart, kDialStart, qxt);
    in.a = new_dial_tone ? 1 : 0;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::EnoughDigits(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::EnoughDigits, kEnoughDigits, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::SetOnHold(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::SetOnHold, kSetOnHold, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::GetFromHold(uint32_t gen, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, uint8_t dst,
                                   int32_t delay_ms, uint8_t kind, const GroupSet* a_groups,
                                   const GroupSet* b_groups, std::string_view call_number, uint8_t partner_flag) {
    auto in = NewInput<Input>(clo_event::GetFromHold, kGetFromHold, qxt);
    in.a = qxt_type;
    in.b = dst;
    in.c = kind;
    in.d = partner_flag;
    in.value = delay_ms;
    in.g1 = a_groups;
    in.g2 = b_groups;
    CopyText(in.text1, call_number.substr(0, 9));
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::StartTimer(uint32_t gen, TBASIC_QXT_CLASS* qxt, int32_t seconds) {
    // Code 0: Apply handles a timer start without raising an event.
    auto in = NewInput<Input>(0, kStartTimer, qxt);
    in.value = seconds;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::RequestTimedDelay(uint32_t gen, TBASIC_QXT_CLASS* qxt, int32_t ms) {
    auto in = NewInput<Input>(clo_event::TimedDelay, kTimedDelay, qxt);
    // Clamped to 0..2000 ms, so 5000 becomes 2000 and -1 becomes 0.
    in.value = std::clamp(ms, 0, 2000);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::FacilityAwaitingBanswer(uint32_t gen, TBASIC_QXT_CLASS* qxt) {
    auto in = NewInput<Input>(clo_event::FacilityAwaitingBanswer, kFacilityAwaiting, qxt);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::FacilityEncounteredBanswer(uint32_t gen, TBASIC_QXT_CLASS* qxt, std::string_view text1,
                                                  std::string_view text2) {
    auto in = NewInput<Input>(clo_event::FacilityEncounteredBanswer, kFacilityEncountered, qxt);
    CopyText(in.text1, text1);
    CopyText(in.text2, text2);
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::PACallBack(uint32_t gen, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type,
                                  std::string_view call_number, int32_t value) {
    auto in = NewInput<Input>(clo_event::PACallBack, kPACallBack, qxt);
    in.a = qxt_type;
    in.value = value;
    CopyText(in.text1, call_number.substr(0, 9));
    Enqueue(gen, in, kInputNames[in.kind]);
}

bool TBASIC_CLO_CLASS::ListenerRequest(uint32_t gen, uint8_t kind, uint8_t* timeslot, TBASIC_QXT_CLASS* port,
                                       CloRef listener) {
    // Kind 1 adds a listener, kind 2 removes one, and any other kind changes nothing.
    int32_t delta = kind == 1 ? 1 : kind == 2 ? -1 : 0;
    bool full = false;
    {
        std::lock_guard g(info_mutex_);
        // Decided against the published info, under info_mutex_, because this runs on the
        // listener's thread. A stale generation is logged after the lock; a closed list, a wrong
        // state or a foreign port return false silently.
        if (gen != generation()) {
            // Logged below, outside the lock.
        } else if (listeners_closed_ ||
                   (info_.state != clo_state::FacilityConnected && info_.state != clo_state::OnHold)) {
            return false;
        } else if (port && port != info_.b_qxt && port != info_.a_qxt) {
            // Not the port this call has: a listener would hear a stranger.
            return false;
        } else {
            // The listener's handle, so that the end of this call ends it.
            CloRef* slot = nullptr;
            if (listener && kind != 0) {
                for (auto& l : listeners_) {
                    // An add takes the first free slot, and a removal takes the slot holding this
                    // listener.
                    if (kind == 1 ? !l : l == listener) {
                        slot = &l;
                        break;
                    }
                }
                // Removing a listener that is not in the table leaves the count unchanged.
                if (kind == 2 && !slot) delta = 0;  // not (or no longer) listening
                // An add with no free slot is refused and logged as full.
                full = kind == 1 && !slot;
            }
            if (!full) {
                if (slot) *slot = kind == 1 ? listener : CloRef{};
                if (timeslot) *timeslot = info_.a_timeslot;
                // A removal when none are counted changes nothing, so the count never goes
                // negative.
                if (delta < 0 && info_.b_listeners <= 0) delta = 0;
                // Applied to the published count at once, and remembered in listener_delta_ so
                // that a PublishInfo before Apply does not lose it.
                info_.b_listeners += delta;
                listener_delta_ += delta;
                // 0 marks success for the checks made after the lock.
                gen = 0;
            }
        }
    }
    if (full) {
        LogF(2, "CLO: #75 No room for another listener (%d listen already)", kMaxListeners);
        return false;
    }
    if (gen != 0) {
        LogF(2, "CLO: #40 %s for an earlier call dropped", kInputNames[kListener]);
        return false;
    }
    auto in = NewInput<Input>(clo_event::ListenerChange, kListener);
    in.value = delta;
    // Sent with the current generation, because `gen` now only marks success.
    Enqueue(generation(), in, kInputNames[in.kind]);
    return true;
}

void TBASIC_CLO_CLASS::ListenedCallEnded(uint32_t gen, CloRef talking) {
    auto in = NewInput<Input>(clo_event::ListenedCallEnded, kListenedEnded);
    in.r1 = talking;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::ParkAndPrepareForPickup(uint32_t gen, CloRef picking, int32_t value) {
    auto in = NewInput<Input>(clo_event::ParkForPickup, kParkForPickup);
    in.r1 = picking;
    in.value = value;
    Enqueue(gen, in, kInputNames[in.kind]);
}

void TBASIC_CLO_CLASS::PickupAcknowledge(uint32_t gen) {
    auto in = NewInput<Input>(clo_event::PickupAcknowledge, kPickupAck);
    Enqueue(gen, in, kInputNames[in.kind]);
}

bool TBASIC_CLO_CLASS::JoinConferenceRequest(uint32_t gen, TBASIC_QXT_CLASS* qxt, const QXT_RECORD* record) {
    {
        std::lock_guard g(info_mutex_);
        // Checked against the published state first, so a port that is refused gets false back at
        // once. Enqueue repeats the generation check.
        if (gen != generation() || info_.state != clo_state::RealConference) return false;
    }
    auto in = NewInput<Input>(clo_event::JoinConference, kJoin, qxt);
    in.record = record;
    return Enqueue(gen, in, kInputNames[in.kind]);
}

bool TBASIC_CLO_CLASS::AcceptsJoin(uint32_t gen) const {
    std::lock_guard g(info_mutex_);
    return gen == generation() && info_.state == clo_state::RealConference;
}

bool TBASIC_CLO_CLASS::GetRingingCallInfo(uint32_t gen, RingingCallInfo* out) {
    // One copy under the info mutex: the driver may change the call meanwhile.
    std::lock_guard g(info_mutex_);
    // Only a ringing call with an A port answers. A null `out` just asks whether the call rings.
    if (gen != generation() || !info_.a_qxt) return false;
    if (info_.state != clo_state::WaitExtensionAnswer && info_.state != clo_state::GroupSeizure) return false;
    if (out) {
        std::memcpy(out->numbers, info_.ringing, sizeof out->numbers);
        out->a_groups = info_.a_groups;
        out->terminal_class = info_.terminal_class;
    }
    return true;
}

// Applies one input on the driver thread.
bool TBASIC_CLO_CLASS::Apply(const Input& in) {
    // The party is found by comparing the port with A's and B's. memo is -1 for neither and is
    // used in debug lines.
    uint8_t p = party::Neither;
    if (in.qxt && in.qxt == a_.qxt)
        p = party::A;
    else if (in.qxt && in.qxt == b_.qxt)
        p = party::B;
    const bool debug = IsDebugActive();
    const int memo = p == party::Neither ? -1 : p;
    // Most inputs need a known party. Others are dropped here, with a debug line when debugging is
    // on.
    auto must_name = [&] {
        if (p != party::Neither) return true;
        if (debug) Debug(-1, "%s from a port that is not a party: dropped", kInputNames[in.kind]);
        return false;
    };
    switch (in.kind) {
        case kSeizure:
            // Only the first seizure or one from the same A port is taken, so another port cannot
            // take over A.
            if (a_.qxt && in.qxt != a_.qxt) {
                LogF(2, "CLO: #42 Seizure from a port that is not the A party dropped");
                return false;
            }
            p = party::A;
            a_.qxt = in.qxt;
            seizure_kind = in.a;
            a_.qxt_type = in.b;
            a_.partner_flag = in.c;
            terminal_class = in.d;
            CopyText(a_.call_number, in.text1);
            CopyText(a_.description, in.text2);
            a_.a_groups = in.g1;
            a_.b_groups = in.g2;
            // The handle is kept twice because SelectRevert may later give a_.revert a different
            // handle.
            a_revert_clo = in.r1;
            a_.revert = in.r1;
            if (debug) {
                auto k = SeizureKindText(in.a);
                Debug(0, "Seizure %.*s", int(k.size()), k.data());
            }
            break;
        case kDialling:
            if (!must_name()) return false;
            CopyText(PartyRef(p).digits, in.text1);
            if (debug) Debug(memo, "Dialling %s", PartyRef(p).digits);
            break;
        case kCallTerminate:
            terminating_qxt = in.qxt;
            terminate_received = 1;
            if (debug) Debug(memo, "Call terminate");
            break;
        case kCancel:
            if (!must_name()) return false;
            if (debug) Debug(memo, "Cancel");
            break;
        case kPTT:
            ptt_qxt = in.qxt;
            ptt_state = in.a;
            if (debug) Debug(memo, "PTT %s", in.a ? "pressed" : "released");
            break;
        case kPCMack:
            if (!must_name()) return false;
            PartyRef(p).pcm_ack = 1;
            if (debug) Debug(memo, "PCM channel acknowledge");
            break;
        case kSeizureAck: {
            // Every acknowledge is recorded in last_ack, whoever sent it.
            last_ack.qxt = in.qxt;
            last_ack.qxt_type = in.a;
            last_ack.partner_flag = in.b;
            last_ack.dst = in.c;
            last_ack.accept = in.d;
            CopyText(last_ack.call_number, in.text1);
            last_ack.a_groups = in.g1;
            last_ack.b_groups = in.g2;
            // A group or conference member's answer to its seizure does not
            // make it B: B is the member whose call answer is taken.
            if (p == party::B || (p == party::Neither && !b_.qxt && !SeizesMany())) {
                p = party::B;
                b_.qxt = in.qxt;
                b_.qxt_type = in.a;
                b_.partner_flag = in.b;
                b_.dst = in.c;
                CopyText(b_.call_number, in.text1);
                b_.a_groups = in.g1;
                b_.b_groups = in.g2;
                b_.seizure_accepted = in.d;
                b_.own_clo = in.r2;
                b_extra_clo = in.r1;
                // Only an acknowledge that carries a record sets the service record.
                if (in.record) {
                    service_record = in.record;
                    RememberService(in.record);
                }
            }
            if (debug) Debug(p == party::Neither ? -1 : p, "Seizure acknowledge %s", in.d ? "Accept" : "Denied");
            break;
        }
        case kCallAnswered:
            answering_qxt = in.qxt;
            if (debug) Debug(memo, "Call answered");
            break;
        case kDialStart:
            if (!must_name()) return false;
            PartyRef(p).new_dial_tone = in.a;
            if (debug) Debug(memo, "Dial start");
            break;
        case kEnoughDigits:
            if (!must_name()) return false;
            if (debug) Debug(memo, "Enough digits");
            break;
        case kSetOnHold:
            // In a real conference a member that is not a party may go on hold. A party going on
            // hold loses its port.
            if (state != clo_state::RealConference && !must_name()) return false;
            terminating_qxt = in.qxt;
            if (p != party::Neither) PartyRef(p).qxt = nullptr;
            if (debug) Debug(memo, "Set on hold");
            break;
        case kGetFromHold: {
            Party* r = nullptr;
            // A port that is not a party fills a free A, then a free B. With both taken, only the
            // hold fields below are set.
            if (p != party::Neither) {
                r = &PartyRef(p);
            } else if (!a_.qxt) {
                p = party::A;
                r = &a_;
            } else if (!b_.qxt) {
                p = party::B;
                r = &b_;
            }
            if (r) {
                r->qxt = in.qxt;
                r->pcm_ack = 0;  // its port was parked: it acknowledges again
                r->qxt_type = in.a;
                r->dst = in.b;
                r->partner_flag = in.d;
                r->a_groups = in.g1;
                r->b_groups = in.g2;
                CopyText(r->call_number, in.text1);
            }
            // A member coming back to the conference it left for a while.
            if (state == clo_state::RealConference) joining_qxt = in.qxt;
            hold_kind = in.c;
            // Clamped to 0..60000 ms.
            hold_delay = std::clamp(in.value, 0, 60000);
            returning_party = p;
            if (debug) Debug(p == party::Neither ? -1 : p, "Get from hold");
            break;
        }
        case kStartTimer:
            // A member's timer is tried first. A party's timer cannot go below 0. Either way no
            // event is raised, because RunPartyTimers reports expiry.
            if (StartMemberTimer(in.qxt, in.value)) return false;
            if (!must_name()) return false;
            PartyRef(p).timer = std::max(in.value, 0);
            if (debug) Debug(memo, "Start timer %d", int(in.value));
            return false;  // no event
        case kTimedDelay:
            if (!must_name()) return false;
            PartyRef(p).timed_delay = in.value;
            if (debug) Debug(memo, "Timed delay request %d", int(in.value));
            break;
        case kFacilityAwaiting:
            if (!must_name()) return false;
            if (debug) Debug(memo, "Facility awaiting B answer");
            break;
        case kFacilityEncountered:
            if (!must_name()) return false;
            CopyText(facility_text1, in.text1);
            CopyText(facility_text2, in.text2);
            if (debug) Debug(memo, "Facility encountered B answer");
            break;
        case kPACallBack:
            pa_qxt = in.qxt;
            pa_qxt_type = in.a;
            pa_value = in.value;
            CopyText(pa_number, in.text1);
            p = party::B;
            if (debug) Debug(1, "PA call-back %d", int(in.value));
            break;
        case kListener:
            // Applies the change ListenerRequest already published, and removes it from
            // listener_delta_ so the published total stays the same. A +1 takes the count from 2
            // to 3 and the delta from 1 to 0, so 3 + 0 is still 3.
            b_.listeners = std::max(0, b_.listeners + in.value);
            {
                std::lock_guard g(info_mutex_);
                listener_delta_ -= in.value;
            }
            p = party::Neither;
            if (debug) Debug(1, "Listeners %d", int(b_.listeners));
            break;
        case kListenedEnded:
            // Only the end of the call listened to now.
            if (!talking_clo || !(in.r1 == talking_clo)) return false;
            p = party::Neither;
            if (debug) Debug(-1, "Listened call ended");
            break;
        case kParkForPickup:
            picking_clo = in.r1;
            picking_value = in.value;
            p = party::Neither;
            if (debug) Debug(-1, "Park and prepare for pickup");
            break;
        case kPickupAck:
            pickup_acknowledged = 1;
            p = party::Neither;
            if (debug) Debug(-1, "Pickup acknowledge");
            break;
        case kJoin:
            joining_qxt = in.qxt;
            join_record = static_cast<const QXT_RECORD*>(in.record);
            p = party::Neither;
            if (debug) Debug(-1, "Join conference");
            break;
        // Unknown kinds raise no event.
        default: return false;
    }
    pending_event = in.code;
    event_party = p;
    // Only a non-zero code makes the driver run RunEvent.
    return in.code != 0;
}

void TBASIC_CLO_CLASS::RememberService(const void* record) {
    const auto* r = static_cast<const QXT_RECORD*>(record);
    // Files the record by its type. Later records of the same type replace earlier ones, and other
    // types are ignored.
    switch (r->qxt_type) {
        case 25: services.number_alias = record; break;
        case 23: services.short_number = record; break;
        case 27: services.wake_up = record; break;
        case 28: services.date_time = record; break;
        case 29: services.ringing_group = record; break;
        case 24: services.paging = record; break;
        case 33: services.alarm = record; break;
        case 30: services.pickup = record; break;
        case 32: services.semi_duplex = record; break;
        case 38: services.conference = record; break;
        case 35: services.dnd = record; break;
        case 34: services.mode_select = record; break;
        case 31: services.music = record; break;
        case 36: services.direct_in = record; break;
        case 37: services.day_night = record; break;
        default: break;
    }
}

// ---------------------------------------------------------------- outputs

void TBASIC_CLO_CLASS::SeizeB(uint8_t seizure_type) {
    // Without a B port nothing is sent. The seizure carries Self(), so B's replies arrive with
    // this call's generation.
    if (!b_.qxt) return;
    auto t = ports::CodeText(ports::CodeTable::SeizureTypes, seizure_type);
    Debug(1, "IC: Seizure %.*s", int(t.size()), t.data());
    b_.qxt->Seizure(Self(), Bounded(a_.call_number, sizeof a_.call_number),
                    Bounded(a_.description, sizeof a_.description), terminal_class, seizure_type);
}

void TBASIC_CLO_CLASS::AssignPCM(uint8_t p, uint8_t listen_only, uint8_t use_partner) {
    // Every output to a party ignores an index above B or a party without a port.
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    // With use_partner set, a party is given the other party's timeslot. A then gets B's timeslot.
    uint8_t ts = use_partner ? Other(p).timeslot : r.timeslot;
    Debug(p, "IC: PCM assignment %d", int(ts));
    r.qxt->PCMassignment(Self(), ts, listen_only);
}

void TBASIC_CLO_CLASS::StartDialling(uint8_t p, std::string_view dial_string, bool digit_reset, bool new_dial_tone,
                                     bool single_digit_mode, uint8_t digit_map) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Dial start");
    // The dial string is cut to 70 characters and the digits in SendDigits to 100.
    r.qxt->DialStart(Self(), digit_reset, new_dial_tone, dial_string.substr(0, 70), single_digit_mode, digit_map);
}

void TBASIC_CLO_CLASS::SendDigits(uint8_t p, std::string_view digits) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Dialling");
    r.qxt->Dialling(Self(), digits.substr(0, 100));
}

void TBASIC_CLO_CLASS::AskMoreDigits(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: More digits");
    r.qxt->MoreDigits(Self());
}

void TBASIC_CLO_CLASS::StopDialling(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Enough digits");
    r.qxt->EnoughDigits(Self());
}

void TBASIC_CLO_CLASS::RequestAnswer(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Answer request");
    r.qxt->AnswerRequest(Self());
}

void TBASIC_CLO_CLASS::AwaitAnswer(uint8_t p, uint8_t tone) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Wait for call answer");
    r.qxt->WaitForCallAnswer(Self(), tone);
}

void TBASIC_CLO_CLASS::ConnectParty(uint8_t side, const void* record, uint8_t connect_type) {
    (void)record;
    // Side 1 means B, and any other value means A. The record is not used.
    uint8_t p = side == 1 ? party::B : party::A;
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Call connect");
    r.qxt->CallConnect(Self(), connect_type, side);
}

void TBASIC_CLO_CLASS::TerminateParty(uint8_t p, CloRef revert_clo) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    // Sends the end_cause set by Disconnect.
    auto c = EndCauseText(end_cause);
    Debug(p, "IC: Call terminate %.*s", int(c.size()), c.data());
    r.qxt->CallTerminate(Self(), revert_clo, end_cause);
}

void TBASIC_CLO_CLASS::ParkParty(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Park");
    r.qxt->Park(Self());
}

void TBASIC_CLO_CLASS::ReportTimerExpired(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Timer expired");
    r.qxt->TimerExpired();
}

void TBASIC_CLO_CLASS::RequestParkForPickup() {
    // To the ringing call this CLO takes over.
    if (!pickup_target) return;
    Debug(-1, "Request park for pickup");
    // Sent with the target's own generation, so it is dropped if that call has already ended.
    Of(pickup_target)->ParkAndPrepareForPickup(pickup_target.generation, Self(), 0);
}

void TBASIC_CLO_CLASS::AcknowledgePickup() {
    if (!picking_clo) return;
    Debug(-1, "Acknowledge pickup");
    Of(picking_clo)->PickupAcknowledge(picking_clo.generation);
}

void TBASIC_CLO_CLASS::ReportTimedDelayExpired(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.qxt) return;
    Debug(p, "IC: Timed delay expired");
    r.qxt->TimedDelayExpired();
}

// ---------------------------------------------------------------- helpers

bool TBASIC_CLO_CLASS::ReserveFor(uint8_t p) {
    if (p > party::B) return false;
    Party& r = PartyRef(p);
    // A party that already holds a channel keeps it. Fails without a switch or when ReserveChannel
    // returns 0, leaving the party unchanged.
    if (r.channel_ref) return true;
    CloSwitch* dx = Dx();
    if (!dx) return false;
    uint8_t ts = 255;
    uint32_t ref = dx->ReserveChannel(&ts);
    if (!ref) return false;
    r.channel_ref = ref;
    r.timeslot = ts;
    return true;
}

void TBASIC_CLO_CLASS::ReleaseFor(uint8_t p) {
    if (p > party::B) return;
    Party& r = PartyRef(p);
    if (!r.channel_ref) return;
    // The party's fields are cleared before the switch is called, so the party shows no channel
    // even when the release throws.
    uint32_t ref = r.channel_ref;
    r.channel_ref = 0;
    r.timeslot = 255;
    if (CloSwitch* dx = Dx()) dx->ReleaseChannel(ref);
}

bool TBASIC_CLO_CLASS::ReserveBoth() {
    // Both parties need a channel. When both have partner flags the result is false with the
    // channels kept. With one flag, switched is cleared and the channels are never connected.
    if (!ReserveFor(party::A) || !ReserveFor(party::B)) return false;
    if (a_.partner_flag && b_.partner_flag) return false;
    if (a_.partner_flag || b_.partner_flag) switched = 0;
    return true;
}

void TBASIC_CLO_CLASS::ConnectWhenAcknowledged() {
    // Connects only once both parties have acknowledged their PCM channel. The connection is made
    // once and kept in connection_ref.
    if (!a_.pcm_ack || !b_.pcm_ack) return;
    CloSwitch* dx = Dx();
    if (switched && dx && a_.channel_ref && b_.channel_ref) {
        if (!connection_ref) connection_ref = dx->ConnectChannels(a_.channel_ref, b_.channel_ref);
        // The DX may refuse (it logs why).
        if (connection_ref) Debug(-1, "PCM channels connected");
    } else {
        connection_ref = 0;
        Debug(-1, "PCM channels in use non switched");
    }
}

void TBASIC_CLO_CLASS::EndListeners() {
    CloRef ended[kMaxListeners];
    int n = 0;
    {
        // Closing the table under info_mutex_ makes ListenerRequest refuse new listeners from now
        // on.
        std::lock_guard g(info_mutex_);
        listeners_closed_ = true;
        for (auto& l : listeners_) {
            if (l) ended[n++] = l;
            l = CloRef{};
        }
    }
    // The other CLOs are told outside the lock because their input methods take their own locks.
    for (int i = 0; i < n; ++i) Of(ended[i])->ListenedCallEnded(ended[i].generation, Self());
    if (n) Debug(-1, "Listeners ended: %d", n);
}

void TBASIC_CLO_CLASS::SetState(uint8_t s, int32_t timer) {
    // The timer is counted down once per tick by RunStateTimer.
    state = s;
    state_timer = timer;
    if (CloDebugView* v = debug_view()) v->Refresh();
}

bool TBASIC_CLO_CLASS::IccrPasses() const {
    // Passes when some group is set both in A's A-groups and in B's B-groups. Either set missing
    // fails.
    if (!a_.a_groups || !b_.b_groups) return false;
    for (int i = 0; i < kServiceGroups; ++i)
        if (a_.a_groups->g[i] && b_.b_groups->g[i]) return true;
    return false;
}

TBASIC_QXT_CLASS* TBASIC_CLO_CLASS::FindWhole(std::string_view number) const {
    // Every group flag is set, so the search is not limited to any group.
    static const GroupSet all = [] {
        GroupSet g{};
        std::memset(g.g, 1, sizeof g.g);
        return g;
    }();
    if (!env_.numbers || number.empty()) return nullptr;
    // The table reads a terminated text; a longer number is cut to its width.
    char digits[TNUMBER_TABLE_CLASS::kNumberLength + 1] = {};
    // A number longer than the table's width is cut, and the zeroed buffer keeps it terminated.
    std::memcpy(digits, number.data(), std::min(number.size(), sizeof digits - 1));
    uint32_t position = 0;
    NumberedQxt* found = nullptr;
    if (!env_.numbers->SearchNumber(digits, position, all.g, found)) return nullptr;
    // A match that is not a TBASIC_QXT_CLASS gives null.
    return dynamic_cast<TBASIC_QXT_CLASS*>(found);
}

void TBASIC_CLO_CLASS::Sleep(int32_t ms) {
    // Zero or negative does not sleep.
    if (ms > 0) env_.clock->SleepFor(platform::Millis(ms));
}

void TBASIC_CLO_CLASS::NextTickIn(int32_t ms) {
    std::lock_guard g(mutex_);
    // Brings the next tick forward, up to 1 s away. 200 gives a tick in 200 ms, and DriverLoop's
    // wait uses it.
    next_tick_ms_ = NowMs() + std::clamp(ms, 0, 1000);
}

void TBASIC_CLO_CLASS::Unexpected(const char* message) { frame::WriteLog(message, 2); }

void TBASIC_CLO_CLASS::Debug(int p, const char* format, ...) {
    // Formats nothing when no view is attached. Text longer than 255 characters is cut.
    CloDebugView* v = debug_view();
    if (!v) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    v->Line(p, text);
}

// ---------------------------------------------------------------- end of call

void TBASIC_CLO_CLASS::Disconnect(uint8_t cause) {
    // Tears the call down in a fixed order, each risky step in Step. The state becomes Disconnect
    // first, so a repeat call can tell the call has already ended.
    const uint8_t previous = state;
    state = clo_state::Disconnect;
    end_cause = cause;
    CloSwitch* dx = Dx();
    if (connection_ref) {
        uint32_t conn = connection_ref;
        connection_ref = 0;
        if (dx) Step("Disconnect", [&] { dx->DisconnectChannels(conn); });
        Debug(-1, "PCM channel disconnected");
    }
    // Ringing-group members still seized, but the one that is B: it gets
    // its own end below.
    bool seized = group_active;
    for (auto* g : group_list) seized = seized || g;
    if (seized) Step("TerminateGroupMembers", [&] { TerminateGroupMembers(b_.qxt); });
    for (auto& g : group_list) g = nullptr;
    group_active = 0;
    // Paged ports still listening.
    if (paging_id != 255) {
        Step("TerminatePaging", [&] { ReleasePaging(); });
        paging_id = 255;
    }
    // The conference bus and its members.
    if (conference_started && dx) Step("Disconnect", [&] { dx->StopConference(); });
    conference_started = false;
    // Each member's port and channel field is cleared before the call out, so a repeat Disconnect
    // does not end it twice.
    for (auto& m : members) {
        if (m.qxt) {
            TBASIC_QXT_CLASS* q = m.qxt;
            m.qxt = nullptr;
            Step("Disconnect", [&] { q->CallTerminate(Self(), CloRef{}, end_cause); });
        }
        if (m.channel_ref) {
            uint32_t ref = m.channel_ref;
            m.channel_ref = 0;
            m.timeslot = 255;
            if (dx) {
                if (conference_owner) Step("Disconnect", [&] { dx->RemoveConferenceChannel(ref); });
                Step("Disconnect", [&] { dx->ReleaseChannel(ref); });
            }
        }
    }
    member_count = 0;
    if (conference_owner && dx) {
        for (Party* p : {&a_, &b_})
            if (p->channel_ref) Step("Disconnect", [&] { dx->RemoveConferenceChannel(p->channel_ref); });
        Step("Disconnect", [&] { dx->ReleaseConference(); });
    }
    conference_owner = false;
    // A listener leaves the call it listened to.
    if (talking_clo) {
        CloRef t = talking_clo;
        talking_clo = CloRef{};
        // talking_clo is cleared either way. The leave request is sent only when the call was
        // listen-only or already ending.
        if (previous == clo_state::FacilityListenOnly || previous == clo_state::Disconnect)
            Step("Disconnect", [&] { Of(t)->ListenerRequest(t.generation, 2, nullptr, nullptr, Self()); });
    }
    // A second end of the same call (a handler that failed after ending it)
    // only releases what is left; the parties have had their CallTerminate.
    if (previous != clo_state::Disconnect) {
        Step("TerminateParty", [&] { TerminateParty(party::A, a_.revert); });
        Step("TerminateParty", [&] { TerminateParty(party::B, b_.revert); });
    }
    // Listeners hear A's timeslot: they go before it can be handed out again.
    Step("Disconnect", [&] { EndListeners(); });
    // channel_ref is cleared here too, in case ReleaseFor threw before clearing it.
    if (a_.channel_ref) {
        Step("Disconnect", [&] { ReleaseFor(party::A); });
        a_.channel_ref = 0;
        Debug(-1, "A part channel reference released");
    }
    if (b_.channel_ref) {
        Step("Disconnect", [&] { ReleaseFor(party::B); });
        b_.channel_ref = 0;
        Debug(-1, "B part channel reference released");
    }
    Debug(-1, "CLO closing");
    // in_use_ false sends the driver into its late-input branch, which parks the CLO after T
    // seconds with no input.
    in_use_.store(false);
    if (CloDebugView* v = debug_view()) v->Refresh();
}

void TBASIC_CLO_CLASS::SelectRevert() {
    // With both handles set, the terminating party gets B's extra handle and the other gets A's
    // revert handle. With one handle, the party that did not terminate gets it and the terminating
    // one gets none. When neither party terminated, nothing changes.
    const bool a_terminated = terminating_qxt && terminating_qxt == a_.qxt;
    const bool b_terminated = terminating_qxt && terminating_qxt == b_.qxt;
    const CloRef ar = a_revert_clo, be = b_extra_clo;
    if (ar && be) {
        if (a_terminated) {
            a_.revert = be;
            b_.revert = ar;
        } else if (b_terminated) {
            b_.revert = be;
            a_.revert = ar;
        }
        return;
    }
    const CloRef only = ar ? ar : be;
    if (!only) return;
    if (a_terminated) {
        b_.revert = only;
        a_.revert = CloRef{};
    } else if (b_terminated) {
        a_.revert = only;
        b_.revert = CloRef{};
    }
}

void TBASIC_CLO_CLASS::StateDisconnect() {
    // Late inputs of the ended call: nothing to do.
}

// ---------------------------------------------------------------- debug window

void TBASIC_CLO_CLASS::SetDebugWindowHooks(DebugOpener open, DebugOpener close) {
    // Shared by every CLO, for opening and closing their debug windows.
    debug_opener.store(open);
    debug_closer.store(close);
}

void TBASIC_CLO_CLASS::OpenDebugWindow() {
    // Asks for a window only when none is attached and a hook is set.
    if (debug_view()) return;
    if (DebugOpener open = debug_opener.load()) open(*this);
}

void TBASIC_CLO_CLASS::CloseDebugWindow() {
    if (!debug_view()) return;
    if (DebugOpener close = debug_closer.load()) close(*this);
}

bool TBASIC_CLO_CLASS::IsDebugActive() const {
    if (debug_view()) return true;
    return false;
}

void TBASIC_CLO_CLASS::AttachDebugView(CloDebugView* view) { debug_view_.store(view, std::memory_order_release); }

void TBASIC_CLO_CLASS::DetachDebugView(CloDebugView* view) {
    CloDebugView* expected = view;
    // Clears only when `view` is still the attached one, so a late detach of an old view leaves a
    // newer view in place.
    debug_view_.compare_exchange_strong(expected, nullptr);
}

// ---------------------------------------------------------------- pool

CloPoolImpl::CloPoolImpl(const CallEnv& env) : env_(env) {}

CloPoolImpl::~CloPoolImpl() {
    // Threads are joined before the objects are deleted.
    Shutdown();
    for (int i = 0; i < kMaxClos; ++i) delete clos_[i];
}

CloRef CloPoolImpl::AcquireCLO(TBASIC_QXT_CLASS* owner) {
    // The pool mutex keeps two acquirers from taking one CLO or filling one slot.
    std::lock_guard g(mutex_);
    if (shut_down_) return CloRef{};
    const int n = count_.load();
    // A parked CLO is reused before a new one is made.
    for (int i = 0; i < n; ++i) {
        if (clos_[i]->TryAcquire()) {
            clos_[i]->InitialiseForCall(owner);
            return clos_[i]->Self();
        }
    }
    if (n >= kMaxClos) return CloRef{};
    int fail = fail_creations_.load();
    // While fail_creations_ is positive, each acquire that needs a new CLO fails and counts it
    // down. 2 fails the next two creations.
    if (fail > 0) {
        fail_creations_.store(fail - 1);
        return CloRef{};
    }
    // The make_clo factory is used when set; otherwise a TCLOclass is made.
    TBASIC_CLO_CLASS* clo = env_.make_clo ? env_.make_clo(env_) : new (std::nothrow) TCLOclass(env_);
    if (!clo) return CloRef{};
    if (!clo->StartThread()) {
        delete clo;
        return CloRef{};
    }
    // The CLO is started and initialised before it enters clos_ and count_, so Size and At never
    // expose one without a thread.
    clo->pool_ = this;
    clo->InitialiseForCall(owner);
    clos_[n] = clo;
    count_.store(n + 1);
    return clo->Self();
}

void CloPoolImpl::Shutdown() {
    int n;
    {
        std::lock_guard g(mutex_);
        // Once set, AcquireCLO returns an empty handle and the table stops growing.
        shut_down_ = true;
        n = count_.load();
    }
    // Joined outside the pool mutex: a handler finishing its event may still
    // reach the pool. The table no longer grows.
    for (int i = 0; i < n; ++i) clos_[i]->DestroyClo();
}

int CloPoolImpl::Size() const { return count_.load(); }

TBASIC_CLO_CLASS* CloPoolImpl::At(int i) const {
    // Out of range gives null.
    if (i < 0 || i >= count_.load()) return nullptr;
    std::lock_guard g(mutex_);
    return clos_[i];
}

}  // namespace qx::calls
