/*
 * Implements the audio in/out port as a specialisation of the family's state machine. A rise of E
 * in Idle creates a CLO and starts an incoming call, which walks the port's routing list. A
 * seizure from a CLO closes or pulses M for a one-second step, then either waits for E or goes
 * straight to conversation. Entry actions set the state, indicators and line control and then send
 * the port status; handlers act on `event` and clear it once handled. The fields mouthAfterStep,
 * routeMode, timeLimitRunning and earDropSeen carry what an entry action decided on to the handler
 * that later sees the timer or the line status.
 */
#include "processor/ports/audio_qxt.h"

#include <algorithm>
#include <cstring>

#include "processor/frame/log.h"

namespace qx::ports {

using frame::LogF;

namespace {

// Indexed by the family's state; Transport and Pager do nothing and log nothing.
constexpr TFIO_QXT_CLASS::StateTexts kTexts[fio_state::kCount] = {
    {"AUDIOIO_QXT: #02 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #01 Unknown HDLC message OpCode = %2x in state Blocked. QXT index = %d"},
    {"AUDIOIO_QXT: #05 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #04 Unknown HDLC message OpCode = %2x in state Idle. QXT index = %d"},
    {"AUDIOIO_QXT: #05 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #04 Unknown HDLC message OpCode = %2x in state Idle. QXT index = %d"},
    {"AUDIOIO_QXT: #07 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #06 Unknown HDLC message OpCode = %2x in state ErrorReleasing. QXT index = %d"},
    {"AUDIOIO_QXT: #09 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #08 Unknown HDLC message OpCode = %2x in state DialIncomming. QXT index = %d"},
    {"AUDIOIO_QXT: #11 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #10 Unknown HDLC message OpCode = %2x in state WaitForBanswerIncomming. QXT index = %d"},
    {"AUDIOIO_QXT: #13 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #12 Unknown HDLC message OpCode = %2x in state ConversationIncomming. QXT index = %d"},
    {"AUDIOIO_QXT: #15 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #14 Unknown HDLC message OpCode = %2x in state DialOutgoing. QXT index = %d"},
    {"AUDIOIO_QXT: #17 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #16 Unknown HDLC message OpCode = %2x in state WaitForBanswerOutgong. QXT index = %d"},
    {"AUDIOIO_QXT: #19 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #18 Unknown HDLC message OpCode = %2x in state ConversationOutgoing. QXT index = %d"},
    {"AUDIOIO_QXT: #19 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #18 Unknown HDLC message OpCode = %2x in state ConversationOutgoing. QXT index = %d"},
    {"AUDIOIO_QXT: #19a Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #18a Unknown HDLC message OpCode = %2x in state ConversationOutgoing. QXT index = %d"},
    {"AUDIOIO_QXT: #21 Unexpected event. QXT index = %d State = %d Event = %d",
     "AUDIOIO_QXT: #20 Unknown HDLC message OpCode = %2x in state Parked. QXT index = %d"},
};

}  // namespace

// Rows follow fio_state order, since the array is sized by fio_state::kCount, so a new state needs
// a row at its own position.
const TFIO_QXT_CLASS::StateTexts* TAUDIOIO_QXT_CLASS::StateTextTable() const { return kTexts; }

// ---- Queries and reset ------------------------------------------------------------

bool TAUDIOIO_QXT_CLASS::SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                                     int32_t* hold_time) {
    // A port taking several listeners is still not free while its board is out.
    if (blocked.load()) {
        // The guard covers only this early return, so it is released before the family's
        // SeizureTest runs.
        std::lock_guard g(lock);
        if (b_groups) *b_groups = GetBgroups();
        if (hold_time) *hold_time = 0;
        // A blocked board refuses even a port that takes several listeners, which the family check
        // would otherwise accept through multiSeizure alone.
        return false;
    }
    return TFIO_QXT_CLASS::SeizureTest(clo, b_groups, priority, paging_id, hold_time);
}

