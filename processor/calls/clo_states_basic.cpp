// The basic call states: "New" to "Priority Dial" with their entries and
// procedures. (Placeholders: each state logs its unexpected event.)
#include "processor/calls/clo.h"
#include "processor/frame/log.h"

namespace qx::calls {

void TBASIC_CLO_CLASS::EnterNew() {
    SetState(clo_state::New, 99);
    a_.digits[0] = 0;
    a_.revert = a_revert_clo;
}

void TBASIC_CLO_CLASS::EnterADial(bool digit_reset, bool new_dial_tone) {
    (void)digit_reset;
    (void)new_dial_tone;
    SetState(clo_state::ADial, 10);
}

void TBASIC_CLO_CLASS::EnterBSeizure(uint8_t seizure_type, int32_t hold_ms) {
    (void)seizure_type;
    (void)hold_ms;
    SetState(clo_state::BSeizure, 99);
}

void TBASIC_CLO_CLASS::EnterWaitExtensionAnswer() { SetState(clo_state::WaitExtensionAnswer, 60); }
void TBASIC_CLO_CLASS::EnterWaitFacilityAnswer() { SetState(clo_state::WaitFacilityAnswer, 60); }
void TBASIC_CLO_CLASS::EnterExtensionConnected() { SetState(clo_state::ExtensionConnected, 0); }
void TBASIC_CLO_CLASS::EnterFacilityConnected() { SetState(clo_state::FacilityConnected, 0); }
void TBASIC_CLO_CLASS::EnterListenOnly(uint8_t kind) {
    (void)kind;
    Disconnect(11);
}
void TBASIC_CLO_CLASS::ParkForPickup() { SetState(clo_state::OnHold, 5); }
void TBASIC_CLO_CLASS::PutOnHold() { SetState(clo_state::OnHold, 0); }
void TBASIC_CLO_CLASS::EnterPriorityDial(bool digit_reset, bool new_dial_tone) {
    (void)digit_reset;
    (void)new_dial_tone;
    SetState(clo_state::PriorityDial, 10);
}
void TBASIC_CLO_CLASS::RouteByDst(uint8_t dst) {
    frame::LogF(2, "CLO: #11 Seized and QXT with unknown DST. Call number = %.100s", a_.digits);
    (void)dst;
}
bool TBASIC_CLO_CLASS::ResolveNumberAlias() { return false; }

void TBASIC_CLO_CLASS::StateNew() {
    if (current_event == clo_event::Tick) return DefaultTick();
    if (current_event == clo_event::Seizure) {
        if (seizure_kind == 0) return EnterADial(true, true);
        if (seizure_kind == 1) return EnterWakeUp();
        frame::LogF(2, "CLO: #06 Seized and QXT with unknown DST. Call number = %.100s", a_.digits);
        return;
    }
    if (current_event == clo_event::CallTerminate) return Disconnect(1);
    Unexpected("CLO: #07  Unexpected event in state New");
}

void TBASIC_CLO_CLASS::StateADial() {
    if (current_event == clo_event::Tick) return DefaultTick();
    if (current_event == clo_event::CallTerminate) return Disconnect(1);
    Unexpected("CLO: #08  Unexpected event in state A dial");
}

void TBASIC_CLO_CLASS::StateBSeizure() {
    if (current_event == clo_event::Tick) return DefaultTick();
    if (current_event == clo_event::CallTerminate) return Disconnect(1);
    Unexpected("CLO: #10  Unexpected event in state Bseizure");
}

void TBASIC_CLO_CLASS::StateWaitExtensionAnswer() {
    if (current_event == clo_event::Tick) return DefaultTick();
    Unexpected("CLO: #14  Unexpected event in state WaitForBanswer");
}

void TBASIC_CLO_CLASS::StateWaitFacilityAnswer() {
    if (current_event == clo_event::Tick) return DefaultTick();
    Unexpected("CLO: #28  Unexpected event in state WaitForFacilityAnswer");
}

void TBASIC_CLO_CLASS::StateExtensionConnected() {
    if (current_event == clo_event::Tick) {
        RunPartyTimers();
        return;
    }
    Unexpected("CLO: #15  Unexpected event in state Connected");
}

void TBASIC_CLO_CLASS::StateFacilityConnected() {
    if (current_event == clo_event::Tick) {
        RunPartyTimers();
        return;
    }
    Unexpected("CLO: #25  Unexpected event in state Connected");
}

void TBASIC_CLO_CLASS::StateFacilityListenOnly() {
    if (current_event == clo_event::Tick) {
        RunPartyTimers();
        return;
    }
    Unexpected("CLO: #30  Unexpected event in state FaclilityListenOnly");
}

void TBASIC_CLO_CLASS::StateOnHold() {
    if (current_event == clo_event::Tick) {
        RunPartyTimers();
        return;
    }
    Unexpected("CLO: #31  Unexpected event in state OnHold");
}

void TBASIC_CLO_CLASS::StatePriorityDial() {
    if (current_event == clo_event::Tick) return DefaultTick();
    if (current_event == clo_event::CallTerminate) return Disconnect(1);
    Unexpected("CLO: #09  Unexpected event in state A dial");
}

}  // namespace qx::calls
