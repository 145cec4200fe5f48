// The calls that reach several ports: the ringing group (every member rings,
// the first to answer is connected), the paging and alarm calls (every free
// port of the paged service groups listens on the B channel, announced to
// the boards by a broadcast), and the call pickup (a call ringing elsewhere
// is parked, and the picking extension takes it from hold).
//
// All of it runs on the CLO's driver thread. Other CLOs are only read through
// GetRingingCallInfo (a copy under their info mutex) and addressed through
// their input queues.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "config/layout.h"
#include "processor/calls/clo.h"
#include "processor/frame/log.h"
#include "processor/frame/qxt_queue.h"
#include "processor/frame/shared.h"
#include "processor/ports/message.h"

namespace qx::calls {

using frame::LogF;
using ports::CloRef;
using ports::TBASIC_QXT_CLASS;

namespace {

// End causes.
constexpr uint8_t kNormal = 1, kTimeOut = 2, kNotFound = 3, kNoPcm = 6, kGroupEnd = 12, kPagingEnd = 13,
                  kPickupFailed = 14, kPickedUp = 15, kPickupDialTimeout = 17;
// Seizure types, connect types and sides, tones.
constexpr uint8_t kSeizeNormal = 0, kSeizeGroup = 2, kSeizeDirectInPriority = 8;
constexpr uint8_t kConnectPager = 4, kConnectAlarmer = 5, kSideA = 0, kSidePager = 2, kSideAlarmer = 3;
constexpr uint8_t kRingingTone = 3;
// Tick counts handed to SetState and written back into state_timer: the ringing group waits 99,
// and each pickup step waits 10.
constexpr int32_t kGroupTicks = 99, kPickupTicks = 10;
// Hold times a port hands out before its seizure are short; a longer one is cut.
constexpr int32_t kMaxHoldMs = 5000;
// Paging broadcast: board and task 0x7F, opcode 0x1D; byte 6 carries the
// timeslot with 0xA0 (start) or 0x20 (end).
constexpr uint8_t kBroadcast = 0x7F, kPagingOpcode = 0x1D, kPagingStart = 0xA0, kPagingEnd_ = 0x20;
constexpr uint8_t kNoTimeslot = 255;
// NextPagingId hands out 1 to 100 and never 0; 255 is the value the code tests for "no paging ID
// held".
constexpr uint8_t kFirstPagingId = 1, kLastPagingId = 100;

// Port types that a ringing group may seize and that a paging call pages; the direct-in seizure
// below takes the same set without 13.
constexpr bool IsMemberType(uint8_t t) { return t == 4 || t == 5 || t == 11 || t == 12 || t == 13; }
constexpr bool IsDirectInType(uint8_t t) { return t == 4 || t == 5 || t == 11 || t == 12; }
// Released before the end broadcast; digital telephones (12) a second later.
constexpr bool IsReleasedFirst(uint8_t t) { return t == 4 || t == 5 || t == 11 || t == 13; }
// Audio outputs are paged in a pass of their own and are released in the first termination pass;
// digital telephones are released only in the second pass, after the end broadcast.
constexpr uint8_t kAudioType = 7, kDigitalTelephone = 12;

// Starts at 0, so the first NextPagingId returns 1.
std::atomic<uint8_t> paging_counter{0};

// A set with every service-group flag at 1, built once on first use (a function-local static). The
// pickup number search passes it so that the groups play no part in finding the number.
const GroupSet& AllGroups() {
    static const GroupSet all = [] {
        GroupSet g{};
        std::memset(g.g, 1, sizeof g.g);
        return g;
    }();
    return all;
}

// True when some group is flagged in both sets; a null second set counts as no groups. For
// example, a with group 3 and b with groups 3 and 7 meet at 3.
bool Meet(const GroupSet& a, const GroupSet* b) {
    if (!b) return false;
    for (int i = 0; i < kServiceGroups; ++i)
        if (a.g[i] && b->g[i]) return true;
    return false;
}

// Returns the record's body only when its qxt_type equals the type asked for; a null record or one
// of another type gives null. Const is cast away so that callers may write into the body, as the
// ringing group does with group_position.
template <class Body>
Body* MutableBody(const void* record, uint8_t type) {
    auto* r = const_cast<QXT_RECORD*>(static_cast<const QXT_RECORD*>(record));
    if (!r || r->qxt_type != type) return nullptr;
    return &r->as<Body>();
}

// The paging and alarm fields, read by their record offsets: a service record
// and a port's own 256-byte paging record share them.
struct PagingFields {
    GroupSet groups;
    int32_t timeout_minutes;
    uint8_t priority, interrupt_busy, max_volume, attention, allow_answer, close_on_answer, alarm_tone;
};
// Fields that do not apply stay zero: an alarm record gives alarm_tone but no allow_answer or
// close_on_answer, and a paging record gives the reverse.
PagingFields ReadPaging(const uint8_t* r, bool alarm) {
    PagingFields f{};
    std::memcpy(f.groups.g, r + 113, sizeof f.groups.g);
    // Little-endian 32-bit value from bytes 244 to 247; for example, 05 00 00 00 is 5 minutes.
    f.timeout_minutes = int32_t(uint32_t(r[244]) | uint32_t(r[245]) << 8 | uint32_t(r[246]) << 16 |
                                uint32_t(r[247]) << 24);
    f.priority = r[248];
    f.interrupt_busy = r[249];
    f.max_volume = r[250];
    f.attention = r[251];
    if (alarm) {
        f.alarm_tone = r[256];
    } else {
        f.allow_answer = r[252];
        f.close_on_answer = r[253];
    }
    return f;
}

// "a, b, c" of the ports' numbers, cut to fit.
struct NumberList {
    // text is always NUL-terminated, and n is its length without the terminator.
    char text[128] = {};
    std::size_t n = 0;
    // A number is dropped whole when it, the separator and the terminator would reach the buffer
    // size. For example, with n = 120 and a 5-digit number, 120 + 5 + 3 = 128 ≥ 128, so it is
    // skipped, while a later, shorter number may still fit.
    void Add(std::string_view number) {
        if (n + number.size() + 3 >= sizeof text) return;
        if (n) {
            text[n++] = ',';
            text[n++] = ' ';
        }
        if (!number.empty()) std::memcpy(text + n, number.data(), number.size());
        n += number.size();
        text[n] = 0;
    }
};

}  // namespace

// One program-wide rotation, taken atomically so that two calls paging at the
// same moment never share an ID (a PagingTerminate of one would end the
// other's listeners).
uint8_t NextPagingId() {
    // On failure compare_exchange_weak reloads current, so the next ID is worked out again from
    // the value that won. A counter at 100 wraps to 1.
    uint8_t current = paging_counter.load(), next;
    do {
        next = current >= kLastPagingId ? kFirstPagingId : uint8_t(current + 1);
    } while (!paging_counter.compare_exchange_weak(current, next));
    return next;
}

// ---------------------------------------------------------------- helpers

void TBASIC_CLO_CLASS::AdoptB(TBASIC_QXT_CLASS* port) {
    // A null port only clears b_.qxt and leaves the other fields as they were. The acknowledgement
    // flags are reset so that acks from an earlier B are not taken for this one.
    b_.qxt = port;
    if (!port) return;
    b_.qxt_type = port->GetQxtType();
    const QXT_RECORD* r = port->record_ref();
    b_.dst = r ? r->dst : 0;
    b_.a_groups = r ? &r->a_groups : nullptr;
    b_.b_groups = port->GetBgroups();
    b_.partner_flag = port->partnerTimeslotFlag;
    // The number is cut to the buffer size less one, leaving room for the terminator written
    // below.
    std::string_view number = port->GetCallNumber().substr(0, sizeof b_.call_number - 1);
    if (!number.empty()) std::memcpy(b_.call_number, number.data(), number.size());
    b_.call_number[number.size()] = 0;
    b_.seizure_accepted = 0;
    b_.pcm_ack = 0;
}

// ---------------------------------------------------------------- ringing group

void TBASIC_CLO_CLASS::StartRingingGroup() {
    // With a DX, both PCM channels are reserved before any member is seized; failure ends the call
    // with kNoPcm.
    if (Dx()) {
        if (!ReserveBoth()) return Disconnect(kNoPcm);
        Debug(-1, "PCM channels reserved A and B part");
    }
    // Cleared so that every member counts as not yet seized.
    for (auto& g : group_list) g = nullptr;
    // A priority direct-in call tries only the member at the group_position stored earlier and
    // goes straight to B seizure with that member's hold time.
    if (priority_seizure_type == kSeizeDirectInPriority) {
        int32_t hold = 0;
        if (SeizeGroupDirectIn(&hold)) return EnterBSeizure(kSeizeDirectInPriority, hold);
        return Disconnect(kNormal);
    }
    if (!SeizeGroupMembers()) return Disconnect(kNormal);
    SetState(clo_state::GroupSeizure, kGroupTicks);
    // No B yet: the first CallAnswered in StateGroupSeizure adopts the member that answers.
    b_.qxt = nullptr;
    AwaitAnswer(party::A, kRingingTone);
}

bool TBASIC_CLO_CLASS::SeizeGroupMembers() {
    // Two passes. The first tests every member and collects the longest hold time; after one
    // sleep, capped at kMaxHoldMs (for example, holds of 1200 and 7000 give 5000), the second
    // seizes each port that passed. Returns whether this call seized anyone, so a repeat from Tick
    // reports only new members.
    auto* body = MutableBody<RingingGroupBody>(services.ringing_group, 29);
    if (!body) return false;
    TBASIC_QXT_CLASS* eligible[kMembers] = {};
    int32_t longest = 0;
    bool any = false;
    for (int i = 0; i < kMembers; ++i) {
        TBASIC_QXT_CLASS* q = FindWhole(body->members[i].view());
        // A itself, ports of other types and members already in group_list are skipped, so a
        // repeat seizes only members that have become free.
        if (!q || q == a_.qxt || !IsMemberType(q->GetQxtType())) continue;
        if (std::find(std::begin(group_list), std::end(group_list), q) != std::end(group_list)) continue;
        if (std::find(eligible, eligible + i, q) != eligible + i) continue;  // listed twice
        int32_t hold = 0;
        if (!q->SeizureTest(Self(), nullptr, 0, paging_id, &hold)) continue;
        eligible[i] = q;
        longest = std::max(longest, hold);
        any = true;
    }
    if (any) Sleep(std::min(longest, kMaxHoldMs));
    // B is only borrowed to seize each member; whoever it is stays B.
    TBASIC_QXT_CLASS* const b = b_.qxt;
    const std::string_view own = {a_.call_number, ::strnlen(a_.call_number, sizeof a_.call_number)};
    NumberList seized;
    for (int i = 0; i < kMembers; ++i) {
        // Runs for every listed member, eligible or not: it stores A's own index when A's number
        // is in the list, for a later direct-in seizure.
        if (!own.empty() && body->members[i].view() == own) body->group_position = uint8_t(i);
        TBASIC_QXT_CLASS* q = eligible[i];
        if (!q) continue;
        // SeizeB acts on b_.qxt, so each member is put there in turn.
        b_.qxt = q;
        SeizeB(kSeizeGroup);
        group_list[i] = q;
        group_active = 1;
        seized.Add(q->GetCallNumber());
    }
    b_.qxt = b;
    if (any) Debug(-1, "Group seizure: %s", seized.text);
    return any;
}

// Depends on group_position having been stored by SeizeGroupMembers. An index of kMembers or more,
// a missing port, A itself, a type that is not direct-in or a failed seizure test each give false.
bool TBASIC_CLO_CLASS::SeizeGroupDirectIn(int32_t* hold_ms) {
    const auto* body = MutableBody<RingingGroupBody>(services.ringing_group, 29);
    // An index of kMembers or more would read past the member list, so it fails here.
    if (!body || body->group_position >= kMembers) return false;
    TBASIC_QXT_CLASS* q = FindWhole(body->members[body->group_position].view());
    if (!q || q == a_.qxt || !IsDirectInType(q->GetQxtType())) return false;
    int32_t hold = 0;
    if (!q->SeizureTest(Self(), nullptr, 0, paging_id, &hold)) return false;
    AdoptB(q);
    if (hold_ms) *hold_ms = hold;
    Debug(-1, "Group direct in seizure: %.9s", b_.call_number);
    return true;
}

// Each seized member except the one given gets CallTerminate with kGroupEnd.
void TBASIC_CLO_CLASS::TerminateGroupMembers(TBASIC_QXT_CLASS* except) {
    NumberList ended;
    for (auto& g : group_list) {
        if (!g || g == except) continue;
        TBASIC_QXT_CLASS* q = g;
        // The slot is cleared before the call, so a member that throws is not tried again; the
        // exception is logged and the loop goes on.
        g = nullptr;
        try {
            q->CallTerminate(Self(), CloRef{}, kGroupEnd);
            ended.Add(q->GetCallNumber());
        } catch (const std::exception& e) {
            LogF(2, "CLO: #12 Exception error: %.200s", e.what());
        } catch (...) {
            LogF(2, "CLO: #12 Exception error: %s", "unknown exception");
        }
    }
    // Reset even when the excepted member is still in group_list.
    group_active = 0;
    if (ended.n) Debug(-1, "Terminating group seizure: %s", ended.text);
}

// A true return from RunPartyTimers ends the handling of the tick. On time-out, CallTerminate,
// ParkForPickup or an unknown event, every member except the adopted B is ended.
void TBASIC_CLO_CLASS::StateGroupSeizure() {
    switch (current_event) {
        case clo_event::Tick: {
            if (RunPartyTimers()) return;
            const auto* body = MutableBody<RingingGroupBody>(services.ringing_group, 29);
            // Members that became free start ringing.
            if (body && body->connect_busy) SeizeGroupMembers();
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                // Members are ended before the disconnect, and B is passed as the exception.
                TerminateGroupMembers(b_.qxt);
                Disconnect(kTimeOut);
            }
            return;
        }
        case clo_event::CallTerminate:
            if (event_party == party::Neither)
                LogF(2, "CLO: #70 Call terminate from group member %.9s ended the group call",
                     terminating_qxt ? std::string(terminating_qxt->GetCallNumber()).c_str() : "");
            TerminateGroupMembers(b_.qxt);
            return Disconnect(kNormal);
        case clo_event::SeizureAcknowledge:
            // B here is the member adopted on its answer, so its acknowledgement completes the
            // connection.
            if (event_party == party::B) return EnterExtensionConnected();
            // A member's own answer to its group seizure: one that refused is
            // no longer seized (and may be tried again).
            if (!last_ack.accept)
                for (auto& g : group_list)
                    if (g && g == last_ack.qxt) g = nullptr;
            return;
        case clo_event::CallAnswered:
            // The null check is needed because find would also match the empty slots of
            // group_list.
            if (std::find(std::begin(group_list), std::end(group_list), answering_qxt) == std::end(group_list) ||
                !answering_qxt) {
                frame::WriteLog("CLO: #16  Answer from QXT not involved in group call", 2);
                return;
            }
            // The first answer is taken; the others are let go once it is connected.
            if (b_.qxt) return;
            AdoptB(answering_qxt);
            return SeizeB(kSeizeNormal);
        // The ringing members are ended before the call is parked, so none of them can still
        // answer it.
        case clo_event::ParkForPickup:
            TerminateGroupMembers(b_.qxt);
            return ParkForPickup();
        default: break;
    }
    // Kept as it always was: the members go, A waits for the time-out.
    TerminateGroupMembers(b_.qxt);
    Unexpected("CLO: #17 Unexpected event in state Bseizure");
}

