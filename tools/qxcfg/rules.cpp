/*
 * Checks a value already stored in a configuration field against a fixed table of rules, and names
 * the fields a technician may not set by hand. Each rule pairs a scope test with comma-separated
 * field names and either an inclusive range or a list of allowed values. CheckStoredValue walks
 * the whole table for one field element and returns the message of the first rule it breaks.
 * ReadOnlyReason answers from a short set of names and does not use the table.
 */
#include "tools/qxcfg/rules.h"

#include <fmt/format.h>

#include "config/codes.h"
#include "config/layout.h"

namespace qxcfg {

namespace {

using namespace qx::qxt_type;

// Scope tests for the table: the header has scope kHeaderScope (-1) and every record scope is zero
// or above, so IsRecord matches records of any type.
bool IsHeader(int s) { return s == kHeaderScope; }
bool IsRecord(int s) { return s >= 0; }
bool IsExtensionOrTalkBack(int s) { return qx::IsExtensionFamily(s) || s == TalkBack; }
template <int T>
bool Is(int s) {
    return s == T;
}

// A rule applies when applies(scope) is true and the field's name is one of fields. The value must
// then lie in lo..hi inclusive, or, when one_of is not null, be one of its entries, and lo and hi
// are not read.
struct Rule {
    bool (*applies)(int scope);
    const char* fields;  // comma-separated names
    long long lo, hi;    // numbers
    const char* one_of;  // or one of these comma-separated values
};

constexpr long long kMaxTime = 9999;  // the editor's number boxes read 4 digits

// A field may be hit by a general rule and a narrower one, and each must pass. A PagingCall record
// holding 1 in b_equals_a passes the 0..1 rule for all records, then fails the 0..0 rule.
constexpr Rule kRules[] = {
    {IsHeader,
     "numbers_changed,reload_request,registry_display_open,registry_debug_open,power_display_open,dx_display_open,"
     "pccp_debug_open,clo_debug_enabled,cp_watchdog_enabled,stop_request,directory_refresh,groups_changed,"
     "ext_error_alarm,is_mode_file,use_pccp_v2,day_mode,rtc_source,limit_description_16",
     0, 1, nullptr},
    {IsHeader, "log_level", 0, 2, nullptr},
    {IsHeader, "loaded_mode_file", -1, 9, nullptr},
    {IsHeader, "next_call_number", 0, 999999999, nullptr},
    {IsHeader, "clo_close_timeout", 0, INT32_MAX, nullptr},
    {IsHeader, "pccp_port", 0, 0, "Com1,Com2,Com3,Com4"},

    {IsRecord, "in_mode_changes,debug_window_open,b_equals_a", 0, 1, nullptr},
    // These services use the A part for a meaning of their own.
    {Is<PagingCall>, "b_equals_a", 0, 0, nullptr},
    {Is<AlarmCall>, "b_equals_a", 0, 0, nullptr},
    {Is<DoNotDisturb>, "b_equals_a", 0, 0, nullptr},

    {IsExtensionOrTalkBack,
     "hotline_enabled,pulse_dial_swedish,pulse_dial_enabled,knock_knock,logging,time_update_pending,"
     "hot_numbers_enabled,wakeup_active,wakeup_repeat,dnd_active,dnd_timed,tone_before_disconnect,no_direct_in",
     0, 1, nullptr},
    {IsExtensionOrTalkBack, "display_mode", 0, 4, nullptr},
    {IsExtensionOrTalkBack, "wakeup_hour,dnd_end_hour", 0, 23, nullptr},
    {IsExtensionOrTalkBack, "wakeup_minute,dnd_end_minute", 0, 59, nullptr},

    {Is<Trunk>,
     "logging,cp_16khz,release_on_empty_b,busy_tone_disconnect,await_dial_tone,prefix_mute,block_no_line_feed,"
     "hookoff_when_routing",
     0, 1, nullptr},
    {Is<Trunk>, "rx_level,tx_level", -15, 15, nullptr},
    {Is<Trunk>, "line_feed_valid", 1, 255, nullptr},
    {Is<Trunk>, "incoming_mode,b_answer_mode", 0, 2, nullptr},
    {Is<Trunk>, "hunt_timeout_day,hunt_timeout_night,timed_delay,busy_timeout,delay_before_hunting", 0, kMaxTime,
     nullptr},

    {Is<AudioInOut>,
     "out_m_pulse_seized,out_m_close_seized,out_m_close_connected,out_ear_acknowledge,out_disconnect_no_ear,"
     "out_audio_in,out_audio_out,multiple_listeners,out_timeout_enabled,in_disconnect_no_ear,in_connect_on_ear,"
     "in_m_pulse_seized,in_m_close_seized,in_m_close_connected,in_audio_in,in_audio_out,in_timeout_enabled",
     0, 1, nullptr},
    {Is<AudioInOut>, "in_level", -40, 10, nullptr},
    {Is<AudioInOut>, "out_level", -30, 6, nullptr},
    {Is<AudioInOut>, "out_timeout,in_timeout,hunt_timeout", 0, kMaxTime, nullptr},

    {Is<Relay>, "normally_open,on_ringing,on_pa,on_keys,keep_when_disconnected", 0, 1, nullptr},
    {Is<PWR_COM>, "power_supply_number", 1, 2, nullptr},
    {Is<DX>, "power_supply_number", 0, 0, nullptr},

    {Is<PriorityCall>, "override_privilege,double_call_enable,first_call_priority", 0, 1, nullptr},
    {Is<ShortNumber>, "digit_count", 0, kMaxTime, nullptr},
    {Is<PagingCall>, "interrupt_busy,max_volume,allow_answering,close_on_answer", 0, 1, nullptr},
    {Is<PagingCall>, "priority", 0, 0, "1,5,6"},
    {Is<PagingCall>, "attention_sound", 0, 0, "0,2,3,4,5"},
    {Is<PagingCall>, "timeout_minutes", 0, kMaxTime, nullptr},
    {Is<NumberAlias>, "first_free", 0, 1, nullptr},
    {Is<NumberAlias>, "rotation_position", 0, 9, nullptr},
    {Is<WakeUpOrdering>, "order_mode", 0, 3, nullptr},
    {Is<SetDateAndTime>, "set_what", 0, 2, nullptr},
    {Is<SetDateAndTime>, "distribute_time", 0, 1, nullptr},
    {Is<RingingGroup>, "connect_busy", 0, 1, nullptr},
    {Is<RingingGroup>, "group_position", 0, 9, nullptr},
    {Is<CallPickup>, "pickup_incoming,pickup_internal,list_only,collect_number", 0, 1, nullptr},
    {Is<MusicWhenFree>, "disconnect_music", 0, 1, nullptr},
    {Is<SemiDuplexConference>, "collect_members,direct_in,speak_when_direct_in,await_ringing", 0, 1, nullptr},
    {Is<AlarmCall>, "interrupt_busy,max_volume", 0, 1, nullptr},
    {Is<AlarmCall>, "priority", 0, 0, "2,3,4"},
    {Is<AlarmCall>, "attention_sound", 0, 0, "0,2,3,4,5"},
    {Is<AlarmCall>, "alarm_tone", 1, 8, nullptr},
    {Is<AlarmCall>, "timeout_minutes", 0, kMaxTime, nullptr},
    {Is<ModeSelect>, "mode_file_number", 0, 9, nullptr},
    {Is<DoNotDisturb>, "transfer_mode", 0, 2, nullptr},
    {Is<DoNotDisturb>, "use_timeout", 0, 1, nullptr},
    {Is<DoNotDisturb>, "timeout_hours", 1, 23, nullptr},
    {Is<DirectIn>, "request", 0, 1, nullptr},
    {Is<DayNightMode>, "mode", 0, 2, nullptr},
    {Is<DayNightMode>, "callback_acknowledge", 0, 1, nullptr},
    {Is<Conference>, "collect_members,auto_answer,immediate,allow_join,noise_gating", 0, 1, nullptr},
};

// True when item equals one whole comma-separated entry. For ListHas("Com1,Com2", "Com2"), "Com1"
// differs, everything through the comma is dropped, and "Com2" matches; "Com" never matches, and
// an empty list gives false.
bool ListHas(std::string_view list, std::string_view item) {
    while (!list.empty()) {
        auto comma = list.find(',');
        if (list.substr(0, comma) == item) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// Header fields other than version are all writable. In records of every type, the type, its DST
// and the board and slot position are held back.
const char* ReadOnlyReason(int scope, std::string_view field) noexcept {
    if (scope == kHeaderScope) {
        if (field == "version") return "the version is written by init and convert only";
        return nullptr;
    }
    if (field == "qxt_type") return "the type is changed with set-port-type, add-service or remove-service";
    if (field == "dst") return "the DST follows the type";
    if (field == "board_address" || field == "task_number") return "the position of a port is fixed by its slot";
    return nullptr;
}

std::string CheckStoredValue(int scope, const qx::FieldInfo& f, const uint8_t* base, int element) {
    // element selects one entry of an array field: its bytes start element times the field's size
    // past the field's offset from base.
    const uint8_t* p = base + f.offset + std::size_t(element) * f.size;
    for (const Rule& r : kRules) {
        // Rules that do not apply to this scope or do not list this field are skipped, so a field
        // that no rule names passes with an empty string.
        if (!r.applies(scope) || !ListHas(r.fields, f.name)) continue;
        std::string text;
        long long number = 0;
        switch (f.kind) {
            case qx::FieldKind::U8: number = *p; break;
            case qx::FieldKind::I8: number = static_cast<int8_t>(*p); break;
            case qx::FieldKind::I32: number = reinterpret_cast<const qx::I32*>(p)->get(); break;
            case qx::FieldKind::Text: text = qx::FormatField(base, f, element); break;
            // This continue moves to the next rule, not out of the switch: fields of kind Groups
            // are never checked.
            case qx::FieldKind::Groups: continue;
        }
        if (r.one_of) {
            // A list is compared as text. A number is turned into its decimal form, so a stored
            // priority of 5 becomes "5" and is found in "1,5,6". A Text field is compared by its
            // formatted form.
            std::string value = f.kind == qx::FieldKind::Text ? text : std::to_string(number);
            if (!ListHas(r.one_of, value))
                return fmt::format("{}: expected one of {}", f.name, r.one_of);
        } else if (f.kind != qx::FieldKind::Text && (number < r.lo || number > r.hi)) {
            // A one-value range reads as a requirement: DX's power_supply_number holding 1 gives
            // "power_supply_number: must be 0 in this record".
            return r.lo == r.hi ? fmt::format("{}: must be {} in this record", f.name, r.lo)
                                : fmt::format("{}: expected {}..{}", f.name, r.lo, r.hi);
        }
    }
    return {};
}

}  // namespace qxcfg
