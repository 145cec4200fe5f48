/*
 * Holds the display names of the stored codes and maps raw codes read from a file to those names,
 * or to the DST a record type is listed under. Each table is indexed directly by code, so unused
 * codes keep placeholder names that hold later entries at their numbers. Lookup range-checks every
 * code before it touches a table.
 */
#include "config/codes.h"

#include <cstring>

namespace qx {

// Codes 5..8 have placeholder names, so BoardTypeName still returns a value for them; only codes
// 13 and above give nullopt.
const CodeText kBoardTypeNames[board_type::kCount] = {
    "No Board", "New", "AEXT8", "FIO2", "FIO2_MASTER", "NOT USED 1", "NOT USED 2",
    "NOT USED 3", "NOT USED 4", "CP", "CP2", "AEXT16", "FIO4",
};

// Entry i names QXT type i; the 39 entries cover 0..38, with placeholders at 8..10 and 15..19.
const CodeText kQxtTypeNames[qxt_type::kCount] = {
    "NULL",
    "Registry",
    "DX",
    "PWR_COM",
    "Analogue extension",
    "Halvik 511 talk-back station",
    "Analogue 2 wire trunk",
    "Audio in/out",
    "NU6",
    "NU7",
    "NU8",
    "Halvik 811/821 Intercom station",
    "Halvik 935 digital telephone",
    "Relay",
    "Real Time Clock",
    "NU1",
    "NU2",
    "NU3",
    "NU4",
    "NU5",
    "NULL_VIRTUAL",
    "User account and pin code checker",
    "Priority call",
    "Short number",
    "Paging call",
    "Number alias",
    "New dial tone",
    "Wake up ordering",
    "Set date and time",
    "Ringing group",
    "Call pickup",
    "Music when free",
    "Semi-duplex conference",
    "Alarm call",
    "Mode select",
    "Do not disturb",
    "Direct-in",
    "Daymode/Nightmode",
    "Conference",
};

// Entry i names DST code i, in the same order as the dst namespace, 0..20.
const CodeText kDstNames[dst::kCount] = {
    "NO DST",         "EXTENSION",        "FACILITY",          "USER_ACCESS",
    "PAGING",         "PRIORITY_CALL",    "NUMBER_ALIAS",      "NEW DIAL TONE",
    "SHORT_NUMBER",   "WAKE_UP_ORDERING", "SET_DATE_AND_TIME", "RINGING_GROUP",
    "CALL_PICKUP",    "MUSIC_WHEN_FREE",  "SEMIDUPLEX_CONFERENCE", "ALARM_CALL",
    "MODE_SELECT",    "DO_NOT_DISTURB",   "DIRECT_IN",         "DAYMODE NIGHTMODE",
    "CONFERENCE",
};

const CodeText kPriorityNames[7] = {
    "No priority", "Paging low", "Alarm low", "Alarm medium", "Alarm high", "Paging medium", "Paging high",
};

// These texts are shown to operators as they stand, spelling included.
const CodeText kAlarmToneNames[9] = {
    "",
    "Silecne",
    "Continous tone",
    "Tone follow input",
    "On/Off",
    "Alternating frequencies",
    "Saw tooth",
    "Wobling",
    "7 short 1 long",
};

namespace {
// A code below first or past the table gives nullopt. Otherwise the name is measured with strnlen,
// bounded by the 50-byte entry.
template <std::size_t N>
std::optional<std::string_view> Lookup(const CodeText (&table)[N], int code, int first = 0) noexcept {
    if (code < first || code >= static_cast<int>(N)) return std::nullopt;
    const char* t = table[code];
    return std::string_view(t, strnlen(t, kCodeTextSize));
}
}  // namespace

std::optional<std::string_view> BoardTypeName(int code) noexcept { return Lookup(kBoardTypeNames, code); }
std::optional<std::string_view> QxtTypeName(int code) noexcept { return Lookup(kQxtTypeNames, code); }
std::optional<std::string_view> DstName(int code) noexcept { return Lookup(kDstNames, code); }
std::optional<std::string_view> PriorityName(int code) noexcept { return Lookup(kPriorityNames, code); }
// Starting at 1 makes code 0, whose entry is empty, a bad tone just like 9 and above.
std::optional<std::string_view> AlarmToneName(int code) noexcept { return Lookup(kAlarmToneNames, code, 1); }

// Five port types share Extension and two share Facility, while each service type has its own DST.
// Null, NullVirtual, Registry, DX, PWR_COM, Real Time Clock, the placeholder codes and anything
// out of range give None. For example, Relay (13) gives 1 and DX (2) gives 0.
uint8_t DstForType(int t) noexcept {
    switch (t) {
        case qxt_type::AnalogueExtension:
        case qxt_type::TalkBack:
        case qxt_type::IntercomStation:
        case qxt_type::DigitalTelephone:
        case qxt_type::Relay: return dst::Extension;
        case qxt_type::Trunk:
        case qxt_type::AudioInOut: return dst::Facility;
        case qxt_type::UserAccount: return dst::UserAccess;
        case qxt_type::PagingCall: return dst::Paging;
        case qxt_type::PriorityCall: return dst::PriorityCall;
        case qxt_type::NumberAlias: return dst::NumberAlias;
        case qxt_type::NewDialTone: return dst::NewDialTone;
        case qxt_type::ShortNumber: return dst::ShortNumber;
        case qxt_type::WakeUpOrdering: return dst::WakeUpOrdering;
        case qxt_type::SetDateAndTime: return dst::SetDateAndTime;
        case qxt_type::RingingGroup: return dst::RingingGroup;
        case qxt_type::CallPickup: return dst::CallPickup;
        case qxt_type::MusicWhenFree: return dst::MusicWhenFree;
        case qxt_type::SemiDuplexConference: return dst::SemiDuplexConference;
        case qxt_type::AlarmCall: return dst::AlarmCall;
        case qxt_type::ModeSelect: return dst::ModeSelect;
        case qxt_type::DoNotDisturb: return dst::DoNotDisturb;
        case qxt_type::DirectIn: return dst::DirectIn;
        case qxt_type::DayNightMode: return dst::DayNightMode;
        case qxt_type::Conference: return dst::Conference;
        default: return dst::None;
    }
}

}  // namespace qx
