/*
 * Specialises the TFIO_QXT_CLASS port machine for one port family. It supplies the per-state log
 * texts, resets its own call fields with the base ones, and overrides entry actions and state
 * handlers. Incoming calls start from ringing, may wait out a hunt delay, and route through the
 * day or night route table. Outgoing calls dial the trunk prefix, optionally only after dial tone,
 * and detect the B answer by polarity reversal, ringing tone or a timed delay. Each handler
 * switches on the current event; unhandled ones go to StatusElseOther with a lambda of line
 * checks, and handled ones clear event. Facility news for the call is held back until the call is
 * answered.
 */
#include "processor/ports/aatnk_qxt.h"

#include <algorithm>
#include <cstring>

#include "processor/frame/log.h"

namespace qx::ports {

using frame::LogF;

namespace {

// Shared by the states with no numbered text of their own: Transport, Pager and Paging.
constexpr const char* kGenericUnexpected = "AATNK_QXT: #23 Unexpected event. QXT index = %d State = %d Event = %d";
constexpr const char* kGenericUnknown = "AATNK_QXT: #22 Unknown HDLC message OpCode = %2x in state %d. QXT index = %d";

// Indexed by the family's state.
constexpr TFIO_QXT_CLASS::StateTexts kTexts[fio_state::kCount] = {
    {"AATNK_QXT: #02 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #01 Unknown HDLC message OpCode = %2x in state Blocked. QXT index = %d"},
    {"AATNK_QXT: #05 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #04 Unknown HDLC message OpCode = %2x in state Idle. QXT index = %d"},
    {kGenericUnexpected, "AATNK_QXT: #22 Unknown HDLC message OpCode = %2x in state Transport. QXT index = %d"},
    {"AATNK_QXT: #07 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #06 Unknown HDLC message OpCode = %2x in state ErrorReleasing. QXT index = %d"},
    {"AATNK_QXT: #09 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #08 Unknown HDLC message OpCode = %2x in state DialIncomming. QXT index = %d"},
    {"AATNK_QXT: #11 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #10 Unknown HDLC message OpCode = %2x in state WaitForBanswerIncomming. QXT index = %d"},
    {"AATNK_QXT: #13 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #12 Unknown HDLC message OpCode = %2x in state ConversationIncomming. QXT index = %d"},
    {"AATNK_QXT: #15 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #14 Unknown HDLC message OpCode = %2x in state DialOutgoing. QXT index = %d"},
    {"AATNK_QXT: #17 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #16 Unknown HDLC message OpCode = %2x in state WaitForBanswerOutgong. QXT index = %d"},
    {"AATNK_QXT: #19 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #18 Unknown HDLC message OpCode = %2x in state ConversationOutgoing. QXT index = %d"},
    {kGenericUnexpected, "AATNK_QXT: #22 Unknown HDLC message OpCode = %2x in state Pager. QXT index = %d"},
    {kGenericUnexpected, "AATNK_QXT: #22 Unknown HDLC message OpCode = %2x in state Paging. QXT index = %d"},
    {"AATNK_QXT: #21 Unexpected event. QXT index = %d State = %d Event = %d",
     "AATNK_QXT: #20 Unknown HDLC message OpCode = %2x in state Parked. QXT index = %d"},
};

}  // namespace

TAATNK_QXT_CLASS::TAATNK_QXT_CLASS(const PortEnv& env) : TFIO_QXT_CLASS(env) {}

// The table is indexed by state, so its entries must follow the order of fio_state and number
// kCount.
const TFIO_QXT_CLASS::StateTexts* TAATNK_QXT_CLASS::StateTextTable() const {
    (void)kGenericUnknown;
    return kTexts;
}

// The base Init runs first; then this family's fields are set under the lock, and the port starts
// out Blocked.
void TAATNK_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    TFIO_QXT_CLASS::Init(rec, idx);
    std::lock_guard g(lock);
    configParameter = 140;
    routeMode = 0;
    routeIndex = 0;
    huntDelayRunning = false;
    ResetCallData();
    state = fio_state::Blocked;
}

// The base call data is reset first, then this family's per-call fields, so nothing of one call
// carries into the next.
void TAATNK_QXT_CLASS::ResetCallData() {
    TFIO_QXT_CLASS::ResetCallData();
    parkedAnswer = false;
    rerouted = false;
    dialStarted = false;
    dialledNumber[0] = pendingDial[0] = 0;
    ringingToneHeard = false;
    digitsDialled = 0;
    answerGiven = false;
    heldFacility = facility::None;
}