// ---------------------------------------------------------------- paging and alarm

void TBASIC_CLO_CLASS::StartPagingCall() { StartPagingOrAlarm(false); }

void TBASIC_CLO_CLASS::StartAlarmCall() { StartPagingOrAlarm(true); }

// A paging port's own record takes the place of the service record, while an alarm always uses the
// service record. StateAlarm runs this again while the call is live: the state is set once more
// with a fresh tick count, and the paging ID held is kept.
void TBASIC_CLO_CLASS::StartPagingOrAlarm(bool alarm) {
    const void* service = alarm ? services.alarm : services.paging;
    const uint8_t* record = static_cast<const uint8_t*>(service);
    // A port with a paging record of its own pages with that one.
    if (!alarm && a_.qxt)
        if (const uint8_t* own = a_.qxt->GetOwnPagingRecord()) record = own;
    if (!record) return Disconnect(kNotFound);
    paging_record = record;
    paging_alarm = alarm;
    const PagingFields f = ReadPaging(record, alarm);
    const uint8_t new_state = alarm ? clo_state::Alarm : clo_state::PagingCall;
    // A negative time-out counts as 0; for example, 3 minutes gives 180 ticks.
    const int32_t ticks = std::max(f.timeout_minutes, 0) * 60;
    pa_qxt = nullptr;
    pa_previous_b = nullptr;
    if (!alarm) answer_allowed = f.allow_answer;
    // Snapshot that StateAlarm compares against on each tick.
    last_conversation_count = frame::ConversationsNow.load();
    CloSwitch* dx = Dx();
    if (!dx) {
        // Nothing can be heard without the DX, and a broadcast would name no
        // timeslot: the call waits for its time-out.
        frame::WriteLog("CLO: #71  Error: No DXcontrol available", 2);
        SetState(new_state, ticks);
        b_.qxt = nullptr;
        return;
    }
    if (!ReserveFor(party::A) || !ReserveFor(party::B)) return Disconnect(kNoPcm);
    // With A on its partner timeslot, switched is cleared, so ConnectPagingPath makes no DX
    // connection.
    if (a_.partner_flag) switched = 0;
    AssignPCM(party::A, 0, a_.partner_flag);
    Debug(-1, "PCM channels reserved A part");
    if (!SendPaging(record)) {
        // Nobody listens: nothing to end, no end broadcast.
        paging_id = 255;
        return Disconnect(kNotFound);
    }
    SetState(new_state, ticks);
    b_.qxt = nullptr;
    // Without an A port the state is entered, but no tone is set and no party is connected.
    if (!a_.qxt) return;
    if (alarm) {
        a_.qxt->SetAlarmTone(f.alarm_tone);
        ConnectParty(kSideAlarmer, record, kConnectAlarmer);
    } else {
        a_.qxt->SetAttentionSound(f.attention);
        ConnectParty(kSidePager, record, kConnectPager);
    }
}

