// The intercom station HV8XX (QXT type 11) on an extension line. It is the
// analogue extension with these differences: direct-in and auto-answer
// conference calls are pre-announced to the station before their seizure and
// get no caller display, an auto-answer order takes the place of the user
// lifting the handset, a tone before disconnect can be played when the far
// side hangs up, the station's push-to-talk key is its hook signal while it
// listens to a paging call, and as the speaking side of a paging or alarm
// call its recall key (or the digit 0) is push-to-talk.
//
// Threads and locks are those of the extension: handlers run on the QXT
// driver thread under `lock`.
#pragma once

#include "processor/ports/aext_qxt.h"

namespace qx::ports {

// Line modes of the port status understood by the intercom station.
namespace hv8xx_line_mode {
constexpr uint8_t ConferenceRing = 1, AutoAnswer = 2, Speaking = 4, Release = 5, PreAnnounce = 6;
}
constexpr uint8_t kToneBeforeDisconnect = 8;

class THV8XX_QXT_CLASS : public TAEXT_QXT_CLASS {
public:
    using TAEXT_QXT_CLASS::TAEXT_QXT_CLASS;

    const char* DebugCaption() const override { return "HV8XX_QXT_DEBUG_FORM"; }

    void Init(QXT_RECORD* record, int32_t index) override;
    void StateRinging() override;
    void StatePaging() override;
    void GoIdle() override;
    void EnterErrorRelease() override;
    void EnterConversationApart() override;
    void EnterPaging() override;

    // Fields added to the extension.
    bool pttMode = false;              // speaking side of a paging or alarm call
    bool disconnectToneArmed = false;  // the next off-hook release may play the tone before disconnect

protected:
    int MusicFailureLimit() const override { return 5; }
    void ReleaseOffHook() override;
    void TakeIncomingSeizure() override;
    bool PreAnnounces() const override { return seizureType == 8 || seizureType == 11; }
    void StopAnnouncedCall() override;
    bool AcknowledgesAcceptedSeizure() const override;
    bool ShowsCallerDisplay() const override { return seizureType != 8 && seizureType != 11; }
    void CallerDisplayDone() override;
    void RecallInConversation() override;
};

}  // namespace qx::ports