void TAUDIOIO_QXT_CLASS::ResetCallData() {
    TFIO_QXT_CLASS::ResetCallData();
    // Set after the family reset has cleared it, so a port configured for several listeners
    // accepts further seizures again once a call is over; the check on record comes first because
    // audio() dereferences it.
    multiSeizure = Configured() && audio().multiple_listeners;
}

void TAUDIOIO_QXT_CLASS::PreDispatch() {
    // A second caller of a port taking listeners learns the port's own call,
    // which it then listens to.
    if (event == ic::SeizureRefused && multiSeizure && ownClo) {
        // The refused CLO is acknowledged with the port's own call as the extra party, so it can
        // join that call; refusedClo and event are then cleared so neither the family PreDispatch
        // nor the state handler sees the refusal again.
        SeizureAcknowledge(refusedClo, ownClo, false);
        refusedClo = CloRef{};
        event = 0;
        return;
    }
    TFIO_QXT_CLASS::PreDispatch();
}

// ---- Entry actions ------------------------------------------------------------------

void TAUDIOIO_QXT_CLASS::GoIdle() {
    ResetCallData();
    // With E already off, the next rise of E counts as new, because IncomingOnEar only starts a
    // call after a drop has been seen.
    if (!emInput) earDropSeen = true;
    // A registry block or the block switch wins over Idle; GoBlocked resets the call data once
    // more.
    if (blocked.load() || blockSwitch) return GoBlocked();
    state = fio_state::Idle;
    txOn = rxOn = false;
    tone = 1;
    redIndicator = yellowIndicator = 1;
    lineControl = 0;
    cpdResult = cpd::NoTone;
    // The line config and status are sent after every output is set, so the board receives the
    // idle values together.
    SendLineConfig();
    SendPortStatus();
}

void TAUDIOIO_QXT_CLASS::StartRouting() {
    // routeMode 2 makes EnterDialIncoming walk the routing list from its first entry.
    routeMode = 2;
    routeIndex = 0;
    // Closed while seized: M is closed and stays closed after the step.
    if (audio().in_m_close_seized) {
        lineControl = kMouthClosed;
        mouthAfterStep = kMouthClosed;
    } else if (audio().in_m_pulse_seized) {
        // Pulse while seized: M closes now and opens when the one-second timer ends; routeMode 3
        // holds routing back until then (see StateDialIncoming).
        lineControl = kMouthClosed;
        mouthAfterStep = 0;
        routeMode = kRouteSeizurePulse;
        CloTimerRequest(1);
    }
    tone = 1;
    EnterDialIncoming();
}

void TAUDIOIO_QXT_CLASS::NextRoutingEntry() {
    // On success NextRouteEntry has placed the next number in collectedDigits and advanced
    // routeIndex; the internal event reports it on the next processing step, and the hunt timer
    // bounds how long it is offered.
    if (NextRouteEntry(audio().in_route, &routeIndex, collectedDigits, sizeof collectedDigits)) {
        internalEvent = fio_event::ReportCollected;
        redIndicator = 3;
        TimerFromField(audio().hunt_timeout.get(), "hunt_timeout");
        RequestProcessing();
        return;
    }
    // No entry is left, so routing stops and the call ends.
    routeMode = 0;
    CloCallTerminate();
}

