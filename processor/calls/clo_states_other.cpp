// Group, paging, alarm and pickup calls, conferences and the feature
// dialogues. (Placeholders: each state times out and logs its unexpected
// event; the procedures end the call.)
#include "processor/calls/clo.h"
#include "processor/frame/log.h"

namespace qx::calls {

namespace {
constexpr uint8_t kNumberNotFound = 3;
}

void TBASIC_CLO_CLASS::EnterWakeUp() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartWakeUpOrdering() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartDateTimeSetting() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartRingingGroup() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartPagingCall() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartAlarmCall() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartCallPickup() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartSemiduplexConference() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartRealConference() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartConferenceCall() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::ConferenceAutoAnswer() {}
void TBASIC_CLO_CLASS::StartDoNotDisturb() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartShortNumberCollection() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::StartMusicWhenFree() { Disconnect(kNumberNotFound); }
void TBASIC_CLO_CLASS::SeizeGroupMembers() {}

void TBASIC_CLO_CLASS::TerminateGroupMembers(ports::TBASIC_QXT_CLASS* except) {
    for (auto& g : group_list) {
        if (!g || g == except) continue;
        ports::TBASIC_QXT_CLASS* q = g;
        g = nullptr;
        q->CallTerminate(Self(), ports::CloRef{}, end_cause);
    }
}

void TBASIC_CLO_CLASS::SendPaging() {}

void TBASIC_CLO_CLASS::TerminatePaging() {
    // Every port listening to this paging call drops it; the others ignore it.
    if (!env().port_at || paging_id == 255) return;
    for (int n = 0; n < kPortRecords + kVirtualRecords; ++n)
        if (ports::TBASIC_QXT_CLASS* q = env().port_at(n)) q->PagingTerminate(Self(), paging_id);
}

void TBASIC_CLO_CLASS::SeizeConferenceMembers() {}
void TBASIC_CLO_CLASS::SeizeRealConferenceMembers() {}
void TBASIC_CLO_CLASS::SeizeGroupDirectIn() {}
void TBASIC_CLO_CLASS::TerminateConferenceMembers() {}
bool TBASIC_CLO_CLASS::FindPickupCall() { return false; }

#define QX_PLACEHOLDER_STATE(name, message)                             \
    void TBASIC_CLO_CLASS::name() {                                     \
        if (current_event == clo_event::Tick) return DefaultTick();     \
        if (current_event == clo_event::CallTerminate) return Disconnect(1); \
        Unexpected(message);                                            \
    }

QX_PLACEHOLDER_STATE(StateWakeUp, "CLO: #32  Unexpected event in state WakeUp")
QX_PLACEHOLDER_STATE(StateCollectWakeUp, "CLO: #33  Unexpected event in state CollectWakeUpTime")
QX_PLACEHOLDER_STATE(StateCollectDateAndTime, "CLO: #37  Unexpected event in state CollectWakeUpTime")
QX_PLACEHOLDER_STATE(StateGroupSeizure, "CLO: #17 Unexpected event in state Bseizure")
QX_PLACEHOLDER_STATE(StatePagingCall, "CLO: #18  Unexpected event in state Paging Call")
QX_PLACEHOLDER_STATE(StateAlarm, "CLO: Unexpected event in state Alarm")
QX_PLACEHOLDER_STATE(StateCallPickup, "CLO: #21  Unexpected event in state Paging Call")
QX_PLACEHOLDER_STATE(StateSemiDuplexConference, "CLO: #26  Unexpected event in state Semiduplex conference")
QX_PLACEHOLDER_STATE(StateRealConference, "CLO: Unexpected event in state Real Conference")
QX_PLACEHOLDER_STATE(StateCollectConferenceMembers, "CLO: #22  Unexpected event in state CollectConferenceMembers")
QX_PLACEHOLDER_STATE(StateCollectDndNumber, "CLO: Unexpected event in state Collect DND number")
QX_PLACEHOLDER_STATE(StateCollectShortNumber, "CLO: Unexpected event in state Collect Short Number")

#undef QX_PLACEHOLDER_STATE

}  // namespace qx::calls
