// Conferences. The semi-duplex conference: the master (A) and up to ten
// members, one of whom at a time is the B party and talks with the master;
// the floor moves by the master's digits, by push-to-talk and by answers. The
// conference on the DX conference bus: the master and every answered member
// are mixed on the one bus; further callers join the running conference.
//
// Runs on the CLO's driver thread. The bus belongs to the CLO that seized it
// until that call ends; Disconnect (and, behind it, CloseIdle) gives it back
// whichever way the call ends. A joining call asks the owner first, then lets
// its port go towards the owner, and only then hands the port over, so the
// port has the owner as its call before the owner's commands reach it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "config/layout.h"
#include "processor/calls/clo.h"
#include "processor/frame/log.h"

namespace qx::calls {

using frame::LogF;
using ports::CloRef;
using ports::TBASIC_QXT_CLASS;

namespace {

// End causes.
constexpr uint8_t kNormal = 1, kNotFound = 3, kNoPcm = 6, kEndOfConference = 19, kNoMember = 20,
                  kNoConferenceFree = 23, kJoinConference = 24;

// Seizure types of conference members.
constexpr uint8_t kConferenceNormal = 3, kConferenceListen = 4, kConferenceSpeak = 5, kRealConference = 9,
                  kRealConferenceAutoAnswer = 10, kRealConferenceImmediate = 11;
// Connect types.
constexpr uint8_t kConnectA = 0, kConfListen = 2, kConfSpeak = 3, kConnectRealConference = 6;
// Timeslot 32 gives a port no speech path.
constexpr uint8_t kNoPath = 32;
// Tone code given to AwaitAnswer for the master while the members are being rung, in both
// conference kinds.
constexpr uint8_t kRingingTone = 3;
// Terminal class the members are rung with.
constexpr uint8_t kConferenceTerminalClass = 6;

// State-timer lengths in ticks: collection restarts at kCollectTicks after each added member and
// at kDigitTicks after any digit; kRetryTicks is the one-tick pause before redialling; the two
// conference states end their unanswered members after kSemiduplexTicks or kRealTicks;
// kAutoAnswerTicks counts down to ConferenceAutoAnswer.
constexpr int32_t kCollectTicks = 6, kDigitTicks = 10, kRetryTicks = 1, kSemiduplexTicks = 60, kRealTicks = 15,
                  kAutoAnswerTicks = 6;
// Milliseconds: kImmediateTickMs is the delay to the first tick of an immediate auto-answer
// conference. The others bound the wait in SeizeMembers: a longest hold of 7000 with master_direct
// becomes 7500 and is cut to 5000 + 500 = 5500.
constexpr int32_t kImmediateTickMs = 600, kMasterDirectExtraMs = 500, kMaxHoldMs = 5000;

// Only ports of these four types are rung; SeizeMembers skips any other type, even one named in
// the table.
constexpr bool IsMemberType(uint8_t type) { return type == 4 || type == 12 || type == 5 || type == 11; }

// True when some service group is set in both sets; a null set on either side gives false, so a
// port with no B groups fails the check.
bool Intersect(const GroupSet* a, const GroupSet* b) {
    if (!a || !b) return false;
    for (int i = 0; i < kServiceGroups; ++i)
        if (a->g[i] && b->g[i]) return true;
    return false;
}

// Copies at most N-1 characters and always writes the terminator: with N = 10 and a 15-character
// source, 9 characters are kept. An empty source leaves just the terminator.
template <std::size_t N>
void CopyText(char (&to)[N], std::string_view from) {
    const std::size_t n = std::min(from.size(), N - 1);
    if (n) std::memcpy(to, from.data(), n);
    to[n] = 0;
}

// Runs one member's step; a failure is logged with `message` and the next
// member follows.
template <class F>
void ForMember(const char* message, F&& f) {
    // Keeps one port's failure from stopping the loop over the other members; the member's flags
    // keep whatever the lambda set before it threw.
    try {
        f();
    } catch (const std::exception& e) {
        LogF(2, message, e.what());
    } catch (...) {
        LogF(2, message, "unknown exception");
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool TBASIC_CLO_CLASS::IsRealConference() const { return conference_record && conference_record->qxt_type == 38; }

// Linear search of the table. The null check matters: empty slots hold a null qxt, so without it a
// null port would match the first free slot.
int TBASIC_CLO_CLASS::MemberIndex(const TBASIC_QXT_CLASS* qxt) const {
    if (!qxt) return -1;
    for (int i = 0; i < kMembers; ++i)
        if (members[i].qxt == qxt) return i;
    return -1;
}

// Logs on the master's side when the port is A, otherwise on B's; a null port is ignored, so
// callers may pass b_.qxt while B is empty.
void TBASIC_CLO_CLASS::PcmTo(TBASIC_QXT_CLASS* qxt, uint8_t timeslot, uint8_t listen_only) {
    if (!qxt) return;
    Debug(qxt == a_.qxt ? 0 : 1, "IC: PCM assignment %d", int(timeslot));
    qxt->PCMassignment(Self(), timeslot, listen_only);
}

// Same pattern as PcmTo for the connect command: logged on A's or B's side, null ignored.
void TBASIC_CLO_CLASS::ConnectTo(TBASIC_QXT_CLASS* qxt, uint8_t connect_type, uint8_t side) {
    if (!qxt) return;
    Debug(qxt == a_.qxt ? 0 : 1, "IC: Call connect %d", int(connect_type));
    qxt->CallConnect(Self(), connect_type, side);
}

// connection_ref is cleared before the DX is told, so a second call does nothing; the PCMack
// handler reconnects only while connection_ref is zero.
void TBASIC_CLO_CLASS::DropConnection() {
    if (!connection_ref) return;
    const uint32_t conn = connection_ref;
    connection_ref = 0;
    if (CloSwitch* dx = Dx()) dx->DisconnectChannels(conn);
    Debug(-1, "PCM channel disconnected");
}

// Works only in the two conference states and only for a non-master port in the table. A negative
// time becomes 0, which ConferenceTimers treats as no timer.
bool TBASIC_CLO_CLASS::StartMemberTimer(const TBASIC_QXT_CLASS* qxt, int32_t seconds) {
    if (state != clo_state::RealConference && state != clo_state::SemiDuplexConference) return false;
    const int i = MemberIndex(qxt);
    if (i < 0 || qxt == a_.qxt) return false;
    members[i].timer = std::max(seconds, 0);
    return true;
}

// The table before the members are rung: looked-up ports, maybe channels.
// A conference that cannot start lets them go without telling them.
void TBASIC_CLO_CLASS::ForgetMembers() {
    // Releases any channel a slot had reserved, then empties every slot; member_count goes to
    // zero.
    CloSwitch* dx = Dx();
    for (auto& m : members) {
        if (m.channel_ref && dx) dx->ReleaseChannel(m.channel_ref);
        m = ConferenceMember{};
    }
    member_count = 0;
}

// The member becomes the B party; B's channel (semi-duplex) stays.
void TBASIC_CLO_CLASS::SetBToMember(int i) {
    // The number is measured with strnlen bounded by the field size, so an unterminated member
    // number cannot be read past its end.
    ConferenceMember& m = members[i];
    b_.qxt = m.qxt;
    b_.qxt_type = m.qxt ? m.qxt->GetQxtType() : 0;
    CopyText(b_.call_number, std::string_view(m.number, ::strnlen(m.number, sizeof m.number)));
    b_.b_groups = m.qxt ? m.qxt->GetBgroups() : nullptr;
    b_.pcm_ack = 0;
    if (IsRealConference()) {
        b_.channel_ref = 0;  // the member's own channel is released with the member
        b_.timeslot = m.timeslot;
    }
}

// ---------------------------------------------------------------- routing and start

void TBASIC_CLO_CLASS::RouteSemiduplexConference() {
    // The service's semi-duplex record is the default; a calling port that has its own conference
    // record uses that one instead.
    conference_record = static_cast<const QXT_RECORD*>(services.semi_duplex);
    if (a_.qxt)
        if (const uint8_t* own = a_.qxt->GetOwnConferenceRecord())
            conference_record = reinterpret_cast<const QXT_RECORD*>(own);
    // Any A type other than 5, or no record at all, goes straight to the ordinary conference
    // start.
    if (a_.qxt_type != 5 || !conference_record) return StartConferenceCall();
    // A talk-back station calls the conference's master straight away.
    const auto& body = conference_record->as<SemiDuplexConferenceBody>();
    const std::string_view master = body.master.view();
    // A record with no master number ends the call with kNotFound before anything is seized.
    if (master.empty()) return Disconnect(kNotFound);
    CopyText(a_.digits, master);
    CopyText(a_.description, conference_record->description.view());
    // A master that cannot be found, or that is the caller itself, falls through to the ordinary
    // conference start.
    TBASIC_QXT_CLASS* port = FindWhole(master);
    if (port && port != a_.qxt) {
        const GroupSet* b_groups = nullptr;
        int32_t hold = 0;
        // SeizureTest may replace b_groups and reports the hold time that EnterBSeizure is given.
        if (port->SeizureTest(Self(), &b_groups, 0, paging_id, &hold)) {
            SetB(port);
            if (b_groups) b_.b_groups = b_groups;
            // The master runs the conference as its A party later.
            if (const QXT_RECORD* r = port->record_ref()) b_.a_groups = &r->a_groups;
            // master_direct stays set for this call; SeizeMembers later adds kMasterDirectExtraMs
            // to its wait when it is set.
            if (IccrPasses()) {
                master_direct = 1;
                EnterBSeizure(0, hold);
                return EnterWaitExtensionAnswer();
            }
            // Failing the ICCR check only empties B's port; the ordinary conference start follows.
            b_.qxt = nullptr;
        }
    }
    StartConferenceCall();
}

void TBASIC_CLO_CLASS::StartConferenceCall() {
    // With no record chosen yet, destination 14 picks the semi-duplex service record and any other
    // destination picks the conference record.
    if (!conference_record)
        conference_record = static_cast<const QXT_RECORD*>(b_.dst == 14 ? services.semi_duplex : services.conference);
    // Only record types 32 and 38 are accepted; 38 is the type IsRealConference tests for, so it
    // selects the bus conference.
    if (!conference_record || (conference_record->qxt_type != 32 && conference_record->qxt_type != 38)) {
        LogF(2, "CLO: #70 Conference call without a conference record");
        return Disconnect(kNoMember);
    }
    for (auto& m : members) m = ConferenceMember{};
    member_count = 0;
    // Both conference bodies keep the members and the collect flag alike.
    const auto& body = conference_record->as<ConferenceBody>();
    // With collect_members set, the master dials the members. A bus conference whose bus is
    // already seized skips collecting and goes to StartRealConference, which then joins the
    // running conference.
    if (body.collect_members) {
        CloSwitch* dx = Dx();
        if (IsRealConference() && dx && dx->IsConferenceSeized()) return StartRealConference();
        return RestartMemberCollection();
    }
    // Fixed list: empty entries and numbers with no port are skipped, and entries after the
    // kMembers-th found port are dropped.
    for (const auto& number : body.members) {
        const std::string_view n = number.view();
        if (n.empty()) continue;
        TBASIC_QXT_CLASS* port = FindWhole(n);
        if (!port || member_count >= kMembers) continue;
        CopyText(members[member_count].number, n);
        members[member_count].qxt = port;
        ++member_count;
    }
    // Every listed number failed, so nobody is rung and the call ends with kNoMember.
    if (member_count == 0) return Disconnect(kNoMember);
    StartCollectedConference();
}

void TBASIC_CLO_CLASS::StartCollectedConference() {
    if (IsRealConference()) return StartRealConference();
    StartSemiduplexConference();
}

// Starts a fresh round of dialling with new dial tone, clears the digits, the retry flag and the
// search position, and arms the collection timer.
void TBASIC_CLO_CLASS::RestartMemberCollection() {
    a_.new_dial_tone = 1;
    a_.digit_mode = 1;
    StartDialling(party::A, {}, true, true, false, 1);
    a_.digits[0] = 0;
    conference_retry = 0;
    search_position = 0;
    SetState(clo_state::CollectConferenceMembers, kCollectTicks);
}

// ---------------------------------------------------------------- collecting members

void TBASIC_CLO_CLASS::StateCollectConferenceMembers() {
    switch (current_event) {
        case clo_event::Tick:
            // Party timers run first; when RunPartyTimers reports it handled the tick, the state
            // timer is not counted.
            if (RunPartyTimers()) return;
            if (!RunStateTimer()) return;
            Debug(-1, "Timed out");
            // After a not-found signal the timeout redials; otherwise the members found so far are
            // rung, or the call ends when there are none.
            if (conference_retry) return RestartMemberCollection();
            if (member_count > 0) return StartCollectedConference();
            return Disconnect(kNoMember);
        case clo_event::Dialling:
            if (event_party != party::A) break;
            return CollectMember();
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #22  Unexpected event in state CollectConferenceMembers");
}

void TBASIC_CLO_CLASS::CollectMember() {
    // Every digit pushes the state timer back to kDigitTicks; a lone "#" ends collection, starting
    // the conference when at least one member was added.
    Debug(-1, "Dialing: %s", a_.digits);
    state_timer = kDigitTicks;
    if (std::strcmp(a_.digits, "#") == 0) {
        StopDialling(party::A);
        if (member_count > 0) return StartCollectedConference();
        return Disconnect(kNormal);
    }
    NumberedQxt* found = nullptr;
    static const GroupSet kNone{};
    bool decided = true;
    // The lookup uses the master's A groups, or an empty set when A has none. Without a number
    // table, decided stays true with nothing found, which takes the not-found path.
    if (TNUMBER_TABLE_CLASS* numbers = env().numbers)
        decided =
            numbers->SearchNumber(a_.digits, search_position, (a_.a_groups ? *a_.a_groups : kNone).g, found);
    // An undecided prefix waits for more digits and leaves the table unchanged.
    if (!decided) return AskMoreDigits(party::A);
    // A number whose entry is not a port counts as not found.
    auto* port = dynamic_cast<TBASIC_QXT_CLASS*>(found);
    bool added = false;
    if (!port) {
        Debug(-1, "Number cannot be found");
    } else if (port == a_.qxt) {
        Debug(-1, "B test: Dialed mysef");
    } else {
        const GroupSet* b_groups = port->GetBgroups();
        int32_t hold = 0;
        if (!port->SeizureTest(Self(), &b_groups, 0, paging_id, &hold)) {
            Debug(-1, "B test: Busy");
        } else if (!Intersect(a_.a_groups, b_groups)) {
            Debug(-1, "B test: ICCR check failed");
        } else if (MemberIndex(port) < 0 && member_count < kMembers) {
            ConferenceMember& m = members[member_count];
            // The copy is bounded twice, by strnlen at sizeof m.number - 1 and by CopyText, so the
            // stored number always ends in a terminator.
            CopyText(m.number, std::string_view(a_.digits, ::strnlen(a_.digits, sizeof m.number - 1)));
            m.qxt = port;
            ++member_count;
            added = true;
            Debug(-1, "Added to conference: %s", m.number);
        }
    }
    if (added) {
        // The tenth member starts the conference at once without waiting for "#".
        if (member_count >= kMembers) {
            StopDialling(party::A);
            return StartCollectedConference();
        }
        // Dialling restarts for the next member with cleared digits and the longer collection
        // timer.
        StartDialling(party::A, {}, true, true, false, 1);
        a_.digits[0] = 0;
        state_timer = kCollectTicks;
        search_position = 0;
        return;
    }
    // The caller hears its number-not-found signal and dials again after a tick.
    end_cause = kNotFound;
    TerminateParty(party::A, CloRef{});
    // With the flag set, the state timer's expiry after kRetryTicks restarts collection instead of
    // starting or ending the conference.
    conference_retry = 1;
    state_timer = kRetryTicks;
    search_position = 0;
}

// ---------------------------------------------------------------- member seizure

template <class TypeOf>
bool TBASIC_CLO_CLASS::SeizeMembers(TypeOf type_of) {
    // First the hold times of the members that can be rung; the longest is waited.
    const GroupSet* groups[kMembers] = {};
    // Two passes over the table: the first tests every ringable member and finds the longest hold
    // time; after one Sleep the second seizes the members that passed. flag and answered are
    // cleared for every slot.
    bool eligible[kMembers] = {};
    int32_t longest = 0;
    for (int i = 0; i < kMembers; ++i) {
        ConferenceMember& m = members[i];
        m.flag = 0;
        m.answered = 0;
        // Empty slots and the master itself are not rung.
        if (!m.qxt || m.qxt == a_.qxt) continue;
        ForMember("CLO: #50a Exception error: %s", [&] {
            if (!IsMemberType(m.qxt->GetQxtType())) return;
            int32_t hold = 0;
            groups[i] = m.qxt->GetBgroups();
            if (!m.qxt->SeizureTest(Self(), &groups[i], 0, paging_id, &hold)) return;
            eligible[i] = true;
            longest = std::max(longest, hold);
        });
    }
    // Example: a longest hold of 2000 with master_direct set sleeps 2500 ms; the sleep never
    // exceeds 5500 ms.
    if (master_direct) longest += kMasterDirectExtraMs;
    Sleep(std::min(longest, kMaxHoldMs + kMasterDirectExtraMs));
    terminal_class = kConferenceTerminalClass;
    // Room for ten numbers with separators. snprintf returns the length it wanted to write, so
    // used is clamped to size - 1; after that the next call gets a size of 1 and writes only the
    // terminator.
    char seized_numbers[kMembers * 12 + 1] = {};
    std::size_t used = 0;
    bool any = false;
    for (int i = 0; i < kMembers; ++i) {
        ConferenceMember& m = members[i];
        // Tested against the groups SeizureTest may have updated in the first pass.
        if (eligible[i] && Intersect(a_.a_groups, groups[i])) {
            ForMember("CLO: #50 Exception error: %s", [&] {
                const uint8_t type = type_of(m.qxt->GetQxtType());
                Debug(1, "IC: Seizure %d", int(type));
                m.qxt->Seizure(Self(), {a_.call_number, ::strnlen(a_.call_number, sizeof a_.call_number)},
                               {a_.description, ::strnlen(a_.description, sizeof a_.description)}, terminal_class,
                               type);
                m.flag = 1;
                any = true;
                used += std::snprintf(seized_numbers + used, sizeof seized_numbers - used, "%s%s",
                                      used ? ", " : "", m.number);
                used = std::min(used, sizeof seized_numbers - 1);
            });
        }
        // A member that was not rung takes no part; its place in the table stays.
        if (!m.flag && m.qxt) {
            m.qxt = nullptr;
            if (m.channel_ref) {
                const uint32_t ref = m.channel_ref;
                m.channel_ref = 0;
                m.timeslot = 255;
                if (CloSwitch* dx = Dx()) dx->ReleaseChannel(ref);
            }
        }
    }
    Debug(-1, "Conference seizure: %s", seized_numbers);
    // False when no member was rung; the callers then end the call with kNoMember.
    return any;
}

// Ports of type 4 or 12, or any port when direct_in is off, get kConferenceNormal. Type 11 with
// await_ringing gets kConferenceSpeak, and everything else gets kConferenceListen: for example
// type 5 with direct_in on.
bool TBASIC_CLO_CLASS::SeizeConferenceMembers() {
    const auto& body = conference_record->as<SemiDuplexConferenceBody>();
    return SeizeMembers([&](uint8_t type) -> uint8_t {
        if (type == 4 || type == 12 || !body.direct_in) return kConferenceNormal;
        if (type == 11 && body.await_ringing) return kConferenceSpeak;
        return kConferenceListen;
    });
}

bool TBASIC_CLO_CLASS::SeizeRealConferenceMembers() {
    const auto& body = conference_record->as<ConferenceBody>();
    // One seizure type for all members: kRealConference without auto_answer, otherwise the
    // immediate or delayed auto-answer type.
    const uint8_t type = !body.auto_answer ? kRealConference
                         : body.immediate  ? kRealConferenceImmediate
                                           : kRealConferenceAutoAnswer;
    return SeizeMembers([type](uint8_t) { return type; });
}

// Only ports of type 12 or 11 are asked to answer by themselves; other members keep ringing.
void TBASIC_CLO_CLASS::ConferenceAutoAnswer() {
    for (auto& m : members) {
        if (!m.qxt || m.qxt == a_.qxt) continue;
        ForMember("CLO: #50b Exception error: %s", [&] {
            const uint8_t type = m.qxt->GetQxtType();
            if (type == 12 || type == 11) m.qxt->AutoAnswerRequest();
        });
    }
}

// With unanswered_only, answered members and the master are kept. Each slot, and B when it names
// the port, is cleared before the port is told, so MemberIndex no longer finds it.
void TBASIC_CLO_CLASS::TerminateConferenceMembers(bool unanswered_only) {
    char numbers[kMembers * 12 + 1] = {};
    std::size_t used = 0;
    CloSwitch* dx = Dx();
    end_cause = kEndOfConference;
    for (auto& m : members) {
        if (!m.qxt) continue;
        if (unanswered_only && (m.answered || m.qxt == a_.qxt)) continue;
        TBASIC_QXT_CLASS* q = m.qxt;
        m.qxt = nullptr;
        if (q == b_.qxt) b_.qxt = nullptr;
        ForMember("CLO: #51 Exception error: %s", [&] { q->CallTerminate(Self(), CloRef{}, kEndOfConference); });
        // An unanswered member of the bus conference gives its channel back now.
        if (m.channel_ref && !m.answered) {
            const uint32_t ref = m.channel_ref;
            m.channel_ref = 0;
            m.timeslot = 255;
            if (dx) dx->ReleaseChannel(ref);
        }
        used += std::snprintf(numbers + used, sizeof numbers - used, "%s%s", used ? ", " : "", m.number);
        used = std::min(used, sizeof numbers - 1);
    }
    Debug(-1, "Terminating conference: %s", numbers);
}

// Party timers, the state timer (which only ends the members that have not
// answered) and the auto-answer countdown. A conference state's tick.
void TBASIC_CLO_CLASS::ConferenceTimers() {
    // A member's timer counts only while above zero; at zero the port is told TimerExpired.
    for (auto& m : members)
        if (m.qxt && m.timer > 0 && --m.timer == 0) {
            Debug(1, "IC: Timer expired");
            m.qxt->TimerExpired();
        }
    // When RunPartyTimers handles the tick, the state timer and the auto-answer countdown wait for
    // a later tick.
    if (RunPartyTimers()) return;
    // Once the state timer reaches zero it is not counted again, so unanswered members are ended
    // once per state entry.
    if (state_timer > 0 && --state_timer == 0) {
        Debug(-1, "Time out");
        TerminateConferenceMembers(true);
    }
    if (auto_answer_countdown > 0 && --auto_answer_countdown == 0) ConferenceAutoAnswer();
}

// ---------------------------------------------------------------- semi-duplex conference

void TBASIC_CLO_CLASS::StartSemiduplexConference() {
    a_.digits[0] = 0;
    // With a DX, both A and B channels must be reserved first; on failure the looked-up ports are
    // dropped without being rung. Without a DX nothing is reserved.
    if (Dx() && !ReserveBoth()) {
        ForgetMembers();
        return Disconnect(kNoPcm);
    }
    if (Dx()) Debug(-1, "PCM channels reserved A and B part");
    CopyText(a_.description, conference_record->description.view());
    if (!SeizeConferenceMembers()) return Disconnect(kNoMember);
    SetState(clo_state::SemiDuplexConference, kSemiduplexTicks);
    // B stays empty until the first member answers; the master counts as speaking until then.
    b_.qxt = nullptr;
    master_speaking = 1;
    AwaitAnswer(party::A, kRingingTone);
    const auto& body = conference_record->as<SemiDuplexConferenceBody>();
    // The auto-answer countdown runs only when both direct_in and await_ringing are set.
    if (body.direct_in && body.await_ringing) auto_answer_countdown = kAutoAnswerTicks;
}

void TBASIC_CLO_CLASS::GiveFloor(int i) {
    // Order matters: the outgoing B is left listening on B's timeslot, the master is muted with
    // kNoPath, then the new B and the master get each other's timeslots. In the semi-duplex
    // conference b_.timeslot is not changed by SetBToMember, so the same two timeslots are used.
    DropConnection();
    if (b_.qxt) {
        PcmTo(b_.qxt, b_.timeslot, 1);
        ConnectTo(b_.qxt, kConfListen, 1);
    }
    PcmTo(a_.qxt, kNoPath, 0);
    a_.pcm_ack = b_.pcm_ack = 0;
    SetBToMember(i);
    PcmTo(b_.qxt, kNoPath, 0);
    PcmTo(a_.qxt, b_.timeslot, 0);
    PcmTo(b_.qxt, a_.timeslot, 0);
    ConnectTo(a_.qxt, kConfListen, 0);
    ConnectTo(b_.qxt, kConfSpeak, 1);
    master_speaking = 0;
    Debug(-1, "CLO: %s speaking", members[i].number);
}

// The member that is B speaks again after the master.
void TBASIC_CLO_CLASS::FloorBackToB() {
    // Both paths are cut and reassigned through AssignPCM; with direct_in the master listens,
    // otherwise it gets kConnectA.
    const bool direct_in = conference_record->as<SemiDuplexConferenceBody>().direct_in;
    DropConnection();
    PcmTo(a_.qxt, kNoPath, 0);
    PcmTo(b_.qxt, kNoPath, 0);
    a_.pcm_ack = b_.pcm_ack = 0;
    AssignPCM(party::A, 0, 0);
    AssignPCM(party::B, 0, a_.partner_flag);
    ConnectParty(0, nullptr, direct_in ? kConfListen : kConnectA);
    ConnectParty(1, nullptr, kConfSpeak);
    master_speaking = 0;
    Debug(-1, "CLO: %s speaking", b_.call_number);
}

void TBASIC_CLO_CLASS::MasterTakesFloor() {
    // The inverse of FloorBackToB: the same cut and reassignment, with the master given kConfSpeak
    // and B kConfListen.
    DropConnection();
    PcmTo(a_.qxt, kNoPath, 0);
    PcmTo(b_.qxt, kNoPath, 0);
    a_.pcm_ack = b_.pcm_ack = 0;
    AssignPCM(party::A, 0, 0);
    AssignPCM(party::B, 0, a_.partner_flag);
    ConnectParty(0, nullptr, kConfSpeak);
    ConnectParty(1, nullptr, kConfListen);
    master_speaking = 1;
    Debug(-1, "CLO: Speaking");
}

// B has left: the first answered member (if any) talks with the master.
void TBASIC_CLO_CLASS::MemberLeavesSemiduplex() {
    DropConnection();
    end_cause = kEndOfConference;
    TerminateParty(party::B, CloRef{});
    // The leaving member's slot is emptied so the search below cannot pick it again.
    if (int i = MemberIndex(b_.qxt); i >= 0) members[i] = ConferenceMember{};
    b_.qxt = nullptr;
    int next = -1;
    // The lowest answered slot becomes the new B; with none left, every member is ended and the
    // call goes down.
    for (int i = 0; i < kMembers && next < 0; ++i)
        if (members[i].qxt && members[i].answered) next = i;
    if (next < 0) {
        TerminateConferenceMembers(false);
        return Disconnect(kEndOfConference);
    }
    // Logged before SetBToMember, while b_.call_number still holds the leaving member's number.
    Debug(-1, "CLO: %s leaving", b_.call_number);
    const bool direct_in = conference_record->as<SemiDuplexConferenceBody>().direct_in;
    SetBToMember(next);
    PcmTo(a_.qxt, kNoPath, 0);
    PcmTo(b_.qxt, kNoPath, 0);
    a_.pcm_ack = b_.pcm_ack = 0;
    AssignPCM(party::A, 0, 0);
    AssignPCM(party::B, 0, a_.partner_flag);
    // With direct_in the master speaks to the conference; otherwise it gets kConnectA.
    ConnectParty(0, nullptr, direct_in ? kConfSpeak : kConnectA);
    ConnectParty(1, nullptr, kConfListen);
    master_speaking = 1;
    Debug(-1, "CLO: %s speaking", a_.call_number);
}

void TBASIC_CLO_CLASS::StateSemiDuplexConference() {
    const auto& body = conference_record->as<SemiDuplexConferenceBody>();
    switch (current_event) {
        case clo_event::Tick: return ConferenceTimers();
        case clo_event::Dialling: {
            if (event_party != party::A) break;
            // The newest digit 1-9 names a member's place in the table.
            const std::size_t n = ::strnlen(a_.digits, sizeof a_.digits);
            // Only the newest digit counts, and the digits are cleared so each press is handled
            // alone: "3" selects slot 2. Digits 0, * and # are ignored, so only the first nine
            // slots can be chosen.
            const char digit = n ? a_.digits[n - 1] : 0;
            a_.digits[0] = 0;
            if (digit < '1' || digit > '9') return;
            const int i = digit - '1';
            // An empty or unanswered slot cannot be given the floor.
            if (!members[i].qxt || !members[i].answered) return;
            if (members[i].qxt != b_.qxt) return GiveFloor(i);
            // Choosing the current B gives it the floor back if the master was speaking; otherwise
            // nothing changes.
            if (master_speaking) FloorBackToB();
            master_speaking = 0;
            return;
        }
        case clo_event::CallTerminate:
            // The master hanging up ends every member and the call.
            if (terminating_qxt && terminating_qxt == a_.qxt) {
                TerminateConferenceMembers(false);
                return Disconnect(kEndOfConference);
            }
            if (terminating_qxt && terminating_qxt == b_.qxt) return MemberLeavesSemiduplex();
            // A member other than B that hangs up is removed from the table first and then told
            // the conference ended.
            if (int i = MemberIndex(terminating_qxt); i >= 0) {
                TBASIC_QXT_CLASS* q = members[i].qxt;
                members[i] = ConferenceMember{};
                q->CallTerminate(Self(), CloRef{}, kEndOfConference);
            }
            return;
        case clo_event::SeizureAcknowledge: return;
        case clo_event::CallAnswered: {
            const int i = MemberIndex(answering_qxt);
            if (i < 0 || answering_qxt == a_.qxt) {
                frame::WriteLog("CLO: #23  Answer from QXT not involved in group call", 2);
                return;
            }
            members[i].answered = 1;
            // The first answer becomes B. Both reserved channels must exist; without them the
            // whole conference ends with kNoPcm.
            if (!b_.qxt) {
                SetBToMember(i);
                if (!a_.channel_ref || !b_.channel_ref) {
                    TerminateConferenceMembers(false);
                    return Disconnect(kNoPcm);
                }
                if (a_.partner_flag || b_.partner_flag) switched = 0;
                a_.pcm_ack = b_.pcm_ack = 0;
                AssignPCM(party::A, 0, 0);
                AssignPCM(party::B, 0, a_.partner_flag);
                // Without direct_in, or with speak_when_direct_in, the answering member speaks
                // first; otherwise the master does.
                if (!body.direct_in || body.speak_when_direct_in) {
                    ConnectParty(1, nullptr, kConfSpeak);
                    ConnectParty(0, nullptr, kConfListen);
                    master_speaking = 0;
                } else {
                    ConnectParty(1, nullptr, kConfListen);
                    ConnectParty(0, nullptr, kConfSpeak);
                    master_speaking = 1;
                }
                Debug(-1, "CLO: %s participating", members[i].number);
                return;
            }
            // Later answers with direct_in listen on A's timeslot when a_.partner_flag is set,
            // else on B's; without direct_in the new member takes the floor.
            if (body.direct_in) {
                PcmTo(members[i].qxt, a_.partner_flag ? a_.timeslot : b_.timeslot, 1);
                ConnectTo(members[i].qxt, kConfListen, 1);
                Debug(-1, "CLO: %s listening", members[i].number);
                return;
            }
            return GiveFloor(i);
        }
        case clo_event::PCMack:
            // The path is connected only once both parties have acknowledged and no connection
            // exists yet.
            if (a_.pcm_ack && b_.pcm_ack && !connection_ref) ConnectWhenAcknowledged();
            return;
        case clo_event::PTT: {
            // Push-to-talk from the master toggles the floor between master and B; it is ignored
            // while there is no B.
            if (ptt_qxt && ptt_qxt == a_.qxt) {
                if (!b_.qxt) return;
                if (master_speaking) return FloorBackToB();
                return MasterTakesFloor();
            }
            const int i = MemberIndex(ptt_qxt);
            // An answered member's push-to-talk takes the floor unless it is already B and
            // speaking; other ports are only logged.
            if (i >= 0 && members[i].answered) {
                if (members[i].qxt == b_.qxt && !master_speaking) return;  // already speaking
                return GiveFloor(i);
            }
            frame::WriteLog("CLO: #25  Answer from QXT not involved in group call", 2);
            return;
        }
        default: break;
    }
    Unexpected("CLO: #26  Unexpected event in state Semiduplex conference");
}

// ---------------------------------------------------------------- conference on the bus

void TBASIC_CLO_CLASS::StartRealConference() {
    a_.digits[0] = 0;
    immediate_answer = 0;
    CloSwitch* dx = Dx();
    if (!dx) {
        // Without a DX nobody can be mixed: the call ends rather than ring
        // members who would hear nothing.
        frame::WriteLog("CLO: #13a  Error: No DXcontrol available", 2);
        ForgetMembers();
        return Disconnect(kNoPcm);
    }
    CloRef owner;
    // When the bus is taken, SeizeConference reports the owner. A null owner, or one whose
    // generation no longer matches, counts as an ended call: the bus is released and seized once
    // more.
    bool seized = dx->SeizeConference(Self(), &owner);
    if (!seized && (!owner || Of(owner)->generation() != owner.generation)) {
        // The bus is held by a call that no longer exists: it is free.
        LogF(2, "CLO: #71 Conference bus held by an ended call, taken over");
        dx->ReleaseConference();
        seized = dx->SeizeConference(Self(), &owner);
    }
    if (!seized) return JoinRunningConference(owner);
    conference_owner = true;
    // The master's channel is reserved before the members' channels.
    if (!ReserveFor(party::A)) {
        ForgetMembers();
        return Disconnect(kNoPcm);
    }
    bool any_member_channel = false;
    // Each member needs its own channel; a slot that gets none is emptied and will not be rung. At
    // least one member must get a channel.
    for (auto& m : members) {
        if (!m.qxt) continue;
        uint8_t ts = 255;
        const uint32_t ref = dx->ReserveChannel(&ts);
        if (!ref) {
            m = ConferenceMember{};
            continue;
        }
        m.channel_ref = ref;
        m.timeslot = ts;
        any_member_channel = true;
    }
    if (!any_member_channel) {
        ForgetMembers();
        return Disconnect(kNoPcm);
    }
    Debug(-1, "PCM channels reserved A and conference");
    CopyText(a_.description, conference_record->description.view());
    if (!SeizeRealConferenceMembers()) return Disconnect(kNoMember);
    SetState(clo_state::RealConference, kRealTicks);
    b_.qxt = nullptr;
    AwaitAnswer(party::A, kRingingTone);
    const auto& body = conference_record->as<ConferenceBody>();
    // Immediate auto-answer sets immediate_answer and brings the next tick forward, on which every
    // member gets TimedDelayExpired; otherwise the auto-answer countdown is armed.
    if (body.auto_answer) {
        if (body.immediate) {
            immediate_answer = 1;
            NextTickIn(kImmediateTickMs);
        } else {
            auto_answer_countdown = kAutoAnswerTicks;
        }
    }
}

// Another call owns the bus: the caller goes over to it. The owner is asked
// first; then this call lets the port go towards the owner; only then does
// the owner get the port, so that its commands find the port already its own.
void TBASIC_CLO_CLASS::JoinRunningConference(CloRef owner) {
    // This call's own looked-up members are dropped first, since it will not run a conference of
    // its own.
    ForgetMembers();
    TBASIC_CLO_CLASS* o = owner ? Of(owner) : nullptr;
    bool accepted = false;
    try {
        // An exception from the owner is logged and counts as a refusal.
        accepted = o && o->AcceptsJoin(owner.generation);
    } catch (const std::exception& e) {
        LogF(2, "CLO: #50e Exception error: %.200s", e.what());
    }
    if (!accepted) {
        Debug(-1, "No conference free");
        return Disconnect(kNoConferenceFree);
    }
    // The port is taken before Disconnect, which lets it go towards the owner through the revert
    // fields set next.
    TBASIC_QXT_CLASS* joiner = a_.qxt;
    a_revert_clo = owner;
    a_.revert = owner;
    Debug(-1, "Join conference");
    Disconnect(kJoinConference);
    // The owner checks the generation again; if it ended in between, the failure is only logged,
    // because this call is already disconnected.
    if (!o->JoinConferenceRequest(owner.generation, joiner, conference_record))
        LogF(2, "CLO: #72 Conference ended before %.9s could join", a_.call_number);
}

void TBASIC_CLO_CLASS::RebuildBus() {
    // The bus is stopped and filled anew: A's channel plus every answered member's channel, then
    // restarted with the record's noise_gating flag. conference_started keeps StartConference's
    // result.
    CloSwitch* dx = Dx();
    if (!dx) return;
    dx->StopConference();
    if (a_.channel_ref) dx->AddConferenceChannel(a_.channel_ref);
    for (const auto& m : members)
        if (m.qxt && m.answered && m.channel_ref) dx->AddConferenceChannel(m.channel_ref);
    conference_started = dx->StartConference(conference_record->as<ConferenceBody>().noise_gating != 0);
    Debug(-1, "Conference connected");
}

void TBASIC_CLO_CLASS::MemberLeavesConference(const char* not_found_message) {
    const int i = MemberIndex(terminating_qxt);
    // Only an answered member other than the master is handled; anything else is only logged.
    if (i < 0 || !members[i].answered || terminating_qxt == a_.qxt) {
        frame::WriteLog(not_found_message, 2);
        return;
    }
    CloSwitch* dx = Dx();
    // A copy is kept so the port and channel can still be used after the slot is emptied.
    ConferenceMember m = members[i];
    members[i] = ConferenceMember{};
    if (dx) {
        // The bus is stopped before the channel is removed and released; RebuildBus then restarts
        // it with the remaining members.
        dx->StopConference();
        conference_started = false;
        dx->RemoveConferenceChannel(m.channel_ref);
        dx->ReleaseChannel(m.channel_ref);
    }
    m.qxt->CallTerminate(Self(), CloRef{}, kEndOfConference);
    b_.qxt = nullptr;
    b_.timeslot = 255;
    Debug(-1, "CLO: %s leaving", m.number);
    RebuildBus();
}

// A member back from hold (event 11) or a caller joining (event 23).
void TBASIC_CLO_CLASS::TakeIntoConference(bool returning) {
    // joining_qxt and join_record are consumed first, so a repeated event finds nothing to take
    // in.
    TBASIC_QXT_CLASS* q = joining_qxt;
    joining_qxt = nullptr;
    join_record = nullptr;
    if (!q) return;
    const auto& body = conference_record->as<ConferenceBody>();
    // A member returning from hold is always taken back; a new caller needs allow_join.
    if (!returning && !body.allow_join) {
        Debug(-1, "Joining not allowed");
        return;
    }
    // The first free slot is used; a full table leaves the caller outside.
    int i = 0;
    while (i < kMembers && members[i].qxt) ++i;
    if (i == kMembers) {
        // The joiner keeps its busy tone until it hangs up.
        LogF(2, "CLO: #73 Conference full, %.9s not taken in", q->GetCallNumber().data());
        return;
    }
    ConferenceMember& m = members[i];
    m = ConferenceMember{};
    CopyText(m.number, q->GetCallNumber());
    CloSwitch* dx = Dx();
    uint8_t ts = 255;
    const uint32_t ref = dx ? dx->ReserveChannel(&ts) : 0;
    if (!ref) {
        LogF(2, "CLO: #74 No channel for %.9s joining the conference", m.number);
        m = ConferenceMember{};
        return;
    }
    // The newcomer counts as answered at once and becomes B. The bus itself is rebuilt when B's
    // PCMack arrives.
    m.qxt = q;
    m.channel_ref = ref;
    m.timeslot = ts;
    m.answered = 1;
    m.flag = 1;
    SetBToMember(i);
    // A returning member only reassigns B; a joiner reconnects both A and B to the bus.
    if (returning) {
        b_.pcm_ack = 0;
        AssignPCM(party::B, 0, 0);
        ConnectParty(1, nullptr, kConnectRealConference);
    } else {
        a_.pcm_ack = b_.pcm_ack = 0;
        AssignPCM(party::A, 0, 0);
        AssignPCM(party::B, 0, 0);
        ConnectParty(0, nullptr, kConnectRealConference);
        ConnectParty(1, nullptr, kConnectRealConference);
    }
    Debug(-1, "CLO: %s participating", m.number);
}

void TBASIC_CLO_CLASS::StateRealConference() {
    switch (current_event) {
        case clo_event::Tick:
            // On the first tick of an immediate conference, every rung member gets
            // TimedDelayExpired once, before the usual timers run.
            if (immediate_answer) {
                immediate_answer = 0;
                for (auto& m : members)
                    if (m.qxt) m.qxt->TimedDelayExpired();
            }
            return ConferenceTimers();
        case clo_event::CallTerminate:
            // The master hanging up or going on hold ends the call; a member doing either leaves
            // the bus.
            if (terminating_qxt && terminating_qxt == a_.qxt) return Disconnect(kEndOfConference);
            return MemberLeavesConference("CLO: #56f Member 9f conference not found error");
        case clo_event::SetOnHold:
            if (terminating_qxt && terminating_qxt == a_.qxt) return Disconnect(kEndOfConference);
            return MemberLeavesConference("CLO: #56g Member 9f conference not found error");
        case clo_event::SeizureAcknowledge: return;
        case clo_event::CallAnswered: {
            const int i = MemberIndex(answering_qxt);
            if (i < 0 || answering_qxt == a_.qxt) {
                frame::WriteLog("CLO: #23  Answer from QXT not involved in group call", 2);
                return;
            }
            // Every answer, not only the first, makes that member B and reconnects both parties;
            // RebuildBus on B's PCMack adds its channel.
            members[i].answered = 1;
            SetBToMember(i);
            a_.pcm_ack = b_.pcm_ack = 0;
            AssignPCM(party::A, 0, 0);
            AssignPCM(party::B, 0, 0);
            ConnectParty(0, nullptr, kConnectRealConference);
            ConnectParty(1, nullptr, kConnectRealConference);
            Debug(-1, "CLO: %s participating", members[i].number);
            return;
        }
        case clo_event::PCMack:
            if (event_party == party::B) RebuildBus();
            return;
        case clo_event::GetFromHold: return TakeIntoConference(true);
        case clo_event::JoinConference: return TakeIntoConference(false);
        case clo_event::TimedDelay:
            // Forwards the timed delay to every port still in the table.
            for (auto& m : members)
                if (m.qxt) m.qxt->TimedDelayExpired();
            return;
        default: break;
    }
    Unexpected("CLO: #26  Unexpected event in state Semiduplex conference");
}

}  // namespace qx::calls
