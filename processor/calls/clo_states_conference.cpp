// Conferences: the semi-duplex conference and the conference on the DX
// conference bus. (Placeholders: a conference call ends at once.)
#include "processor/calls/clo.h"
#include "processor/frame/log.h"

namespace qx::calls {

namespace {
constexpr uint8_t kNoMember = 20;
}

void TBASIC_CLO_CLASS::RouteSemiduplexConference() { StartConferenceCall(); }
void TBASIC_CLO_CLASS::StartSemiduplexConference() { Disconnect(kNoMember); }
void TBASIC_CLO_CLASS::StartRealConference() { Disconnect(kNoMember); }
void TBASIC_CLO_CLASS::StartConferenceCall() { Disconnect(kNoMember); }
void TBASIC_CLO_CLASS::ConferenceAutoAnswer() {}
void TBASIC_CLO_CLASS::SeizeConferenceMembers() {}
void TBASIC_CLO_CLASS::SeizeRealConferenceMembers() {}
void TBASIC_CLO_CLASS::TerminateConferenceMembers() {}

#define QX_PLACEHOLDER_STATE(name, message)                                  \
    void TBASIC_CLO_CLASS::name() {                                          \
        if (current_event == clo_event::Tick) return DefaultTick();          \
        if (current_event == clo_event::CallTerminate) return Disconnect(1); \
        Unexpected(message);                                                 \
    }

QX_PLACEHOLDER_STATE(StateSemiDuplexConference, "CLO: #26  Unexpected event in state Semiduplex conference")
QX_PLACEHOLDER_STATE(StateRealConference, "CLO: #26  Unexpected event in state Semiduplex conference")
QX_PLACEHOLDER_STATE(StateCollectConferenceMembers, "CLO: #22  Unexpected event in state CollectConferenceMembers")

#undef QX_PLACEHOLDER_STATE

}  // namespace qx::calls
