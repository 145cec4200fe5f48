#include "processor/ports/hv935_qxt.h"

namespace qx::ports {

void THV935_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    // The extension's start-up steps included: a stored wake-up order keeps
    // its time and a stored DND order finds its service again.
    TAEXT_QXT_CLASS::Init(rec, idx);
    std::lock_guard g(lock);
    musicGuard = false;
    releaseCycles = 0;
}

// ---- Entry actions ----------------------------------------------------------------

void THV935_QXT_CLASS::HoldReleaseCall() {
    ownClo = CloRef{};
    CreateCLO();
    CloTimerRequest(kReleaseCycleSeconds);
}

void THV935_QXT_CLASS::ReleaseOffHook() {
    txOn = rxOn = false;
    tone = 4;
    ringingType = 1;
    indicator = 3;
    SendPortStatus();
    HoldReleaseCall();
}

void THV935_QXT_CLASS::ReleaseOnHook() {
    CountMusicFailureOnRelease();
    // A pending time update goes out once the port is idle, after a while.
    if (TimeUpdateDue())
        HoldReleaseCall();
    else
        GoIdle();
}

void THV935_QXT_CLASS::ReleaseCycle() {
    if (++releaseCycles < kReleaseCycles) {
        tone = 1;
        lineMode = kHv935AutoAnswer;
        SendPortStatus();
        lineMode = 0;
        CloTimerRequest(kReleaseCycleSeconds);
        return;
    }
    SendCommand28();
    releaseCycles = 0;
    // The call kept for the timer ends with the cycles, not 99 s later.
    CloCallTerminate();
    GoIdle();
}

void THV935_QXT_CLASS::EnterConversationApart() {
    const bool music_on_hook = !hookOff && musicPlaying && connectSide != 2 && connectSide != 3;
    TAEXT_QXT_CLASS::EnterConversationApart();
    if (music_on_hook) musicGuard = true;
}

void THV935_QXT_CLASS::StartRingingOnHook() {
    if (callerIdSent || seizureType != 11) return TAEXT_QXT_CLASS::StartRingingOnHook();
    tone = 1;
    indicator = 6;
    SendAutoAnswerOrder(kHv935AutoAnswer);
}

// ---- Seizure ----------------------------------------------------------------------------

void THV935_QXT_CLASS::TakeIncomingSeizure() {
    if (directInEnabled && (seizureType == 0 || seizureType == 1 || seizureType == 8)) seizureType = 8;
}

void THV935_QXT_CLASS::CallerDisplayDone() {
    // A direct-in call is answered by the telephone a second after its display.
    if (seizureType == 8 && record && ext().no_direct_in == 0)
        CloTimerRequest(1);
    else
        EnterRinging();
}

// ---- State handlers: what differs from the extension -------------------------------------

void THV935_QXT_CLASS::StateIdle() {
    if (event == ic::HdlcMessage && Opcode() == aext_op::FskComplete) return UnknownOpcode();
    if (IsStatus() && hookOff && !incomingPending) releaseCycles = 0;
    TAEXT_QXT_CLASS::StateIdle();
}

void THV935_QXT_CLASS::StateErrorRelease() {
    if (event == ic::TimerExpired) {
        if (!TimeUpdateDue() || hookOff) {
            ReleaseCycle();
        } else {
            CloCallTerminate();
            GoIdle();
        }
        event = 0;
        return;
    }
    if (IsStatus()) {
        if (!hookOff) {
            if (!TimeUpdateDue()) {
                CloCallTerminate();
                GoIdle();
            } else {
                CloTimerRequest(kReleaseCycleSeconds);
            }
        }
        if (pagingStarted) {
            pagingStarted = false;
            EnterPaging();
        }
        event = 0;
        return;
    }
    if (event == ic::HdlcMessage && Opcode() == aext_op::LineNotice) {
        event = 0;
        return;
    }
    TAEXT_QXT_CLASS::StateErrorRelease();
}

void THV935_QXT_CLASS::StateConversationApart() {
    switch (event) {
    case ic::Seizure:
        // The music call makes way for the caller without ending here.
        if (musicPlaying) {
            lineMode = kHv935AutoAnswer;
            SendPortStatus();
            lineMode = 0;
        }
        event = 0;
        return;
    case ic::TimerExpired: musicGuard = false; break;
    default: break;
    }
    TAEXT_QXT_CLASS::StateConversationApart();
}

void THV935_QXT_CLASS::StateRinging() {
    if (event == ic::TimerExpired || event == ic::AutoAnswerRequest) {
        SendAutoAnswerOrder(kHv935AutoAnswer);
        event = 0;
        return;
    }
    TAEXT_QXT_CLASS::StateRinging();
}

void THV935_QXT_CLASS::StatePaging() {
    if (IsStatus()) {
        // Plain listening: no call-back keys; lifting the handset ends nothing.
        if (!hookOff) GoIdle();
        event = 0;
        return;
    }
    if (event == ic::PagingTerminate) {
        // The paging channel goes with the paging call.
        LeavePaging();
        if (hookOff) SendCommand28();
        GoIdle();  // music when free starts from there
        event = 0;
        return;
    }
    TAEXT_QXT_CLASS::StatePaging();
}

}  // namespace qx::ports