// Returns true when at least one port was paged, even if the start broadcast then fails (that
// failure is only logged). Member-type ports whose B groups meet the record's groups are paged
// when free, or when busy if interrupt_busy is set.
bool TBASIC_CLO_CLASS::SendPaging(const uint8_t* record) {
    if (!record) return false;
    const PagingFields f = ReadPaging(record, paging_alarm);
    // A new ID is taken only when none is held, so paging again keeps the same ID.
    if (paging_id == 255) paging_id = NextPagingId();
    Debug(-1, "Performing Paging Call ID = %d Priority = %d", int(paging_id), int(f.priority));
    if (!env().port_at) return false;
    TBASIC_QXT_CLASS* reachable[kPortRecords];
    int count = 0;
    int32_t longest = 0;
    for (int n = 0; n < kPortRecords; ++n) {
        TBASIC_QXT_CLASS* q = env().port_at(n);
        // Ports are taken only where they meet the record's groups, and A is never paged.
        if (!q || q == a_.qxt || !IsMemberType(q->GetQxtType()) || !Meet(f.groups, q->GetBgroups())) continue;
        int32_t hold = 0;
        const bool free = q->SeizureTest(Self(), nullptr, int8_t(f.priority), paging_id, &hold);
        // Busy ports still count when interrupt_busy is set, but only free ports add to the hold
        // time.
        if (!free && !f.interrupt_busy) continue;
        reachable[count++] = q;
        if (free) longest = std::max(longest, hold);
    }
    terminate_received = 0;
    // Cleared before the ports are paged.
    if (count) Sleep(std::min(longest, kMaxHoldMs));
    {
        // The ports step once all have their input, not in a race with this loop.
        frame::QxtRequestBatch batch;
        for (int i = 0; i < count; ++i)
            reachable[i]->Paging(Self(), b_.timeslot, paging_id, int8_t(f.priority), f.max_volume);
    }
    bool paged = count > 0;
    // Audio outputs of the groups hear the call too, on A's channel when they
    // take their partner's timeslot.
    for (int n = 0; n < kPortRecords; ++n) {
        TBASIC_QXT_CLASS* q = env().port_at(n);
        if (!q || q->GetQxtType() != kAudioType || !Meet(f.groups, q->GetBgroups())) continue;
        // Audio outputs pass no hold pointer and are paged outside the batch, each as soon as it
        // passes its test.
        if (!q->SeizureTest(Self(), nullptr, int8_t(f.priority), paging_id, nullptr)) continue;
        q->Paging(Self(), q->partnerTimeslotFlag ? a_.timeslot : b_.timeslot, paging_id, int8_t(f.priority),
                  f.max_volume);
        paged = true;
    }
    // No port paged: no broadcast is sent and the caller disconnects.
    if (!paged) return false;
    if (SendPagingBroadcast(true))
        Debug(-1, "Broadcasting paging call start");
    else
        frame::WriteLog("CLO: #19  Error: Could not transmit paging call broadcast", 2);
    return true;
}

