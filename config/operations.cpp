/*
 * Builds and edits an in-memory system configuration. It fills port records on rack boards,
 * service records in the virtual area and the file header with default values, and it converts,
 * identifies and merges whole configuration files. Board-level calls (CreateBoard, ChangeBoard)
 * fan out to per-port creators, which share WritePortCommon. Automatic call numbers come from the
 * header counter through TakeCallNumber, and only after NumberAvailable has approved the whole
 * batch. The create, clear and change operations report through OpResult and refuse a bad
 * position, type or number shortage before writing any record. MergeModeFile copies flagged
 * records only after MatchModeFile finds the same version, board types and record types.
 */
#include "config/operations.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qx {

namespace {

// Smallest ten-digit value; automatic call numbers must stay below it so each fits in nine digits.
constexpr int32_t kFirstTenDigitNumber = 1000000000;

// Only rack and slot are checked here; the individual is passed on to PortRecordAt, and callers
// turn a null result into BadAddress.
QXT_RECORD* PortAt(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    if (!ValidRackSlot(rack, slot)) return nullptr;
    return PortRecordAt(c, BoardIndex(rack, slot), individual);
}

// Leaves group 0 as the only member, the group InitialiseFile names "Default service group".
void SetGroupOneOnly(GroupSet& g) noexcept {
    g.clear();
    g.set(0, true);
}

// What every created port record shares.
void WritePortCommon(QXT_RECORD& r, uint8_t type, int rack, int slot, int individual) noexcept {
    r.qxt_type = type;
    r.dst = DstForType(type);
    r.in_mode_changes = 0;
    r.debug_window_open = 0;
    SetGroupOneOnly(r.a_groups);
    SetGroupOneOnly(r.b_groups);
    r.b_equals_a = 1;
    r.port().board_address = BoardAddress(rack, slot);
    // Ports store a one-based task number (individual 0 gives 1), while WriteSystemIndividual
    // stores the individual unchanged.
    r.port().task_number = individual + 1;
}

// The int64_t sum cannot overflow. Example: next 999999999 with count 1 gives 1000000000, which is
// allowed, and the number taken is 999999999; afterwards next is 1000000000 and any further count
// is refused. A negative counter is always refused.
bool NumberAvailable(const SYSTEM_CONFIG& c, int count) noexcept {
    int32_t next = c.header.next_call_number;
    return next >= 0 && int64_t(next) + count <= kFirstTenDigitNumber;
}

// Takes the next automatic call number; the caller checked NumberAvailable.
void TakeCallNumber(SYSTEM_CONFIG& c, QXT_RECORD& r) noexcept {
    int32_t next = c.header.next_call_number;
    char buf[16];
    // A 16-byte buffer holds any int32_t in decimal, sign included; res.ptr marks the end of the
    // digits, so no terminator is written.
    auto res = std::to_chars(buf, buf + sizeof buf, next);
    r.call_number.set(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    // The counter moves on only after the number is stored, so each automatic number is handed out
    // once.
    c.header.next_call_number = next + 1;
}

// Raw byte offsets into the record, covering [begin, end); begin must not exceed end, and end must
// stay within the record.
void ZeroBytes(QXT_RECORD& r, std::size_t begin, std::size_t end) noexcept {
    std::memset(reinterpret_cast<uint8_t*>(&r) + begin, 0, end - begin);
}

void WriteExtensionFamily(SYSTEM_CONFIG& c, QXT_RECORD& r, int rack, int slot, int individual) noexcept {
    WritePortCommon(r, qxt_type::AnalogueExtension, rack, slot, individual);
    TakeCallNumber(c, r);
    r.description = "Extension";
    auto& e = r.as<ExtensionBody>();
    e.hotline_number.clear();
    e.hotline_enabled = 0;
    e.pulse_dial_swedish = 1;
    e.pulse_dial_enabled = 1;
    e.knock_knock = 1;
    e.logging = 0;
    e.display_mode = 4;
    e.time_update_pending = 0;
    for (auto& h : e.hot_number) h.clear();
    e.hot_numbers_enabled = 0;
    // Clears the same live block that MergeModeFile preserves for extension-family records, so a
    // new extension starts with empty live state.
    ZeroBytes(r, kLiveBlockBegin, kLiveBlockEnd);
}

// System individuals get no call number and no routing target, and their groups are left as they
// were.
void WriteSystemIndividual(QXT_RECORD& r, uint8_t type, int rack, int slot, int individual) noexcept {
    r.qxt_type = type;
    r.dst = dst::None;
    r.call_number.clear();
    r.debug_window_open = 0;
    auto& s = r.as<SystemIndividualBody>();
    s.board_address = BoardAddress(rack, slot);
    s.task_number = individual;
    // Only DX and PWR_COM get a power supply number; other system types such as RealTimeClock keep
    // whatever the record held.
    if (type == qxt_type::DX) s.power_supply_number = 0;
    if (type == qxt_type::PWR_COM) s.power_supply_number = 1;
}

void WriteRoutes(Text<10> (&list)[5]) noexcept {
    // "10" is also the first automatic call number that InitialiseFile sets, so the default route
    // points at the first extension created.
    list[0] = "10";
    for (int i = 1; i < 5; ++i) list[i].clear();
}

void WriteList(Text<10> (&list)[10], std::string_view first) noexcept {
    list[0] = first;
    for (int i = 1; i < 10; ++i) list[i].clear();
}

}  // namespace

std::string_view OpResultText(OpResult r) noexcept {
    switch (r) {
        case OpResult::Ok: return "OK";
        case OpResult::BadAddress: return "position outside the racks (rack 1..2, slot 1..18, individual 1..32, service 1..250)";
        case OpResult::BadType: return "type not created by this operation";
        case OpResult::NumbersExhausted: return "next call number would need 10 or more digits";
    }
    // Reached only for values outside the listed enumerators, since every case above returns.
    return "unknown result";
}

// Both raw arrays must hold at least kServiceGroups entries; any group set in both gives true.
bool GroupsIntersect(const uint8_t* a, const uint8_t* b) noexcept {
    for (int g = 0; g < kServiceGroups; ++g)
        if (a[g] && b[g]) return true;
    return false;
}

bool GroupsIntersect(const GroupSet& a, const GroupSet& b) noexcept { return GroupsIntersect(a.g, b.g); }

// Mirrors B groups 0..31 into A and clears A from group 32 upward, so the PA group (32 in
// InitialiseFile) is never copied across.
void ApplyBEqualsA(QXT_RECORD& r) noexcept {
    for (int g = 0; g < 32; ++g) r.a_groups.g[g] = r.b_groups.g[g];
    for (int g = 32; g < kServiceGroups; ++g) r.a_groups.g[g] = 0;
}

// Resets only type, target, number and address; description, groups and body bytes stay as they
// were, unlike ClearVirtual.
OpResult ClearPort(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return OpResult::BadAddress;
    r->qxt_type = qxt_type::Null;
    r->dst = dst::None;
    r->call_number.clear();
    r->port().board_address = BoardAddress(rack, slot);
    r->port().task_number = individual + 1;
    return OpResult::Ok;
}

OpResult CreateExtension(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return OpResult::BadAddress;
    // The address is checked first, so a bad position reports BadAddress even when numbers are
    // also exhausted.
    if (!NumberAvailable(c, 1)) return OpResult::NumbersExhausted;
    WriteExtensionFamily(c, *r, rack, slot, individual);
    return OpResult::Ok;
}

OpResult CreateIntercomStation(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    OpResult res = CreateExtension(c, rack, slot, individual);
    if (res != OpResult::Ok) return res;
    // Cannot be null here: CreateExtension just succeeded with the same position.
    QXT_RECORD& r = *PortAt(c, rack, slot, individual);
    r.qxt_type = qxt_type::IntercomStation;
    r.description = "Halvik 811/821 Intercom station";
    auto& e = r.as<ExtensionBody>();
    e.display_mode = 4;
    e.knock_knock = 1;
    // Set to 0 on AEXT8 boards and to 1 on every other board type.
    e.tone_before_disconnect = c.boards[BoardIndex(rack, slot)].board_type == board_type::AEXT8 ? 0 : 1;
    return OpResult::Ok;
}

OpResult CreateDigitalTelephone(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    OpResult res = CreateExtension(c, rack, slot, individual);
    if (res != OpResult::Ok) return res;
    QXT_RECORD& r = *PortAt(c, rack, slot, individual);
    r.qxt_type = qxt_type::DigitalTelephone;
    r.description = "Halvik 935 digital telephone";
    auto& e = r.as<ExtensionBody>();
    e.display_mode = 4;
    e.knock_knock = 1;
    e.no_direct_in = 0;
    return OpResult::Ok;
}

OpResult CreateTalkBack(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return OpResult::BadAddress;
    // One automatic number is needed, the same check CreateExtension makes.
    if (!NumberAvailable(c, 1)) return OpResult::NumbersExhausted;
    WritePortCommon(*r, qxt_type::TalkBack, rack, slot, individual);
    TakeCallNumber(c, *r);
    r->description = "Halvik511 Talk-back station";
    auto& t = r->as<TalkBackBody>();
    t.pulse_dial_swedish = 1;
    t.pulse_dial_enabled = 1;
    t.knock_knock = 0;
    t.logging = 0;
    t.display_mode = 0;
    // Raw offsets 336 up to 344 of the record; if the TalkBackBody layout moves, this range must
    // be moved with it.
    ZeroBytes(*r, 336, 344);
    t.dnd_service_number.clear();
    // Same default as WriteRoutes: first entry "10", the other four empty.
    t.cg_dial[0] = "10";
    for (int i = 1; i < 5; ++i) t.cg_dial[i].clear();
    return OpResult::Ok;
}

// Trunks take the fixed number "00" rather than an automatic one, so this path never returns
// NumbersExhausted and every trunk created here shares that number.
OpResult CreateTrunk(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return OpResult::BadAddress;
    WritePortCommon(*r, qxt_type::Trunk, rack, slot, individual);
    r->call_number = "00";
    r->description = "Analogue Trunk";
    auto& t = r->as<TrunkBody>();
    t.rx_level = 0;
    t.tx_level = 0;
    t.logging = 0;
    t.trunk_word_1 = 7;
    t.trunk_word_2 = 7;
    t.cp_16khz = 0;
    // Default 5 is what LineFeedValidFromMs returns for 250 ms.
    t.line_feed_valid = 5;
    t.incoming_mode = 2;
    WriteRoutes(t.route_day);
    t.hunt_timeout_day = 30;
    t.b_answer_mode = 2;
    t.timed_delay = 15;
    t.release_on_empty_b = 0;
    t.busy_tone_disconnect = 1;
    t.busy_timeout = 30;
    t.prefix.clear();
    t.await_dial_tone = 1;
    t.prefix_mute = 0;
    t.block_no_line_feed = 1;
    t.cdm_group = "Sat #1";
    t.delay_before_hunting = 0;
    t.hookoff_when_routing = 1;
    WriteRoutes(t.route_night);
    t.hunt_timeout_night = 30;
    return OpResult::Ok;
}

OpResult CreateAudioInOut(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return OpResult::BadAddress;
    WritePortCommon(*r, qxt_type::AudioInOut, rack, slot, individual);
    r->call_number = "01";
    r->description = "Audio in/out";
    // Added on top of group 0 from WritePortCommon, so B holds groups 0 and 32.
    r->b_groups.set(32, true);  // "Default PA group"
    auto& a = r->as<AudioBody>();
    a.in_level = 0;
    a.out_level = 0;
    a.out_m_pulse_seized = 0;
    a.out_m_close_seized = 0;
    a.out_m_close_connected = 1;
    a.out_ear_acknowledge = 0;
    a.out_disconnect_no_ear = 0;
    a.out_audio_in = 0;
    a.out_audio_out = 1;
    a.multiple_listeners = 0;
    a.out_timeout_enabled = 0;
    a.out_timeout = 10;
    a.in_disconnect_no_ear = 1;
    a.in_connect_on_ear = 1;
    a.in_m_pulse_seized = 0;
    a.in_m_close_seized = 0;
    a.in_m_close_connected = 1;
    a.in_audio_in = 1;
    a.in_audio_out = 0;
    a.in_timeout_enabled = 0;
    a.in_timeout = 10;
    WriteRoutes(a.in_route);
    a.hunt_timeout = 30;
    return OpResult::Ok;
}

OpResult CreateRelay(SYSTEM_CONFIG& c, int rack, int slot, int individual) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return OpResult::BadAddress;
    WritePortCommon(*r, qxt_type::Relay, rack, slot, individual);
    // Fixed number, like trunk and audio ports; no counter is consumed.
    r->call_number = "#061";
    r->description = "Relay";
    auto& y = r->as<RelayBody>();
    y.normally_open = 1;
    y.on_ringing = 1;
    y.on_pa = 1;
    y.on_keys = 0;
    y.keep_when_disconnected = 0;
    return OpResult::Ok;
}

