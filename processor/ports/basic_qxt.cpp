/*
 * Provides the base port object, which binds a configuration record to a per-port state machine.
 * IC methods called on CLO threads pack their arguments into an IcInput queue, and HDLC messages
 * from the board enter a separate FIFO; both signal RequestProcessing. Each ProcessInput step runs
 * under `lock`: it handles a pending internal event, then one queued input (ApplyInput stores its
 * data and yields an event or nothing), or else one HDLC message. Dispatch routes the event
 * through PreDispatch to the handler of the current state. Calls out to the CLO go through
 * Guarded, which logs what they throw, whereas an exception from the step ends every call and
 * resets the object.
 */
#include "processor/ports/basic_qxt.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <exception>

#include "config/requests.h"
#include "processor/frame/log.h"
#include "processor/ports/paced_sender.h"

namespace qx::ports {

using frame::LogF;

namespace {
// Held atomically so it can be set and read from different threads; while it is null, no debug
// form is opened.
std::atomic<TBASIC_QXT_CLASS::DebugOpener> debug_opener{nullptr};
}  // namespace

void TBASIC_QXT_CLASS::SetDebugOpener(DebugOpener opener) { debug_opener.store(opener); }

TBASIC_QXT_CLASS::TBASIC_QXT_CLASS(const PortEnv& env) : env_(env) {}

TBASIC_QXT_CLASS::~TBASIC_QXT_CLASS() {
    // The pacer is given the port by reference, so it is told to forget the port before the object
    // goes away.
    if (env_.pacer) env_.pacer->Forget(*this);
}

std::string_view TBASIC_QXT_CLASS::CallNumber() const {
    // An unbound port reports an empty number.
    return record ? record->call_number.view() : std::string_view{};
}

// ---- Binding and reset ----------------------------------------------------

void TBASIC_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    {
        // Binding and reset happen under `lock`, so SeizureTest and IsFree on other threads never
        // see a half-bound port.
        std::lock_guard guard(lock);
        record = rec;
        index = idx;
        ResetObject();
    }
    // Reopens a form that was recorded as open; this runs after the lock is released.
    if (record && record->debug_window_open) OpenDebugForm();
}

void TBASIC_QXT_CLASS::ResetObject() {
    partnerTimeslotFlag = 0;
    // ResetCallData sets Idle, which the next lines override: a freshly reset port is Blocked
    // until it is unblocked.
    ResetCallData();
    state = state::Blocked;
    blocked.store(true);
    terminalClass = DefaultTerminalClass();
    event = internalEvent = 0;
    signalText[0] = 0;
    {
        // The FIFO and the input queue are emptied under their own locks, since other threads fill
        // them.
        std::lock_guard g(fifoLock);
        fifoWrite_ = fifoRead_ = fifoCount_ = 0;
    }
    {
        std::lock_guard g(inputLock_);
        inputWrite_ = inputRead_ = inputCount_ = 0;
    }
}

void TBASIC_QXT_CLASS::ResetCallData() {
    tone = 1;
    ringingType = 1;
    pcmChannel = pcmChannel2 = 255;
    listenOnly = 0;
    txOn = rxOn = false;
    audioInEnable = audioOutEnable = 1;
    connectType = 0;
    ClearDigits();
    digitReset = dialTone = singleDigitMode = false;
    collectedDigits[0] = prefixDigits[0] = dialledText[0] = callerNumber[0] = 0;
    // CLO handles are dropped without ending their calls; callers that hold a call end it first
    // (see TerminateEveryCall).
    ownClo = secondClo = revertClo = CloRef{};
    // Left over from an earlier call they would act on the next one.
    refusedClo = waitingClo = pagerClo = CloRef{};
    seizureType = 0;
    endCause = 0;
    connectSide = 0;
    waitingNumber[0] = 0;
    waitingRingingType = waitingSeizureType = 0;
    state = state::Idle;
    multiSeizure = false;
    pagingPriority = 0;
    pagingId = 254;
    ownPagingRecord[0] = 0;
    ownConferenceRecord[0] = 0;
}

void TBASIC_QXT_CLASS::GoIdle() {
    ResetCallData();
    // A port the registry blocked stays blocked.
    state = blocked.load() ? state::Blocked : state::Idle;
    if (auto* v = debug_view()) v->Refresh();
}

void TBASIC_QXT_CLASS::RaiseReloadRequest() {
    // Does nothing when no configuration is attached.
    if (env_.config) RaiseRequest(env_.config->header.reload_request);
}

// ---- Simple accessors ------------------------------------------------------

void TBASIC_QXT_CLASS::GetAddress(int32_t* board, int32_t* task) const {
    // An unbound port reports -1 for both board and task.
    if (!record) {
        *board = *task = -1;
        return;
    }
    *board = record->port().board_address.get();
    *task = record->port().task_number.get();
}