void TAUDIOIO_QXT_CLASS::EnterDialIncoming() {
    // Mode 0 ends the call; mode 1 reports digits with the prefix placed in front; mode 2 appends
    // the prefix and reports any digits as dialled, otherwise offers the next routing entry; any
    // other mode (the pulse) only changes state.
    switch (routeMode) {
    case 0: CloCallTerminate(); break;
    case 1:
    case 2:
        if (digitReset) {
            ClearDigits();
            collectedDigits[0] = 0;
        }
        if (dialTone) toneOffOnDigit = true;
        if (routeMode == 1) {
            PrependPrefixDigits();
            if (HasDigits()) {
                internalEvent = fio_event::ReportDigit;
                RequestProcessing();
            }
        } else {
            AppendPrefixDigits();
            if (HasDigits()) {
                internalEvent = fio_event::ReportDigit;
                // Digits that are already present make this an ordinary dialled call rather than a
                // routed one.
                routeMode = 1;
                RequestProcessing();
            } else {
                NextRoutingEntry();
            }
        }
        break;
    default: break;  // the seizure pulse is running
    }
    // State and status are set after the switch, whichever branch ran, including the one that
    // ended the call.
    state = fio_state::DialIncoming;
    awaitingCloReply = false;
    redIndicator = 5;
    SendPortStatus();
}

void TAUDIOIO_QXT_CLASS::EnterConversationIncoming() {
    const AudioBody& a = audio();
    if (a.in_m_close_connected) lineControl = kMouthClosed;
    // in_timeout is in minutes: 5 gives a 300-second timer; the widening to 64 bits keeps the
    // product from overflowing.
    if (a.in_timeout_enabled)
        TimerFromField(int64_t(a.in_timeout.get()) * 60, "in_timeout");
    else
        CloTimerRequest(0);
    state = fio_state::ConversationIncoming;
    audioInEnable = a.in_audio_in;
    audioOutEnable = a.in_audio_out;
    txOn = rxOn = true;
    redIndicator = 2;
    tone = 1;
    SendPortStatus();
    // Digits buffered while dialling are passed to the CLO once the conversation begins; the extra
    // byte holds the terminator.
    char digits[kDigitBufferSize + 1];
    TakeBufferedDigits(digits, sizeof digits);
    if (digits[0]) CloDialling(digits);
}

void TAUDIOIO_QXT_CLASS::EnterDialOutgoing() {
    const AudioBody& a = audio();
    // As in StartRouting: closed M stays closed after the step, while a pulse returns to open.
    if (a.out_m_close_seized) {
        lineControl = kMouthClosed;
        mouthAfterStep = kMouthClosed;
    } else if (a.out_m_pulse_seized) {
        lineControl = kMouthClosed;
        mouthAfterStep = 0;
    } else {
        // Neither: M stays as it is, not as an earlier call left the step.
        mouthAfterStep = lineControl;
    }
    // This timer marks the end of the M step; StateDialOutgoing then applies mouthAfterStep.
    CloTimerRequest(1);
    ClearDigits();
    state = fio_state::DialOutgoing;
    yellowIndicator = 5;
    audioInEnable = a.out_audio_in;
    audioOutEnable = a.out_audio_out;
    txOn = rxOn = true;
    SendPortStatus();
}

void TAUDIOIO_QXT_CLASS::EnterWaitForBanswerOutgoing() {
    const AudioBody& a = audio();
    if (a.out_m_close_seized) lineControl = kMouthClosed;
    // The port waits for E as the answer only when configured to do so and E is still off;
    // otherwise it goes straight to conversation.
    if (a.out_ear_acknowledge && !emInput) {
        state = fio_state::WaitForBanswerOutgoing;
        tone = 0;
        yellowIndicator = 3;
        SendPortStatus();
        return;
    }
    EnterConversationOutgoing();
}

void TAUDIOIO_QXT_CLASS::EnterConversationOutgoing() {
    const AudioBody& a = audio();
    if (a.out_m_close_connected) {
        // With a pulse configured, lineControl is left alone; mouthAfterStep closes M when the
        // timer ends.
        if (!a.out_m_pulse_seized) lineControl = kMouthClosed;  // else M closes when the pulse ends
        mouthAfterStep = kMouthClosed;
    }
    // The restarted timer first ends the step; because timeLimitRunning is false,
    // StateConversationOutgoing treats that first expiry as the step end and only then starts the
    // time limit.
    CloTimerRequest(1);
    timeLimitRunning = false;
    state = fio_state::ConversationOutgoing;
    yellowIndicator = 2;
    tone = 0;
    // Lets later callers join this call (see PreDispatch and StateConversationOutgoing).
    if (a.multiple_listeners) multiSeizure = true;
    SendPortStatus();
}