// Each failure returns false without sending: a timeslot above 31 or a missing link.
bool TBASIC_CLO_CLASS::SendPagingBroadcast(bool start) {
    // A timeslot the boards would take for a real one is never sent.
    if (b_.timeslot > 31) {
        LogF(2, "CLO: #72 Paging broadcast %s not sent: no B channel", start ? "start" : "end");
        return false;
    }
    if (!env().link) return false;
    ports::MsgBuilder m(kPagingOpcode);
    if (start) {
        // After a close-on-answer has cleared paging_record, the fields come from the service
        // record instead.
        const PagingFields f = ReadPaging(paging_record ? paging_record
                                                        : static_cast<const uint8_t*>(paging_alarm ? services.alarm
                                                                                                   : services.paging),
                                          paging_alarm);
        // For example, timeslot 5 gives 0xA5 at the start and 0x25 at the end.
        m.Byte(b_.timeslot | kPagingStart).Byte(paging_id).Byte(f.priority).Byte(f.interrupt_busy).Byte(f.max_volume);
        // Groups 0 to 63 packed eight to a byte, group 8i+j in bit j of byte i; for example, group
        // 10 sets bit 2 of the second byte.
        for (int i = 0; i < 8; ++i) {
            uint8_t bits = 0;
            for (int j = 0; j < 8; ++j)
                if (f.groups.g[8 * i + j]) bits |= uint8_t(1u << j);
            m.Byte(bits);
        }
    } else {
        m.Byte(b_.timeslot | kPagingEnd_).Byte(paging_id).Byte(0).Byte(0).Byte(0);
    }
    ports::HdlcMessage message = m.message();
    // The header bytes the builder produced are overwritten to address the broadcast.
    message.bytes[0] = message.bytes[1] = kBroadcast;
    message.bytes[2] = message.bytes[3] = 0;
    return env().link->Send(message);
}

