/*
 * Drives the FIO relay output through the family's call states, setting the relay bit in
 * lineControl from the record's options while a call rings, pages or takes keys. A seizure in
 * Idle, unless a call is already incoming, is marked as the port's outgoing seizure and leads into
 * the outgoing states. Activate and Release turn on and off into the bit according to
 * normally_open. latchedControl holds what keys or a block set, so GoIdle can restore it when keys
 * are kept. States the relay does not use drop their call back to idle.
 */
#include "processor/ports/relay_qxt.h"

#include "processor/frame/log.h"

namespace qx::ports {

using frame::LogF;

namespace {

constexpr const char* kOther = "RELAY_QXT: #19 Unexpected event. QXT index = %d State = %d Event = %d";
constexpr const char* kOtherOpcode =
    "RELAY_QXT: #18 Unknown HDLC message OpCode = %2x in state ConversationOutgoing. QXT index = %d";

// Indexed by the family's state; the states the relay does not use go idle
// or drop their events without a word.
constexpr TFIO_QXT_CLASS::StateTexts kTexts[fio_state::kCount] = {
    {"RELAY_QXT: #02 Unexpected event. QXT index = %d State = %d Event = %d",
     "RELAY_QXT: #01 Unknown HDLC message OpCode = %2x in state Blocked. QXT index = %d"},
    {"RELAY_QXT: #05 Unexpected event. QXT index = %d State = %d Event = %d",
     "RELAY_QXT: #04 Unknown HDLC message OpCode = %2x in state Idle. QXT index = %d"},
    {kOther, kOtherOpcode},
    {kOther, kOtherOpcode},
    {kOther, kOtherOpcode},
    {kOther, kOtherOpcode},
    {kOther, kOtherOpcode},
    {"RELAY_QXT: #15 Unexpected event. QXT index = %d State = %d Event = %d",
     "RELAY_QXT: #14 Unknown HDLC message OpCode = %2x in state DialOutgoing. QXT index = %d"},
    {kOther, kOtherOpcode},
    {kOther, kOtherOpcode},
    {kOther, kOtherOpcode},
    {"RELAY_QXT: #19a Unexpected event. QXT index = %d State = %d Event = %d",
     "RELAY_QXT: #18a Unknown HDLC message OpCode = %2x in state ConversationOutgoing. QXT index = %d"},
    {kOther, kOtherOpcode},
};

}  // namespace

const TFIO_QXT_CLASS::StateTexts* TRELAY_QXT_CLASS::StateTextTable() const { return kTexts; }

void TRELAY_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    TFIO_QXT_CLASS::Init(rec, idx);
    std::lock_guard g(lock);
    // Kept by the keys means released until a caller sets it.
    lineControl = 0;
    // Release works from a zero lineControl, so latchedControl starts as the released bit (0 for a
    // normally open relay, 2 for a normally closed one) and lineControl itself is left 0.
    Release();
    latchedControl = lineControl;
    lineControl = 0;
}

void TRELAY_QXT_CLASS::ResetCallData() {
    TFIO_QXT_CLASS::ResetCallData();
    redIndicator = yellowIndicator = 0;
}

bool TRELAY_QXT_CLASS::Activated() const {
    // Activated means the bit equals normally_open: set for a normally open relay, clear for a
    // normally closed one; without a record it is always false.
    const bool bit = lineControl & kRelayBit;
    return record && bit == bool(relay().normally_open);
}

void TRELAY_QXT_CLASS::Activate() {
    // Without a record, Activate clears the bit and Release sets it.
    const bool on = record && relay().normally_open;
    lineControl = uint8_t((lineControl & ~kRelayBit) | (on ? kRelayBit : 0));
}

void TRELAY_QXT_CLASS::Release() {
    const bool on = !(record && relay().normally_open);
    lineControl = uint8_t((lineControl & ~kRelayBit) | (on ? kRelayBit : 0));
}

// ---- Entry actions ------------------------------------------------------------------

void TRELAY_QXT_CLASS::GoBlocked() {
    ResetCallData();
    state = fio_state::Blocked;
    txOn = rxOn = false;
    tone = 1;
    // Latching the activated state makes a kept relay come back activated after a block, which
    // GoIdle logs as #22.
    Activate();
    latchedControl = lineControl;
    SendPortStatus();
}