// Only the port types listed here can be created one by one; system types such as DX, PWR_COM and
// RealTimeClock, and all service types, return BadType.
OpResult CreatePort(SYSTEM_CONFIG& c, int type, int rack, int slot, int individual) noexcept {
    switch (type) {
        case qxt_type::Null: return ClearPort(c, rack, slot, individual);
        case qxt_type::AnalogueExtension: return CreateExtension(c, rack, slot, individual);
        case qxt_type::TalkBack: return CreateTalkBack(c, rack, slot, individual);
        case qxt_type::Trunk: return CreateTrunk(c, rack, slot, individual);
        case qxt_type::AudioInOut: return CreateAudioInOut(c, rack, slot, individual);
        case qxt_type::IntercomStation: return CreateIntercomStation(c, rack, slot, individual);
        case qxt_type::DigitalTelephone: return CreateDigitalTelephone(c, rack, slot, individual);
        case qxt_type::Relay: return CreateRelay(c, rack, slot, individual);
        default: return OpResult::BadType;
    }
}

OpResult CreateBoard(SYSTEM_CONFIG& c, int type, uint8_t address_byte, int n) noexcept {
    // Rack and slot are decoded from the packed byte, which PackAddressByte produces in
    // ChangeBoard.
    const int rack = RackOfAddressByte(address_byte);
    const int slot = SlotOfAddressByte(address_byte);
    if (!ValidRackSlot(rack, slot)) return OpResult::BadAddress;

    int extensions = 0;
    switch (type) {
        case board_type::NoBoard:
        case board_type::FIO2:
        case board_type::FIO2_MASTER:
        case board_type::CP2:
        case board_type::FIO4: break;
        case board_type::AEXT8: extensions = 8; break;
        case board_type::AEXT16:
            // Only AEXT16 uses n as a line count; for FIO4 it selects the layout, and other types
            // ignore it.
            n = std::clamp(n, 0, kMaxAext16Lines);
            extensions = n;
            break;
        default: return OpResult::BadType;
    }
    // All numbers for the board are checked before any port is written, so a refusal leaves the
    // slot untouched. Example: AEXT8 with next 999999995 needs 8, and 1000000003 exceeds the
    // limit.
    if (extensions > 0 && !NumberAvailable(c, extensions)) return OpResult::NumbersExhausted;

    const int b = BoardIndex(rack, slot);
    BOARD_RECORD& board = c.boards[b];
    // Per-port results are discarded; address and number supply were checked above, so the
    // creators used here do not fail.
    auto each = [&](int from, int to, OpResult (*op)(SYSTEM_CONFIG&, int, int, int) noexcept) {
        for (int i = from; i <= to; ++i) op(c, rack, slot, i);
    };
    // Writes straight into records through PortRecordNumber instead of PortAt.
    auto system = [&](int individual, uint8_t t) {
        WriteSystemIndividual(c.records[PortRecordNumber(b, individual)], t, rack, slot, individual);
    };

    switch (type) {
        // Clears all 32 individuals, whatever board was there before.
        case board_type::NoBoard: each(0, 31, ClearPort); break;
        case board_type::AEXT8: each(0, 7, CreateExtension); break;
        case board_type::FIO2: each(0, 1, CreateTrunk); break;
        case board_type::FIO2_MASTER:
            each(0, 1, CreateTrunk);
            system(3, qxt_type::DX);
            system(4, qxt_type::PWR_COM);
            break;
        // CP2 writes no port records; only the board type below changes.
        case board_type::CP2: break;
        case board_type::AEXT16:
            // Example n = 10: individuals 0..9 become extensions and 10..23 are cleared; with n =
            // 0 the first range is empty and nothing is created.
            each(0, n - 1, CreateExtension);
            each(n, 23, ClearPort);
            ClearPort(c, rack, slot, 25);
            ClearPort(c, rack, slot, 26);
            board.line_count = uint8_t(n);
            board.pcm_master = 0;
            // The slot-0 board becomes PCM master and takes the system individuals, overwriting 25
            // and 26 just cleared.
            if (slot == 0) {
                board.pcm_master = 1;
                system(25, qxt_type::DX);
                system(26, qxt_type::PWR_COM);
            }
            break;
        case board_type::FIO4:
            // FIO4 layouts exist only for n = 2 and n = 4; any other n writes no ports 0..15 but
            // still clears 17..19 and stores n as the line count.
            if (n == 2) {
                each(0, 1, CreateTrunk);
                each(2, 3, ClearPort);
                each(4, 5, CreateAudioInOut);
                each(6, 15, ClearPort);
            } else if (n == 4) {
                each(0, 3, CreateTrunk);
                each(4, 5, CreateAudioInOut);
                each(6, 15, CreateRelay);
            }
            each(17, 19, ClearPort);
            board.line_count = uint8_t(std::clamp(n, 0, 255));
            board.pcm_master = 0;
            if (slot == 0) {
                board.pcm_master = 1;
                system(17, qxt_type::RealTimeClock);
                system(18, qxt_type::DX);
                system(19, qxt_type::PWR_COM);
            }
            break;
    }
    // Written last, after every port of the new board is in place.
    board.board_type = uint8_t(type);
    return OpResult::Ok;
}