// Both passes use the current paging_id, so only listeners of this call are ended. The excepted
// port (an answering B) is kept in both passes, while audio outputs are always released.
void TBASIC_CLO_CLASS::TerminatePaging(TBASIC_QXT_CLASS* except) {
    Debug(-1, "Terminating Paging Call");
    // Set first, so ReleasePaging afterwards ends only B.
    paging_terminated = 1;
    auto each = [&](auto&& wanted) {
        if (!env().port_at) return;
        frame::QxtRequestBatch batch;
        for (int n = 0; n < kPortRecords; ++n) {
            TBASIC_QXT_CLASS* q = env().port_at(n);
            if (!q || !wanted(q)) continue;
            try {
                q->PagingTerminate(Self(), paging_id);
            } catch (const std::exception& e) {
                LogF(2, "CLO: #12 Exception error: %.200s", e.what());
            } catch (...) {
                LogF(2, "CLO: #12 Exception error: %s", "unknown exception");
            }
        }
    };
    // Each pass is one batch, and an exception from one port is logged without stopping the rest.
    each([&](TBASIC_QXT_CLASS* q) {
        const uint8_t t = q->GetQxtType();
        return (IsReleasedFirst(t) && q != except) || t == kAudioType;
    });
    if (SendPagingBroadcast(false))
        Debug(-1, "Broadcasting paging call end");
    else
        frame::WriteLog("CLO: #20  Error: Could not transmit paging call broadcast", 2);
    // The pause between the end broadcast and the release of the digital telephones.
    Sleep(1000);
    each([&](TBASIC_QXT_CLASS* q) { return q->GetQxtType() == kDigitalTelephone && q != except; });
}