void TRELAY_QXT_CLASS::GoIdle() {
    // Read before ResetCallData and the state change, so GoIdle still knows it is leaving Blocked.
    const bool was_blocked = state == fio_state::Blocked;
    ResetCallData();
    // A pending block or the block switch turns the return to idle into a block.
    if (blocked.load() || blockSwitch) return GoBlocked();
    state = fio_state::Idle;
    txOn = rxOn = false;
    tone = 1;
    // With kept keys the relay returns to what keys or a block last latched; otherwise it is
    // released.
    if (KeepsKeys()) {
        lineControl = latchedControl;
        if (was_blocked && Activated())
            LogF(2, "RELAY_QXT: #22 Kept relay comes back activated after a block. QXT index = %d", index);
    } else {
        Release();
    }
    cpdResult = cpd::NoTone;
    SendLineConfig();
    SendPortStatus();
}

void TRELAY_QXT_CLASS::DropCall() {
    // A CallTerminate event is not sent back to the CLO; any other event tells the port's own CLO
    // at once.
    if (event != ic::CallTerminate && ownClo) CloCallTerminate();
    GoIdle();
    event = 0;
}

void TRELAY_QXT_CLASS::EnterDialOutgoing() {
    if (relay().on_ringing) Activate();
    CloTimerRequest(1);
    state = fio_state::DialOutgoing;
    SendPortStatus();
}

void TRELAY_QXT_CLASS::EnterConversationOutgoing() {
    CloTimerRequest(1);
    dialledText[0] = 0;
    state = fio_state::ConversationOutgoing;
    SendPortStatus();
}

void TRELAY_QXT_CLASS::EnterPaging() {
    if (relay().on_pa) Activate();
    state = fio_state::Paging;
    tone = 0;
    SendPortStatus();
}

void TRELAY_QXT_CLASS::Keys() {
    // A report without a key changes nothing.
    if (!dialledText[0]) return;
    // Only the first dialled character counts, e.g. "5" toggles the bit from 0 to 2 or back.
    switch (dialledText[0]) {
    case '*': Activate(); break;
    case '#': Release(); break;
    default: lineControl ^= kRelayBit; break;
    }
    // Keys latch even without keep_when_disconnected; only KeepsKeys decides whether GoIdle
    // restores them.
    latchedControl = lineControl;
    SendPortStatus();
    dialledText[0] = 0;
}

// ---- State handlers ---------------------------------------------------------------------

void TRELAY_QXT_CLASS::StateIdle() {
    switch (event) {
    case ic::Seizure:
        // A seizure while a call comes in is refused; otherwise the port marks it as its own
        // outgoing seizure, which a later SeizureAck needs.
        if (incomingCall) {
            RefuseSeizure();
        } else {
            SendNumber();
            outgoingSeizure = true;
        }
        break;
    case ic::PCMassignment:
    case ic::TimerExpired: break;
    case ic::DialStart:
    case ic::CallTerminate: GoIdle(); break;
    case ic::UpdateBlockState:
        if (blocked.load()) GoBlocked();
        break;
    case ic::Paging:
        if (!incomingCall) EnterPaging();
        break;
    case ic::HdlcMessage:
        // Line status messages are ignored; any other opcode is logged, returning before event is
        // cleared.
        if (IsMessage(fio_op::SeizureAck)) {
            if (outgoingSeizure) HandleSeizureAck();
        } else if (!IsLineStatus()) {
            return UnknownOpcode();
        }
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TRELAY_QXT_CLASS::StateDialOutgoing() {
    switch (event) {
    case ic::PCMassignment:
    case ic::Dialling:
    case ic::Park:
    case ic::UpdateBlockState: break;
    case ic::CallConnect: EnterConversationOutgoing(); break;
    case ic::CallTerminate: GoIdle(); break;
    case ic::TimerExpired:  // a second after the seizure
        // on_keys answers so the caller can key the relay; on_ringing keeps it ringing; with
        // neither, the call has nothing to do and is dropped.
        if (relay().on_keys)
            CloCallAnswered();
        else if (!relay().on_ringing)
            return DropCall();
        break;
    case ic::AnswerRequest: CloCallAnswered(); break;
    case ic::HdlcMessage:
        if (!IsLineStatus()) return UnknownOpcode();
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TRELAY_QXT_CLASS::StateConversationOutgoing() {
    switch (event) {
    case ic::Seizure: SeizureAcknowledge(ownClo, CloRef{}, true); break;
    case ic::PCMassignment:
    case ic::Park:
    case ic::UpdateBlockState:
    case ic::TimerExpired: break;
    case ic::CallTerminate: GoIdle(); break;
    case ic::Dialling: Keys(); break;
    case ic::HdlcMessage:
        if (!IsLineStatus()) return UnknownOpcode();
        break;
    default: return Unexpected();
    }
    event = 0;
}

}  // namespace qx::ports