TFIO_QXT_CLASS::LineConfigFields TAATNK_QXT_CLASS::LineConfig() const {
    LineConfigFields f = TFIO_QXT_CLASS::LineConfig();
    // This family's line configuration is the base one with send_groups switched off.
    f.send_groups = false;
    return f;
}

// Without a configuration, day mode is assumed.
bool TAATNK_QXT_CLASS::DayMode() const { return !config() || config()->header.day_mode != 0; }

bool TAATNK_QXT_CLASS::BlockWithoutLineFeed() const {
    // False without a record. Otherwise true when the trunk blocks on a missing line feed and
    // lineFeed reports none.
    return record && trunk().block_no_line_feed && lineFeed == line_feed::None;
}

bool TAATNK_QXT_CLASS::NewBusyTone() const {
    // Requires cpdChanged, so only a fresh change to busy tone counts, not one already handled.
    return record && cpdChanged && cpdResult == cpd::BusyTone && trunk().busy_tone_disconnect;
}

void TAATNK_QXT_CLASS::StartBusyTimeout() {
    routeMode = 0;
    // routeMode 0 stops further routing. In the conversation states, the busy timeout's expiry
    // ends the call while busy tone persists.
    TimerFromField(trunk().busy_timeout.get(), "busy_timeout");
}

// A new busy tone, or a missing line feed where the trunk blocks on it, ends the call and stops
// routing.
void TAATNK_QXT_CLASS::LineChecks() {
    if (NewBusyTone()) {
        routeMode = 0;
        CloCallTerminate();
    }
    if (BlockWithoutLineFeed()) {
        routeMode = 0;
        CloCallTerminate();
    }
}

// ---- Entry actions -------------------------------------------------------------------

void TAATNK_QXT_CLASS::GoIdle() {
    // Call data is reset before the block check, so a port that goes blocked keeps nothing of the
    // old call.
    ResetCallData();
    ringing = false;
    if (blocked.load() || blockSwitch) {
        GoBlocked();
    } else {
        state = fio_state::Idle;
        txOn = rxOn = false;
        tone = 1;
        redIndicator = yellowIndicator = 1;
        lineControl = 0;
        cpdResult = cpd::NoTone;
        huntDelayRunning = false;
        SendLineConfig();
        // Spaces the next send by 15 ms, between the line configuration and the port status.
        SpaceNextSend(platform::Millis(15));
        SendPortStatus();
    }
    // Even after going idle, a missing line feed blocks the port at once.
    if (BlockWithoutLineFeed() && state != fio_state::Blocked) GoBlocked();
    RefreshDebug();
}

void TAATNK_QXT_CLASS::GoBlocked() {
    // A call the port still holds is ended, not dropped.
    if (ownClo) CloCallTerminate();
    huntDelayRunning = false;
    TFIO_QXT_CLASS::GoBlocked();
}

void TAATNK_QXT_CLASS::EnterDialIncoming() {
    // With dial tone on, tone 2 plays until the first digit; digitReset empties the collected
    // digits before new dialling.
    auto tone_and_reset = [this] {
        if (dialTone) {
            tone = 2;
            toneOffOnDigit = true;
        } else {
            tone = 1;
        }
        if (digitReset) {
            ClearDigits();
            collectedDigits[0] = 0;
        }
    };
    // routeMode 0 ends the call. Mode 1 prepends the prefix to the caller's digits. Any other mode
    // appends the prefix and, with no digits, tries the next route table entry.
    switch (routeMode) {
    case 0: CloCallTerminate(); break;
    case 1:
        lineControl |= 1;
        tone_and_reset();
        PrependPrefixDigits();
        if (HasDigits()) {
            internalEvent = fio_event::ReportDigit;
            RequestProcessing();
        }
        break;
    default:
        // Bit 0 of lineControl is set only when the trunk asks for hook-off while routing; the
        // other bits are kept.
        lineControl = uint8_t((lineControl & ~1) | (record && trunk().hookoff_when_routing ? 1 : 0));
        tone_and_reset();
        AppendPrefixDigits();
        if (HasDigits()) {
            internalEvent = fio_event::ReportDigit;
            // Once digits are reported, the port carries on as routeMode 1.
            routeMode = 1;
            RequestProcessing();
        } else {
            NextRoutingEntry();
        }
        break;
    }
    state = fio_state::DialIncoming;
    awaitingCloReply = false;
    redIndicator = 5;
    SendPortStatus();
}