// A paging_id of 255 means nothing is held, so a second call does nothing.
void TBASIC_CLO_CLASS::ReleasePaging() {
    if (paging_id == 255) return;
    if (!paging_terminated) {
        // Not yet terminated: every listener is released, with no exception.
        TerminatePaging(nullptr);
    } else if (b_.qxt) {
        // The others were let go when B answered.
        b_.qxt->PagingTerminate(Self(), paging_id);
    }
    paging_id = 255;
}

// Acts once A's PCM is acknowledged and no connection exists yet; after a connection is made,
// later PCMacks do nothing.
void TBASIC_CLO_CLASS::ConnectPagingPath() {
    if (!a_.pcm_ack || connection_ref) return;
    CloSwitch* dx = Dx();
    // Connects only when switched and both channel references are present; otherwise the channels
    // stay unswitched.
    if (switched && dx && a_.channel_ref && b_.channel_ref) {
        connection_ref = dx->ConnectChannels(a_.channel_ref, b_.channel_ref);
        if (connection_ref) Debug(-1, "PCM channels connected");
    } else {
        Debug(-1, "PCM channels in use non switched");
    }
}

// Needs answer_allowed and a pa_qxt; without either the callback is ignored.
void TBASIC_CLO_CLASS::PaCallBack() {
    if (!answer_allowed || !pa_qxt) return;
    // The previous B is kept so that it can be given the new B's timeslot.
    pa_previous_b = b_.qxt;
    AdoptB(pa_qxt);
    const PagingFields f = ReadPaging(paging_record ? paging_record : static_cast<const uint8_t*>(services.paging),
                                      false);
    // Only while paging_record is set, so a second answer does not end the others again. Clearing
    // it also makes later reads fall back to the service record.
    if (f.close_on_answer == 1 && b_.qxt && paging_record) {
        TerminatePaging(b_.qxt);
        paging_record = nullptr;
    }
    if (pa_previous_b && pa_previous_b != b_.qxt) {
        Debug(1, "IC: PCM assignment %d", int(b_.timeslot));
        pa_previous_b->PCMassignment(Self(), b_.timeslot, 1);
    }
    pa_previous_b = nullptr;
    // A nonzero pa_value reassigns the PCM of both parties. A zero value connects A's side and
    // assigns B's PCM with the flag value 1.
    if (pa_value != 0) {
        AssignPCM(party::B, 0, b_.partner_flag);
        AssignPCM(party::A, 0, a_.partner_flag);
    } else {
        ConnectParty(kSideA, paging_record, kConnectPager);
        AssignPCM(party::B, 1, b_.partner_flag);
    }
}

