/*
 * Specialises the analogue extension's state machine for the intercom station: each override does
 * its own step for the station and otherwise falls through to the extension's. Two added fields
 * carry state between handlers. pttMode marks the speaking side of a paging or alarm call and
 * makes recall and digit 0 mean push-to-talk in ConversationApart; disconnectToneArmed is set by
 * GoIdle and used up by the next off-hook release. Init clears both under `lock` after the
 * extension's own start-up.
 */
#include "processor/ports/hv8xx_qxt.h"

namespace qx::ports {

void THV8XX_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    // The extension's start-up steps included: a stored DND order must find
    // its service again, or the CLO would be handed no groups.
    TAEXT_QXT_CLASS::Init(rec, idx);
    std::lock_guard g(lock);
    pttMode = false;
    disconnectToneArmed = false;
}

// ---- Entry actions ----------------------------------------------------------------

void THV8XX_QXT_CLASS::GoIdle() {
    disconnectToneArmed = true;
    TAEXT_QXT_CLASS::GoIdle();
}

void THV8XX_QXT_CLASS::EnterErrorRelease() {
    pttMode = false;
    TAEXT_QXT_CLASS::EnterErrorRelease();
}

void THV8XX_QXT_CLASS::ReleaseOffHook() {
    txOn = rxOn = false;
    // Tone 8 needs the arm, a record and its tone_before_disconnect set; otherwise tone 1 and line
    // mode Release, which is not cleared here.
    if (disconnectToneArmed && record && ext().tone_before_disconnect) {
        tone = kToneBeforeDisconnect;
    } else {
        tone = 1;
        lineMode = hv8xx_line_mode::Release;  // stays until the next reset
    }
    ringingType = 1;
    indicator = 3;
    SendPortStatus();
    // Disarmed after sending, so a second release before the next GoIdle gets tone 1 and Release.
    disconnectToneArmed = false;
}

void THV8XX_QXT_CLASS::EnterConversationApart() {
    // Sides 2 and 3 speak. On the first entry line mode is Speaking (4) only while the extension's
    // entry runs, then 0; pttMode then stops later entries from sending it again.
    const bool speaking_side = connectSide == 2 || connectSide == 3;
    const bool first = speaking_side && !pttMode;
    if (first) lineMode = hv8xx_line_mode::Speaking;
    if (speaking_side) pttMode = true;
    TAEXT_QXT_CLASS::EnterConversationApart();
    if (first) lineMode = 0;
}

void THV8XX_QXT_CLASS::EnterPaging() {
    const uint8_t before = previousState;
    TAEXT_QXT_CLASS::EnterPaging();
    // Undoes whatever the extension's EnterPaging wrote to previousState.
    previousState = before;
}

// ---- Seizure ----------------------------------------------------------------------------

void THV8XX_QXT_CLASS::TakeIncomingSeizure() {
    // With direct-in on, seizure types 0, 1 and 8 all become 8, which is pre-announced and gets no
    // caller display.
    if (directInEnabled && (seizureType == 0 || seizureType == 1 || seizureType == 8)) seizureType = 8;
}

void THV8XX_QXT_CLASS::StopAnnouncedCall() {
    // Only for types 4, 5, 8 and 11: a status with ringing type 1, then a second with line mode
    // Release.
    if (seizureType == 4 || seizureType == 5 || seizureType == 8 || seizureType == 11) {
        ringingType = 1;
        SendPortStatus();
        lineMode = hv8xx_line_mode::Release;
        SendPortStatus();
    }
}

bool THV8XX_QXT_CLASS::AcknowledgesAcceptedSeizure() const {
    // Seizure types 2, 4, 5 and 6 are not acknowledged.
    return seizureType != 2 && seizureType != 4 && seizureType != 5 && seizureType != 6;
}

void THV8XX_QXT_CLASS::CallerDisplayDone() {
    // Type 3 sends a ConferenceRing status before ringing; type 4 is answered by an auto-answer
    // order and never rings.
    if (seizureType == 3) {
        SendStatusBytes(state, tone, 1, indicator, hv8xx_line_mode::ConferenceRing, attentionSound, alarmTone);
        EnterRinging();
    } else if (seizureType == 4) {
        SendAutoAnswerOrder(hv8xx_line_mode::AutoAnswer);  // listening: answered by the station
    } else {
        EnterRinging();
    }
}

// ---- Push-to-talk ------------------------------------------------------------------------

void THV8XX_QXT_CLASS::RecallInConversation() {
    // Outside ConversationApart or without pttMode the extension's recall handling applies.
    if (state != state::ConversationApart || !pttMode) return TAEXT_QXT_CLASS::RecallInConversation();
    // Clearing recallPressed makes one recall press one PTT.
    if (recallPressed && connectSide == 2) {
        CloPTT(true);
        recallPressed = false;
    }
    // Only the report that carried the 0 counts, not every later status.
    if (digitReceived && lastDigit == '0' && connectSide == 3) CloPTT(true);
}

// ---- State handlers: what differs from the extension -------------------------------------

void THV8XX_QXT_CLASS::StateRinging() {
    switch (event) {
    case ic::WaitForCallAnswer:
        outgoing = true;
        incomingPending = false;
        EnterWaitForBanswer();
        // Consumed so the extension's StateRinging does not also see it.
        event = 0;
        return;
    case ic::CallTerminate: StopAnnouncedCall(); break;
    case ic::AutoAnswerRequest:
        // Seizure type 10 gets PreAnnounce (6), every other type AutoAnswer (2).
        SendAutoAnswerOrder(seizureType == 10 ? hv8xx_line_mode::PreAnnounce : hv8xx_line_mode::AutoAnswer);
        event = 0;
        return;
    default: break;
    }
    TAEXT_QXT_CLASS::StateRinging();
}

void THV8XX_QXT_CLASS::StatePaging() {
    switch (event) {
    // After setting the indicator (3 listen-only, 2 otherwise) the extension still handles the
    // assignment.
    case ic::PCMassignment: indicator = listenOnly ? 3 : 2; break;
    case ic::PagingTerminate:
        TAEXT_QXT_CLASS::StatePaging();
        // The extension ends the paging first; a station still off hook then goes to error
        // release.
        if (hookOff) EnterErrorRelease();
        return;
    case ic::HdlcMessage:
        if (Opcode() != aext_op::LineStatus) break;
        // The push-to-talk key is the hook signal; recall ends the listening.
        if (recallPressed) {
            PagerCallBack(0);
            GoIdle();
        } else if (hookOff) {
            // With a CLO of its own, off hook sends no call-back.
            if (!ownClo) {
                PagerCallBack(1);
                DebugLine("QXT: PA CallBack PTT pressed");
            }
        } else {
            PagerCallBack(0);
            DebugLine("QXT: PA CallBack PTT released");
        }
        // Checked after the call-back so that report goes out before the port goes idle.
        if (pagingEnded) {
            pagingEnded = false;
            GoIdle();
        }
        event = 0;
        return;
    default: break;
    }
    TAEXT_QXT_CLASS::StatePaging();
}

}  // namespace qx::ports