const GroupSet* TBASIC_QXT_CLASS::GetBgroups() const { return record ? &record->b_groups : nullptr; }
void TBASIC_QXT_CLASS::SetAttentionSound(uint8_t code) {
    std::lock_guard g(lock);
    attentionSound = code;
}
void TBASIC_QXT_CLASS::SetAlarmTone(uint8_t code) {
    std::lock_guard g(lock);
    alarmTone = code;
}
uint8_t TBASIC_QXT_CLASS::GetQxtType() const { return record ? record->qxt_type : 0; }
const uint8_t* TBASIC_QXT_CLASS::GetOwnPagingRecord() const {
    // Returned only when the first byte holds 24; ResetCallData zeroes that byte, so a reset port
    // reports null. The same holds for the conference record with 32.
    return ownPagingRecord[0] == 24 ? ownPagingRecord : nullptr;
}
const uint8_t* TBASIC_QXT_CLASS::GetOwnConferenceRecord() const {
    return ownConferenceRecord[0] == 32 ? ownConferenceRecord : nullptr;
}

void TBASIC_QXT_CLASS::RequestProcessing() {
    // Without a scheduler, the frame-wide request is used.
    if (env_.scheduler)
        env_.scheduler->Request(this);
    else
        frame::RequestQXTprocessingTime(this);
}

bool TBASIC_QXT_CLASS::DebugEnabled() const {
    // Debug lines are produced when a form is attached or CLO debugging is enabled in the
    // configuration header.
    return debug_view() != nullptr || (env_.config && env_.config->header.clo_debug_enabled);
}

void TBASIC_QXT_CLASS::OpenDebugForm() {
    if (auto opener = debug_opener.load()) opener(*this);
}

void TBASIC_QXT_CLASS::AttachDebugView(QxtDebugView* view) {
    // The release store publishes the view to threads calling debug_view; the record's flag lets
    // Init reopen the form after a rebind.
    debugForm.store(view, std::memory_order_release);
    if (record) std::atomic_ref<uint8_t>(record->debug_window_open).store(1);
}

void TBASIC_QXT_CLASS::DetachDebugView(QxtDebugView* view) {
    QxtDebugView* expected = view;
    // The slot is cleared only if it still holds this view, so a newer view attached meanwhile is
    // kept.
    debugForm.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    if (record) std::atomic_ref<uint8_t>(record->debug_window_open).store(0);
    DebugViewClosed();
}

TBASIC_QXT_CLASS::Snapshot TBASIC_QXT_CLASS::TakeSnapshot() {
    std::lock_guard g(lock);
    return {state, pcmChannel, txOn, rxOn, blocked.load()};
}

bool TBASIC_QXT_CLASS::TryTakeSnapshot(Snapshot* out) {
    // Never waits: it returns false when `lock` is busy, for callers that must not block.
    std::unique_lock g(lock, std::try_to_lock);
    if (!g.owns_lock()) return false;
    *out = {state, pcmChannel, txOn, rxOn, blocked.load()};
    return true;
}

void TBASIC_QXT_CLASS::DebugLine(const char* format, ...) {
    QxtDebugView* v = debug_view();
    if (!v) return;
    char line[300];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to 299 characters plus the terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    v->IcLine(line);
}

void TBASIC_QXT_CLASS::DebugHdlc(const char* prefix, const HdlcMessage& m) {
    if (QxtDebugView* v = debug_view()) v->HdlcLine(prefix, m);
}

int TBASIC_QXT_CLASS::PendingInputs() const {
    std::lock_guard g(inputLock_);
    return inputCount_;
}

int TBASIC_QXT_CLASS::FifoCount() const {
    std::lock_guard g(fifoLock);
    return fifoCount_;
}

// ---- Received messages -----------------------------------------------------

bool TBASIC_QXT_CLASS::OfferHDLC(const HdlcMessage& message) {
    {
        std::lock_guard g(fifoLock);
        // Unlike ReceiveHDLC, this refuses at once above the offer limit, without waiting or
        // resetting the FIFO.
        if (fifoCount_ > kOfferLimit) return false;
        fifo_[fifoWrite_] = message;
        fifoWrite_ = (fifoWrite_ + 1) % kFifoSize;
        ++fifoCount_;
    }
    DebugHdlc("RX: ", message);
    RequestProcessing();
    return true;
}

void TBASIC_QXT_CLASS::ReceiveHDLC(const HdlcMessage& message) {
    std::unique_lock g(fifoLock);
    // Above the offer limit, the receiver waits once for 100 ms with the FIFO unlocked, so the QXT
    // thread can drain it.
    if (fifoCount_ > kOfferLimit) {
        // Give the QXT thread time to drain; never sleep holding the FIFO.
        g.unlock();
        env_.clock->SleepFor(platform::Millis(100));
        g.lock();
    }
    // Still full after the wait: every queued message is discarded and the overflow is queued as
    // an input, which PreDispatch turns into ending the call.
    if (fifoCount_ >= kFifoSize) {
        fifoWrite_ = fifoRead_ = fifoCount_ = 0;
        g.unlock();
        // The overflow reset goes through the input queue: the call ends.
        QueueInput(ic::FifoOverflow);
        LogF(2, "QXT: #00 HDLC fifo overflow. QXT index = %d", index);
        return;
    }
    fifo_[fifoWrite_] = message;
    fifoWrite_ = (fifoWrite_ + 1) % kFifoSize;
    ++fifoCount_;
    g.unlock();
    DebugHdlc("RX: ", message);
    RequestProcessing();
}

bool TBASIC_QXT_CLASS::PopMessage() {
    std::lock_guard g(fifoLock);
    // An empty FIFO returns false and leaves currentMessage unchanged.
    if (fifoCount_ == 0) return false;
    currentMessage = fifo_[fifoRead_];
    fifoRead_ = (fifoRead_ + 1) % kFifoSize;
    --fifoCount_;
    return true;
}