// A CallTerminate from anyone but A is ignored, so listeners leaving do not end the call; a
// time-out or A's terminate releases the paging and ends with kPagingEnd.
void TBASIC_CLO_CLASS::StatePagingCall() {
    switch (current_event) {
        case clo_event::Tick:
            if (RunPartyTimers()) return;
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                ReleasePaging();
                Disconnect(kPagingEnd);
            }
            return;
        case clo_event::CallTerminate:
            if (event_party != party::A) return;
            ReleasePaging();
            return Disconnect(kPagingEnd);
        case clo_event::PCMack: return ConnectPagingPath();
        case clo_event::PACallBack: return PaCallBack();
        default: break;
    }
    Unexpected("CLO: #18  Unexpected event in state Paging Call");
}

// Handled like a paging call, but without PACallBack; the tick also checks whether the count of
// conversations has fallen.
void TBASIC_CLO_CLASS::StateAlarm() {
    switch (current_event) {
        case clo_event::Tick: {
            if (RunPartyTimers()) return;
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                ReleasePaging();
                return Disconnect(kPagingEnd);
            }
            // A call ended somewhere: ports that became free are alarmed too.
            const int32_t now = frame::ConversationsNow.load();
            // Only a fall starts the alarm again; for example, 7 then 6 re-alarms, while a rise
            // only updates the snapshot.
            const bool dropped = now < last_conversation_count;
            last_conversation_count = now;
            if (dropped) StartAlarmCall();
            return;
        }
        case clo_event::CallTerminate:
            if (event_party != party::A) return;
            ReleasePaging();
            return Disconnect(kPagingEnd);
        case clo_event::PCMack: return ConnectPagingPath();
        default: break;
    }
    Unexpected("CLO: #18  Unexpected event in state Paging Call");
}

// ---------------------------------------------------------------- call pickup