// Lets callers check a batch before starting a change, without reaching the internal helper.
bool CallNumbersAvailable(const SYSTEM_CONFIG& c, int count) noexcept { return NumberAvailable(c, count); }

BoardChangeResult ChangeBoard(SYSTEM_CONFIG& c, int rack, int slot, int type, int n) noexcept {
    if (!ValidRackSlot(rack, slot)) return {BoardChange::Refused, OpResult::BadAddress};
    const BOARD_RECORD& board = c.boards[BoardIndex(rack, slot)];
    // Example: an AEXT16 holding 12 lines asked for AEXT16 with n = 12 is Unchanged; with n = 14
    // the board is rebuilt.
    if (board.board_type == type && (!BoardHasLineCount(type) || board.line_count == n))
        return {BoardChange::Unchanged, OpResult::Ok};
    int extensions = 0;
    switch (type) {
        case board_type::NoBoard:
        case board_type::FIO2:
        case board_type::FIO2_MASTER:
        case board_type::CP2:
        case board_type::FIO4: break;
        case board_type::AEXT8: extensions = 8; break;
        case board_type::AEXT16: extensions = std::clamp(n, 0, kMaxAext16Lines); break;
        default: return {BoardChange::Refused, OpResult::BadType};
    }
    // Checked here because emptying the slot first would lose its ports.
    if (extensions > 0 && !NumberAvailable(c, extensions)) return {BoardChange::Refused, OpResult::NumbersExhausted};
    // Emptying cannot fail on address here, since rack and slot were validated above.
    OpResult r = CreateBoard(c, board_type::NoBoard, PackAddressByte(rack, slot), 0);
    if (r == OpResult::Ok) r = CreateBoard(c, type, PackAddressByte(rack, slot), n);
    if (r != OpResult::Ok) return {BoardChange::Refused, r};
    return {BoardChange::Changed, OpResult::Ok};
}