bool TBASIC_QXT_CLASS::TransmitHDLC(HdlcMessage message) {
    int32_t board, task;
    GetAddress(&board, &task);
    // Without a link nothing is sent, and the failure is logged.
    if (!env_.link) {
        LogF(2, "QXT: #01 Error transmitting HDLC message. QXT index = %d", index);
        return false;
    }
    if (PacedSender* pacer = env_.pacer) {
        std::unique_lock g(pacer->mutex_);
        // Its "TX:" debug line comes when it is sent.
        if (pacer->HoldOrWaitLocked(g, *this, message, board, task)) return true;
    } else {
        // Without a pacer, the sender sleeps until the earliest send time, rounded up to whole
        // milliseconds (1500 µs left gives 2 ms).
        const int64_t wait_us = spaceUntilUs_ - PacingNowUs(*env_.clock);
        if (wait_us > 0) env_.clock->SleepFor(platform::Millis((wait_us + 999) / 1000));
    }
    return SendToLink(message, board, task);
}

void TBASIC_QXT_CLASS::SpaceNextSend(platform::Millis spacing) {
    const int64_t gap_us = std::chrono::duration_cast<std::chrono::microseconds>(spacing).count();
    if (PacedSender* pacer = env_.pacer) {
        std::lock_guard g(pacer->mutex_);
        pacer->SpaceNextLocked(*this, gap_us);
    } else {
        // max keeps a later earliest-send time already set from being pulled earlier.
        spaceUntilUs_ = std::max(spaceUntilUs_, PacingNowUs(*env_.clock) + gap_us);
    }
}

bool TBASIC_QXT_CLASS::SendToLink(HdlcMessage message, int32_t board, int32_t task) {
    if (!link::TransmitFromPort(*env_.link, board, task, index, message)) return false;
    // Only a message the link accepted gets its debug line.
    PacedSent(message, board, task);
    return true;
}

void TBASIC_QXT_CLASS::PacedSent(HdlcMessage message, int32_t board, int32_t task) {
    // The debug copy shows the address the message went to; the message is a by-value copy, so the
    // caller's bytes are unchanged.
    message.bytes[0] = uint8_t(board);
    message.bytes[1] = uint8_t(task);
    message.bytes[2] = message.bytes[3] = 0;
    DebugHdlc("TX: ", message);
}

// ---- Input queue -----------------------------------------------------------

bool TBASIC_QXT_CLASS::QueueInput(const IcInput& input, const char* refusal) {
    {
        std::lock_guard g(inputLock_);
        // When the queue is full, a caller's own refusal text is logged with the index only;
        // otherwise a generic text is logged with the input code and the index.
        if (inputCount_ < kInputQueueSize) {
            inputs_[inputWrite_] = input;
            inputWrite_ = (inputWrite_ + 1) % kInputQueueSize;
            ++inputCount_;
            refusal = nullptr;
        } else if (!refusal) {
            refusal = "QXT: #46 Input queue full, input %d dropped. QXT index = %d";
            LogF(2, refusal, input.code, index);
            return false;
        } else {
            LogF(2, refusal, index);
            return false;
        }
    }
    // Processing is requested only for an input that was actually queued.
    RequestProcessing();
    return true;
}

bool TBASIC_QXT_CLASS::QueueInput(uint8_t code, const char* refusal) {
    IcInput in;
    in.code = code;
    return QueueInput(in, refusal);
}

bool TBASIC_QXT_CLASS::PopInput(IcInput* out) {
    std::lock_guard g(inputLock_);
    // An empty queue returns false and leaves *out unchanged.
    if (inputCount_ == 0) return false;
    *out = inputs_[inputRead_];
    inputRead_ = (inputRead_ + 1) % kInputQueueSize;
    --inputCount_;
    return true;
}

// ---- Processing step -------------------------------------------------------

namespace {
// Declared here because TerminateEveryCall uses it before its definition further down.
template <class F>
void Guarded(int32_t index, const char* format, bool with_index, F&& call);
}  // namespace

// Each call the port takes part in, the one on hold too: a port about to
// forget its CLO handles ends them, or they would wait alone for ever.
void TBASIC_QXT_CLASS::TerminateEveryCall() {
    CloCallTerminate();
    const CloRef held[2] = {secondClo, revertClo};
    for (int i = 0; i < 2; ++i) {
        // Skips empty handles, a handle that is the own call (already ended above), and a revert
        // handle equal to the held one, so no call is ended twice.
        if (!held[i] || held[i] == ownClo || (i == 1 && held[1] == held[0])) continue;
        DebugLine("QXT: Call Terminate");
        Guarded(index, "QXT: #23 Exception Error. QXT index = %d : %.200s", true,
                [&] { held[i].clo->CallTerminate(held[i].generation, this); });
    }
}