void TBASIC_CLO_CLASS::StartCallPickup() {
    SetState(clo_state::CallPickup, kPickupTicks);
    pickup_target = CloRef{};
    const auto* body = MutableBody<CallPickupBody>(services.pickup, 30);
    // The digits are cleared so that the number search starts from the first digit dialled.
    if (body && body->collect_number) {
        StartDialling(party::A, {a_.dial_string, ::strnlen(a_.dial_string, sizeof a_.dial_string)}, false, false,
                      false, 1);
        a_.digits[0] = 0;
        state_timer = kPickupTicks;
        pickup_number_collected = 0;
        return;
    }
    if (!FindPickupCall()) return Disconnect(kPickupFailed);
    PickupFound();
}

// The timer is rearmed so that the pickup acknowledgement gets a full period.
void TBASIC_CLO_CLASS::PickupFound() {
    RequestParkForPickup();
    state_timer = kPickupTicks;
}

// The first call in pool order that passes is taken. The generation is read before the info and
// stored with the pointer in pickup_target.
bool TBASIC_CLO_CLASS::FindPickupCall() {
    const auto* body = MutableBody<CallPickupBody>(services.pickup, 30);
    if (!body || !pool_) return false;
    const bool collect = body->collect_number, list_only = body->list_only;
    const std::string_view collected = {a_.digits, ::strnlen(a_.digits, sizeof a_.digits)};
    RingingCallInfo info;
    for (int i = 0; i < pool_->Size(); ++i) {
        TBASIC_CLO_CLASS* c = pool_->At(i);
        if (!c || c == this) continue;
        const uint32_t gen = c->generation();
        if (!c->GetRingingCallInfo(gen, &info)) continue;
        auto reported = [&](std::string_view number) {
            // An empty number never matches.
            if (number.empty()) return false;
            for (auto& n : info.numbers)
                if (std::string_view(n, ::strnlen(n, sizeof n)) == number) return true;
            return false;
        };
        // Terminal class 3 counts only when pickup_incoming is set, and class 2 only when
        // pickup_internal is set.
        const bool kind = (body->pickup_incoming && info.terminal_class == 3) ||
                          (body->pickup_internal && info.terminal_class == 2);
        const bool iccr = Meet(info.a_groups, a_.b_groups);
        bool number = true;
        if (collect) {
            number = reported(collected);
        } else if (list_only) {
            number = false;
            for (const auto& n : body->numbers) number = number || reported(n.view());
        }
        // A collected number needs the number and the groups. A list-only pickup needs a listed
        // number, the groups and the kind. Otherwise the kind and the groups decide.
        const bool take = collect ? number && iccr : list_only ? number && iccr && kind : kind && iccr;
        if (!take) continue;
        pickup_target = CloRef{c, gen};
        Debug(-1, "Pickup call found");
        return true;
    }
    return false;
}

// A time-out ends with kPickupDialTimeout whether or not digits were being collected.
void TBASIC_CLO_CLASS::StateCallPickup() {
    switch (current_event) {
        case clo_event::Tick:
            if (RunPartyTimers()) return;
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                Disconnect(kPickupDialTimeout);
            }
            return;
        case clo_event::Dialling: {
            if (event_party != party::A) break;
            Debug(-1, "Number search: %s", a_.digits);
            state_timer = kPickupTicks;
            NumberedQxt* found = nullptr;
            uint32_t position = 0;
            // Any call may be named: the groups are checked on the call found.
            const bool decided = env().numbers && env().numbers->SearchNumber(a_.digits, position, AllGroups().g, found);
            // With no number table, decided is false and found stays null, so the call ends with
            // kNotFound.
            if (!decided && env().numbers) return AskMoreDigits(party::A);
            if (!found) {
                Debug(-1, "Number cannot be found");
                return Disconnect(kNotFound);
            }
            Debug(-1, "Number found");
            StopDialling(party::A);
            pickup_number_collected = 1;
            // The search runs with the digits now collected.
            if (!FindPickupCall()) return Disconnect(kPickupFailed);
            return PickupFound();
        }
        case clo_event::CallTerminate:
            // A's terminate ends the call with kPickedUp; terminates from other parties are
            // ignored.
            if (event_party == party::A) Disconnect(kPickedUp);
            return;
        case clo_event::PickupAcknowledge:
            // A's revert is set only when the acknowledgement accepted and a target is held; the
            // call ends with kPickedUp either way.
            if (pickup_acknowledged && pickup_target) a_.revert = pickup_target;
            return Disconnect(kPickedUp);
        default: break;
    }
    Unexpected("CLO: #21  Unexpected event in state Paging Call");
}

}  // namespace qx::calls
