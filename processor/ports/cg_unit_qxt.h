// The command group unit, a talk-back station (QXT type 5), on an extension
// line. It is the analogue extension with these differences: its buttons and
// push-to-talk keys dial the numbers programmed in its record, it tells the
// station its speaking and listening modes in the line-mode byte of the port
// status, it keeps a call of its own and repeats a release order every two
// seconds while it stays off hook after a call, and its recall key only gives
// push-to-talk on paging and alarm calls (no transfer).
//
// Threads and locks are those of the extension: handlers run on the QXT
// driver thread under `lock`.
#pragma once

#include "processor/ports/aext_qxt.h"

namespace qx::ports {

class TCG_UNIT_QXT_CLASS : public TAEXT_QXT_CLASS {
public:
    using TAEXT_QXT_CLASS::TAEXT_QXT_CLASS;

    const char* DebugCaption() const override { return "CG_UNIT_DEBUG_FORM"; }

    void StateIdle() override;
    void StateErrorRelease() override;
    void StateConversationApart() override;
    void StateRinging() override;
    void StateConversationBpart() override;
    void GoIdle() override;
    void EnterDial() override;
    void EnterConversationApart() override;
    void EnterConversationBpart() override;

    // The station's dial strings: Button 1..3, PTT of headset, PTT of handset.
    static constexpr int kDialStrings = 5;
    std::string_view DialString(int k) const;

    // Fields added to the extension.
    bool dialKeyPending = false;  // the next digit in Dial may be a button code
    bool ownReleaseClo = false;   // a call of its own made in Error/Release off hook

protected:
    StateTexts TextsOf(uint8_t state_value) const override;
    void AnnounceIdle() override;
    void ReleaseOffHook() override;
    void ReleaseOnHook() override;
    bool PreAnnounces() const override { return false; }
    void StartRingingOnHook() override;
    void ArmAnswerGuard() override {}
    void OnDialDigit() override;
    uint8_t MusicTimerLineMode() const override { return 1; }
    bool TransfersOnRecall() const override { return false; }

private:
    // The release order: tells the station to go back to rest.
    void SendReleaseOrder();
};

}  // namespace qx::ports