void TBASIC_QXT_CLASS::ProcessInput() {
    // The whole step runs under `lock`, the same lock SeizureTest and IsFree take on other
    // threads.
    std::unique_lock g(lock);
    // The reset forgets every CLO handle, so each call goes first.
    auto reset = [this] {
        TerminateEveryCall();
        ResetObject();
        RaiseReloadRequest();
    };
    try {
        RunStep();
    } catch (const std::exception& e) {
        LogF(2, "QXT: #02 Exception Error. QXT index = %d : %.150s", index, e.what());
        // Any exception from the step ends every call, resets the port to Blocked, and asks for
        // the configuration to be reloaded.
        reset();
    } catch (...) {
        LogF(2, "QXT: #02 Exception Error. QXT index = %d : %s", index, "unknown exception");
        reset();
    }
    // The debug form is refreshed after unlocking, so its Refresh does not run under `lock`.
    g.unlock();
    if (auto* v = debug_view()) v->Refresh();
}

void TBASIC_QXT_CLASS::RunStep() {
    // Order in one step: a pending internal event, then one input followed by any internal event
    // it raised, or else, when no input is waiting, one HDLC message.
    if (internalEvent) {
        event = internalEvent;
        internalEvent = 0;
        Dispatch();
    }
    IcInput input;
    if (PopInput(&input)) {
        if (uint8_t code = ApplyInput(input)) {
            event = code;
            Dispatch();
            // pagerClo is cleared after dispatch, so the handler still sees the pager that is
            // ending.
            if (input.code == ic::PagingTerminate && pagerClo == input.clo) pagerClo = CloRef{};
        }
        if (internalEvent) {
            event = internalEvent;
            internalEvent = 0;
            Dispatch();
        }
        // Remaining inputs need no further request here: QueueInput requested a step for each
        // input.
        return;
    }
    if (PopMessage()) {
        event = ic::HdlcMessage;
        Dispatch();
        // One message per step; another step is requested while messages remain.
        if (FifoCount() > 0) RequestProcessing();
    }
}

void TBASIC_QXT_CLASS::Dispatch() {
    // PreDispatch may consume the event by setting it to 0, in which case no state handler runs.
    PreDispatch();
    if (!event) return;
    switch (state) {
    case state::Blocked: StateBlocked(); break;
    case state::Idle: StateIdle(); break;
    case state::Transport: StateTransport(); break;
    case state::ErrorRelease: StateErrorRelease(); break;
    case state::Dial: StateDial(); break;
    case state::WaitForBanswer: StateWaitForBanswer(); break;
    case state::ConversationApart: StateConversationApart(); break;
    case state::Ringing: StateRinging(); break;
    case state::ConversationBpart: StateConversationBpart(); break;
    case state::Pager: StatePager(); break;
    case state::Paging: StatePaging(); break;
    case state::Parked: StateParked(); break;
    // An unknown state drops the event after logging it.
    default:
        LogF(2, "QXT: #03 Illegal state state QXT index = %d", index);
        event = 0;
        break;
    }
}

void TBASIC_QXT_CLASS::PreDispatch() {
    // A refused seizure is answered here, before any state handler, with a plain refusal.
    if (event == ic::SeizureRefused) {
        SeizureAcknowledge(refusedClo, CloRef{}, false);
        refusedClo = CloRef{};
        event = 0;
    } else if (event == ic::FifoOverflow) {
        // A FIFO overflow ends the current call in every state.
        CloCallTerminate();
        event = 0;
    } else if (event == ic::UpdateBlockState && blocked.load() && EndsCallsWithItsBoard() && HoldsCall()) {
        // The board is gone: nothing it held can go on. Each call ends for the
        // others (their timeslots are freed), and the port starts afresh when
        // the board is back.
        TerminateEveryCall();
        // The handles are dropped only after their calls have ended, because GoBlocked's reset
        // does not end them.
        ownClo = secondClo = revertClo = CloRef{};
        GoBlocked();
        event = 0;
    }
}

bool TBASIC_QXT_CLASS::HoldsCall() const {
    // A Blocked port never holds a call; an Idle one holds one only while it keeps a CLO handle.
    return state != state::Blocked && (state != state::Idle || ownClo || secondClo);
}

void TBASIC_QXT_CLASS::GoBlocked() {
    ResetCallData();
    state = state::Blocked;
}

bool TBASIC_QXT_CLASS::IsFreeForSeizure(CloRef clo) const {
    (void)clo;
    // The CLO is not consulted; a port is free only when idle, unblocked and holding no handle.
    return !ownClo && !secondClo && !blocked.load() && state == state::Idle;
}