void TAATNK_QXT_CLASS::NextRoutingEntry() {
    const bool day = DayMode();
    // Uses the day or night route table as DayMode says; routeIndex is advanced through the
    // entries.
    if (record && NextRouteEntry(day ? trunk().route_day : trunk().route_night, &routeIndex, collectedDigits,
                                 sizeof collectedDigits)) {
        // A found entry's digits are reported as collected, and the day or night hunt timeout
        // starts.
        internalEvent = fio_event::ReportCollected;
        redIndicator = 3;
        tone = 2;
        if (day)
            TimerFromField(trunk().hunt_timeout_day.get(), "hunt_timeout_day");
        else
            TimerFromField(trunk().hunt_timeout_night.get(), "hunt_timeout_night");
        RequestProcessing();
        return;
    }
    // With no entry left, or no record, routing stops and the call ends.
    routeMode = 0;
    CloCallTerminate();
}

void TAATNK_QXT_CLASS::EnterConversationIncoming() {
    CloTimerRequest(0);
    state = fio_state::ConversationIncoming;
    // A listen-only port receives but does not transmit.
    txOn = !listenOnly;
    rxOn = true;
    redIndicator = 2;
    tone = 1;
    lineControl |= 1;
    SendPortStatus();
    // Digits keyed while the call was being set up go to the call once conversation starts.
    char buffered[kDigitBufferSize + 1];
    TakeBufferedDigits(buffered, sizeof buffered);
    if (buffered[0]) CloDialling(buffered);
}

void TAATNK_QXT_CLASS::EnterDialOutgoing() {
    // Asks for the 10 s timer; if it runs out without a digit, the port moves on to wait for the B
    // answer.
    CloTimerRequest(10);
    ClearDigits();
    dialledNumber[0] = 0;
    ringingToneHeard = false;
    polarityReversed = false;
    state = fio_state::DialOutgoing;
    yellowIndicator = 5;
    redIndicator = 1;
    lineControl |= 1;
    SendPortStatus();
    // The trunk prefix goes first. Without await_dial_tone it is dialled at once; otherwise it
    // waits in pendingDial for dial tone.
    CopyText(pendingDial, record ? trunk().prefix.view() : std::string_view{});
    if (pendingDial[0] && !(record && trunk().await_dial_tone)) {
        SendDialDigits(pendingDial);
        pendingDial[0] = 0;
    }
}

// The conversation is entered before the polarity flag is cleared and the answer is reported.
void TAATNK_QXT_CLASS::AnswerDetected() {
    EnterConversationOutgoing();
    polarityReversed = false;
    ReportFacility(facility::Encountered);
}

void TAATNK_QXT_CLASS::ReportFacility(uint8_t what) {
    // The call only hears of the far end once it has the trunk's answer;
    // until then the newest news waits for it.
    if (!answerGiven) {
        // std::max keeps whichever held report has the larger value, so the order of the facility
        // constants decides which one wins.
        heldFacility = std::max(heldFacility, what);
        return;
    }
    if (what == facility::Awaiting)
        CloFacilityAwaitingBanswer();
    else if (what == facility::Encountered)
        CloFacilityEncounteredBanswer(TextOf(dialledNumber), record ? trunk().cdm_group.view() : std::string_view{});
}

// answerGiven is set before the replay, so the held report goes straight through. It is cleared
// first so that it is never sent twice; None sends nothing.
void TAATNK_QXT_CLASS::AnswerTheCall() {
    CloCallAnswered();
    answerGiven = true;
    const uint8_t held = heldFacility;
    heldFacility = facility::None;
    ReportFacility(held);
}