BoardChangeResult ChangePortType(SYSTEM_CONFIG& c, int rack, int slot, int individual, int type) noexcept {
    QXT_RECORD* r = PortAt(c, rack, slot, individual);
    if (!r) return {BoardChange::Refused, OpResult::BadAddress};
    if (r->qxt_type == type) return {BoardChange::Unchanged, OpResult::Ok};
    const uint8_t board = c.boards[BoardIndex(rack, slot)].board_type;
    // The old number and description are kept only on AEXT8 or AEXT16 boards, when the new type is
    // not Null and a number was present.
    const bool keep = (board == board_type::AEXT8 || board == board_type::AEXT16) && type != qxt_type::Null &&
                      !r->call_number.empty();
    // Copied before CreatePort overwrites them; when the new type is an extension kind, a fresh
    // automatic number is still consumed from the counter even if the old one is restored below.
    const Text<10> number = r->call_number;
    const Text<99> description = r->description;
    // On any refusal nothing has been written yet, so the record keeps its old contents.
    OpResult res = CreatePort(c, type, rack, slot, individual);
    if (res != OpResult::Ok) return {BoardChange::Refused, res};
    if (keep) {
        r->call_number.set(number.view());
        r->description.set(description.view());
    }
    return {BoardChange::Changed, OpResult::Ok};
}

