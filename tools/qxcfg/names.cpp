/*
 * Turns what a technician types for a board, port or service type into a type code, and turns a
 * code back into its short name. Each parser first takes a whole number from 0 to 255 as the code
 * itself. Otherwise it compares the normalised input with the normalised short names of its table.
 * For ports and services it then tries the normalised display names of a range of QXT codes.
 * Because both sides are normalised, case and separators never decide a match.
 */
#include "tools/qxcfg/names.h"

#include <cctype>
#include <charconv>

#include "config/codes.h"

namespace qxcfg {

namespace {

// One row of a short-name table: the name a technician may type and the code it stands for.
struct Name {
    const char* name;
    int code;
};

constexpr Name kBoardNames[] = {
    {"AEXT8", qx::board_type::AEXT8},   {"AEXT16", qx::board_type::AEXT16},
    {"FIO2", qx::board_type::FIO2},     {"FIO2_MASTER", qx::board_type::FIO2_MASTER},
    {"FIO4", qx::board_type::FIO4},     {"CP2", qx::board_type::CP2},
};

constexpr Name kPortNames[] = {
    {"none", qx::qxt_type::Null},
    {"extension", qx::qxt_type::AnalogueExtension},
    {"talkback", qx::qxt_type::TalkBack},
    {"trunk", qx::qxt_type::Trunk},
    {"audio", qx::qxt_type::AudioInOut},
    {"intercom", qx::qxt_type::IntercomStation},
    {"digital", qx::qxt_type::DigitalTelephone},
    {"relay", qx::qxt_type::Relay},
};

constexpr Name kServiceNames[] = {
    {"priority", qx::qxt_type::PriorityCall},
    {"short-number", qx::qxt_type::ShortNumber},
    {"paging", qx::qxt_type::PagingCall},
    {"alias", qx::qxt_type::NumberAlias},
    {"new-dial-tone", qx::qxt_type::NewDialTone},
    {"wake-up", qx::qxt_type::WakeUpOrdering},
    {"date-time", qx::qxt_type::SetDateAndTime},
    {"ringing-group", qx::qxt_type::RingingGroup},
    {"pickup", qx::qxt_type::CallPickup},
    {"music", qx::qxt_type::MusicWhenFree},
    {"semi-duplex", qx::qxt_type::SemiDuplexConference},
    {"alarm", qx::qxt_type::AlarmCall},
    {"mode-select", qx::qxt_type::ModeSelect},
    {"dnd", qx::qxt_type::DoNotDisturb},
    {"direct-in", qx::qxt_type::DirectIn},
    {"day-night", qx::qxt_type::DayNightMode},
    {"conference", qx::qxt_type::Conference},
};

// Each table name is normalised on every call and compared with a key the caller has already
// normalised. The first match wins, so the order of the table settles any two names that normalise
// alike.
template <std::size_t N>
std::optional<int> Find(const Name (&names)[N], const std::string& key) {
    for (const auto& n : names)
        if (Normalise(n.name) == key) return n.code;
    return std::nullopt;
}

// The display names of the QXT table, for codes first..last.
std::optional<int> FindDisplayName(const std::string& key, int first, int last) {
    // Codes without a display name are skipped, and both ends of the range are included.
    for (int code = first; code <= last; ++code)
        if (auto name = qx::QxtTypeName(code); name && Normalise(*name) == key) return code;
    return std::nullopt;
}

template <std::size_t N>
std::string_view ShortName(const Name (&names)[N], int code) {
    for (const auto& n : names)
        if (n.code == code) return n.name;
    return {};
}

}  // namespace

std::string Normalise(std::string_view s) {
    std::string out;
    // The cast to unsigned char keeps bytes above 127 valid for isalnum and tolower. Every other
    // byte is dropped, so "Ringing Group" and "ringing_group" both become "ringinggroup".
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<long long> ParseNumber(std::string_view s) {
    long long v = 0;
    if (s.empty()) return std::nullopt;
    // from_chars accepts a leading minus but no plus or spaces. "12x" stops at the x and fails the
    // end check, and a value beyond long long reports an error; both give nullopt.
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

static std::optional<int> AsCode(std::string_view s) {
    auto n = ParseNumber(s);
    // "300" and "-1" are not codes, so they fall through to the name lookup, which then finds
    // nothing.
    if (!n || *n < 0 || *n > 255) return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<int> ParseBoardType(std::string_view s) {
    if (auto code = AsCode(s)) return code;
    return Find(kBoardNames, Normalise(s));
}

std::optional<int> ParsePortType(std::string_view s) {
    // For example, "Trunk" is not a number; it normalises to "trunk" and matches the port table.
    if (auto code = AsCode(s)) return code;
    std::string key = Normalise(s);
    if (auto code = Find(kPortNames, key)) return code;
    // Display names are tried for codes 0 through RealTimeClock, so a type without a short name
    // can still be named.
    return FindDisplayName(key, 0, qx::qxt_type::RealTimeClock);
}

std::optional<int> ParseServiceType(std::string_view s) {
    if (auto code = AsCode(s)) return code;
    std::string key = Normalise(s);
    if (auto code = Find(kServiceNames, key)) return code;
    // Services are looked up by display name only within NullVirtual..kLastService, so a port's
    // display name never resolves here.
    return FindDisplayName(key, qx::qxt_type::NullVirtual, qx::qxt_type::kLastService);
}

std::string_view PortTypeShortName(int code) { return ShortName(kPortNames, code); }
std::string_view ServiceTypeShortName(int code) { return ShortName(kServiceNames, code); }

}  // namespace qxcfg
