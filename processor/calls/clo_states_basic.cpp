// The basic call states: "New" to "Priority Dial" with their entries and
// procedures: dialling and the B number test, the B seizure and the routing
// by the B party's DST, ringing, answer, the speech path on the DX, hold,
// listening in on a facility, and the end of the call.
//
// Every path out of a call ends in Disconnect, which gives back what the call
// holds on the DX; a call left without parties does too, after a while.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "config/layout.h"
#include "processor/calls/clo.h"
#include "processor/frame/log.h"
#include "processor/ports/aext_qxt.h"

namespace qx::calls {

using frame::LogF;
using ports::CloRef;
using ports::TBASIC_QXT_CLASS;

namespace {

// End causes.
constexpr uint8_t kUnknown = 0, kNormal = 1, kTimeOut = 2, kNotFound = 3, kBusy = 4, kIccr = 5, kNoPcm = 6,
                  kCancelled = 7, kPartMissing = 8, kRefused = 9, kNewBSeizure = 10, kNoListening = 11,
                  kPickupTimeout = 16, kPickup = 18, kNewSeizure = 21;

// Tones.
constexpr uint8_t kSilence = 1, kRingingTone = 3, kDoubleBeep = 5, kLongBeep = 6;

// A call left with no party waits this long for one to come back.
constexpr int32_t kAloneTicks = 99;
// A port asks for at most this long before it is taken back from hold.
constexpr int32_t kMaxHoldDelayMs = 2000;
// Hold times a port hands out before its seizure (music when free: 1500).
constexpr int32_t kMaxSeizureHoldMs = 5000;
// One call following more DND transfers than this is logged.
constexpr int32_t kDndTransferWarning = 5;

constexpr bool IsExtensionFamily(uint8_t type) { return type == 4 || type == 11 || type == 12; }
constexpr bool TakesDndTone(uint8_t type) { return type == 4 || type == 5 || type == 11 || type == 12; }

bool Intersect(const GroupSet* a, const GroupSet* b) {
    if (!a || !b) return false;
    for (int i = 0; i < kServiceGroups; ++i)
        if (a->g[i] && b->g[i]) return true;
    return false;
}

const GroupSet& NoGroups() {
    static const GroupSet none{};
    return none;
}

const GroupSet& AllGroups() {
    static const GroupSet all = [] {
        GroupSet g{};
        std::memset(g.g, 1, sizeof g.g);
        return g;
    }();
    return all;
}

ports::TAEXT_QXT_CLASS* Extension(TBASIC_QXT_CLASS* qxt) { return dynamic_cast<ports::TAEXT_QXT_CLASS*>(qxt); }

template <class Body>
const Body* BodyOf(const void* record, uint8_t type) {
    const auto* r = static_cast<const QXT_RECORD*>(record);
    if (!r || r->qxt_type != type) return nullptr;
    return &r->as<Body>();
}

// The hold time the alias resolution found for its target (the target is
// asked once; an extension beeps at every SeizureTest).
thread_local int32_t alias_hold_ms = 0;

}  // namespace

// ---------------------------------------------------------------- entries

void TBASIC_CLO_CLASS::EnterNew() {
    SetState(clo_state::New, 99);
    a_.digits[0] = 0;
    a_.revert = a_revert_clo;
    dnd_transfers = 0;
}

void TBASIC_CLO_CLASS::EnterCollecting(uint8_t new_state, bool digit_reset, bool new_dial_tone,
                                       uint8_t group_message_flag) {
    SetState(new_state, 10);
    a_.digit_mode = digit_reset;
    a_.new_dial_tone = new_dial_tone;
    StartDialling(party::A, {a_.dial_string, ::strnlen(a_.dial_string, sizeof a_.dial_string)}, digit_reset,
                  new_dial_tone, false, group_message_flag);
    a_.dial_string[0] = 0;
    state_timer = 10;
    search_position = 0;
    a_.revert = a_revert_clo;
}

void TBASIC_CLO_CLASS::EnterADial(bool digit_reset, bool new_dial_tone) {
    EnterCollecting(clo_state::ADial, digit_reset, new_dial_tone, 1);
}

void TBASIC_CLO_CLASS::EnterPriorityDial(bool digit_reset, bool new_dial_tone) {
    EnterCollecting(clo_state::PriorityDial, digit_reset, new_dial_tone, 0);
    ++priority_call_count;
}

void TBASIC_CLO_CLASS::EnterBSeizure(uint8_t seizure_type, int32_t hold_ms) {
    SetState(clo_state::BSeizure, 99);
    if (hold_ms > 0) Sleep(std::min(hold_ms, kMaxSeizureHoldMs));
    SeizeB(seizure_type);
    a_.revert = a_revert_clo;
}

void TBASIC_CLO_CLASS::EnterWaitExtensionAnswer() {
    SetState(clo_state::WaitExtensionAnswer, 60);
    if (!Dx()) {
        frame::WriteLog("CLO: #13  Error: No DXcontrol available", 2);
        return;
    }
    if (!ReserveBoth()) return Disconnect(kNoPcm);
    Debug(-1, "PCM channels reserved A and B part");
    AwaitAnswer(party::A, kRingingTone);
}

void TBASIC_CLO_CLASS::EnterWaitFacilityAnswer() {
    SetState(clo_state::WaitFacilityAnswer, 60);
    if (!Dx()) {
        frame::WriteLog("CLO: #27  Error: No DXcontrol available", 2);
        return;
    }
    if (!ReserveBoth()) return Disconnect(kNoPcm);
    Debug(-1, "PCM channels reserved A and B part");
    AwaitAnswer(party::A, kSilence);
    RequestAnswer(party::B);
}

// Reserves a channel for each present party that has none and assigns it at
// once. True when both parties are present with channels and at most one
// uses its partner's timeslot.
bool TBASIC_CLO_CLASS::ReserveMissingAndCheck() {
    for (uint8_t p : {party::A, party::B}) {
        Party& r = PartyRef(p);
        if (!r.qxt || r.channel_ref) continue;
        if (!ReserveFor(p)) continue;
        AssignPCM(p, 0, r.partner_flag);
        Debug(-1, p == party::A ? "PCM channels reserved A part" : "PCM channels reserved B part");
    }
    if (!a_.qxt || !b_.qxt || !a_.channel_ref || !b_.channel_ref) return false;
    if (a_.partner_flag && b_.partner_flag) return false;
    if (a_.partner_flag || b_.partner_flag) switched = 0;
    return true;
}

void TBASIC_CLO_CLASS::EnterExtensionConnected() {
    SetState(clo_state::ExtensionConnected, 0);
    if (!ReserveMissingAndCheck()) return Disconnect(kNoPcm);
    a_.pcm_ack = b_.pcm_ack = 0;
    AssignPCM(party::A, 0, a_.partner_flag);
    AssignPCM(party::B, 0, b_.partner_flag);
    ConnectParty(1, nullptr, 0);
    ConnectParty(0, nullptr, 0);
}

void TBASIC_CLO_CLASS::EnterFacilityConnected() {
    // A facility taken back from hold keeps its channel and need not
    // acknowledge it again; the returning party has cleared its own flag.
    const bool from_hold = state == clo_state::OnHold;
    SetState(clo_state::FacilityConnected, 0);
    if (!ReserveMissingAndCheck()) return Disconnect(kNoPcm);
    if (!from_hold) a_.pcm_ack = b_.pcm_ack = 0;
    AssignPCM(party::A, 0, a_.partner_flag);
    AssignPCM(party::B, 0, b_.partner_flag);
    ConnectParty(1, nullptr, 0);
    if (b_.dial_string[0]) {
        SendDigits(party::B, {b_.dial_string, ::strnlen(b_.dial_string, sizeof b_.dial_string)});
        b_.dial_string[0] = 0;
    }
    ConnectParty(0, nullptr, 0);
}

void TBASIC_CLO_CLASS::EnterListenOnly(uint8_t kind) {
    // The talking call: the B port's own CLO, or the one listened to already.
    const CloRef talking = b_.own_clo ? b_.own_clo : talking_clo;
    if (!talking) {
        Sleep(500);
        b_.qxt = nullptr;  // the port is in another call
        Disconnect(kNoListening);
        Debug(-1, "Preparing listen only: No CLO to listen to");
        return;
    }
    uint8_t ts = 255;
    bool accepted = false;
    try {
        accepted = Of(talking)->ListenerRequest(talking.generation, kind, &ts, b_.qxt, Self());
    } catch (const std::exception& e) {
        LogF(2, "CLO: #57 Exception error: %.200s", e.what());
        accepted = false;
    }
    if (!accepted) {
        Sleep(500);
        b_.qxt = nullptr;
        Disconnect(kNoListening);
        Debug(-1, "Preparing listen only: Listening not accepted");
        return;
    }
    SetState(clo_state::FacilityListenOnly, 0);
    talking_clo = talking;
    a_.timeslot = ts;
    AssignPCM(party::A, 1, a_.partner_flag);
    ConnectParty(0, nullptr, 0);
    b_.qxt = nullptr;
    Debug(-1, "Preparing listen only: Listening accepted");
}

void TBASIC_CLO_CLASS::PutOnHold() {
    // The party that put the call on hold has already left it.
    const uint8_t holder = event_party;
    SetState(clo_state::OnHold, 0);
    if (connection_ref && b_.listeners == 0) {
        uint32_t conn = connection_ref;
        connection_ref = 0;
        if (CloSwitch* dx = Dx()) dx->DisconnectChannels(conn);
        Debug(-1, "PCM channel disconnected");
    }
    ParkParty(holder == party::B ? party::A : party::B);
    pickup_pending = 0;
}

void TBASIC_CLO_CLASS::ParkForPickup() {
    SetState(clo_state::OnHold, 5);
    end_cause = kPickup;
    ParkParty(party::A);
    TerminateParty(party::B, CloRef{});
    // B's channel stays with the call for the port that picks it up, which
    // takes it as accepted (a ringing group had no B that accepted).
    b_.qxt = nullptr;
    b_.seizure_accepted = 1;
    state_timer = 5;
    pickup_pending = 1;
    AcknowledgePickup();
}

// ---------------------------------------------------------------- B number

// Finds the dialled number. True when a B port was found (B is set and A was
// told that the digits are enough); false when the call waits for more digits
// or has ended.
bool TBASIC_CLO_CLASS::SearchBNumber() {
    Debug(-1, "Number search: %s", a_.digits);
    state_timer = 10;
    NumberedQxt* found = nullptr;
    bool decided = true;
    if (TNUMBER_TABLE_CLASS* numbers = env().numbers)
        decided = numbers->SearchNumber(a_.digits, search_position, (a_.a_groups ? *a_.a_groups : NoGroups()).g,
                                        found);
    if (!decided) {
        AskMoreDigits(party::A);
        return false;
    }
    auto* port = dynamic_cast<TBASIC_QXT_CLASS*>(found);
    if (!port) {
        Debug(-1, "Number cannot be found");
        Disconnect(kNotFound);
        return false;
    }
    Debug(-1, "Number found");
    StopDialling(party::A);
    if (port == a_.qxt) {
        Debug(-1, "B test: Dialed mysef");
        b_.qxt = nullptr;
        Disconnect(kBusy);
        return false;
    }
    SetB(port);
    return true;
}

void TBASIC_CLO_CLASS::SetB(TBASIC_QXT_CLASS* port) {
    if (b_.channel_ref) ReleaseFor(party::B);
    ClearParty(b_);
    b_.qxt = port;
    b_.qxt_type = port->GetQxtType();
    if (const QXT_RECORD* r = port->record_ref()) b_.dst = r->dst;
    std::string_view number = port->GetCallNumber();
    number = number.substr(0, sizeof b_.call_number - 1);
    if (!number.empty()) std::memcpy(b_.call_number, number.data(), number.size());
    b_.call_number[number.size()] = 0;
    b_.b_groups = port->GetBgroups();
}

void TBASIC_CLO_CLASS::BNumberTest() {
    if (!SearchBNumber()) return;
    const GroupSet* b_groups = nullptr;
    int32_t hold = 0;
    const bool free = b_.qxt->SeizureTest(Self(), &b_groups, 0, paging_id, &hold);
    if (b_groups) b_.b_groups = b_groups;
    if (free) {
        if (IccrPasses()) return EnterBSeizure(0, hold);
        Debug(-1, "B test: ICCR check failed");
        b_.qxt = nullptr;
        return Disconnect(kIccr);
    }
    char transfer[10] = {};
    const GroupSet* dnd_groups = nullptr;
    ports::TAEXT_QXT_CLASS* ext = IsExtensionFamily(b_.qxt_type) ? Extension(b_.qxt) : nullptr;
    if (!ext || !ext->GetDndTransfer(transfer, &dnd_groups)) {
        Debug(-1, "B test: Busy");
        b_.qxt = nullptr;
        return Disconnect(kBusy);
    }
    // Do not disturb: the caller hears the double beep first.
    if (TakesDndTone(a_.qxt_type))
        if (ports::TAEXT_QXT_CLASS* a = Extension(a_.qxt)) a->PlayTone(kDoubleBeep);
    Sleep(1500);
    if (Intersect(a_.a_groups, dnd_groups)) {
        EnterBSeizure(0, 0);
        Debug(-1, "Interrupting in DND");
        return;
    }
    if (++dnd_transfers > kDndTransferWarning)
        LogF(2, "CLO: #60 Call from %.9s followed more than %d do-not-disturb transfers", a_.call_number,
             int(kDndTransferWarning));
    const std::size_t n = ::strnlen(transfer, sizeof transfer);
    std::memcpy(a_.dial_string, transfer, n);
    a_.dial_string[n] = 0;
    b_.qxt = nullptr;
    EnterADial(true, false);
    Debug(-1, "B in DND transfer to: %.*s", int(n), transfer);
}

void TBASIC_CLO_CLASS::PriorityBNumberTest() {
    if (!SearchBNumber()) return;
    const auto* body = BodyOf<PriorityCallBody>(service_record, 22);
    const bool double_call = body && body->double_call_enable;
    const bool first_is_priority = body && body->first_call_priority;
    const bool override_privilege = body && body->override_privilege;
    if (!double_call) priority_call_count = 1;
    uint8_t type;
    if (priority_call_count == 1)
        type = first_is_priority ? 1 : 8;
    else
        type = first_is_priority ? 8 : 1;
    priority_seizure_type = type;
    const GroupSet* b_groups = nullptr;
    int32_t hold = 0;
    const bool free = b_.qxt->SeizureTest(Self(), &b_groups, 0, paging_id, &hold);
    if (b_groups) b_.b_groups = b_groups;
    if (type == 8 && !free) {
        Debug(-1, "B test: Busy");
        b_.qxt = nullptr;
        return Disconnect(kBusy);
    }
    // A busy port may still take a priority seizure (camp-on): it decides.
    if (override_privilege || IccrPasses()) return EnterBSeizure(type, hold);
    Debug(-1, "B test: ICCR check failed");
    b_.qxt = nullptr;
    Disconnect(kIccr);
}

// ---------------------------------------------------------------- routing

void TBASIC_CLO_CLASS::RouteByDst(uint8_t dst) {
    // A virtual service refuses its seizure and takes no part in the call;
    // its channel fields stay for the services that use the B record.
    if (dst >= 4) b_.qxt = nullptr;
    switch (dst) {
        case 1:
            if (b_.seizure_accepted) return EnterWaitExtensionAnswer();
            b_.qxt = nullptr;  // busy in another call
            return Disconnect(kRefused);
        case 2:
            if (b_.seizure_accepted) return EnterWaitFacilityAnswer();
            if (b_.own_clo) return EnterListenOnly(1);
            b_.qxt = nullptr;
            return Disconnect(kBusy);
        case 3: return Disconnect(kRefused);
        case 4: return StartPagingCall();
        case 5: return EnterPriorityDial(false, false);
        case 6:
            if (ResolveNumberAlias()) {
                Debug(-1, "Number from Number Alias found");
                return EnterBSeizure(0, alias_hold_ms);
            }
            Debug(-1, "Searching for B number failed");
            return Disconnect(kNotFound);
        case 7: return EnterADial(false, true);
        case 8: return StartShortNumberCollection();
        case 9: return StartWakeUpOrdering();
        case 10: return StartDateTimeSetting();
        case 11: return StartRingingGroup();
        case 12: return StartCallPickup();
        case 13: return StartMusicWhenFree();
        case 14: return RouteSemiduplexConference();
        case 15: return StartAlarmCall();
        case 16: return SelectModeFile();
        case 17: return StartDoNotDisturb();
        case 18: return SetDirectInOfA();
        case 19: return SetDayOrNightMode();
        case 20: return StartConferenceCall();
        default:
            LogF(2, "CLO: #11 Seized and QXT with unknown DST. Call number = %.100s", a_.digits);
            return;
    }
}

void TBASIC_CLO_CLASS::SelectModeFile() {
    const auto* body = BodyOf<ModeSelectBody>(services.mode_select, 34);
    if (body && env().load_mode_file && env().load_mode_file(body->mode_file_number)) return EnterADial(true, true);
    Disconnect(kNormal);
}

void TBASIC_CLO_CLASS::SetDirectInOfA() {
    const auto* body = BodyOf<DirectInBody>(services.direct_in, 36);
    ports::TAEXT_QXT_CLASS* a = (a_.qxt_type == 11 || a_.qxt_type == 12) ? Extension(a_.qxt) : nullptr;
    if (!a) return Disconnect(kNormal);
    a->SetDirectIn(body && body->request != 0);
    EnterADial(true, true);
}

void TBASIC_CLO_CLASS::SetDayOrNightMode() {
    const auto* body = BodyOf<DayNightBody>(services.day_night, 37);
    // The main window reads this byte of the shared file on its own timer.
    uint8_t day = env().config ? __atomic_load_n(&env().config->header.day_mode, __ATOMIC_RELAXED) : 1;
    if (body && env().config) {
        if (body->mode == 0) day = 1;
        if (body->mode == 1) day = 0;
        __atomic_store_n(&env().config->header.day_mode, day, __ATOMIC_RELAXED);
    }
    const char* text = day ? "Day mode" : "Night mode";
    if (env().show_trunk_mode) env().show_trunk_mode(text);
    const bool acknowledge = body && body->callback_acknowledge;
    if (a_.qxt) {
        Debug(0, "IC: Tone signal");
        a_.qxt->ToneSignalling(Self(), day ? kDoubleBeep : kLongBeep, acknowledge ? text : "");
    }
    delayed_end_armed = 1;
}

bool TBASIC_CLO_CLASS::ResolveNumberAlias() {
    alias_hold_ms = 0;
    auto* record = const_cast<QXT_RECORD*>(static_cast<const QXT_RECORD*>(services.number_alias));
    TNUMBER_TABLE_CLASS* numbers = env().numbers;
    if (!record || record->qxt_type != 25 || !numbers) return false;
    auto& body = record->as<NumberAliasBody>();
    int start = 0;
    if (body.first_free != 1) start = (body.rotation_position % 10 + 1) % 10;
    for (int i = 0; i < 10; ++i) {
        const int index = (start + i) % 10;
        char target[11] = {};
        std::string_view t = body.targets[index].view();
        if (t.empty()) continue;
        std::memcpy(target, t.data(), t.size());
        uint32_t position = 0;
        NumberedQxt* found = nullptr;
        if (!numbers->SearchNumber(target, position, AllGroups().g, found)) continue;
        auto* port = dynamic_cast<TBASIC_QXT_CLASS*>(found);
        if (!port || port == a_.qxt) continue;
        const GroupSet* b_groups = nullptr;
        int32_t hold = 0;
        if (!port->SeizureTest(Self(), &b_groups, 0, paging_id, &hold)) continue;
        SetB(port);
        if (b_groups) b_.b_groups = b_groups;
        alias_hold_ms = hold;
        body.rotation_position = uint8_t(index);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- helpers

// Tick of "A Dial" and "B Seizure": the usual tick, then the delayed end.
void TBASIC_CLO_CLASS::TickWithDelayedEnd() {
    if (RunPartyTimers()) return;
    if (RunStateTimer()) {
        Debug(-1, "Timed out");
        return Disconnect(kTimeOut);
    }
    if (delayed_end_countdown > 0 && --delayed_end_countdown == 0) Disconnect(kNormal);
}

void TBASIC_CLO_CLASS::DelayedEndOrDisconnect() {
    if (delayed_end_armed) {
        delayed_end_armed = 0;
        delayed_end_countdown = 2;
        return;
    }
    Disconnect(kNormal);
}

void TBASIC_CLO_CLASS::ConnectOnAcknowledge() {
    // A second acknowledgement of a connected pair changes nothing.
    if (connection_ref) return;
    ConnectWhenAcknowledged();
}

// ---------------------------------------------------------------- states

void TBASIC_CLO_CLASS::StateNew() {
    switch (current_event) {
        case clo_event::Tick: return DefaultTick();
        case clo_event::Seizure:
            if (seizure_kind == 0) return EnterADial(true, true);
            if (seizure_kind == 1) return EnterWakeUp();
            LogF(2, "CLO: #06 Seized and QXT with unknown DST. Call number = %.9s", a_.call_number);
            return;
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: Unexpected("CLO: #07  Unexpected event in state New");
    }
}

void TBASIC_CLO_CLASS::StateADial() {
    switch (current_event) {
        case clo_event::Tick: return TickWithDelayedEnd();
        case clo_event::Dialling:
            if (event_party == party::A) return BNumberTest();
            break;
        case clo_event::CallTerminate: return DelayedEndOrDisconnect();
        default: break;
    }
    Unexpected("CLO: #08  Unexpected event in state A dial");
}

void TBASIC_CLO_CLASS::StateBSeizure() {
    switch (current_event) {
        case clo_event::Tick: return TickWithDelayedEnd();
        case clo_event::CallTerminate: return DelayedEndOrDisconnect();
        case clo_event::SeizureAcknowledge:
            if (event_party == party::B) return RouteByDst(b_.dst);
            break;
        case clo_event::TimedDelay:
            for (uint8_t p : {party::A, party::B}) {
                Party& r = PartyRef(p);
                if (r.timed_delay > 0) {
                    Sleep(r.timed_delay);
                    ReportTimedDelayExpired(p);
                    r.timed_delay = 0;
                }
            }
            return;
        default: break;
    }
    Unexpected("CLO: #10  Unexpected event in state Bseizure");
}

void TBASIC_CLO_CLASS::StateWaitExtensionAnswer() {
    switch (current_event) {
        case clo_event::Tick: return DefaultTick();
        case clo_event::CallTerminate:
            SelectRevert();
            return Disconnect(kNormal);
        case clo_event::CallAnswered:
            if (event_party != party::B) break;
            if (master_direct) return MasterDirectAnswer();
            return EnterExtensionConnected();
        case clo_event::Cancel: return Disconnect(kCancelled);
        case clo_event::ParkForPickup: return ParkForPickup();
        case clo_event::SeizureAcknowledge:
            // The master rung directly answers its seizure here, the call
            // having gone on without waiting for it.
            if (!master_direct || event_party != party::B) break;
            if (!last_ack.accept) return Disconnect(kBusy);
            return;
        default: break;
    }
    Unexpected("CLO: #14  Unexpected event in state WaitForBanswer");
}

// The semi-duplex master reached directly by a talk-back station answers: it
// takes over the station's call as the conference's A party.
void TBASIC_CLO_CLASS::MasterDirectAnswer() {
    end_cause = kNewSeizure;
    TerminateParty(party::A, a_.revert);
    const auto* conference = static_cast<const QXT_RECORD*>(services.semi_duplex);
    if (conference) {
        ReleaseFor(party::A);
        ReleaseFor(party::B);
        a_ = b_;
        ClearParty(b_);
        std::string_view number = conference->call_number.view().substr(0, sizeof a_.call_number - 1);
        std::memcpy(a_.call_number, number.data(), number.size());
        a_.call_number[number.size()] = 0;
        a_.qxt_type = 32;
        a_.dst = 14;
    }
    StartConferenceCall();
}

void TBASIC_CLO_CLASS::StateWaitFacilityAnswer() {
    switch (current_event) {
        case clo_event::Tick: return DefaultTick();
        case clo_event::CallTerminate:
            SelectRevert();
            return Disconnect(kNormal);
        case clo_event::CallAnswered:
            if (event_party == party::B) return EnterFacilityConnected();
            break;
        case clo_event::Cancel: return Disconnect(kCancelled);
        default: break;
    }
    Unexpected("CLO: #28  Unexpected event in state WaitForFacilityAnswer");
}

void TBASIC_CLO_CLASS::StateExtensionConnected() {
    switch (current_event) {
        case clo_event::Tick: RunPartyTimers(); return;
        case clo_event::Dialling:
            if (event_party != party::A) break;
            return SendDigits(party::B, {a_.digits, ::strnlen(a_.digits, sizeof a_.digits)});
        case clo_event::CallTerminate:
            SelectRevert();
            Disconnect(kNormal);
            if (group_active) TerminateGroupMembers(b_.qxt);
            return;
        case clo_event::PCMack:
            ConnectOnAcknowledge();
            // The member that is B answered first; a later answer is let go too.
            if (group_active) TerminateGroupMembers(b_.qxt);
            return;
        case clo_event::SetOnHold:
            PutOnHold();
            if (group_active) TerminateGroupMembers(b_.qxt);
            return;
        default: break;
    }
    Unexpected("CLO: #15  Unexpected event in state Connected");
}

void TBASIC_CLO_CLASS::StateFacilityConnected() {
    switch (current_event) {
        case clo_event::Tick: RunPartyTimers(); return;
        case clo_event::Dialling:
            if (event_party == party::A) {
                const std::size_t n = ::strnlen(a_.digits, sizeof a_.digits);
                // A single digit from a telephone is not sent down a trunk.
                if (n == 1 && IsExtensionFamily(a_.qxt_type) && b_.qxt_type == 6) return;
                return SendDigits(party::B, {a_.digits, n});
            }
            if (event_party == party::B)
                return SendDigits(party::A, {b_.digits, ::strnlen(b_.digits, sizeof b_.digits)});
            break;
        case clo_event::CallTerminate:
            if (event_party == party::A && b_.listeners > 0) {
                // The facility call goes on for its listeners; A's channel
                // is what they hear and stays until the end.
                end_cause = kNormal;
                TerminateParty(party::A, CloRef{});
                a_.qxt = nullptr;
                return;
            }
            SelectRevert();
            return Disconnect(kNormal);
        case clo_event::PCMack: return ConnectOnAcknowledge();
        case clo_event::SetOnHold: return PutOnHold();
        case clo_event::FacilityAwaitingBanswer: return;
        case clo_event::FacilityEncounteredBanswer:
            answer_time = env().clock->WallNow();
            call_duration.store(0);
            return ConnectParty(0, nullptr, 0);
        case clo_event::ListenerChange:
            if (!a_.qxt && b_.listeners <= 0) {
                SelectRevert();
                Disconnect(kNormal);
            }
            return;
        default: break;
    }
    Unexpected("CLO: #25  Unexpected event in state Connected");
}

void TBASIC_CLO_CLASS::StateFacilityListenOnly() {
    switch (current_event) {
        case clo_event::Tick: RunPartyTimers(); return;
        // Disconnect takes this listener off the talking call.
        case clo_event::CallTerminate: return Disconnect(kNormal);
        case clo_event::PCMack: Debug(-1, "PCM channel connected - listen only"); return;
        case clo_event::Dialling:
        case clo_event::SetOnHold:
        case clo_event::FacilityAwaitingBanswer:
        case clo_event::FacilityEncounteredBanswer: return;
        case clo_event::GetFromHold:
            if (talking_clo) EnterListenOnly(0);
            return;
        case clo_event::ListenedCallEnded:
            // The talking call has gone and its timeslot with it.
            talking_clo = CloRef{};
            return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #30  Unexpected event in state FaclilityListenOnly");
}

void TBASIC_CLO_CLASS::StateOnHold() {
    switch (current_event) {
        case clo_event::Tick:
            if (RunPartyTimers()) return;
            if (pickup_pending) {
                if (RunStateTimer()) {
                    Debug(-1, "Call pickup timed out");
                    Disconnect(kPickupTimeout);
                }
                return;
            }
            if (!a_.qxt && !b_.qxt && RunStateTimer()) {
                Debug(-1, "Timed out");
                Disconnect(kPartMissing);
            }
            return;
        case clo_event::CallTerminate:
            end_cause = kNormal;
            if (event_party != party::Neither) {
                TerminateParty(event_party, CloRef{});
            } else {
                // The port that held the call gives it up (it will not come
                // back): the parked party is told, not left waiting.
                TerminateParty(party::A, CloRef{});
                TerminateParty(party::B, CloRef{});
            }
            a_.qxt = b_.qxt = nullptr;
            Debug(-1, "CLO left alone");
            LeftAlone();
            return;
        case clo_event::GetFromHold: return TakeFromHold();
        case clo_event::FacilityAwaitingBanswer:
        case clo_event::FacilityEncounteredBanswer: return;
        case clo_event::ListenerChange: {
            CloSwitch* dx = Dx();
            if (!connection_ref && b_.listeners > 0 && dx && a_.channel_ref && b_.channel_ref) {
                connection_ref = dx->ConnectChannels(a_.channel_ref, b_.channel_ref);
                Debug(-1, "PCM channel connected by listener");
            } else if (connection_ref && b_.listeners <= 0) {
                uint32_t conn = connection_ref;
                connection_ref = 0;
                if (dx) dx->DisconnectChannels(conn);
                Debug(-1, "PCM channel disconnected by listener");
            }
            return;
        }
        default: break;
    }
    Unexpected("CLO: #31  Unexpected event in state OnHold");
}

// No party is left to use the path: the timeslots go back at once, and the
// call ends unless a party comes back in time.
void TBASIC_CLO_CLASS::LeftAlone() {
    if (b_.listeners <= 0) {
        EndListeners();
        if (connection_ref) {
            uint32_t conn = connection_ref;
            connection_ref = 0;
            if (CloSwitch* dx = Dx()) dx->DisconnectChannels(conn);
            Debug(-1, "PCM channel disconnected");
        }
        ReleaseFor(party::A);
        ReleaseFor(party::B);
    }
    if (!pickup_pending) state_timer = kAloneTicks;
}

void TBASIC_CLO_CLASS::TakeFromHold() {
    if (!a_.qxt || !b_.qxt) return Disconnect(kPartMissing);
    if (hold_kind == 0) {
        Sleep(std::min(hold_delay, kMaxHoldDelayMs));
        if (!IccrPasses()) return Disconnect(kIccr);
        if (b_.dst == 1 || b_.dst == 2) {
            if (!b_.seizure_accepted) return Disconnect(kBusy);
            if (b_.dst == 1) return EnterExtensionConnected();
            if (connection_ref) {
                uint32_t conn = connection_ref;
                connection_ref = 0;
                if (CloSwitch* dx = Dx()) dx->DisconnectChannels(conn);
                Debug(-1, "PCM channel disconnected");
            }
            return EnterFacilityConnected();
        }
        return Disconnect(kUnknown);
    }
    // New B seizure: the returning port becomes A, the other one is seized again.
    if (returning_party == party::B) {
        std::swap(a_, b_);
        Debug(-1, "A/B part swapped");
    }
    end_cause = kNewBSeizure;
    TerminateParty(party::B, CloRef{});
    Sleep(500);
    const GroupSet* b_groups = nullptr;
    int32_t hold = 0;
    if (!b_.qxt->SeizureTest(Self(), &b_groups, 0, paging_id, &hold)) return Disconnect(kBusy);
    if (b_groups) b_.b_groups = b_groups;
    if (IccrPasses()) return EnterBSeizure(0, hold);
    Debug(-1, "B test: ICCR check failed");
    b_.qxt = nullptr;
    Disconnect(kIccr);
}

void TBASIC_CLO_CLASS::StatePriorityDial() {
    switch (current_event) {
        case clo_event::Tick: return DefaultTick();
        case clo_event::Dialling:
            if (event_party == party::A) return PriorityBNumberTest();
            break;
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #09  Unexpected event in state A dial");
}

}  // namespace qx::calls