void TAUDIOIO_QXT_CLASS::EnterPaging() {
    const AudioBody& a = audio();
    // M is closed at once only when no pulse is configured, as in EnterConversationOutgoing.
    if (!a.out_m_pulse_seized && a.out_m_close_connected) lineControl = kMouthClosed;
    state = fio_state::Paging;
    yellowIndicator = 2;
    tone = 0;
    SendPortStatus();
}

// ---- Shared pieces of the handlers ---------------------------------------------------------

void TAUDIOIO_QXT_CLASS::EndOnEarDrop(bool disconnect_no_ear, bool route_mode_too) {
    // emInput set means E is on, so there is nothing to end; route_mode_too also stops the routing
    // walk.
    if (emInput || !disconnect_no_ear) return;
    if (route_mode_too) routeMode = 0;
    CloCallTerminate();
}

// E off only records the drop, and may end a call; E on starts a call only when connecting on E is
// configured, a drop has been seen since the last start, and no call is already held or being set
// up.
void TAUDIOIO_QXT_CLASS::IncomingOnEar() {
    const AudioBody& a = audio();
    if (!emInput) {
        earDropSeen = true;
        if (a.in_disconnect_no_ear) CloCallTerminate();
        return;
    }
    if (!a.in_connect_on_ear || !earDropSeen) return;
    // Cleared before the attempt, so repeated statuses with E on start nothing until E drops
    // again.
    earDropSeen = false;
    if (incomingCall || ownClo) return;
    incomingCall = true;
    if (CreateCLO()) {
        CloSeizure(0);
    } else {
        // Nothing started: the next rise of E after a drop tries again, and
        // calls to the port are not turned away meanwhile.
        incomingCall = false;
        LogF(2, "AUDIOIO_QXT: #22 CLO did not create. QXT index = %d", index);
    }
}

// ---- State handlers ---------------------------------------------------------------------

void TAUDIOIO_QXT_CLASS::OnLineStatus() {
    // Only dialling, waiting and paging react to E here; other states handle statuses in their own
    // handlers.
    switch (state) {
    case fio_state::DialIncoming:
    case fio_state::WaitForBanswerIncoming: EndOnEarDrop(audio().in_disconnect_no_ear, true); break;
    case fio_state::Paging: EndOnEarDrop(audio().out_disconnect_no_ear, false); break;
    default: break;
    }
}

void TAUDIOIO_QXT_CLASS::StateDialIncoming() {
    // Outside the pulse, and for a DialStart even during it, the family handler runs as usual.
    if (routeMode != kRouteSeizurePulse || event == ic::DialStart) return TFIO_QXT_CLASS::StateDialIncoming();
    // The seizure pulse: routing starts when it ends.
    if (event == ic::CallTerminate) {
        EnterErrorRelease();
    } else if (event == ic::TimerExpired) {
        // The pulse is over: M takes its after-step value and routing starts from the first entry.
        routeMode = 2;
        routeIndex = 0;
        lineControl = mouthAfterStep;
        EnterDialIncoming();
    } else if (IsStatus()) {
        OnLineStatus();
    }
    // During the pulse every other event is consumed without effect.
    event = 0;
}