void TAATNK_QXT_CLASS::EnterWaitForBanswerOutgoing() {
    // With release_on_empty_b and no digits dialled, the call ends, and the state changes with no
    // timer or facility report.
    if (trunk().release_on_empty_b && !dialledNumber[0]) {
        CloCallTerminate();
        state = fio_state::WaitForBanswerOutgoing;
        return;
    }
    TimerFromField(trunk().timed_delay.get(), "timed_delay");
    ReportFacility(facility::Awaiting);
    txOn = rxOn = true;
    state = fio_state::WaitForBanswerOutgoing;
    tone = 0;
    yellowIndicator = 3;
    // Mode 1: a reversal already seen counts as the answer at once. Mode 2 with ringing tone
    // present: the timer restarts at ten times the delay, widened to 64 bits first.
    if (trunk().b_answer_mode == 1 && polarityReversed) {
        AnswerDetected();
    } else if (trunk().b_answer_mode == 2 && cpdResult == cpd::RingingTone) {
        TimerFromField(int64_t(trunk().timed_delay.get()) * 10, "timed_delay");
    }
    SendPortStatus();
}

void TAATNK_QXT_CLASS::EnterConversationOutgoing() {
    state = fio_state::ConversationOutgoing;
    yellowIndicator = 2;
    lineControl |= 1;
    txOn = rxOn = true;
    SendPortStatus();
    // With busy tone present, the busy timeout runs, and its expiry ends the call.
    if (cpdResult == cpd::BusyTone)
        TimerFromField(trunk().busy_timeout.get(), "busy_timeout");
    else
        CloTimerRequest(0);
}

// ---- State handlers --------------------------------------------------------------------

void TAATNK_QXT_CLASS::IncomingCallFromLine() {
    // Only a ringing line on a trunk that takes incoming calls, with no hunt delay running and no
    // call yet, starts a call, so repeated ringing statuses never make a second one.
    if (ringing && trunk().incoming_mode != 0 && !huntDelayRunning && !incomingCall && !ownClo) {
        incomingCall = true;
        // incomingCall is set before CreateCLO and rolled back on failure.
        if (!CreateCLO()) {
            // No call now; the next ringing status tries again.
            incomingCall = false;
            LogF(2, "AATNK_QXT: #25 No CLO for the incoming call, ring not answered. QXT index = %d", index);
            return;
        }
        // Only the clamped value decides whether to wait; zero seizes the call at once.
        const int32_t delay = ClampTimerSeconds(trunk().delay_before_hunting.get());
        if (delay != 0) {
            huntDelayRunning = true;
            TimerFromField(trunk().delay_before_hunting.get(), "delay_before_hunting");
            redIndicator = 3;
            SendPortStatus();
        } else {
            CloSeizure(0);
        }
    } else if (!ringing && incomingCall && ownClo) {
        // The caller gave up before the call was handled.
        CloCallTerminate();
        // The hunt delay is dropped along with the call, so a late timer expiry does nothing.
        huntDelayRunning = false;
    }
}

void TAATNK_QXT_CLASS::StateIdle() {
    switch (event) {
    // A seizure while an incoming call is present is refused; otherwise an outgoing seizure
    // starts.
    case ic::Seizure:
        if (incomingCall)
            RefuseSeizure();
        else
            StartOutgoingSeizure();
        break;
    case ic::DialStart:
        // Without a record, routeMode is 0, so EnterDialIncoming ends the call.
        routeMode = record ? trunk().incoming_mode : 0;
        routeIndex = 0;
        EnterDialIncoming();
        // Set after the entry, so a later DialStart in DialStartWhileDialling switches to
        // routeMode 1.
        dialStarted = true;
        break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::UpdateBlockState:
        if (blocked.load()) GoBlocked();
        break;
    case ic::TimerExpired:
        // The delay ends in a seizure only while the line still rings and the call exists;
        // otherwise the expiry is ignored.
        if (huntDelayRunning && ringing && ownClo) {
            huntDelayRunning = false;
            CloSeizure(0);
        }
        break;
    default:
        // A seizure acknowledge counts only while an outgoing seizure waits for it.
        if (IsMessage(fio_op::SeizureAck) && outgoingSeizure) {
            HandleSeizureAck();
            break;
        }
        // Returning here skips the clearing of event below.
        return StatusElseOther([this] {
            // Ringing is not looked at while an outgoing seizure is pending.
            if (!outgoingSeizure) IncomingCallFromLine();
            if (state == fio_state::Idle && (BlockWithoutLineFeed() || blockSwitch)) GoBlocked();
            // A digit seen while idle is not kept as dialling.
            digitFromLine = false;
        });
    }
    // A handled event is cleared so that it is not handled again.
    event = 0;
}

