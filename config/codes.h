// Code tables stored in the configuration: board types, QXT types, DST codes,
// priorities and alarm tones, each with its fixed 50-byte display text. Codes
// come from a file and are never trusted: every look-up is bounds-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

constexpr int kCodeTextSize = 50;
using CodeText = char[kCodeTextSize];

namespace board_type {
constexpr uint8_t NoBoard = 0, New = 1, AEXT8 = 2, FIO2 = 3, FIO2_MASTER = 4, CP = 9, CP2 = 10, AEXT16 = 11,
                  FIO4 = 12;
constexpr int kCount = 13;
}  // namespace board_type

namespace qxt_type {
constexpr uint8_t Null = 0, Registry = 1, DX = 2, PWR_COM = 3, AnalogueExtension = 4, TalkBack = 5, Trunk = 6,
                  AudioInOut = 7, IntercomStation = 11, DigitalTelephone = 12, Relay = 13, RealTimeClock = 14,
                  NullVirtual = 20, UserAccount = 21, PriorityCall = 22, ShortNumber = 23, PagingCall = 24,
                  NumberAlias = 25, NewDialTone = 26, WakeUpOrdering = 27, SetDateAndTime = 28, RingingGroup = 29,
                  CallPickup = 30, MusicWhenFree = 31, SemiDuplexConference = 32, AlarmCall = 33, ModeSelect = 34,
                  DoNotDisturb = 35, DirectIn = 36, DayNightMode = 37, Conference = 38;
constexpr int kCount = 39;
constexpr uint8_t kFirstService = 21, kLastService = 38;
}  // namespace qxt_type

namespace dst {
constexpr uint8_t None = 0, Extension = 1, Facility = 2, UserAccess = 3, Paging = 4, PriorityCall = 5,
                  NumberAlias = 6, NewDialTone = 7, ShortNumber = 8, WakeUpOrdering = 9, SetDateAndTime = 10,
                  RingingGroup = 11, CallPickup = 12, MusicWhenFree = 13, SemiDuplexConference = 14, AlarmCall = 15,
                  ModeSelect = 16, DoNotDisturb = 17, DirectIn = 18, DayNightMode = 19, Conference = 20;
constexpr int kCount = 21;
}  // namespace dst

extern const CodeText kBoardTypeNames[board_type::kCount];
extern const CodeText kQxtTypeNames[qxt_type::kCount];
extern const CodeText kDstNames[dst::kCount];
extern const CodeText kPriorityNames[7];
extern const CodeText kAlarmToneNames[9];  // codes 1..8; entry 0 is not a tone

// Display names; nullopt for a code outside its table.
std::optional<std::string_view> BoardTypeName(int code) noexcept;
std::optional<std::string_view> QxtTypeName(int code) noexcept;
std::optional<std::string_view> DstName(int code) noexcept;
std::optional<std::string_view> PriorityName(int code) noexcept;
std::optional<std::string_view> AlarmToneName(int code) noexcept;

// The display texts used where a bad code meets a table.
constexpr std::string_view kQxtTypeError = "ERROR in QXT type";
constexpr std::string_view kBoardTypeError = "ERROR in board type";
constexpr std::string_view kDstError = "ERROR in DST";

// The DST under which a record of this QXT type is found (0 where none).
uint8_t DstForType(int qxt_type) noexcept;

constexpr bool IsServiceType(int t) noexcept { return t >= qxt_type::kFirstService && t <= qxt_type::kLastService; }
constexpr bool IsExtensionFamily(int t) noexcept {
    return t == qxt_type::AnalogueExtension || t == qxt_type::IntercomStation || t == qxt_type::DigitalTelephone;
}
constexpr bool IsSystemIndividual(int t) noexcept {
    return t == qxt_type::DX || t == qxt_type::PWR_COM || t == qxt_type::RealTimeClock;
}
// The types a port record may hold: 0, 2..7, 11..14.
constexpr bool IsPortRecordType(int t) noexcept { return t == 0 || (t >= 2 && t <= 7) || (t >= 11 && t <= 14); }
// The types a service record may hold: 20..38.
constexpr bool IsServiceRecordType(int t) noexcept { return t == qxt_type::NullVirtual || IsServiceType(t); }

}  // namespace qx
