// The digital telephone HV935 (QXT type 12) on an extension line. It is the
// analogue extension with these differences: direct-in and auto-answer
// conference calls get an auto-answer order (line mode 3 with no ringing) in
// place of ringing, a user who stays off hook after a call gets three 3-second
// release cycles and then command 28 and the port goes idle, a music-when-free
// call started on hook is guarded for a moment against the hook report, and a
// paging call is plain listening (no call-back keys).
//
// Threads and locks are those of the extension: handlers run on the QXT
// driver thread under `lock`.
#pragma once

#include "processor/ports/aext_qxt.h"

namespace qx::ports {

constexpr uint8_t kHv935AutoAnswer = 3;  // line mode of the auto-answer order

class THV935_QXT_CLASS : public TAEXT_QXT_CLASS {
public:
    static constexpr int kReleaseCycles = 3;
    static constexpr int kReleaseCycleSeconds = 3;

    using TAEXT_QXT_CLASS::TAEXT_QXT_CLASS;

    const char* DebugCaption() const override { return "HV935_QXT_DEBUG_FORM"; }

    void Init(QXT_RECORD* record, int32_t index) override;
    void StateIdle() override;
    void StateErrorRelease() override;
    void StateConversationApart() override;
    void StateRinging() override;
    void StatePaging() override;
    void EnterConversationApart() override;

    // Fields added to the extension.
    bool musicGuard = false;     // an on-hook report does not end the music call yet
    int32_t releaseCycles = 0;   // 3-second cycles spent off hook in Error/Release

protected:
    void ReleaseOffHook() override;
    void ReleaseOnHook() override;
    void TakeIncomingSeizure() override;
    bool PreAnnounces() const override { return false; }
    void CallerDisplayDone() override;
    void StartRingingOnHook() override;
    uint8_t MusicTimerLineMode() const override { return kHv935AutoAnswer; }
    bool HookEndsConversationA() const override { return !hookOff && !musicGuard; }
    bool HoldOnWaitingCall() const override { return connectSide != 2 && connectSide != 3 && connectSide != 6; }

private:
    bool TimeUpdateDue() const { return record && ext().time_update_pending; }
    // Keeps a call of its own for the 3-second timer.
    void HoldReleaseCall();
    void ReleaseCycle();
};

}  // namespace qx::ports