// Unlike ClearPort, this also empties the description and both group sets.
OpResult ClearVirtual(SYSTEM_CONFIG& c, int index) noexcept {
    QXT_RECORD* r = VirtualRecordAt(c, index);
    if (!r) return OpResult::BadAddress;
    r->qxt_type = qxt_type::NullVirtual;
    r->dst = dst::None;
    r->call_number.clear();
    r->description.clear();
    r->debug_window_open = 0;
    r->a_groups.clear();
    r->b_groups.clear();
    return OpResult::Ok;
}

int FindFreeVirtual(const SYSTEM_CONFIG& c) noexcept {
    for (int v = 0; v < kVirtualRecords; ++v)
        if (c.records[VirtualRecordNumber(v)].qxt_type == qxt_type::NullVirtual) return v;
    // -1 means every virtual record is in use.
    return -1;
}

OpResult CreateService(SYSTEM_CONFIG& c, int index, int type) noexcept {
    QXT_RECORD* r = VirtualRecordAt(c, index);
    if (!r) return OpResult::BadAddress;
    // UserAccount passes IsServiceType but is refused here.
    if (!IsServiceType(type) || type == qxt_type::UserAccount) return OpResult::BadType;

    r->qxt_type = uint8_t(type);
    r->dst = DstForType(type);
    r->debug_window_open = 0;
    SetGroupOneOnly(r->a_groups);
    SetGroupOneOnly(r->b_groups);
    r->b_equals_a = 1;
    auto name = [&](std::string_view number, std::string_view description) {
        r->call_number = number;
        r->description = description;
    };
    // Paging, alarm and do-not-disturb use the A part for a meaning of their own.
    auto own_a_part = [&](int a_group) {
        r->a_groups.clear();
        // A negative group leaves the A part empty.
        if (a_group >= 0) r->a_groups.set(a_group, true);
        r->b_equals_a = 0;
    };

    // Call numbers here are fixed defaults with no uniqueness check; ringing group and music when
    // free both get "#05". A service type with no case below gets only the common fields, with no
    // number or description written.
    switch (type) {
        case qxt_type::PriorityCall: {
            name("*", "Priority call");
            auto& s = r->as<PriorityCallBody>();
            s.override_privilege = 0;
            s.double_call_enable = 1;
            s.first_call_priority = 1;
            break;
        }
        case qxt_type::ShortNumber: {
            name("#02", "Short number dialler");
            auto& s = r->as<ShortNumberBody>();
            s.dial_string = "00";
            s.terminate_string = "#";
            s.digit_count = 3;
            break;
        }
        case qxt_type::PagingCall: {
            name("#08", "Paging Call");
            auto& s = r->as<PagingBody>();
            s.timeout_minutes = 30;
            s.priority = 5;
            s.interrupt_busy = 0;
            s.max_volume = 0;
            s.attention_sound = 2;
            s.allow_answering = 1;
            s.close_on_answer = 1;
            own_a_part(32);  // "Default PA group"
            break;
        }
        case qxt_type::NumberAlias: {
            name("#04", "Number alias");
            auto& s = r->as<NumberAliasBody>();
            WriteList(s.targets, "10");
            s.first_free = 1;
            s.rotation_position = 0;
            break;
        }
        case qxt_type::NewDialTone: name("#03", "New Dial Tone"); break;
        case qxt_type::WakeUpOrdering:
            name("#11", "Wake-up Ordering Virtual");
            r->as<WakeUpOrderBody>().order_mode = 1;
            break;
        case qxt_type::SetDateAndTime: {
            name("#12", "Set date and time");
            auto& s = r->as<SetDateTimeBody>();
            s.set_what = 1;
            s.distribute_time = 0;
            break;
        }
        case qxt_type::RingingGroup: {
            name("#05", "Ringing Group");
            auto& s = r->as<RingingGroupBody>();
            WriteList(s.members, "10");
            s.connect_busy = 0;
            s.group_position = 0;
            break;
        }
        case qxt_type::CallPickup: {
            name("#06", "Call pickup");
            auto& s = r->as<CallPickupBody>();
            WriteList(s.numbers, "10");
            s.pickup_incoming = 1;
            s.pickup_internal = 0;
            s.list_only = 0;
            s.collect_number = 0;
            break;
        }
        case qxt_type::MusicWhenFree: {
            name("#05", "Music when free");
            auto& s = r->as<MusicWhenFreeBody>();
            s.music_channel = "01";
            s.disconnect_music = 0;
            break;
        }
        case qxt_type::SemiDuplexConference: {
            name("#07", "Semi-duplex Conference Call");
            auto& s = r->as<SemiDuplexConferenceBody>();
            WriteList(s.members, "");
            s.collect_members = 0;
            s.direct_in = 1;
            s.speak_when_direct_in = 1;
            s.master.clear();
            // Only this service resets in_mode_changes; the others keep the value the record held.
            r->in_mode_changes = 0;
            break;
        }
        case qxt_type::AlarmCall: {
            name("#09", "Alarm Paging Call");
            auto& s = r->as<AlarmCallBody>();
            s.timeout_minutes = 60;
            s.priority = 4;
            s.interrupt_busy = 1;
            s.max_volume = 1;
            s.attention_sound = 0;
            s.alarm_tone = 8;
            own_a_part(-1);
            break;
        }
        case qxt_type::ModeSelect:
            name("#03", "Mode file selector");
            r->as<ModeSelectBody>().mode_file_number = 0;
            break;
        case qxt_type::DoNotDisturb: {
            name("#02", "Do not disturb");
            auto& s = r->as<DoNotDisturbBody>();
            s.transfer_number.clear();
            s.transfer_mode = 0;
            s.use_timeout = 1;
            s.timeout_hours = 8;
            own_a_part(-1);
            break;
        }
        case qxt_type::DirectIn:
            name("#07", "Direct in request");
            r->as<DirectInBody>().request = 0;
            break;
        case qxt_type::DayNightMode:
            name("#09", "Day mode / Night mode select");
            r->as<DayNightBody>().callback_acknowledge = 1;
            break;
        case qxt_type::Conference: {
            name("#07", "Conference Call");
            auto& s = r->as<ConferenceBody>();
            WriteList(s.members, "");
            s.collect_members = 0;
            s.auto_answer = 0;
            s.immediate = 0;
            s.allow_join = 1;
            s.noise_gating = 1;
            break;
        }
    }
    return OpResult::Ok;
}

