// The feature dialogues: a caller dials a service that connects it to nobody,
// keys in a few digits, and the setting is stored in its own port (wake-up
// order, do-not-disturb, music when free) or in the exchange (date and time);
// short numbers make the port dial a stored string. A finished dialogue gives
// the caller a new dial tone in "A Dial"; a wrong entry or a time-out ends
// the call. Also the wake-up call itself and the time update to the
// telephones.
//
// Everything here runs on the CLO's driver thread. The port settings go
// through the extension's feature operations, which take the port's lock, so
// the wake-up walk and the cancel-all walk never write a record at once.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "config/layout.h"
#include "processor/calls/clo.h"
#include "processor/frame/log.h"
#include "processor/frame/processor_time.h"
#include "processor/ports/aext_qxt.h"

namespace qx::calls {

using frame::LogF;
using ports::TBASIC_QXT_CLASS;

namespace {

// End causes.
constexpr uint8_t kNormal = 1, kTimeOut = 2, kShortTimeOut = 17;

// Seizure type the wake-up call rings the port with.
constexpr uint8_t kWakeUpSeizure = 7;
// A dialogue waits this many ticks for each digit; the wake-up call rings this long.
constexpr int32_t kDigitTicks = 10, kWakeUpRingTicks = 60;
// What a port's dial string holds (the IC's bound).
constexpr std::size_t kDialStringMax = 70;

// Port types 4, 11 and 12 are the ones treated as extensions. When the A party has any other type,
// no setting is written, but the dialogue still ends with a dial tone.
constexpr bool IsExtensionFamily(uint8_t type) { return type == 4 || type == 11 || type == 12; }
// Music when free also takes port type 5, besides the three extension types.
constexpr bool TakesMusic(uint8_t type) { return type == 4 || type == 5 || type == 11 || type == 12; }

// Gives null when the port object is not an extension, so every caller checks the result before
// use.
ports::TAEXT_QXT_CLASS* Extension(TBASIC_QXT_CLASS* qxt) { return dynamic_cast<ports::TAEXT_QXT_CLASS*>(qxt); }

// Reads a service record's body as Body only when the record's type matches. A null record or
// another type gives null, and every Start function turns that into a normal disconnect.
template <class Body>
const Body* BodyOf(const void* record, uint8_t type) {
    const auto* r = static_cast<const QXT_RECORD*>(record);
    if (!r || r->qxt_type != type) return nullptr;
    return &r->as<Body>();
}

// Wake-up order modes and their phases.
namespace wake {
constexpr uint8_t Cancel = 0, Once = 1, Daily = 2, CancelAll = 3;
// Kept in dialogue.phase: the hour is collected first, then the minute.
constexpr uint8_t HourPhase = 0, MinutePhase = 1;
}  // namespace wake

// Date and time: what is set, and the phases in their order.
namespace datetime {
constexpr uint8_t SetDate = 0, SetTime = 1, SetBoth = 2;
// The phase values index kRules, so their order has to match the order of the table rows.
enum Phase : uint8_t { Year, Month, Day, Hour, Minute };
struct PhaseRule {
    int digits, low, high;
};
// Each rule gives a digit count and an inclusive range. For example, Month needs two keys from 01
// to 12: "1" alone asks for more, and "13" ends the call.
constexpr PhaseRule kRules[] = {{4, 2000, 2099}, {2, 1, 12}, {2, 1, 31}, {2, 0, 23}, {2, 0, 59}};
}  // namespace datetime

// Do-not-disturb modes.
namespace dnd {
// Collect asks the caller for the transfer number; Fixed uses the number stored in the record.
constexpr uint8_t Cancel = 0, Collect = 1, Fixed = 2;
}

// The value of the first `n` characters of `text` when they are all digits
// 0-9; -1 when a character is anything else (*, #, A-D) or missing.
int DigitsValue(const char* text, int n) {
    // The caller must ensure n characters are present, because a terminator counts as a non-digit.
    // For example, "07" with n=2 gives 7, and "0*" gives -1.
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// True when the first `n` characters (or all there are) are digits 0-9.
bool AllDigits(const char* text, std::size_t n) {
    // Stops at a terminator, so a short entry that is all digits so far passes. This lets the
    // dialogues tell a wrong key (disconnect) from too few keys (ask for more).
    for (std::size_t i = 0; i < n && text[i]; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
constexpr bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1-12 gives 0, so any day fails the day check.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The view stops at the first NUL or at max, so a field that fills its whole array without a
// terminator is not read past its end.
std::string_view Bounded(const char* text, std::size_t max) { return {text, ::strnlen(text, max)}; }

}  // namespace

// ---------------------------------------------------------------- wake-up ordering

void TBASIC_CLO_CLASS::StartWakeUpOrdering() {
    // The state is set before the record is checked, so even an early disconnect happens from
    // CollectWakeUp.
    SetState(clo_state::CollectWakeUp, kDigitTicks);
    const auto* body = BodyOf<WakeUpOrderBody>(services.wake_up, 27);
    // A missing record, or one whose type is not 27, ends the call with the normal cause.
    if (!body) return Disconnect(kNormal);
    ports::TAEXT_QXT_CLASS* a = IsExtensionFamily(a_.qxt_type) ? Extension(a_.qxt) : nullptr;
    switch (body->order_mode) {
        case wake::Cancel:
            // Cancel clears only the caller's own order: hour and minute are zero, and both the
            // ordered and daily flags are false.
            if (a) a->SetWakeUp(0, 0, false, false);
            return EnterADial(true, true);
        case wake::CancelAll:
            // Each port writes its own record under its lock, so the wake-up
            // walk never sees half an order.
            for (int n = 0; n < kPortRecords && env().port_at; ++n) {
                // An exception from one port is logged and the walk goes on to the next port, so
                // one failing port does not leave the later ones still ordered.
                try {
                    TBASIC_QXT_CLASS* q = env().port_at(n);
                    if (!q || !IsExtensionFamily(q->GetQxtType())) continue;
                    ports::TAEXT_QXT_CLASS* e = Extension(q);
                    // Only ports that actually hold an order are written; the others are left
                    // untouched.
                    if (e && e->IsWakeUpOrdered()) e->SetWakeUp(0, 0, false, false);
                } catch (const std::exception& e) {
                    LogF(2, "CLO #32a: #01 Exception Error: %.200s", e.what());
                } catch (...) {
                    LogF(2, "CLO #32a: #01 Exception Error: %s", "unknown exception");
                }
            }
            return EnterADial(true, true);
        case wake::Once:
        case wake::Daily:
            StartDialling(party::A, Bounded(a_.dial_string, sizeof a_.dial_string), false, false, false, 1);
            // The dialogue is reset so that hour and minute values from an earlier dialogue on
            // this CLO do not carry over.
            dialogue = Dialogue{};
            dialogue.phase = wake::HourPhase;
            // The digit buffer is emptied so the hour is counted from the first key.
            a_.digits[0] = 0;
            state_timer = kDigitTicks;
            return;
        default:
            LogF(2, "CLO: #61 Wake-up order mode %d unknown", int(body->order_mode));
            return Disconnect(kNormal);
    }
}

void TBASIC_CLO_CLASS::StateCollectWakeUp() {
    switch (current_event) {
        // The default tick handling covers the digit time-out in this state.
        case clo_event::Tick: return DefaultTick();
        case clo_event::Dialling: {
            // Dialling from any other party falls through to the unexpected-event report.
            if (event_party != party::A) break;
            Debug(-1, "Collecting wake up data: %s", a_.digits);
            state_timer = kDigitTicks;
            char* d = a_.digits;
            // A non-digit key (*, #) among the first two keys ends the call.
            if (!AllDigits(d, 2)) return Disconnect(kNormal);
            if (dialogue.phase == wake::HourPhase) {
                // A first digit above 2 is a whole hour.
                if (d[0] > '2' && d[1] == 0) {
                    d[1] = d[0];
                    d[0] = '0';
                    d[2] = 0;
                }
                // Examples: "7" became "07" above and gives hour 7 at once. "1" and "2" wait for a
                // second key. "25" reaches 25 and ends the call.
                if (::strnlen(d, 2) < 2) return AskMoreDigits(party::A);
                dialogue.hour = DigitsValue(d, 2);
                if (dialogue.hour >= 24) return Disconnect(kNormal);
                // Dialling is restarted and the buffer emptied, so the minutes start from a fresh
                // first key.
                StartDialling(party::A, Bounded(a_.dial_string, sizeof a_.dial_string), false, false, false, 1);
                a_.digits[0] = 0;
                dialogue.phase = wake::MinutePhase;
                return;
            }
            // Minutes always need two keys: "5" waits, "59" is accepted, "60" ends the call.
            if (::strnlen(d, 2) < 2) return AskMoreDigits(party::A);
            dialogue.minute = DigitsValue(d, 2);
            if (dialogue.minute >= 60) return Disconnect(kNormal);
            // The record is looked up again to read the mode. If it is no longer there, the order
            // is stored as a one-off rather than daily.
            const auto* body = BodyOf<WakeUpOrderBody>(services.wake_up, 27);
            const bool daily = body && body->order_mode == wake::Daily;
            // For a non-extension caller nothing is stored, but the caller still gets a dial tone.
            if (ports::TAEXT_QXT_CLASS* a = IsExtensionFamily(a_.qxt_type) ? Extension(a_.qxt) : nullptr)
                a->SetWakeUp(dialogue.hour, dialogue.minute, true, daily);
            Debug(-1, "Wake up ordered %02d:%02d", dialogue.hour, dialogue.minute);
            return EnterADial(true, true);
        }
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #33  Unexpected event in state CollectWakeUpTime");
}

// ---------------------------------------------------------------- the wake-up call

// The port that is due rings as its own B party.
void TBASIC_CLO_CLASS::EnterWakeUp() {
    SetState(clo_state::WakeUp, kWakeUpRingTicks);
    // Without an A port there is nothing to ring, so the call ends at once.
    if (!a_.qxt) return Disconnect(kNormal);
    // B takes A's port, type and number, so the port is seized as the called party and rings
    // itself.
    b_.qxt = a_.qxt;
    b_.qxt_type = a_.qxt_type;
    std::memcpy(b_.call_number, a_.call_number, sizeof b_.call_number);
    SeizeB(kWakeUpSeizure);
    // Each ring gets kWakeUpRingTicks (60 ticks) before the time-out below.
    state_timer = kWakeUpRingTicks;
}

void TBASIC_CLO_CLASS::StateWakeUp() {
    switch (current_event) {
        case clo_event::Tick:
            // Party timers run first; when one of them handles the tick, the state timer is not
            // advanced on that tick.
            if (RunPartyTimers()) return;
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                LogF(1, "CLO: #62 Wake-up call to %.9s not answered", a_.call_number);
                b_.qxt = nullptr;  // the same port as A: told once
                Disconnect(kTimeOut);
            }
            return;
        case clo_event::CallTerminate:
            // As in the time-out, B is cleared before disconnecting, because it is the same port
            // as A.
            b_.qxt = nullptr;
            return Disconnect(kNormal);
        case clo_event::SeizureAcknowledge:
            // From now on the port is only the A party.
            b_.qxt = nullptr;
            // A refused seizure is logged and ends the call. An accepted one waits for an answer
            // or for the time-out.
            if (!last_ack.accept) {
                LogF(1, "CLO: #63 Wake-up call to %.9s refused by the port", a_.call_number);
                return Disconnect(kNormal);
            }
            return;
        case clo_event::CallAnswered:
            // Only port types 4 and 12 are told the call was answered; type 11 ends the call
            // without that notice.
            if (a_.qxt_type == 4 || a_.qxt_type == 12)
                if (ports::TAEXT_QXT_CLASS* a = Extension(a_.qxt)) a->WakeUpDone();
            LogF(1, "Wake-up call to %.9s answered", a_.call_number);
            b_.qxt = nullptr;
            return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #32  Unexpected event in state WakeUp");
}

// ---------------------------------------------------------------- do not disturb

void TBASIC_CLO_CLASS::StartDoNotDisturb() {
    // The raw record is kept as well, because SetDoNotDisturb receives it along with the number.
    const auto* record = static_cast<const QXT_RECORD*>(services.dnd);
    const auto* body = BodyOf<DoNotDisturbBody>(record, 35);
    if (!body) return Disconnect(kNormal);
    ports::TAEXT_QXT_CLASS* a = IsExtensionFamily(a_.qxt_type) ? Extension(a_.qxt) : nullptr;
    switch (body->transfer_mode) {
        case dnd::Cancel:
            // Cancel passes no record and an empty number.
            if (a) a->SetDoNotDisturb(false, nullptr, {});
            return EnterADial(true, true);
        case dnd::Fixed:
            if (a) a->SetDoNotDisturb(true, record, body->transfer_number.view());
            return EnterADial(true, true);
        case dnd::Collect:
            // Dialling starts with no pre-filled string. The digit buffer and search position are
            // reset so the number search begins at the first key.
            StartDialling(party::A, {}, true, false, false, 1);
            a_.digits[0] = 0;
            search_position = 0;
            // Only Collect changes the state; Cancel and Fixed go straight back to A Dial.
            SetState(clo_state::CollectDndNumber, kDigitTicks);
            return;
        default:
            LogF(2, "CLO: #64 Do-not-disturb mode %d unknown", int(body->transfer_mode));
            return Disconnect(kNormal);
    }
}

void TBASIC_CLO_CLASS::StateCollectDndNumber() {
    switch (current_event) {
        case clo_event::Tick:
            if (RunPartyTimers()) return;
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                // A digit time-out here uses cause 17 rather than the general time-out cause.
                Disconnect(kShortTimeOut);
            }
            return;
        case clo_event::Dialling: {
            if (event_party != party::A) break;
            Debug(-1, "Dialing: %s", a_.digits);
            // Each key restarts the digit timer.
            state_timer = kDigitTicks;
            NumberedQxt* found = nullptr;
            // An empty group set is used when the caller has no groups.
            static const GroupSet kNone{};
            // Starts true, so with no number table found stays null and the call ends as an
            // unknown number.
            bool decided = true;
            if (TNUMBER_TABLE_CLASS* numbers = env().numbers)
                decided = numbers->SearchNumber(a_.digits, search_position, (a_.a_groups ? *a_.a_groups : kNone).g,
                                                found);
            // A false result means the digits so far could still lead to a number, so more keys
            // are asked for.
            if (!decided) return AskMoreDigits(party::A);
            // The found entry must be a port; any other kind of numbered object is treated as not
            // found.
            auto* port = dynamic_cast<TBASIC_QXT_CLASS*>(found);
            if (!port) {
                Debug(-1, "Number cannot be found");
                return Disconnect(kNormal);
            }
            Debug(-1, "Number found");
            StopDialling(party::A);
            // Transferring calls to the caller's own port is refused.
            if (port == a_.qxt) {
                Debug(-1, "B test: Dialed mysef");
                return Disconnect(kNormal);
            }
            const auto* record = static_cast<const QXT_RECORD*>(services.dnd);
            if (ports::TAEXT_QXT_CLASS* a = IsExtensionFamily(a_.qxt_type) ? Extension(a_.qxt) : nullptr)
                a->SetDoNotDisturb(true, record, Bounded(a_.digits, 9));
            return EnterADial(true, true);
        }
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #22f  Unexpected event in state Collect DND number");
}

// ---------------------------------------------------------------- short numbers

void TBASIC_CLO_CLASS::StartShortNumberCollection() {
    const auto* body = BodyOf<ShortNumberBody>(services.short_number, 23);
    if (!body) return Disconnect(kNormal);
    // A digit count below 1 means nothing is collected, and the stored string is dialled at once.
    if (body->digit_count.get() < 1) {
        // The stored string is dialled as if the user had dialled it.
        const std::string_view s = body->dial_string.view().substr(0, kDialStringMax);
        std::memcpy(a_.dial_string, s.data(), s.size());
        a_.dial_string[s.size()] = 0;
        // Entering A Dial with the dial string filled makes the port dial that string.
        return EnterADial(false, false);
    }
    StartDialling(party::A, {}, true, false, false, 1);
    a_.digits[0] = 0;
    // Resets dialogue.count to zero for the key counting below.
    dialogue = Dialogue{};
    SetState(clo_state::CollectShortNumber, kDigitTicks);
}

void TBASIC_CLO_CLASS::StateCollectShortNumber() {
    switch (current_event) {
        case clo_event::Tick:
            if (RunPartyTimers()) return;
            if (RunStateTimer()) {
                Debug(-1, "Timed out");
                Disconnect(kShortTimeOut);
            }
            return;
        case clo_event::Dialling: {
            if (event_party != party::A) break;
            Debug(-1, "Dialing: %s", a_.digits);
            state_timer = kDigitTicks;
            const auto* body = BodyOf<ShortNumberBody>(services.short_number, 23);
            if (!body) return Disconnect(kNormal);
            // Each Dialling event counts as one key, regardless of what the buffer holds. With
            // digit_count 3, the third event completes the entry; a count below 3 asks for more.
            if (++dialogue.count != body->digit_count.get()) return AskMoreDigits(party::A);
            Debug(-1, "Numbers collected");
            StopDialling(party::A);
            // Stored string, the digits, the terminator: what does not fit
            // the dial string is cut, never written past it.
            char text[sizeof a_.dial_string] = {};
            // snprintf returns the full length before cutting, so n at or above the buffer size
            // means the end of the text was cut.
            const int n = std::snprintf(text, sizeof text, "%.*s%s%.*s", int(body->dial_string.view().size()),
                                        body->dial_string.view().data(), a_.digits,
                                        int(body->terminate_string.view().size()),
                                        body->terminate_string.view().data());
            if (n >= int(sizeof text))
                LogF(2, "CLO: #65 Short number from %.9s cut to %d characters", a_.call_number, int(kDialStringMax));
            // The whole buffer is copied, including its terminating zeros.
            std::memcpy(a_.dial_string, text, sizeof text);
            Debug(-1, "Dialing: %s", a_.dial_string);
            return EnterADial(false, false);
        }
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #22f  Unexpected event in state Collect Short Number");
}

// ---------------------------------------------------------------- date and time

void TBASIC_CLO_CLASS::StartDateTimeSetting() {
    // The state is set before the record check, as with the wake-up dialogue.
    SetState(clo_state::CollectDateAndTime, kDigitTicks);
    const auto* body = BodyOf<SetDateTimeBody>(services.date_time, 28);
    // A set_what above SetBoth (2) is logged as unknown; a missing record just ends the call.
    if (!body || body->set_what > datetime::SetBoth) {
        if (body) LogF(2, "CLO: #66 Date and time mode %d unknown", int(body->set_what));
        return Disconnect(kNormal);
    }
    dialogue = Dialogue{};
    // SetTime starts at Hour and collects only two phases. SetDate and SetBoth start at Year.
    dialogue.phase = body->set_what == datetime::SetTime ? datetime::Hour : datetime::Year;
    StartDialling(party::A, Bounded(a_.dial_string, sizeof a_.dial_string), true, false, false, 1);
    a_.digits[0] = 0;
    state_timer = kDigitTicks;
}

void TBASIC_CLO_CLASS::StateCollectDateAndTime() {
    switch (current_event) {
        case clo_event::Tick: return DefaultTick();
        case clo_event::Dialling: {
            if (event_party != party::A) break;
            Debug(-1, "Collecting date and time data: %s", a_.digits);
            state_timer = kDigitTicks;
            const auto* body = BodyOf<SetDateTimeBody>(services.date_time, 28);
            // A phase beyond Minute would index past kRules, so the call ends instead.
            if (!body || dialogue.phase > datetime::Minute) return Disconnect(kNormal);
            const datetime::PhaseRule& rule = datetime::kRules[dialogue.phase];
            // Checking for non-digits before counting keys means a wrong key ends the call even
            // when too few keys have come yet.
            if (!AllDigits(a_.digits, rule.digits)) return Disconnect(kNormal);
            if (int(::strnlen(a_.digits, sizeof a_.digits)) < rule.digits) return AskMoreDigits(party::A);
            const int value = DigitsValue(a_.digits, rule.digits);
            // For example, year "1999" is below 2000 and ends the call, while "2024" is stored.
            if (value < rule.low || value > rule.high) return Disconnect(kNormal);
            switch (dialogue.phase) {
                case datetime::Year: dialogue.year = value; break;
                case datetime::Month: dialogue.month = value; break;
                case datetime::Day:
                    // 31 February is refused like any value out of range.
                    if (value > DaysInMonth(dialogue.year, dialogue.month)) return Disconnect(kNormal);
                    dialogue.day = value;
                    break;
                case datetime::Hour: dialogue.hour = value; break;
                case datetime::Minute: dialogue.minute = value; break;
            }
            // SetDate finishes after Day. SetBoth and SetTime finish after Minute.
            const bool done = dialogue.phase == datetime::Minute ||
                              (dialogue.phase == datetime::Day && body->set_what == datetime::SetDate);
            if (!done) {
                // Moves to the next phase with a fresh digit buffer and restarted dialling.
                ++dialogue.phase;
                StartDialling(party::A, Bounded(a_.dial_string, sizeof a_.dial_string), false, false, false, 1);
                a_.digits[0] = 0;
                return;
            }
            // The current clock supplies every part that was not dialled; the seconds always come
            // from it.
            const ports::LocalTime now = ports::DecodeDateTime(frame::ComputeProcessorTime(*env().clock));
            double when;
            if (body->set_what == datetime::SetDate)
                when = frame::EncodeDateTime(dialogue.year, dialogue.month, dialogue.day, now.hour, now.minute,
                                             now.second);
            else if (body->set_what == datetime::SetBoth)
                when = frame::EncodeDateTime(dialogue.year, dialogue.month, dialogue.day, dialogue.hour,
                                             dialogue.minute, now.second);
            else
                when = frame::EncodeDateTime(now.year, now.month, now.day, dialogue.hour, dialogue.minute,
                                             now.second);
            char stamp[frame::kStampLength + 1];
            frame::FormatDateTime(when, stamp);
            LogF(1, "Date and time set from %.9s: %s", a_.call_number, stamp);
            // The new time is handed to the set_time hook only when that hook exists.
            if (env().set_time) env().set_time(when);
            delayed_end_armed = 1;
            EnterADial(true, true);
            // The time is sent to the telephones after the caller already has a dial tone, and
            // only when the record asks for it.
            if (body->distribute_time) DistributeTimeUpdate();
            return;
        }
        case clo_event::CallTerminate: return Disconnect(kNormal);
        default: break;
    }
    Unexpected("CLO: #37  Unexpected event in state CollectWakeUpTime");
}

void TBASIC_CLO_CLASS::DistributeTimeUpdate() {
    frame::WriteLog("Distributing time update request", 1);
    // Walks the ports like cancel-all: no walk without a port_at hook, non-extensions skipped, and
    // each port's exception logged without stopping the walk.
    for (int n = 0; n < kPortRecords && env().port_at; ++n) {
        try {
            TBASIC_QXT_CLASS* q = env().port_at(n);
            if (!q || !IsExtensionFamily(q->GetQxtType())) continue;
            if (ports::TAEXT_QXT_CLASS* e = Extension(q)) e->RequestTimeUpdate();
        } catch (const std::exception& e) {
            LogF(2, "CLO: #34 Exception error: %.200s", e.what());
        } catch (...) {
            LogF(2, "CLO: #34 Exception error: %s", "unknown exception");
        }
    }
    // One flush after the whole walk, when a flush hook is present.
    if (env().flush) env().flush();
}

// ---------------------------------------------------------------- music when free

void TBASIC_CLO_CLASS::StartMusicWhenFree() {
    const auto* body = BodyOf<MusicWhenFreeBody>(services.music, 31);
    // Unlike the other features, a type that takes no music gets no disconnect here.
    ports::TAEXT_QXT_CLASS* a = TakesMusic(a_.qxt_type) ? Extension(a_.qxt) : nullptr;
    // Other ports take no music: the call runs into its time-out.
    if (!a || !body) return;
    // The channel comes from the record. The second argument is true when disconnect_music is
    // zero.
    a->SetMusicWhenFree(body->music_channel.view(), body->disconnect_music == 0);
    EnterADial(true, true);
}

}  // namespace qx::calls