void TAATNK_QXT_CLASS::StateTransport() { OtherEvent(); }
void TAATNK_QXT_CLASS::StatePager() { OtherEvent(); }
void TAATNK_QXT_CLASS::StatePaging() { OtherEvent(); }

void TAATNK_QXT_CLASS::StateParked() {
    // The answer request is noted before the base class handles the parked state.
    if (event == ic::WaitForCallAnswer) parkedAnswer = true;
    TFIO_QXT_CLASS::StateParked();
}

void TAATNK_QXT_CLASS::DialStartWhileDialling() {
    // The first DialStart, from idle, set dialStarted; a repeat switches to routeMode 1 and dials
    // in again.
    if (dialStarted) {
        routeMode = 1;
        CloTimerRequest(0);
    } else {
        dialStarted = true;
    }
    EnterDialIncoming();
}

void TAATNK_QXT_CLASS::EnterParked() {
    // A parked port neither transmits nor receives.
    txOn = rxOn = false;
    TFIO_QXT_CLASS::EnterParked();
}

void TAATNK_QXT_CLASS::OnLineStatus() {
    switch (state) {
    // The port goes idle once ringing stops; if it still rings and the line feed is missing, it
    // blocks.
    case fio_state::ErrorRelease:
        if (!ringing)
            GoIdle();
        else if (BlockWithoutLineFeed())
            GoBlocked();
        break;
    case fio_state::DialIncoming:
        // Line checks apply only while routing is still active.
        if (routeMode != 0) LineChecks();
        break;
    case fio_state::WaitForBanswerIncoming:
        LineChecks();
        // With bit 0 of lineControl clear and no ringing, nothing holds the line any more.
        if (!(lineControl & 1) && !ringing) {
            // The caller gave up before the line was answered.
            routeMode = 0;
            CloCallTerminate();
        }
        break;
    case fio_state::Parked:
        // A missing line feed ends a parked call; a new busy tone starts the busy timeout instead.
        if (BlockWithoutLineFeed())
            CloCallTerminate();
        else if (NewBusyTone())
            StartBusyTimeout();
        break;
    default: break;
    }
}