void InitialiseFile(SYSTEM_CONFIG& c) noexcept {
    // Zeroes the whole configuration first, so every field not set below starts at zero.
    std::memset(&c, 0, sizeof c);
    for (int rack = 0; rack < kRacks; ++rack)
        for (int slot = 0; slot < kSlotsPerRack; ++slot)
            for (int i = 0; i < kIndividualsPerBoard; ++i) ClearPort(c, rack, slot, i);
    for (int v = 0; v < kVirtualRecords; ++v) ClearVirtual(c, v);
    SystemHeader& h = c.header;
    for (auto& name : h.service_group_name) name.clear();
    h.service_group_name[0] = "Default service group";
    h.service_group_name[32] = "Default PA group";
    // The first automatic call number becomes "10", matching the "10" defaults in routes and
    // lists.
    h.next_call_number = 10;
    h.version = kCurrentVersion;
    h.pccp_port = "Com1";
    h.cp_watchdog_enabled = 1;
    h.use_pccp_v2 = 1;
    h.log_level = 1;
    h.day_mode = 1;
    h.rtc_source = 1;
    h.limit_description_16 = 1;
    // -1 marks that no mode file is loaded.
    h.loaded_mode_file = -1;
    h.clo_close_timeout = 5;
    h.reload_request = 1;
}