void TAUDIOIO_QXT_CLASS::StateIdle() {
    switch (event) {
    case ic::Seizure:
        // While an incoming call from E is being set up, a CLO's seizure is refused rather than
        // started as an outgoing call.
        if (incomingCall)
            RefuseSeizure();  // an incoming call is being set up
        else
            StartOutgoingSeizure();
        break;
    case ic::PCMassignment:
    case ic::TimerExpired: break;
    case ic::DialStart: StartRouting(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::UpdateBlockState:
        if (blocked.load()) GoBlocked();
        break;
    case ic::Paging:
        if (!incomingCall) EnterPaging();
        break;
    case ic::HdlcMessage:
        if (IsMessage(fio_op::SeizureAck)) {
            // A seizure acknowledgement matters only while the port's own outgoing seizure waits
            // for it.
            if (outgoingSeizure) HandleSeizureAck();
        } else if (IsStatus()) {
            if (!outgoingSeizure) IncomingOnEar();
            // The block switch is checked after the status, and only if the status left the port
            // idle.
            if (state == fio_state::Idle && blockSwitch) GoBlocked();
            digitFromLine = false;
        } else {
            return UnknownOpcode();
        }
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAUDIOIO_QXT_CLASS::StateConversationIncoming() {
    switch (event) {
    // A new PCM assignment runs the entry action again, which also restarts the time limit.
    case ic::PCMassignment: EnterConversationIncoming(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Park:
        // Transmit is switched off before parking.
        txOn = false;
        EnterParked();
        break;
    case ic::UpdateBlockState: break;
    case ic::TimerExpired:
        // The timer ends the call only when the time limit is enabled.
        if (audio().in_timeout_enabled) CloCallTerminate();
        break;
    case ic::HdlcMessage:
        if (!IsStatus()) return UnknownOpcode();
        EndOnEarDrop(audio().in_disconnect_no_ear, false);
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAUDIOIO_QXT_CLASS::StateDialOutgoing() {
    switch (event) {
    case ic::PCMassignment:
    case ic::CallConnect:
    case ic::UpdateBlockState: break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Dialling: SendDialDigits(TextOf(dialledText)); break;
    case ic::Park: EnterParked(); break;
    case ic::TimerExpired:  // the end of the 1-second step
        // The one-second step is over: M takes its after-step value and is sent before deciding
        // whether to wait for E.
        lineControl = mouthAfterStep;
        SendPortStatus();
        EnterWaitForBanswerOutgoing();
        break;
    case ic::AnswerRequest: CloCallAnswered(); break;
    case ic::HdlcMessage:
        if (!IsStatus()) return UnknownOpcode();
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAUDIOIO_QXT_CLASS::StateWaitForBanswerOutgoing() {
    switch (event) {
    case ic::PCMassignment:
    case ic::CallConnect:
    case ic::UpdateBlockState:
    case ic::TimerExpired: break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Park: EnterParked(); break;
    case ic::HdlcMessage:
        if (!IsStatus()) return UnknownOpcode();
        // E rising is the answer that moves the call into conversation.
        if (emInput) EnterConversationOutgoing();
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAUDIOIO_QXT_CLASS::StateConversationOutgoing() {
    switch (event) {
    // A seizure that reaches this state is accepted on the port's own call.
    case ic::Seizure: SeizureAcknowledge(ownClo, CloRef{}, true); break;
    case ic::PCMassignment: EnterConversationOutgoing(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::Park: EnterParked(); break;
    case ic::UpdateBlockState: break;
    case ic::TimerExpired:
        // First expiry: the step ends and, when a limit is enabled, the limit starts (out_timeout
        // 2 gives 120 seconds); a later expiry ends the call. With the limit disabled, every
        // expiry only applies M again.
        if (!timeLimitRunning) {
            lineControl = mouthAfterStep;
            SendPortStatus();
            if (audio().out_timeout_enabled) {
                TimerFromField(int64_t(audio().out_timeout.get()) * 60, "out_timeout");
                timeLimitRunning = true;
            }
        } else if (audio().out_timeout_enabled) {
            CloCallTerminate();
        }
        break;
    case ic::HdlcMessage:
        if (!IsStatus()) return UnknownOpcode();
        EndOnEarDrop(audio().out_disconnect_no_ear, false);
        break;
    default: return Unexpected();
    }
    event = 0;
}

}  // namespace qx::ports