void TAATNK_QXT_CLASS::StateConversationIncoming() {
    switch (event) {
    case ic::PCMassignment: EnterConversationIncoming(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Park: EnterParked(); break;
    case ic::TimerExpired:
        // The busy timeout ran out while busy tone persists.
        if (cpdResult == cpd::BusyTone) CloCallTerminate();
        break;
    default:
        return StatusElseOther([this] {
            if (NewBusyTone()) StartBusyTimeout();
            if (BlockWithoutLineFeed()) {
                routeMode = 0;
                CloCallTerminate();
            }
        });
    }
    event = 0;
}

void TAATNK_QXT_CLASS::AppendPending(std::string_view text) {
    // Counts text up to its first NUL and cuts it so the terminator still fits. With a 32-byte
    // buffer, 28 held and 10 new, it logs, keeps 3, and stores 31 characters.
    const std::size_t have = std::strlen(pendingDial);
    std::size_t n = 0;
    while (n < text.size() && text[n] != 0) ++n;
    if (have + n >= sizeof pendingDial) {
        LogF(2, "AATNK_QXT: #26 Digits held for the dial tone cut at %d characters. QXT index = %d",
             int(sizeof pendingDial - 1), index);
        n = sizeof pendingDial - 1 - have;
    }
    if (n) std::memcpy(pendingDial + have, text.data(), n);
    pendingDial[have + n] = 0;
}

void TAATNK_QXT_CLASS::DialToLine() {
    // Commas are not counted in digitsDialled.
    for (const char* p = dialledText; *p; ++p)
        if (*p != ',') ++digitsDialled;
    // While the prefix waits for dial tone, later digits queue behind it, so the order on the line
    // is kept.
    if (pendingDial[0])
        AppendPending(TextOf(dialledText));
    else
        SendDialDigits(TextOf(dialledText));
}

void TAATNK_QXT_CLASS::StateDialOutgoing() {
    switch (event) {
    case ic::CallConnect:
        txOn = rxOn = true;
        SendPortStatus();
        break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Dialling: DialToLine(); break;
    case ic::Park:
        CloFacilityEncounteredBanswer(TextOf(dialledNumber), trunk().cdm_group.view());
        EnterParked();
        break;
    case ic::TimerExpired: EnterWaitForBanswerOutgoing(); break;  // 10 s without a digit
    case ic::AnswerRequest: AnswerTheCall(); break;
    default:
        return StatusElseOther([this] {
            // A digit from the line restarts the 10 s timer. All digits are drained, and those
            // beyond the buffer are dropped.
            if (digitFromLine) {
                CloTimerRequest(10);
                polarityReversed = false;
                std::size_t n = std::strlen(dialledNumber);
                while (auto d = TryGetDigit())
                    if (n + 1 < sizeof dialledNumber) dialledNumber[n++] = *d;
                dialledNumber[n] = 0;
            }
            // Held digits go out on the first fresh dial tone, and only when the trunk waits for
            // it.
            if (cpdChanged && cpdResult == cpd::DialTone && pendingDial[0] && trunk().await_dial_tone) {
                SendDialDigits(pendingDial);
                pendingDial[0] = 0;
            }
            // In mode 2, a fresh ringing tone moves the port on to wait for the answer.
            if (cpdChanged && cpdResult == cpd::RingingTone && trunk().b_answer_mode == 2) {
                ringingToneHeard = true;
                EnterWaitForBanswerOutgoing();
            }
            // A missing line feed ends the call whatever else this status brought.
            if (BlockWithoutLineFeed()) CloCallTerminate();
        });
    }
    event = 0;
}

void TAATNK_QXT_CLASS::StateWaitForBanswerOutgoing() {
    switch (event) {
    case ic::PCMassignment:
    case ic::CallConnect:
    case ic::UpdateBlockState: break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Dialling: DialToLine(); break;  // digits the caller keyed after the number
    case ic::AnswerRequest: AnswerTheCall(); break;  // the line went on before the call asked
    case ic::Park:
        CloFacilityEncounteredBanswer(TextOf(dialledNumber), trunk().cdm_group.view());
        EnterParked();
        break;
    case ic::TimerExpired: AnswerDetected(); break;  // answer delay over
    default:
        return StatusElseOther([this] {
            // The checks run in priority order, and only the first match acts on a status.
            if (BlockWithoutLineFeed()) {
                CloCallTerminate();
            } else if (trunk().b_answer_mode == 1 && polarityReversed) {
                AnswerDetected();
            } else if (trunk().b_answer_mode == 2 && cpdChanged && cpdResult == cpd::RingingTone) {
                // Ringing tone restarts the timer at ten times the delay and marks it as heard.
                ringingToneHeard = true;
                TimerFromField(int64_t(trunk().timed_delay.get()) * 10, "timed_delay");
            } else if (trunk().b_answer_mode == 2 && cpdChanged && ringingToneHeard) {
                // Once ringing has been heard, any later change of tone counts as the answer.
                AnswerDetected();
            } else if (NewBusyTone()) {
                // A new busy tone moves to conversation, whose entry starts the busy timeout.
                EnterConversationOutgoing();
            }
        });
    }
    event = 0;
}

void TAATNK_QXT_CLASS::StateConversationOutgoing() {
    switch (event) {
    case ic::PCMassignment: EnterConversationOutgoing(); break;
    case ic::CallConnect:
        // The far end's answer was heard before the call's connect came.
        txOn = rxOn = true;
        SendPortStatus();
        break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Dialling: DialToLine(); break;  // digits the caller keyed after the number
    case ic::AnswerRequest: AnswerTheCall(); break;  // the line went on before the call asked
    case ic::Park: EnterParked(); break;
    case ic::TimerExpired:
        if (cpdResult == cpd::BusyTone) CloCallTerminate();
        break;
    default:
        return StatusElseOther([this] {
            // A missing line feed ends the call before reversal or busy tone is looked at.
            if (BlockWithoutLineFeed()) {
                CloCallTerminate();
            } else if (trunk().b_answer_mode == 1 && polarityReversed) {
                // The second reversal: the far end hung up.
                polarityReversed = false;
                // In mode 1 the reversal flag is cleared first, so one reversal ends the call only
                // once.
                CloCallTerminate();
            } else if (NewBusyTone()) {
                StartBusyTimeout();
            }
        });
    }
    event = 0;
}

}  // namespace qx::ports