// Shifts every record code from 14 to 249 up by 6 (14 becomes 20, 249 becomes 255) and leaves
// 0..13 alone. A second run would shift the codes again, so it belongs only behind IdentifyVersion
// returning Old.
void ConvertFile(SYSTEM_CONFIG& c) noexcept {
    for (auto& r : c.records)
        // Codes above 249 are corrupt; "+6" would wrap them onto valid types.
        if (r.qxt_type > 13 && r.qxt_type <= 249) r.qxt_type = uint8_t(r.qxt_type + 6);
    c.header.version = kCurrentVersion;
}

FileVersion IdentifyVersion(const SystemHeader& h) noexcept {
    std::string_view v = h.version.view();
    // Exact text comparison; any other version string is Unknown.
    if (v == kCurrentVersion) return FileVersion::Current;
    if (v == "07.00" || v == "07.01") return FileVersion::Old;
    return FileVersion::Unknown;
}

// Maps -15..15 dB onto codes 0..7: -15 gives 0, 0 gives 15/4 = 3, and 15 gives 30/4 = 7. Values
// outside the range are clamped first.
int TrunkLevelCode(int level) noexcept { return (std::clamp(level, -15, 15) + 15) / 4; }

int AudioInLevelCode(int l) noexcept {
    if (l >= -40 && l < -20) return 0;
    if (l >= -20 && l < -10) return 1;
    if (l >= -10 && l < 0) return 2;
    if (l >= 0 && l < 2) return 3;
    if (l >= 2 && l < 5) return 4;
    if (l >= 5 && l < 7) return 5;
    if (l >= 7 && l < 9) return 6;
    if (l >= 9 && l <= 10) return 7;
    // Levels outside -40..10 fall back to code 3, the same code as 0 and 1.
    return 3;
}

