// The audio in/out port (QXT type 7) of an FIO board: an audio input and
// output for outside equipment with a control output M (line control bit 1)
// and a control input E (the line status's E&M bit). Raising E starts an
// incoming call that offers the numbers of the port's routing list in turn,
// each for the hunting time; a call to the port closes or pulses M, may wait
// for E as the answer, and may let several callers listen at once. Both
// kinds can end when E drops and can be limited in time.
//
// Threads and locks are those of TFIO_QXT_CLASS: everything here runs on the
// QXT driver thread under `lock`; SeizureTest and IsFree take `lock` on the
// caller's thread. Every time-out is a CLO party timer.
#pragma once

#include <cstdint>

#include "config/layout.h"
#include "processor/ports/fio_qxt.h"

namespace qx::ports {

class TAUDIOIO_QXT_CLASS : public TFIO_QXT_CLASS {
public:
    // Line control value with M closed.
    static constexpr uint8_t kMouthClosed = 2;

    using TFIO_QXT_CLASS::TFIO_QXT_CLASS;

    const char* DebugCaption() const override { return "AUDIO_IO_DEBUG_FORM"; }

    bool SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                     int32_t* hold_time) override;
    void ResetCallData() override;
    void PreDispatch() override;
    void StateIdle() override;
    void StateTransport() override { event = 0; }
    void StateDialIncoming() override;
    void StateConversationIncoming() override;
    void StateDialOutgoing() override;
    void StateWaitForBanswerOutgoing() override;
    void StateConversationOutgoing() override;
    void StatePager() override { event = 0; }
    void GoIdle() override;
    void EnterDialIncoming() override;
    void EnterConversationIncoming() override;
    void EnterDialOutgoing() override;
    void EnterWaitForBanswerOutgoing() override;
    void EnterConversationOutgoing() override;
    void EnterPaging() override;
    // Operation added by the audio port.
    virtual void StartRouting();

    AudioBody& audio() { return record->as<AudioBody>(); }
    const AudioBody& audio() const { return record->as<AudioBody>(); }

    // Fields added to the family; not reset between calls.
    // routeMode 3 (the family's modes and this one): the seizure pulse runs.
    static constexpr uint8_t kRouteSeizurePulse = 3;
    uint8_t mouthAfterStep = 0;  // line control when the 1-second step ends
    bool timeLimitRunning = false;
    bool earDropSeen = false;  // E went off since the last incoming call began

protected:
    const StateTexts* StateTextTable() const override;
    void OnLineStatus() override;
    const char* LogTag() const override { return "AUDIOIO_QXT"; }

private:
    bool Configured() const { return record != nullptr; }
    // The next routing number is offered, or the call ends when none is left.
    void NextRoutingEntry();
    // A status with E off ends the call when the flag says so.
    void EndOnEarDrop(bool disconnect_no_ear, bool route_mode_too);
    // Incoming call start on a line status in Idle.
    void IncomingOnEar();
};

}  // namespace qx::ports