uint8_t TBASIC_QXT_CLASS::ApplyInput(const IcInput& in) {
    // Inputs from any CLO other than the port's own are filtered below, except seizures, paging
    // and PCM assignments.
    const bool own = ownClo && in.clo == ownClo;
    switch (in.code) {
    case ic::TimerExpired: DebugLine("CLO: Timer expired"); return in.code;
    case ic::TimedDelayExpired: DebugLine("CLO: Timed delay expired"); return in.code;
    case ic::UpdateBlockState:
        DebugLine(in.a ? "CLO: UpdateBlockState = Blocked" : "CLO: UpdateBlockState = Unblock");
        return in.code;
    case ic::FifoOverflow: return in.code;
    case ic::AutoAnswerRequest: return in.code;
    case ic::Seizure: {
        // A repeated seizure from the own CLO overwrites the caller data, like a first seizure on
        // a free port.
        if (own || IsFreeForSeizure(in.clo)) {
            ownClo = in.clo;
            CopyText(callerNumber, in.number);
            CopyText(callerName, in.text);
            ringingType = in.a;
            seizureType = in.b;
            DebugLine("CLO: Seizure %s %.*s %.*s", callerNumber,
                      int(CodeText(CodeTable::RingingTypes, in.a).size()), CodeText(CodeTable::RingingTypes, in.a).data(),
                      int(CodeText(CodeTable::SeizureTypes, in.b).size()), CodeText(CodeTable::SeizureTypes, in.b).data());
            return in.code;
        }
        // Busy: the current call's data stays as it is.
        if (in.b == 0) {
            refusedClo = in.clo;
            return ic::SeizureRefused;
        }
        if (in.b == 1) {
            waitingClo = in.clo;
            CopyText(waitingNumber, in.number);
            waitingRingingType = in.a;
            waitingSeizureType = in.b;
            return ic::SeizureWaiting;
        }
        return 0;
    }
    case ic::Paging:
        // Paging is taken only in Idle or a paging state; it sets the listening channel with
        // receive on and transmit off.
        if (state != state::Idle && !IsPagingState()) return 0;
        pagerClo = in.clo;
        pcmChannel = in.a;
        pagingId = in.id;
        pagingPriority = int8_t(in.b);
        pagingVolume = in.c;
        txOn = false;
        rxOn = true;
        DebugLine("CLO: Paging received, ID = %d", in.id);
        return in.code;
    case ic::PagingTerminate:
        // Only the pager and paging ID that started the paging can end it.
        if (!pagerClo || !(in.clo == pagerClo) || in.id != pagingId) return 0;
        pagingPriority = 0;
        DebugLine("CLO: Paging terminate received, ID = %d", in.id);
        return in.code;
    case ic::PCMassignment:
        // Only the own CLO or the current pager may assign a channel.
        if (!own && !(pagerClo && in.clo == pagerClo)) return 0;
        pcmChannel = in.a;
        listenOnly = in.b;
        DebugLine("CLO: PCM assignment");
        return in.code;
    default: break;
    }
    // The end of a paging call this port answered reaches it while it listens.
    const bool paging_end = in.code == ic::CallTerminate && IsPagingState() && pagerClo && in.clo == pagerClo;
    // Every remaining code is ignored unless it comes from the own CLO, or is the end of the
    // paging call being listened to.
    if (!own && !paging_end) return 0;
    switch (in.code) {
    case ic::DialStart:
        digitReset = in.a;
        dialTone = in.b;
        CopyText(prefixDigits, in.text);
        singleDigitMode = in.c;
        groupMessageFlag = in.d;
        collectedDigits[0] = 0;
        if (digitReset && dialTone)
            DebugLine("CLO: Dial start. Digit reset, Dial tone - %s", prefixDigits);
        else if (digitReset)
            DebugLine("CLO: Dial start. Digit reset - %s", prefixDigits);
        else if (dialTone)
            DebugLine("CLO: Dial start. Dial tone - %s", prefixDigits);
        else
            DebugLine("CLO: Dial start.\xA8- %s", prefixDigits);
        return in.code;
    case ic::MoreDigits: DebugLine("CLO: More Digits"); return in.code;
    case ic::EnoughDigits:
        collectedDigits[0] = 0;
        DebugLine("CLO: Enough digits");
        return in.code;
    case ic::WaitForCallAnswer:
        tone = in.a;
        DebugLine("CLO: Wait for call answer");
        return in.code;
    case ic::AnswerRequest: DebugLine("CLO: Answer request"); return in.code;
    case ic::CallConnect: {
        connectType = in.a;
        connectSide = in.b;
        auto t = CodeText(CodeTable::ConnectTypes, in.a), s = CodeText(CodeTable::ConnectSides, in.b);
        DebugLine("CLO: Call connect %.*s mode %.*s", int(t.size()), t.data(), int(s.size()), s.data());
        return in.code;
    }
    case ic::CallTerminate: {
        endCause = in.a;
        // End cause 24 hands the port to the second CLO as its own call; any other cause keeps it
        // as the revert call.
        if (in.a == 24)
            ownClo = in.clo2;
        else
            revertClo = in.clo2;
        auto c = CodeText(CodeTable::EndCauses, in.a);
        if (in.clo2)
            DebugLine("CLO: Call terminate + Revert: %.*s", int(c.size()), c.data());
        else
            DebugLine("CLO: Call terminate: %.*s", int(c.size()), c.data());
        return in.code;
    }
    case ic::Park: DebugLine("CLO: Park"); return in.code;
    case ic::Dialling:
        CopyText(dialledText, in.text);
        DebugLine("CLO: Dialling: %s", dialledText);
        return in.code;
    case ic::ToneSignalling: {
        tone = in.a;
        // The text flag, set by ToneSignalling, tells whether the text fit; otherwise the previous
        // signalText is kept.
        if (in.c) CopyText(signalText, in.text);
        auto t = CodeText(CodeTable::Tones, in.a);
        DebugLine("CLO: Tone signal: %.*s Text: %s", int(t.size()), t.data(), signalText);
        return in.code;
    }
    default: return 0;
    }
}


// ---- IC methods (CLO threads) -----------------------------------------------

void TBASIC_QXT_CLASS::TimerExpired() { QueueInput(ic::TimerExpired); }
void TBASIC_QXT_CLASS::TimedDelayExpired() { QueueInput(ic::TimedDelayExpired); }
void TBASIC_QXT_CLASS::AutoAnswerRequest() { QueueInput(ic::AutoAnswerRequest); }

