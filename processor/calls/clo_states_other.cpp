// Conferences and the feature dialogues. (Placeholders: each state times out
// and logs its unexpected event; the procedures end the call.)
#include "processor/calls/clo.h"
#include "processor/frame/log.h"

namespace qx::calls {

namespace {
// The cause that every start procedure below passes to Disconnect.
constexpr uint8_t kNumberNotFound = 3;
}

// Each of these start procedures does nothing but call Disconnect with that cause.
void TBASIC_CLO_CLASS::EnterWakeUp() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartWakeUpOrdering() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartDateTimeSetting() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartSemiduplexConference() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartRealConference() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartConferenceCall() { Disconnect(kNumberNotFound); }
// The one procedure in this group that returns without disconnecting, leaving the call as it
// stands.
void TBASIC_CLO_CLASS::ConferenceAutoAnswer() {}
void TBASIC_CLO_CLASS::StartDoNotDisturb() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartShortNumberCollection() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartMusicWhenFree() { Disconnect(kNumberNotFound); }

// The member procedures are empty: they seize and release nothing.
void TBASIC_CLO_CLASS::SeizeConferenceMembers() {}
void TBASIC_CLO_CLASS::SeizeRealConferenceMembers() {}
void TBASIC_CLO_CLASS::TerminateConferenceMembers() {}

// Defines one state handler. A Tick goes to DefaultTick, a CallTerminate ends the call with cause
// 1, and any other event goes to Unexpected with the given text. The early returns keep a handled
// event from also being logged.
#define QX_PLACEHOLDER_STATE(name, message)                             \
    void TBASIC_CLO_CLASS::name() {                                     \
        if (current_event == clo_event::Tick) return DefaultTick();     \
        if (current_event == clo_event::CallTerminate) return Disconnect(1); \
        Unexpected(message);                                            \
    }

// The number inside each message is only part of the logged text.
QX_PLACEHOLDER_STATE(StateWakeUp, "CLO: #32  Unexpected event in state WakeUp")
QX_PLACEHOLDER_STATE(StateCollectWakeUp, "CLO: #33  Unexpected event in state CollectWakeUpTime")
QX_PLACEHOLDER_STATE(StateCollectDateAndTime, "CLO: #37  Unexpected event in state CollectWakeUpTime")
QX_PLACEHOLDER_STATE(StateSemiDuplexConference, "CLO: #26  Unexpected event in state Semiduplex conference")
QX_PLACEHOLDER_STATE(StateRealConference, "CLO: Unexpected event in state Real Conference")
QX_PLACEHOLDER_STATE(StateCollectConferenceMembers, "CLO: #22  Unexpected event in state CollectConferenceMembers")
QX_PLACEHOLDER_STATE(StateCollectDndNumber, "CLO: Unexpected event in state Collect DND number")
QX_PLACEHOLDER_STATE(StateCollectShortNumber, "CLO: Unexpected event in state Collect Short Number")

#undef QX_PLACEHOLDER_STATE

}  // namespace qx::calls
