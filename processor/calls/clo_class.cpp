// TCLOclass: the state table, the overrides, and the refused user-access
// states.
#include <cstdio>

#include "processor/calls/clo.h"
#include "processor/frame/log.h"

namespace qx::calls {

// Runs a call object's events through a table of member-function pointers indexed by its state
// number, one handler per state in the state order, and overrides a few base-class steps. The
// overrides at the end refuse user access: routing to DST 3, the user-access checks and the states
// that would collect a user ID, PIN or B number all end the call with cause 9.
const TCLOclass::Handler TCLOclass::kStateTable[clo_state::kCount] = {
    &TCLOclass::StateNew,                       // 0 New
    &TCLOclass::StateADial,                     // 1 A Dial
    &TCLOclass::StateBSeizure,                  // 2 B Seizure
    &TCLOclass::StateWaitExtensionAnswer,       // 3
    &TCLOclass::StateWaitFacilityAnswer,        // 4
    &TCLOclass::StateExtensionConnected,        // 5
    &TCLOclass::StateFacilityConnected,         // 6
    &TCLOclass::StateFacilityListenOnly,        // 7
    &TCLOclass::StateDisconnect,                // 8
    &TCLOclass::StateOnHold,                    // 9
    &TCLOclass::StatePriorityDial,              // 10
    &TCLOclass::StateWakeUp,                    // 11
    &TCLOclass::StateCollectWakeUp,             // 12
    &TCLOclass::StateCollectUserID,             // 13
    &TCLOclass::StateCollectUserPIN,            // 14
    &TCLOclass::StateCollectUserBnumber,        // 15
    &TCLOclass::StateCollectDateAndTime,        // 16
    &TCLOclass::StateGroupSeizure,              // 17
    &TCLOclass::StatePagingCall,                // 18
    &TCLOclass::StateCallPickup,                // 19
    &TCLOclass::StateCollectConferenceMembers,  // 20
    &TCLOclass::StateSemiDuplexConference,      // 21
    &TCLOclass::StateAlarm,                     // 22
    &TCLOclass::StateCollectDndNumber,          // 23
    &TCLOclass::StateCollectShortNumber,        // 24
    &TCLOclass::StateRealConference,            // 25
};

void TCLOclass::DispatchEvent() {
    // A state at or beyond kCount has no table entry, so its event is dropped instead of reading
    // past the table.
    if (state >= clo_state::kCount) return;
    (this->*kStateTable[state])();
}

// These timer, disconnect, facility-connected, initialisation and debug-window overrides only call
// the base class and add nothing to its behaviour.
void TCLOclass::TimerTick() {
    TBASIC_CLO_CLASS::TimerTick();
}

void TCLOclass::Disconnect(uint8_t cause) { TBASIC_CLO_CLASS::Disconnect(cause); }

void TCLOclass::RouteByDst(uint8_t dst) {
    // DST 3 is refused here before the base routing is reached; any other DST goes on to
    // TBASIC_CLO_CLASS::RouteByDst.
    if (dst == 3) {
        // User account and PIN checking is not offered.
        Disconnect(9);
        return;
    }
    TBASIC_CLO_CLASS::RouteByDst(dst);
}

void TCLOclass::StateFacilityConnected() { TBASIC_CLO_CLASS::StateFacilityConnected(); }

void TCLOclass::InitialiseForCall(ports::TBASIC_QXT_CLASS* a_qxt) { TBASIC_CLO_CLASS::InitialiseForCall(a_qxt); }

void TCLOclass::OpenDebugWindow() { TBASIC_CLO_CLASS::OpenDebugWindow(); }

// Cause 9 is the refused end cause; a call entering any of these steps ends at once, without
// collecting digits.
void TCLOclass::StartUserAccess() { Disconnect(9); }
void TCLOclass::CheckUserId() { Disconnect(9); }
void TCLOclass::CheckUserPin() { Disconnect(9); }
void TCLOclass::StateCollectUserID() { Disconnect(9); }
void TCLOclass::StateCollectUserPIN() { Disconnect(9); }
void TCLOclass::StateCollectUserBnumber() { Disconnect(9); }

}  // namespace qx::calls
