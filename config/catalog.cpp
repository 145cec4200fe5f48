/*
 * Describes every editable field of the configuration image as data and reads and writes those
 * fields by name. Compile-time tables of FieldInfo hold each field's name, byte offset, kind,
 * element size and element count: one table each for the system header, the board records and the
 * fields common to all records, and one per record type for the body. A caller gets a table from
 * HeaderFields, BoardFields, CommonRecordFields or BodyFields(type), finds a field with FindField,
 * then passes the same base pointer to FormatField or SetField. Body offsets already include
 * kRecordBodyOffset, so common and body fields both use the record's start as base.
 */
#include "config/catalog.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cstddef>
#include <type_traits>

#include "config/codes.h"

namespace qx {

namespace {

// Maps an element type to its FieldKind. The primary template is only declared, so a table entry
// whose member has an unlisted element type fails to compile.
template <class T>
struct Traits;
template <>
struct Traits<uint8_t> {
    static constexpr FieldKind kind = FieldKind::U8;
};
template <>
struct Traits<int8_t> {
    static constexpr FieldKind kind = FieldKind::I8;
};
template <>
struct Traits<I32> {
    static constexpr FieldKind kind = FieldKind::I32;
};
template <std::size_t N>
struct Traits<Text<N>> {
    static constexpr FieldKind kind = FieldKind::Text;
};
template <>
struct Traits<GroupSet> {
    static constexpr FieldKind kind = FieldKind::Groups;
};

// For an array member, remove_all_extents_t strips every dimension, so size is one element's size
// and count is the total number of elements. A uint8_t x[3] member gives kind U8, size 1, count 3;
// a scalar gives count 1.
template <class T>
constexpr FieldInfo Make(const char* name, std::size_t offset) {
    using E = std::remove_all_extents_t<T>;
    return FieldInfo{name, static_cast<uint32_t>(offset), Traits<E>::kind, static_cast<uint16_t>(sizeof(E)),
                     static_cast<uint16_t>(sizeof(T) / sizeof(E))};
}

// F measures the offset from the start of its own struct. B adds kRecordBodyOffset, so body fields
// are addressed from the start of the whole record. PORT expands to two entries, board_address
// then task_number.
#define F(S, f) Make<decltype(S::f)>(#f, offsetof(S, f))
#define B(S, f) Make<decltype(S::f)>(#f, kRecordBodyOffset + offsetof(S, f))
#define PORT(S) B(S, board_address), B(S, task_number)

constexpr FieldInfo kHeader[] = {
    F(SystemHeader, version),
    F(SystemHeader, installation_id),
    F(SystemHeader, serial_number),
    F(SystemHeader, numbers_changed),
    F(SystemHeader, reload_request),
    F(SystemHeader, pccp_port),
    F(SystemHeader, registry_display_open),
    F(SystemHeader, registry_debug_open),
    F(SystemHeader, power_display_open),
    F(SystemHeader, dx_display_open),
    F(SystemHeader, pccp_debug_open),
    F(SystemHeader, clo_debug_enabled),
    F(SystemHeader, clo_close_timeout),
    F(SystemHeader, next_call_number),
    F(SystemHeader, service_group_name),
    F(SystemHeader, cp_watchdog_enabled),
    F(SystemHeader, stop_request),
    F(SystemHeader, log_level),
    F(SystemHeader, directory_refresh),
    F(SystemHeader, groups_changed),
    F(SystemHeader, ext_error_alarm),
    F(SystemHeader, is_mode_file),
    F(SystemHeader, loaded_mode_file),
    F(SystemHeader, use_pccp_v2),
    F(SystemHeader, day_mode),
    F(SystemHeader, rtc_source),
    F(SystemHeader, limit_description_16),
};

constexpr FieldInfo kBoard[] = {
    F(BOARD_RECORD, board_type),
    F(BOARD_RECORD, line_count),
    F(BOARD_RECORD, pcm_master),
};

// Offsets are taken from the start of QXT_RECORD, the same base the B entries assume, so one
// record pointer serves both this table and any body table.
constexpr FieldInfo kCommon[] = {
    F(QXT_RECORD, qxt_type),        F(QXT_RECORD, dst),      F(QXT_RECORD, call_number),
    F(QXT_RECORD, description),     F(QXT_RECORD, in_mode_changes),
    F(QXT_RECORD, debug_window_open), F(QXT_RECORD, a_groups), F(QXT_RECORD, b_groups),
    F(QXT_RECORD, b_equals_a),
};

// Records of the Null type expose only their port.
constexpr FieldInfo kPortOnly[] = {PORT(PortBody)};

constexpr FieldInfo kSystemIndividual[] = {PORT(SystemIndividualBody), B(SystemIndividualBody, power_supply_number)};

constexpr FieldInfo kExtension[] = {
    PORT(ExtensionBody),
    B(ExtensionBody, hotline_number),
    B(ExtensionBody, hotline_enabled),
    B(ExtensionBody, pulse_dial_swedish),
    B(ExtensionBody, pulse_dial_enabled),
    B(ExtensionBody, knock_knock),
    B(ExtensionBody, logging),
    B(ExtensionBody, display_mode),
    B(ExtensionBody, time_update_pending),
    B(ExtensionBody, hot_number),
    B(ExtensionBody, hot_numbers_enabled),
    B(ExtensionBody, wakeup_active),
    B(ExtensionBody, wakeup_repeat),
    B(ExtensionBody, wakeup_hour),
    B(ExtensionBody, wakeup_minute),
    B(ExtensionBody, dnd_active),
    B(ExtensionBody, dnd_timed),
    B(ExtensionBody, dnd_end_hour),
    B(ExtensionBody, dnd_end_minute),
    B(ExtensionBody, dnd_service_number),
    B(ExtensionBody, dnd_transfer_number),
};
// Byte 364 has a meaning of its own in types 11 and 12.
constexpr FieldInfo kIntercomExtra[] = {B(ExtensionBody, tone_before_disconnect)};
// Each of these one-entry lists is appended after the full extension list by Join below. The
// joined table therefore answers every extension field name plus one name specific to its type.
constexpr FieldInfo kDigitalExtra[] = {B(ExtensionBody, no_direct_in)};

// Concatenates two tables at compile time, keeping a's entries first and then b's. Because
// FindField returns the first match, a name in b that also appears in a would never be found.
template <std::size_t A, std::size_t B2>
constexpr auto Join(const FieldInfo (&a)[A], const FieldInfo (&b)[B2]) {
    std::array<FieldInfo, A + B2> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B2; ++i) out[A + i] = b[i];
    return out;
}
constexpr auto kIntercom = Join(kExtension, kIntercomExtra);
constexpr auto kDigital = Join(kExtension, kDigitalExtra);

constexpr FieldInfo kTalkBack[] = {
    PORT(TalkBackBody),
    B(TalkBackBody, pulse_dial_swedish),
    B(TalkBackBody, pulse_dial_enabled),
    B(TalkBackBody, knock_knock),
    B(TalkBackBody, logging),
    B(TalkBackBody, display_mode),
    B(TalkBackBody, time_update_pending),
    B(TalkBackBody, wakeup_active),
    B(TalkBackBody, wakeup_repeat),
    B(TalkBackBody, wakeup_hour),
    B(TalkBackBody, wakeup_minute),
    B(TalkBackBody, dnd_active),
    B(TalkBackBody, dnd_timed),
    B(TalkBackBody, dnd_end_hour),
    B(TalkBackBody, dnd_end_minute),
    B(TalkBackBody, dnd_service_number),
    B(TalkBackBody, dnd_transfer_number),
    B(TalkBackBody, cg_dial),
};

constexpr FieldInfo kTrunk[] = {
    PORT(TrunkBody),
    B(TrunkBody, rx_level),
    B(TrunkBody, tx_level),
    B(TrunkBody, logging),
    B(TrunkBody, trunk_word_1),
    B(TrunkBody, trunk_word_2),
    B(TrunkBody, cp_16khz),
    B(TrunkBody, line_feed_valid),
    B(TrunkBody, incoming_mode),
    B(TrunkBody, route_day),
    B(TrunkBody, hunt_timeout_day),
    B(TrunkBody, b_answer_mode),
    B(TrunkBody, timed_delay),
    B(TrunkBody, release_on_empty_b),
    B(TrunkBody, busy_tone_disconnect),
    B(TrunkBody, busy_timeout),
    B(TrunkBody, prefix),
    B(TrunkBody, await_dial_tone),
    B(TrunkBody, prefix_mute),
    B(TrunkBody, block_no_line_feed),
    B(TrunkBody, cdm_group),
    B(TrunkBody, delay_before_hunting),
    B(TrunkBody, hookoff_when_routing),
    B(TrunkBody, route_night),
    B(TrunkBody, hunt_timeout_night),
};

constexpr FieldInfo kAudio[] = {
    PORT(AudioBody),
    B(AudioBody, in_level),
    B(AudioBody, out_level),
    B(AudioBody, out_m_pulse_seized),
    B(AudioBody, out_m_close_seized),
    B(AudioBody, out_m_close_connected),
    B(AudioBody, out_ear_acknowledge),
    B(AudioBody, out_disconnect_no_ear),
    B(AudioBody, out_audio_in),
    B(AudioBody, out_audio_out),
    B(AudioBody, multiple_listeners),
    B(AudioBody, out_timeout_enabled),
    B(AudioBody, out_timeout),
    B(AudioBody, in_disconnect_no_ear),
    B(AudioBody, in_connect_on_ear),
    B(AudioBody, in_m_pulse_seized),
    B(AudioBody, in_m_close_seized),
    B(AudioBody, in_m_close_connected),
    B(AudioBody, in_audio_in),
    B(AudioBody, in_audio_out),
    B(AudioBody, in_timeout_enabled),
    B(AudioBody, in_timeout),
    B(AudioBody, in_route),
    B(AudioBody, hunt_timeout),
};

constexpr FieldInfo kRelay[] = {
    PORT(RelayBody),
    B(RelayBody, normally_open),
    B(RelayBody, on_ringing),
    B(RelayBody, on_pa),
    B(RelayBody, on_keys),
    B(RelayBody, keep_when_disconnected),
};

// These record types have no PORT entries, so their tables carry no board address or task number.
constexpr FieldInfo kPriority[] = {B(PriorityCallBody, override_privilege), B(PriorityCallBody, double_call_enable),
                                   B(PriorityCallBody, first_call_priority)};
constexpr FieldInfo kShortNumber[] = {B(ShortNumberBody, dial_string), B(ShortNumberBody, terminate_string),
                                      B(ShortNumberBody, digit_count)};
constexpr FieldInfo kPaging[] = {B(PagingBody, timeout_minutes), B(PagingBody, priority),
                                 B(PagingBody, interrupt_busy),  B(PagingBody, max_volume),
                                 B(PagingBody, attention_sound), B(PagingBody, allow_answering),
                                 B(PagingBody, close_on_answer)};
constexpr FieldInfo kAlias[] = {B(NumberAliasBody, targets), B(NumberAliasBody, first_free),
                                B(NumberAliasBody, rotation_position)};
constexpr FieldInfo kWakeUp[] = {B(WakeUpOrderBody, order_mode)};
constexpr FieldInfo kDateTime[] = {B(SetDateTimeBody, set_what), B(SetDateTimeBody, distribute_time)};
constexpr FieldInfo kRinging[] = {B(RingingGroupBody, members), B(RingingGroupBody, connect_busy),
                                  B(RingingGroupBody, group_position)};
constexpr FieldInfo kPickup[] = {B(CallPickupBody, numbers), B(CallPickupBody, pickup_incoming),
                                 B(CallPickupBody, pickup_internal), B(CallPickupBody, list_only),
                                 B(CallPickupBody, collect_number)};
constexpr FieldInfo kMusic[] = {B(MusicWhenFreeBody, music_channel), B(MusicWhenFreeBody, disconnect_music)};
constexpr FieldInfo kSemiDuplex[] = {B(SemiDuplexConferenceBody, members), B(SemiDuplexConferenceBody, collect_members),
                                     B(SemiDuplexConferenceBody, direct_in),
                                     B(SemiDuplexConferenceBody, speak_when_direct_in),
                                     B(SemiDuplexConferenceBody, master), B(SemiDuplexConferenceBody, await_ringing)};
constexpr FieldInfo kAlarm[] = {B(AlarmCallBody, timeout_minutes), B(AlarmCallBody, priority),
                                B(AlarmCallBody, interrupt_busy),  B(AlarmCallBody, max_volume),
                                B(AlarmCallBody, attention_sound), B(AlarmCallBody, alarm_tone)};
constexpr FieldInfo kModeSelect[] = {B(ModeSelectBody, mode_file_number)};
constexpr FieldInfo kDnd[] = {B(DoNotDisturbBody, transfer_number), B(DoNotDisturbBody, transfer_mode),
                              B(DoNotDisturbBody, use_timeout), B(DoNotDisturbBody, timeout_hours)};
constexpr FieldInfo kDirectIn[] = {B(DirectInBody, request)};
constexpr FieldInfo kDayNight[] = {B(DayNightBody, mode), B(DayNightBody, callback_acknowledge)};
constexpr FieldInfo kConference[] = {B(ConferenceBody, members),   B(ConferenceBody, collect_members),
                                     B(ConferenceBody, auto_answer), B(ConferenceBody, immediate),
                                     B(ConferenceBody, allow_join),  B(ConferenceBody, noise_gating)};

#undef F
#undef B
#undef PORT

// Accepts only plain decimal text that from_chars consumes completely and that lies within lo..hi.
// For example, "12x" fails on the end-pointer check and "300" fails against hi 255. Empty text, a
// leading '+' or spaces, and values too large for long long all fail. On failure `out` is left
// untouched.
bool ParseInt(std::string_view s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    long long v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

// Each span views a static constexpr array, so it stays valid for the life of the program.
std::span<const FieldInfo> HeaderFields() noexcept { return kHeader; }
std::span<const FieldInfo> BoardFields() noexcept { return kBoard; }
std::span<const FieldInfo> CommonRecordFields() noexcept { return kCommon; }

// DX, PWR_COM and RealTimeClock share one table. Any type not listed gets an empty span, so a
// FindField on it returns nullptr.
std::span<const FieldInfo> BodyFields(int t) noexcept {
    switch (t) {
        case qxt_type::Null: return kPortOnly;
        case qxt_type::DX:
        case qxt_type::PWR_COM:
        case qxt_type::RealTimeClock: return kSystemIndividual;
        case qxt_type::AnalogueExtension: return kExtension;
        case qxt_type::IntercomStation: return kIntercom;
        case qxt_type::DigitalTelephone: return kDigital;
        case qxt_type::TalkBack: return kTalkBack;
        case qxt_type::Trunk: return kTrunk;
        case qxt_type::AudioInOut: return kAudio;
        case qxt_type::Relay: return kRelay;
        case qxt_type::PriorityCall: return kPriority;
        case qxt_type::ShortNumber: return kShortNumber;
        case qxt_type::PagingCall: return kPaging;
        case qxt_type::NumberAlias: return kAlias;
        case qxt_type::WakeUpOrdering: return kWakeUp;
        case qxt_type::SetDateAndTime: return kDateTime;
        case qxt_type::RingingGroup: return kRinging;
        case qxt_type::CallPickup: return kPickup;
        case qxt_type::MusicWhenFree: return kMusic;
        case qxt_type::SemiDuplexConference: return kSemiDuplex;
        case qxt_type::AlarmCall: return kAlarm;
        case qxt_type::ModeSelect: return kModeSelect;
        case qxt_type::DoNotDisturb: return kDnd;
        case qxt_type::DirectIn: return kDirectIn;
        case qxt_type::DayNightMode: return kDayNight;
        case qxt_type::Conference: return kConference;
        default: return {};
    }
}

// A linear search comparing the exact name. It returns the first match or nullptr.
const FieldInfo* FindField(std::span<const FieldInfo> fields, std::string_view name) noexcept {
    for (const auto& f : fields)
        if (name == f.name) return &f;
    return nullptr;
}

// `element` is zero-based. The element's bytes start at base + offset + element × size. The result
// is the text form that SetField accepts back.
std::string FormatField(const uint8_t* base, const FieldInfo& f, int element) {
    const uint8_t* p = base + f.offset + std::size_t(element) * f.size;
    switch (f.kind) {
        case FieldKind::U8: return std::to_string(*p);
        case FieldKind::I8: return std::to_string(static_cast<int8_t>(*p));
        // The 32-bit value is read through I32::get rather than as raw bytes.
        case FieldKind::I32: return std::to_string(reinterpret_cast<const I32*>(p)->get());
        // The text stops at the first NUL byte. If the buffer is full with no terminator, all
        // f.size bytes are returned.
        case FieldKind::Text: {
            std::size_t n = 0;
            while (n < f.size && p[n] != 0) ++n;
            return std::string(reinterpret_cast<const char*>(p), n);
        }
        // Each non-zero byte becomes its one-based group number. For example, bytes 0 and 2 set
        // give "1,3". A set with no groups gives the empty string, which SetField also accepts as
        // clearing every group.
        case FieldKind::Groups: {
            std::string out;
            for (int g = 0; g < kServiceGroups; ++g)
                if (p[g]) out += (out.empty() ? "" : ",") + std::to_string(g + 1);
            return out;
        }
    }
    return {};
}

// Returns false and leaves the field unchanged on any bad input. When `error` is given, it
// receives the field name followed by the reason.
bool SetField(uint8_t* base, const FieldInfo& f, int element, std::string_view value, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = std::string(f.name) + ": " + why;
        return false;
    };
    // `element` is zero-based, but the message reports it one-based. Element 4 of a four-element
    // field reads "index 5 outside 1..4".
    if (element < 0 || element >= f.count)
        return fail("index " + std::to_string(element + 1) + " outside 1.." + std::to_string(f.count));
    uint8_t* p = base + f.offset + std::size_t(element) * f.size;
    long long v = 0;
    switch (f.kind) {
        case FieldKind::U8:
            if (!ParseInt(value, 0, 255, v)) return fail("expected a whole number 0..255");
            *p = static_cast<uint8_t>(v);
            return true;
        case FieldKind::I8:
            if (!ParseInt(value, -128, 127, v)) return fail("expected a whole number -128..127");
            *p = static_cast<uint8_t>(static_cast<int8_t>(v));
            return true;
        case FieldKind::I32:
            if (!ParseInt(value, INT32_MIN, INT32_MAX, v)) return fail("expected a 32-bit whole number");
            reinterpret_cast<I32*>(p)->set(static_cast<int32_t>(v));
            return true;
        case FieldKind::Text: {
            // One byte is kept for the terminator. A 16-byte field takes at most 15 characters.
            if (value.size() > std::size_t(f.size - 1))
                return fail("at most " + std::to_string(f.size - 1) + " characters");
            // Only bytes 0x20..0x7e pass. Every character is checked before anything is written,
            // so a rejected value leaves the old text in place.
            for (char ch : value)
                if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e)
                    return fail("only printable ASCII characters");
            if (!value.empty()) std::memcpy(p, value.data(), value.size());
            // Terminates right after the new text. Bytes beyond the terminator keep their old
            // contents, which FormatField never reads past the NUL.
            p[value.size()] = 0;
            return true;
        }
        // Builds a fresh set, so groups not named are cleared and the whole field is replaced.
        // Writing happens only after every item has parsed.
        case FieldKind::Groups: {
            uint8_t groups[kServiceGroups] = {};
            std::string_view rest = value;
            // Both "none" and the empty string clear all groups.
            if (rest == "none") rest = {};
            while (!rest.empty()) {
                auto comma = rest.find(',');
                std::string_view item = rest.substr(0, comma);
                // A trailing comma leaves rest empty, so "1," is accepted as "1". An empty item in
                // the middle, as in "1,,2", fails ParseInt.
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                if (!ParseInt(item, 1, kServiceGroups, v))
                    return fail("expected group numbers 1..64 separated by commas, or none");
                // Naming the same group twice just sets the same byte again.
                groups[v - 1] = 1;
            }
            std::memcpy(p, groups, sizeof groups);
            return true;
        }
    }
    // Reached only if f.kind holds a value outside the five kinds handled above.
    return fail("unknown field kind");
}

}  // namespace qx