int AudioOutLevelCode(int l) noexcept {
    if (l >= -30 && l < -20) return 0;
    if (l >= -20 && l < -10) return 1;
    if (l >= -10 && l < 0) return 2;
    if (l == 0) return 3;
    if (l == 1) return 4;
    if (l == 2) return 5;
    if (l >= 3 && l < 5) return 6;
    if (l >= 5 && l <= 6) return 7;
    // Levels outside -30..6 fall back to code 3, the same code as 0.
    return 3;
}

// Counts 50 ms steps, clamped to 1..255: 250 ms gives 5, 20 ms gives 0 and is raised to 1, and
// 20000 ms gives 400 and is cut to 255.
uint8_t LineFeedValidFromMs(long ms) noexcept { return uint8_t(std::clamp(ms / 50, 1L, 255L)); }

// Keeps a do-not-disturb timeout between 1 and 23 hours; the default in CreateService is 8.
int ClampDndHours(long hours) noexcept { return int(std::clamp(hours, 1L, 23L)); }

// Reports only the first difference and its index, checking version, then board types, then record
// types; the default value is what MergeModeFile treats as a match.
ModeMatch MatchModeFile(const SYSTEM_CONFIG& running, const SYSTEM_CONFIG& mode) noexcept {
    if (running.header.version.view() != mode.header.version.view()) return {ModeMatch::VersionDiffers, -1};
    for (int b = 0; b < kBoards; ++b)
        if (running.boards[b].board_type != mode.boards[b].board_type) return {ModeMatch::BoardTypeDiffers, b};
    for (int k = 0; k < kAllRecords; ++k)
        if (running.records[k].qxt_type != mode.records[k].qxt_type) return {ModeMatch::QxtTypeDiffers, k};
    return {};
}

ModeMergeResult MergeModeFile(SYSTEM_CONFIG& running, const SYSTEM_CONFIG& mode,
                              const std::function<void(int)>& talkback_live_overwritten) noexcept {
    ModeMergeResult result;
    result.match = MatchModeFile(running, mode);
    if (!result.match) return result;
    for (int k = 0; k < kAllRecords; ++k) {
        const QXT_RECORD& from = mode.records[k];
        QXT_RECORD& to = running.records[k];
        // Only records the mode file flags with in_mode_changes equal to 1 are copied.
        if (from.in_mode_changes != 1) continue;
        auto* dst_bytes = reinterpret_cast<uint8_t*>(&to);
        auto* src_bytes = reinterpret_cast<const uint8_t*>(&from);
        // Extension-family records keep their running live block: the bytes before kLiveBlockBegin
        // and from kLiveBlockEnd to the end come from the mode file, and everything between stays.
        if (IsExtensionFamily(to.qxt_type)) {
            std::memcpy(dst_bytes, src_bytes, kLiveBlockBegin);
            std::memcpy(dst_bytes + kLiveBlockEnd, src_bytes + kLiveBlockEnd, kRecordSize - kLiveBlockEnd);
        } else {
            // MatchModeFile guarantees both records have the same type. A talk-back record with
            // active wake-up or do-not-disturb reports its index before its differing live bytes
            // are overwritten.
            if (to.qxt_type == qxt_type::TalkBack && talkback_live_overwritten) {
                const auto& live = to.as<TalkBackBody>();
                bool active = live.wakeup_active || live.dnd_active;
                if (active && std::memcmp(dst_bytes + kLiveBlockBegin, src_bytes + kLiveBlockBegin,
                                          kLiveBlockEnd - kLiveBlockBegin) != 0)
                    talkback_live_overwritten(k);
            }
            // Every other type is replaced whole, live bytes included.
            std::memcpy(dst_bytes, src_bytes, kRecordSize);
        }
        ++result.records_replaced;
    }
    // Group names are copied whenever the files match, even if no record was flagged.
    for (int g = 0; g < kServiceGroups; ++g)
        running.header.service_group_name[g] = mode.header.service_group_name[g].view();
    return result;
}

}  // namespace qx
