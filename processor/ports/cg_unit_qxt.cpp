/*
 * Implements the talk-back station port as overrides of the analogue extension. Entry actions set
 * the lineMode, tone, ringingType and indicator fields and send one port status. State handlers
 * take the events the station treats differently and pass the rest to the extension's handlers. In
 * most paths lineMode is set for a single status and put back to 0 right after, so a later status
 * does not repeat the order. ownReleaseClo ties ReleaseOffHook, which makes a call of its own and
 * arms its timer, to GoIdle and ReleaseOnHook, which forget or end that call; each expiry of that
 * timer in StateErrorRelease resends the order.
 */
#include "processor/ports/cg_unit_qxt.h"

namespace qx::ports {

namespace {

constexpr uint8_t kReleaseOrder = 5;  // line mode: the station goes back to rest

}  // namespace

// Returns a pair of log texts for the five states this class handles itself: first the
// unexpected-event text, then the unknown-opcode text. Every other state uses the extension's
// texts.
TAEXT_QXT_CLASS::StateTexts TCG_UNIT_QXT_CLASS::TextsOf(uint8_t s) const {
    switch (s) {
    case state::Dial:
        return {"CG_UNIT_QXT: #02 Unexpected event. QXT index = %d State = %d Event = %d",
                "CG_UNIT_QXT: #01 Unknown HDLC message OpCode = %2x in state Dial. QXT index = %d"};
    case state::ConversationApart:
        return {"CG_UNIT_QXT: #04 Unexpected event. QXT index = %d State = %d Event = %d",
                "CG_UNIT_QXT: #03 Unknown HDLC message OpCode = %2x in state ConversationApart. QXT index = %d"};
    case state::ErrorRelease:
        return {"CG_UNIT_QXT: #06 Unexpected event. QXT index = %d State = %d Event = %d",
                "CG_UNIT_QXT: #05 Unknown HDLC message OpCode = %2x in state Error. QXT index = %d"};
    case state::Ringing:
        return {"CG_UNIT_QXT: #08 Unexpected event. QXT index = %d State = %d Event = %d",
                "CG_UNIT_QXT: #07 Unknown HDLC message OpCode = %2x in state Ringing. QXT index = %d"};
    case state::ConversationBpart:
        return {"CG_UNIT_QXT: #10 Unexpected event. QXT index = %d State = %d Event = %d",
                "CG_UNIT_QXT: #09 Unknown HDLC message OpCode = %2x in state ConversationBpart. QXT index = %d"};
    default: return TAEXT_QXT_CLASS::TextsOf(s);
    }
}

std::string_view TCG_UNIT_QXT_CLASS::DialString(int k) const {
    // With no record, or k outside 0..kDialStrings-1, the view is empty, so a caller dials
    // nothing. Example: k = 5 gives an empty view; k = 2 reads cg_dial[2].
    if (!record || k < 0 || k >= kDialStrings) return {};
    return record->as<TalkBackBody>().cg_dial[k].view();
}

// ---- Entry actions ----------------------------------------------------------------

void TCG_UNIT_QXT_CLASS::GoIdle() {
    // Cleared before the extension's idle entry, so the flag only marks a call made since the last
    // rest and ReleaseOnHook cannot end an older one.
    ownReleaseClo = false;
    TAEXT_QXT_CLASS::GoIdle();
}

void TCG_UNIT_QXT_CLASS::AnnounceIdle() {
    // The first rest after start-up puts the station itself at rest too.
    if (justCreated) {
        lineMode = kReleaseOrder;
        justCreated = false;
    }
    // The release order rides on this single status only when justCreated was set; otherwise
    // lineMode is whatever was left before.
    SendPortStatus();
    // Reset so the next status from any path carries no order.
    lineMode = 0;
}

void TCG_UNIT_QXT_CLASS::ReleaseOnHook() {
    // For seizure types 8 and 4 the station first gets tone 1 with the release order, and lineMode
    // is reset right after.
    if (seizureType == 8 || seizureType == 4) {
        tone = 1;
        lineMode = kReleaseOrder;
        SendPortStatus();
        lineMode = 0;
    }
    // Ends the call made in ReleaseOffHook, if GoIdle has not cleared the flag yet, before the
    // extension's own on-hook release.
    if (ownReleaseClo) CloCallTerminate();
    TAEXT_QXT_CLASS::ReleaseOnHook();
}

void TCG_UNIT_QXT_CLASS::ReleaseOffHook() {
    txOn = rxOn = false;
    if (endCause == 21) {  // prepare for a new seizure
        tone = 1;
        ringingType = 1;
        lineMode = kReleaseOrder;
        SendPortStatus();
        // GoIdle clears ownReleaseClo, so this path makes no call of its own and arms no repeat
        // timer.
        GoIdle();
        return;
    }
    // connectSide 2 or 3 sends line mode 1 with this one status; any other side sends 0.
    lineMode = (connectSide == 2 || connectSide == 3) ? 1 : 0;
    tone = 4;
    ringingType = 1;
    indicator = 3;
    SendPortStatus();
    lineMode = 0;
    // A call of its own carries the timer that repeats the release order.
    ownClo = CloRef{};
    CreateCLO();
    // Marks the call so ReleaseOnHook terminates it and GoIdle forgets it.
    ownReleaseClo = true;
    // The first repeat is armed at 1 for endCause 22 and at 2 for any other cause;
    // StateErrorRelease rearms 2 on every expiry.
    CloTimerRequest(endCause == 22 ? 1 : 2);
}

void TCG_UNIT_QXT_CLASS::SendReleaseOrder() {
    // Unlike the other senders, this leaves lineMode at kReleaseOrder after the status is sent.
    lineMode = kReleaseOrder;
    tone = 1;
    SendPortStatus();
}

void TCG_UNIT_QXT_CLASS::EnterDial() {
    // Arms OnDialDigit so that only the first digit of this Dial entry can be taken as a button
    // code.
    dialKeyPending = true;
    TAEXT_QXT_CLASS::EnterDial();
}

void TCG_UNIT_QXT_CLASS::OnDialDigit() {
    // Only the first digit after EnterDial is examined, and only when digitSeenAlone is set. That
    // digit is replaced by the string it selects: '1'..'5' pick strings 0..4, and anything else
    // picks string 0. Example: '3' gives k = 2, the third string.
    if (!dialKeyPending) return;
    dialKeyPending = false;
    if (!digitSeenAlone) return;
    // The first key is a button: it dials the number programmed for it.
    const auto d = TryGetDigit();
    const int k = (d && *d >= '1' && *d <= '5') ? *d - '1' : 0;
    // The digit buffer and the collected number are both emptied, so only the programmed string is
    // dialled.
    ClearDigits();
    collectedDigits[0] = 0;
    for (char c : DialString(k))
        if (DialCharOk(uint8_t(c))) PutDigit(c);
}

void TCG_UNIT_QXT_CLASS::EnterConversationApart() {
    state = state::ConversationApart;
    ChannelOn();
    if (tone != 7) tone = 1;
    indicator = 2;
    // Line mode is 1 for connectSide 2 and 4 otherwise; seizureType 3 overrides either to 2.
    lineMode = connectSide == 2 ? 1 : 4;
    if (seizureType == 3) lineMode = 2;
    if (!hookOff && musicPlaying) {
        // The music source answered: the failures in a row end here.
        musicFailures = 0;
        lineMode = 0;
        // The timer depends on the state left: 1 after Dial, 10 after Ringing, 2 after any other.
        // This status carries line mode 0.
        CloTimerRequest(previousState == state::Dial ? 1 : previousState == state::Ringing ? 10 : 2);
    }
    SendPortStatus();
    ReportAllBuffered();
}

void TCG_UNIT_QXT_CLASS::StartRingingOnHook() {
    // Seizure types 4, 8, 10 and 11 send line mode 4 and set ringingType 0. Any other type sends 0
    // and leaves ringingType as it was.
    const bool announced = seizureType == 4 || seizureType == 8 || seizureType == 10 || seizureType == 11;
    lineMode = announced ? 4 : 0;
    if (announced) ringingType = 0;
    tone = 2;
    indicator = 6;
    SendPortStatus();
}

void TCG_UNIT_QXT_CLASS::EnterConversationBpart() {
    // Set only around the extension's entry and reset after it: 1 for side 2, 2 for side 3, 0
    // otherwise.
    lineMode = connectSide == 2 ? 1 : connectSide == 3 ? 2 : 0;
    TAEXT_QXT_CLASS::EnterConversationBpart();
    lineMode = 0;
}

// ---- State handlers: what differs from the extension -------------------------------------

void TCG_UNIT_QXT_CLASS::StateIdle() {
    // In Idle, a timer expiry is logged as unexpected and a FskComplete message as an unknown
    // opcode; any other event goes to the extension.
    if (event == ic::TimerExpired) return Unexpected();
    if (event == ic::HdlcMessage && Opcode() == aext_op::FskComplete) return UnknownOpcode();
    TAEXT_QXT_CLASS::StateIdle();
}

void TCG_UNIT_QXT_CLASS::StateErrorRelease() {
    if (event == ic::TimerExpired) {
        // Repeated while the station stays off hook.
        SendReleaseOrder();
        // Rearmed at 2 so the order repeats until a line status shows the station on hook; event 0
        // stops the extension's handler from running.
        CloTimerRequest(2);
        event = 0;
        return;
    }
    if (event == ic::HdlcMessage && Opcode() == aext_op::LineStatus) {
        // On hook ends the own call and goes idle. Off hook with recall or a digit gets the order
        // again. A pending paging start is entered in either case.
        if (!hookOff) {
            CloCallTerminate();
            GoIdle();
        } else if (recallPressed || digitReceived) {
            lineMode = kReleaseOrder;
            SendPortStatus();
        }
        if (pagingStarted) {
            pagingStarted = false;
            EnterPaging();
        }
        event = 0;
        return;
    }
    // Line notices are swallowed in this state.
    if (event == ic::HdlcMessage && Opcode() == aext_op::LineNotice) {
        event = 0;
        return;
    }
    TAEXT_QXT_CLASS::StateErrorRelease();
}

void TCG_UNIT_QXT_CLASS::StateConversationApart() {
    // PCM assignments are dropped while the A part talks.
    if (event == ic::PCMassignment) {
        event = 0;
        return;
    }
    TAEXT_QXT_CLASS::StateConversationApart();
}

void TCG_UNIT_QXT_CLASS::StateRinging() {
    switch (event) {
    case ic::TimerExpired: event = 0; return;
    case ic::CallConnect:
        // lineMode is cleared first; EnterConversationBpart then sets its own value and clears it
        // again.
        lineMode = 0;
        EnterConversationBpart();
        event = 0;
        return;
    case ic::CallTerminate:
        // If paging is active the port enters paging. Otherwise the announced call is stopped and
        // the station gets the release order before the error state.
        if (pagingActive) {
            EnterPaging();
        } else {
            StopAnnouncedCall();
            tone = 1;
            lineMode = kReleaseOrder;
            SendPortStatus();
            EnterErrorRelease();
        }
        event = 0;
        return;
    case ic::HdlcMessage:
        // The ringing status does not wait for the caller display.
        if (Opcode() == aext_op::FskComplete) {
            event = 0;
            return;
        }
        break;
    default: break;
    }
    TAEXT_QXT_CLASS::StateRinging();
}

void TCG_UNIT_QXT_CLASS::StateConversationBpart() {
    if (event == ic::PCMassignment) {
        // Channel 32 turns transmit off before the status is resent; any other channel keeps txOn
        // as it is.
        if (pcmChannel == 32) txOn = false;
        SendPortStatus();
        event = 0;
        return;
    }
    // FskComplete is dropped in this state too.
    if (event == ic::HdlcMessage && Opcode() == aext_op::FskComplete) {
        event = 0;
        return;
    }
    TAEXT_QXT_CLASS::StateConversationBpart();
}

}  // namespace qx::ports