void TBASIC_QXT_CLASS::UpdateBlockState(bool b) {
    // exchange returns the old value, so only a real change is queued; calling it twice with true
    // queues once.
    if (blocked.exchange(b) == b) return;
    IcInput in;
    in.code = ic::UpdateBlockState;
    in.a = b;
    QueueInput(in, nullptr);
}

bool TBASIC_QXT_CLASS::IsFree(const GroupSet** b_groups) {
    std::lock_guard g(lock);
    // The groups are reported even when the port is not free.
    if (b_groups) *b_groups = GetBgroups();
    // A port listening to a paging call or parked is not free for hunting:
    // Seizure would refuse it.
    return multiSeizure || (!blocked.load() && state == state::Idle);
}

bool TBASIC_QXT_CLASS::SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                                   int32_t* hold_time) {
    std::lock_guard g(lock);
    if (b_groups) *b_groups = GetBgroups();
    if (hold_time) *hold_time = 0;
    // A null CLO asks only about general availability, with no debug line.
    if (!clo) return multiSeizure || (!blocked.load() && state == state::Idle);
    DebugLine(ownClo && clo == ownClo ? "CLO: SeizureTest" : "XCLO: SeizureTest");
    if (multiSeizure || (ownClo && clo == ownClo) || IsFreeForSeizure(clo)) return true;
    // A paging or parked port can still be taken by a higher priority, or by the same paging ID.
    return IsPagingOrParked() && (priority > pagingPriority || paging_id == pagingId);
}

