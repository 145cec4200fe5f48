/*
 * Maps the numeric codes of port objects to the texts shown in debug lines. Each CodeTable value
 * selects one string table, indexed directly by the code. Pick returns the entry, or a fallback
 * when the code is negative or past the end. QXT types fall back to their own error text, and DST
 * names come from DstName rather than from a table here.
 */
#include "processor/ports/code_tables.h"

#include <array>
#include <span>

#include "config/codes.h"

namespace qx::ports {
namespace {

using T = std::string_view;
// Each entry's position is its code, so inserting an entry shifts the text of every later code.
constexpr T kStates[] = {"Blocked", "Idle", "Transport", "Error/Release", "Dial", "WaitForBanswer",
                         "ConversationApart", "Ringing", "ConversationBpart", "Pager", "Paging", "Parked"};
constexpr T kRinging[] = {"Don't use", "No ringing", "Local ringing", "External ringing", "Paging ringing",
                          "Conference ringing"};
constexpr T kSeizure[] = {"NORMAL", "PRIORITY", "GROUP_CALL", "CONFERENCE NORMAL", "CONFERENCE LISTEN",
                          "CONFERENCE SPEAK", "WAKE-UP", "DIRECT_IN"};
constexpr T kConnectTypes[] = {"NORMAL", "RING_GROUP", "CONF_LISTEN", "CONF_SPEAK", "PAGER", "ALARMER",
                               "REAL CONFERENCE"};
constexpr T kConnectSides[] = {"A_Part", "B_Part", "Pager", "Alarmer"};
constexpr T kSeizureKinds[] = {"NORMAL", "WAKE_UP"};
constexpr T kHoldKinds[] = {"Direct", "New B seizure"};
constexpr T kTones[] = {"Don't use", "Silence", "Dial tone", "Ringing tone", "Busy tone", "Double beep",
                        "Long beep", "Knock knock beep"};
constexpr T kLed[] = {"Don't use", "Off", "On", "Flash 1 Hz", "Flash 2 Hz", "Flash 4 Hz", "Flash 4 Hz when ringing"};
constexpr T kAlarmTones[] = {"Don't use", "Silecne", "Continous tone", "Tone follow input", "On/Off",
                             "Alternating frequencies", "Saw tooth", "Wobling", "7 short 1 long", "Voice message"};
constexpr T kPriorities[] = {"No priority", "Paging low", "Alarm low", "Alarm medium", "Alarm high",
                             "Paging medium", "Paging high"};
// The index is the end cause code, from 0 "Unknown" through 24 "Join conference", 25 entries in
// all. Codes 15 and 18 show the same text.
constexpr T kEndCauses[] = {"Unknown", "Normal", "Time-out", "Number not found", "Busy", "ICCR check error",
                            "No PCM channels", "Cancelled", "Parked part missing", "QX_DataBase check failed",
                            "New Bseizure", "Cannot establish listening", "End of group call", "End of paging call",
                            "Call pickup failed", "Call pickup", "Call pickup timeout", "Call pickup dial timeout",
                            "Call pickup", "End of conference call", "No members", "Prepare for new seizure",
                            "Programmed music when free", "No conference free", "Join conference"};
// 39 entries, so codes 0..38 have text and any other code gets the QXT error text.
constexpr T kQxtTypes[] = {"NULL", "Registry", "DX", "PWR_COM", "Analogue extension",
                           "Halvik 511 talk-back station", "Analogue 2 wire trunk", "Audio in/out", "NU6", "NU7",
                           "NU8", "Halvik 811/821 Intercom station", "Halvik 935 digital telephone", "Relay",
                           "Real Time Clock", "NU1", "NU2", "NU3", "NU4", "NU5", "NULL_VIRTUAL",
                           "User account and pin code checker", "Priority call", "Short number", "Paging call",
                           "Number alias", "New dial tone", "Wake up ordering", "Set date and time",
                           "Ringing group", "Call pickup", "Music when free", "Semi-duplex conference",
                           "Alarm call", "Mode select", "Do not disturb", "Direct-in", "Daymode/Nightmode",
                           "Conference"};


// The size is compared as int, so a negative code fails the first test and is never turned into a
// large index. Example: for a 4-entry table, -1 and 4 give bad and 3 gives table[3].
T Pick(std::span<const T> table, int code, T bad) { return code >= 0 && code < int(table.size()) ? table[code] : bad; }

}  // namespace

std::string_view CodeText(CodeTable table, int code) noexcept {
    constexpr T kUnknown = "?";
    // Each enumerator has its own case; the return after the switch covers a value outside the
    // enumerators, which a cast integer can hold.
    switch (table) {
    case CodeTable::States: return Pick(kStates, code, kUnknown);
    case CodeTable::RingingTypes: return Pick(kRinging, code, kUnknown);
    case CodeTable::SeizureTypes: return Pick(kSeizure, code, kUnknown);
    case CodeTable::ConnectTypes: return Pick(kConnectTypes, code, kUnknown);
    case CodeTable::ConnectSides: return Pick(kConnectSides, code, kUnknown);
    case CodeTable::SeizureKinds: return Pick(kSeizureKinds, code, kUnknown);
    case CodeTable::HoldKinds: return Pick(kHoldKinds, code, kUnknown);
    case CodeTable::Tones: return Pick(kTones, code, kUnknown);
    case CodeTable::LedModes: return Pick(kLed, code, kUnknown);
    case CodeTable::AlarmTones: return Pick(kAlarmTones, code, kUnknown);
    case CodeTable::Priorities: return Pick(kPriorities, code, kUnknown);
    case CodeTable::EndCauses: return Pick(kEndCauses, code, kUnknown);
    case CodeTable::QxtTypes: return Pick(kQxtTypes, code, "ERROR in QXT type");
    // An empty result from DstName becomes the DST error text.
    case CodeTable::Dst: return DstName(code).value_or("ERROR in DST type");
    }
    return kUnknown;
}

}  // namespace qx::ports