void TBASIC_QXT_CLASS::Seizure(CloRef clo, std::string_view number, std::string_view name, uint8_t ringing_type,
                               uint8_t seizure_type) {
    IcInput in;
    in.code = ic::Seizure;
    in.clo = clo;
    CopyText(in.number, number);
    CopyText(in.text, name);
    in.a = ringing_type;
    in.b = seizure_type;
    QueueInput(in, "QXT: #04 Error call to IC method Seizure before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::Paging(CloRef pager, uint8_t channel, int32_t paging_id, int8_t priority,
                              uint8_t max_volume) {
    IcInput in;
    in.code = ic::Paging;
    in.clo = pager;
    in.a = channel;
    in.id = paging_id;
    // The priority travels as a byte and is read back as int8_t in ApplyInput, so a negative
    // priority survives.
    in.b = uint8_t(priority);
    in.c = max_volume;
    QueueInput(in, "QXT: #07 Error call to IC method Seizure before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::PagingTerminate(CloRef pager, int32_t paging_id) {
    IcInput in;
    in.code = ic::PagingTerminate;
    in.clo = pager;
    in.id = paging_id;
    QueueInput(in, "QXT: #07a Error call to IC method Seizure before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::PCMassignment(CloRef clo, uint8_t channel, uint8_t listen_only) {
    IcInput in;
    in.code = ic::PCMassignment;
    in.clo = clo;
    in.a = channel;
    in.b = listen_only;
    QueueInput(in, "QXT: #06 Error call to IC method PCMassignment before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::DialStart(CloRef clo, bool digit_reset, bool dial_tone, std::string_view prefix_digits,
                                 bool single_digit_mode, uint8_t group_message_flag) {
    IcInput in;
    in.code = ic::DialStart;
    in.clo = clo;
    in.a = digit_reset;
    in.b = dial_tone;
    // The prefix is clipped to the size of prefixDigits.
    CopyText(in.text, sizeof prefixDigits, prefix_digits);
    in.c = single_digit_mode;
    in.d = group_message_flag;
    QueueInput(in, "QXT: #08 Error call to IC method DialStart before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::MoreDigits(CloRef clo) {
    IcInput in;
    in.code = ic::MoreDigits;
    in.clo = clo;
    QueueInput(in, "QXT: #09 Error call to IC method DialStart before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::EnoughDigits(CloRef clo) {
    IcInput in;
    in.code = ic::EnoughDigits;
    in.clo = clo;
    QueueInput(in, "QXT: #10 Error call to IC method EnoughDigits before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::WaitForCallAnswer(CloRef clo, uint8_t t) {
    IcInput in;
    in.code = ic::WaitForCallAnswer;
    in.clo = clo;
    in.a = t;
    QueueInput(in,
               "QXT: #12 Error call to IC method WaitForCallAnswer before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::AnswerRequest(CloRef clo) {
    IcInput in;
    in.code = ic::AnswerRequest;
    in.clo = clo;
    QueueInput(in, "QXT: #11 Error call to IC method DialStart before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::CallConnect(CloRef clo, uint8_t connect_type, uint8_t connect_side) {
    IcInput in;
    in.code = ic::CallConnect;
    in.clo = clo;
    in.a = connect_type;
    in.b = connect_side;
    QueueInput(in, "QXT: #13 Error call to IC method CallConnect before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::CallTerminate(CloRef clo, CloRef revert_clo, uint8_t end_cause) {
    IcInput in;
    in.code = ic::CallTerminate;
    in.clo = clo;
    in.clo2 = revert_clo;
    in.a = end_cause;
    QueueInput(in,
               "QXT: #14 Error call to IC method CallTerminate before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::Park(CloRef clo) {
    IcInput in;
    in.code = ic::Park;
    in.clo = clo;
    QueueInput(in, "QXT: #15 Error call to IC method Park before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::Dialling(CloRef clo, std::string_view text) {
    IcInput in;
    in.code = ic::Dialling;
    in.clo = clo;
    CopyText(in.text, sizeof dialledText, text);
    QueueInput(in, "QXT: #16 Error call to IC method Dialling before processing of last IC input. QXT index = %d");
}

void TBASIC_QXT_CLASS::ToneSignalling(CloRef clo, uint8_t t, std::string_view text) {
    IcInput in;
    in.code = ic::ToneSignalling;
    in.clo = clo;
    in.a = t;
    // The text is kept only when it fits.
    std::size_t n = 0;
    while (n < text.size() && text[n] != 0) ++n;
    in.c = n < sizeof signalText;
    if (in.c) CopyText(in.text, sizeof signalText, text);
    QueueInput(in,
               "QXT: #17 Error call to IC method ToneSignalling before processing of last IC input. QXT index = %d");
}

// ---- Calls on the CLO (QXT driver thread) -------------------------------------

namespace {
// Runs a CLO call and logs what it throws with `format`: "%s" alone, or
// "%d" (the index) and then "%s".
template <class F>
void Guarded(int32_t index, const char* format, bool with_index, F&& call) {
    // Exceptions from the CLO stop here, so one failing call out does not abort the processing
    // step that made it.
    try {
        call();
    } catch (const std::exception& e) {
        if (with_index)
            LogF(2, format, index, e.what());
        else
            LogF(2, format, e.what());
    } catch (...) {
        if (with_index)
            LogF(2, format, index, "unknown exception");
        else
            LogF(2, format, "unknown exception");
    }
}
}  // namespace

bool TBASIC_QXT_CLASS::CreateCLO() {
    // Without a CLO pool, creation fails as if the pool had refused.
    CloRef ref = env_.clo_pool ? env_.clo_pool->AcquireCLO(this) : CloRef{};
    if (!ref) {
        LogF(2, "QXT: #18 Error creating CLO. QXT index = %d", index);
        DebugLine("QXT: Create CLO. Creation error");
        return false;
    }
    // The new CLO becomes the own call; callers then start it with CloSeizure.
    ownClo = ref;
    DebugLine("QXT: Create CLO. OK");
    return true;
}

void TBASIC_QXT_CLASS::CloSeizure(uint8_t kind) {
    // Without an own CLO, a seizure is logged as a lost connection; CloCallTerminate, CloCancel,
    // CloPTT and CloPCMchannelAck return silently instead.
    if (!ownClo) {
        LogF(2, "QXT: #20 CLO connection lost. QXT index = %d", index);
        return;
    }
    auto k = CodeText(CodeTable::SeizureKinds, kind);
    DebugLine("QXT: Seizure %.*s", int(k.size()), k.data());
    Guarded(index, "QXT: #19 Exception error: %.200s", false, [&] {
        // The held second CLO is passed along with the seizure.
        ownClo.clo->Seizure(ownClo.generation, this, kind, GetQxtType(), partnerTimeslotFlag, CallNumber(),
                            record ? record->description.view() : std::string_view{},
                            record ? &record->a_groups : nullptr, GetBgroups(), terminalClass, secondClo);
    });
}

void TBASIC_QXT_CLASS::CloDialling(std::string_view text) {
    if (!ownClo) {
        LogF(2, "QXT: #22 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Dialling %s", collectedDigits);
    Guarded(index, "QXT: #21 Exception error: %.200s", false, [&] { ownClo.clo->Dialling(ownClo.generation, this, text); });
}

void TBASIC_QXT_CLASS::CloCallTerminate() {
    if (!ownClo) return;
    DebugLine("QXT: Call Terminate");
    Guarded(index, "QXT: #23 Exception Error. QXT index = %d : %.200s", true,
            [&] { ownClo.clo->CallTerminate(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::CloCancel() {
    if (!ownClo) return;
    DebugLine("QXT: Cancel");
    Guarded(index, "QXT: #25 Exception Error. QXT index = %d : %.200s", true, [&] { ownClo.clo->Cancel(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::CloPTT(bool pressed) {
    if (!ownClo) return;
    DebugLine("QXT: PTT");
    Guarded(index, "QXT: #25a Exception Error. QXT index = %d : %.200s", true,
            [&] { ownClo.clo->PTT(ownClo.generation, this, pressed); });
}

void TBASIC_QXT_CLASS::CloPCMchannelAck() {
    if (!ownClo) return;
    DebugLine("QXT: PCM channel acknowledge");
    Guarded(index, "QXT: #26 Exception Error. QXT index = %d : %.200s", true,
            [&] { ownClo.clo->PCMchannelAcknowledge(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::SeizureAcknowledge(CloRef clo, CloRef extra, bool accept) {
    // A null target is logged and no acknowledgement is sent.
    if (!clo) {
        LogF(2, "QXT: #28 Tried to send SeizureAccept to NULL pointer = %d", index);
        return;
    }
    DebugLine(accept ? "QXT: Seizure Acknowlege. Accept" : "QXT: Seizure Acknowlege. Denied");
    Guarded(index, "QXT: #27 Exception error: %.200s", false, [&] {
        // The own call is passed as the last argument only while the port takes several listeners.
        clo.clo->SeizureAcknowledge(clo.generation, this, GetQxtType(), partnerTimeslotFlag, record ? record->dst : 0, CallNumber(),
                                    accept, record ? &record->a_groups : nullptr, GetBgroups(), serviceRecord,
                                    extra, multiSeizure ? ownClo : CloRef{});
    });
}

void TBASIC_QXT_CLASS::CloCallAnswered() {
    if (!ownClo) {
        LogF(2, "QXT: #30 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Call Answered");
    Guarded(index, "QXT: #29 Exception error: %.200s", false, [&] { ownClo.clo->CallAnswered(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::CloDialStart(bool new_dial_tone) {
    if (!ownClo) {
        LogF(2, "QXT: #32 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine(new_dial_tone ? "QXT: Dial Start. New dial tone" : "QXT: Dial Start. Continue");
    Guarded(index, "QXT: #31 Exception error: %.200s", false, [&] { ownClo.clo->DialStart(ownClo.generation, this, new_dial_tone); });
}

void TBASIC_QXT_CLASS::CloEnoughDigits() {
    if (!ownClo) {
        LogF(2, "QXT: #34 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Enough Digits");
    Guarded(index, "QXT: #33 Exception error: %.200s", false, [&] { ownClo.clo->EnoughDigits(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::CloSetOnHold() {
    if (!ownClo) {
        LogF(2, "QXT: #36 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Set on hold");
    Guarded(index, "QXT: #35 Exception error: %.200s", false, [&] { ownClo.clo->SetOnHold(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::CloGetFromHold(uint8_t hold_kind, int32_t delay_ms) {
    if (!ownClo) {
        LogF(2, "QXT: #38 CLO connection lost. QXT index = %d", index);
        return;
    }
    auto k = CodeText(CodeTable::HoldKinds, hold_kind);
    DebugLine("QXT: GetFromHold %.*s", int(k.size()), k.data());
    Guarded(index, "QXT: #37 Exception error: %.200s", false, [&] {
        ownClo.clo->GetFromHold(ownClo.generation, this, GetQxtType(), record ? record->dst : 0, delay_ms, hold_kind,
                                record ? &record->a_groups : nullptr, GetBgroups(), CallNumber(),
                                partnerTimeslotFlag);
    });
}

void TBASIC_QXT_CLASS::CloTimerRequest(int32_t seconds) {
    if (!ownClo) {
        LogF(2, "QXT: #40 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Timer request = %d", seconds);
    // The requested time is in seconds; CloTimedDelayRequest takes milliseconds and leads to a
    // separate TimedDelayExpired input.
    Guarded(index, "QXT: #39 Exception error: %.200s", false, [&] { ownClo.clo->StartTimer(ownClo.generation, this, seconds); });
}

void TBASIC_QXT_CLASS::CloTimedDelayRequest(int32_t ms) {
    if (!ownClo) {
        LogF(2, "QXT: #40 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Timed delay request = %d", ms);
    Guarded(index, "QXT: #39a Exception error: %.200s", false, [&] { ownClo.clo->RequestTimedDelay(ownClo.generation, this, ms); });
}

void TBASIC_QXT_CLASS::CloFacilityAwaitingBanswer() {
    if (!ownClo) {
        LogF(2, "QXT: #42 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Facility awaiting B answer");
    Guarded(index, "QXT: #41 Exception error: %.200s", false, [&] { ownClo.clo->FacilityAwaitingBanswer(ownClo.generation, this); });
}

void TBASIC_QXT_CLASS::CloFacilityEncounteredBanswer(std::string_view text1, std::string_view text2) {
    if (!ownClo) {
        LogF(2, "QXT: #44 CLO connection lost. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: Facility encountered B answer");
    Guarded(index, "QXT: #43 Exception error: %.200s", false,
            [&] { ownClo.clo->FacilityEncounteredBanswer(ownClo.generation, this, text1, text2); });
}

void TBASIC_QXT_CLASS::PagerCallBack(int32_t value) {
    // Calls back to the pager, not to the own CLO, and only while paging set one.
    if (!pagerClo) {
        LogF(2, "QXT: #20a No pager. QXT index = %d", index);
        return;
    }
    DebugLine("QXT: PA CallBack");
    Guarded(index, "QXT: #19a Exception error: %.200s", false,
            [&] { pagerClo.clo->PACallBack(pagerClo.generation, this, GetQxtType(), CallNumber(), value); });
}

// ---- Digit ring buffer -------------------------------------------------------

void TBASIC_QXT_CLASS::PutDigit(char digit) {
    // A full buffer drops the new digit, logs it, and keeps the older ones.
    if (digitCount >= kDigitBufferSize) {
        LogF(2, "QXT: #45 DigitsFromLineBuffer is full. QXT index = %d", index);
        return;
    }
    digits[digitWrite] = digit;
    digitWrite = uint8_t((digitWrite + 1) % kDigitBufferSize);
    ++digitCount;
}

std::optional<char> TBASIC_QXT_CLASS::TryGetDigit() {
    // An empty buffer gives nullopt and leaves the indices unchanged.
    if (digitCount == 0) return std::nullopt;
    char d = digits[digitRead];
    digitRead = uint8_t((digitRead + 1) % kDigitBufferSize);
    --digitCount;
    return d;
}

}  // namespace qx::ports
