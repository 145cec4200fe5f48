/*
 * Simulates a phone on one extension line. It decodes what the processor sends to the line (port
 * status, seizure with DTMF caller id, FSK caller display, group message, commands 28 and 29,
 * paging broadcasts) into a PhoneState, and it sends line-status messages for hook changes, digits
 * and keys. Each handler changes state and records events under the mutex. Only after the lock is
 * released are the events published, first to the listener and then to the waiters, and the
 * replies sent. Automatic answering and going back to rest run after that, as new SendStatus
 * calls. The wiring functions give a board's lines phones on tasks 1 and up.
 */
#include "tools/racksim_boards/extension_sim.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "tools/racksim_boards/line_sims.h"

namespace qx::racksim::boards {

namespace {

// These tables are indexed by the protocol code. The full names are used in event text, and the
// short names are the ones FromName accepts.
constexpr std::string_view kStateNames[] = {"Blocked", "Idle", "Transport", "Error/Release", "Dial",
                                            "WaitForBanswer", "ConversationApart", "Ringing", "ConversationBpart",
                                            "Pager", "Paging", "Parked"};
constexpr std::string_view kStateShort[] = {"blocked", "idle", "transport", "release", "dial", "wait-answer",
                                            "conversation-a", "ringing", "conversation-b", "pager", "paging",
                                            "parked"};
constexpr std::string_view kToneNames[] = {"Don't use", "Silence", "Dial tone", "Ringing tone", "Busy tone",
                                           "Double beep", "Long beep", "Knock knock beep"};
constexpr std::string_view kToneShort[] = {"dont-use", "silence", "dial", "ringing", "busy", "double-beep",
                                           "long-beep", "knock-knock"};
constexpr std::string_view kRingingNames[] = {"Don't use", "No ringing", "Local ringing", "External ringing",
                                              "Paging ringing", "Conference ringing"};
constexpr std::string_view kIndicatorNames[] = {"Don't use", "Off", "On", "Flash 1 Hz", "Flash 2 Hz", "Flash 4 Hz",
                                                "Flash 4 Hz when ringing"};

template <std::size_t N>
std::string_view Lookup(const std::string_view (&table)[N], uint8_t code) {
    // A code past the end of the table reads as "?" instead of indexing out of range.
    return code < N ? table[code] : std::string_view("?");
}

template <std::size_t N>
std::optional<uint8_t> FromName(const std::string_view (&table)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == name) return uint8_t(i);
    // Apart from a short name, one or two decimal digits are accepted below the table size: for
    // the eight tones "7" and "07" give 7, while "8" and "123" are refused.
    if (name.empty() || name.size() > 2) return std::nullopt;
    unsigned v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v >= N) return std::nullopt;
    return uint8_t(v);
}

bool IsDtmf(char c) {
    // Only upper-case A-D count as DTMF letters.
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

std::string Printable(std::string_view s) {
    std::string out;
    // Bytes outside printable ASCII are shown as hex escapes, for example a newline as \x0A, so
    // event text stays on one line.
    for (unsigned char c : s) out += (c >= 32 && c < 127) ? std::string(1, char(c)) : fmt::format("\\x{:02X}", c);
    return out;
}

std::string PcmText(const PortStatus& s) {
    if (s.channel() == kNoChannel) return "no PCM";
    // For example "PCM 5 rx tx", with each path shown only when it is on.
    return fmt::format("PCM {}{}{}", s.channel(), s.rx() ? " rx" : "", s.tx() ? " tx" : "");
}

}  // namespace

// ---- decoding -------------------------------------------------------------

std::optional<PortStatus> DecodePortStatus(const Message& m) {
    // Fourteen bytes are needed for the eight status bytes 6..13, which fill the PortStatus fields
    // in that order.
    if (m.opcode() != ext_op::PortStatus || m.length() < 14) return std::nullopt;
    const auto& b = m.bytes;
    return PortStatus{b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13]};
}

std::optional<GroupMessage> DecodeGroupMessage(const Message& m) {
    if (m.opcode() != ext_op::GroupMessage || m.length() < 18) return std::nullopt;
    GroupMessage g;
    // The 64 group bits start at the low bit of byte 8: group index 9 is bit 1 of byte 9. Bytes 6
    // and 7 are not read.
    for (int i = 0; i < 64; ++i) g.groups[std::size_t(i)] = (m.bytes[std::size_t(8 + i / 8)] >> (i % 8)) & 1;
    g.qxt_type = m.bytes[16];
    g.flag = m.bytes[17];
    return g;
}

std::optional<std::string> DecodeSeizureText(const Message& m) {
    if (m.opcode() != ext_op::SeizureCli || m.length() < 7) return std::nullopt;
    // The text runs from byte 6 to the first zero within the message length, capped at the buffer
    // size. With no zero the result is null, and a zero at byte 6 gives an empty text.
    std::size_t end = std::min<std::size_t>(m.length(), kMessageSize);
    for (std::size_t i = 6; i < end; ++i)
        if (m.bytes[i] == 0) return std::string(m.bytes.begin() + 6, m.bytes.begin() + std::ptrdiff_t(i));
    return std::nullopt;
}

std::string CallerFromDtmfText(std::string_view text) {
    // A DTMF caller id framed as A...# loses its frame, so "A1234#" gives "1234" and "A#" gives an
    // empty string. Other text is kept as it is.
    if (text.size() >= 2 && text.front() == 'A' && text.back() == '#') return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

CallerDisplay DecodeFsk(const Message& m) {
    CallerDisplay d;
    const std::size_t L = m.length();
    if (m.opcode() != ext_op::FskData || L < 8) {
        d.error = "FSK message too short";
        return d;
    }
    d.alert = m.bytes[6] != 0;
    // Layout: byte 6 is the alert flag and byte 7 the count n of FSK bytes that follow, so the
    // message length must be exactly 8 + n.
    const std::size_t n = m.bytes[7];
    if (8 + n != L) {
        d.error = fmt::format("FSK count {} does not match the message length {}", n, L);
        return d;
    }
    if (n < 3) {
        d.error = fmt::format("FSK data of {} bytes holds no message", n);
        return d;
    }
    const uint8_t* p = m.bytes.data() + 8;
    unsigned sum = 0;
    // The sum covers every FSK byte, checksum included, and a valid message sums to 0 modulo 256.
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    if (p[0] != 0x80) {
        d.error = fmt::format("FSK message type 0x{:02X}, not call set-up", p[0]);
        return d;
    }
    // The inner length excludes the type, the length byte and the checksum, so n = inner length +
    // 3.
    if (std::size_t(p[1]) + 3 != n) {
        d.error = fmt::format("FSK message length {} does not match the count {}", p[1], n);
        return d;
    }
    // Parameters first, so that a bad checksum still shows what came.
    std::size_t i = 2, end = 2 + p[1];
    while (i < end) {
        // Each parameter is a type byte, a length byte and that many value bytes. One that runs
        // past the inner length stops the decode, keeping the fields read so far.
        if (i + 2 > end || i + 2 + p[i + 1] > end) {
            d.error = fmt::format("FSK parameter {} runs past the message", p[i]);
            return d;
        }
        std::string value(reinterpret_cast<const char*>(p + i + 2), p[i + 1]);
        switch (p[i]) {
        // Types 1, 2 and 7 fill date/time, number and name; other parameter types are skipped
        // over.
        case 1: d.date_time = value; break;
        case 2: d.number = value; break;
        case 7: d.name = value; break;
        default: break;
        }
        i += 2 + std::size_t(p[i + 1]);
    }
    if (sum % 256 != 0) d.error = fmt::format("FSK checksum wrong (sum 0x{:02X})", sum % 256);
    return d;
}

std::vector<uint8_t> EncodeFsk(std::string_view date_time, std::string_view number, std::string_view name) {
    // For number "12" alone this builds 0x80, 4, 2, 2, '1', '2' and then the checksum 256 - 235 =
    // 21, which brings the total to 256. Empty fields are left out.
    std::vector<uint8_t> out{0x80, 0};
    auto param = [&](uint8_t type, std::string_view v) {
        if (v.empty()) return;
        out.push_back(type);
        out.push_back(uint8_t(v.size()));
        out.insert(out.end(), v.begin(), v.end());
    };
    param(1, date_time);
    param(2, number);
    param(7, name);
    out[1] = uint8_t(out.size() - 2);
    unsigned sum = 0;
    for (uint8_t b : out) sum += b;
    // When the sum is already a multiple of 256, the checksum 256 narrows to 0, which still keeps
    // the total at 0 modulo 256.
    out.push_back(uint8_t(256 - sum % 256));
    return out;
}

Message LineStatusMessage(uint8_t board, uint8_t task, uint8_t flags, uint8_t digit) {
    // Length 8 covers the header, the flags at byte 6 and the digit at byte 7.
    return Message::Of({0, 0, board, task, 8, ext_op::LineStatus, flags, digit});
}

Message SeizureAckMessage(uint8_t board, uint8_t task, bool accept) {
    return Message::Of({0, 0, board, task, 7, ext_op::SeizureAck, uint8_t(accept ? 1 : 0)});
}

Message SimpleLineMessage(uint8_t board, uint8_t task, uint8_t opcode) {
    return Message::Of({0, 0, board, task, 6, opcode});
}

int PulseCount(char digit, PulseScheme scheme) {
    if (digit < '0' || digit > '9') return 0;
    int d = digit - '0';
    // Swedish pulses are the digit plus one (0 gives 1, 9 gives 10). Otherwise 0 gives ten pulses.
    // A non-digit gives 0, which DialPulses treats as a failure.
    if (scheme == PulseScheme::Swedish) return d + 1;
    return d == 0 ? 10 : d;
}

std::string_view StateName(uint8_t state) { return Lookup(kStateNames, state); }
std::string_view ToneName(uint8_t tone) { return Lookup(kToneNames, tone); }
std::string_view RingingName(uint8_t ringing) { return Lookup(kRingingNames, ringing); }
std::string_view IndicatorName(uint8_t indicator) { return Lookup(kIndicatorNames, indicator); }
std::optional<uint8_t> ToneFromName(std::string_view name) { return FromName(kToneShort, name); }
std::optional<uint8_t> StateFromName(std::string_view name) { return FromName(kStateShort, name); }

std::string_view TerminalName(Terminal t) {
    switch (t) {
    case Terminal::Telephone: return "telephone";
    case Terminal::TalkBack: return "talkback";
    case Terminal::Intercom: return "intercom";
    case Terminal::DigitalPhone: return "digital";
    }
    return "?";
}

std::optional<Terminal> TerminalFromName(std::string_view name) {
    for (Terminal t : {Terminal::Telephone, Terminal::TalkBack, Terminal::Intercom, Terminal::DigitalPhone})
        if (TerminalName(t) == name) return t;
    return std::nullopt;
}

// The type numbers as a group message carries them; others give null.
std::optional<Terminal> TerminalForQxtType(int qxt_type) {
    switch (qxt_type) {
    case 4: return Terminal::Telephone;
    case 5: return Terminal::TalkBack;
    case 11: return Terminal::Intercom;
    case 12: return Terminal::DigitalPhone;
    default: return std::nullopt;
    }
}

// ---- the phone ------------------------------------------------------------

ExtensionSim::ExtensionSim(uint8_t board, uint8_t line) : board_(board), line_(line) {}

// The board address and line index, for example "3/0".
std::string ExtensionSim::name() const { return fmt::format("{}/{}", board_, line_); }

void ExtensionSim::SetLabel(std::string label) {
    std::lock_guard g(mutex_);
    label_ = std::move(label);
}

std::string ExtensionSim::label() const {
    std::lock_guard g(mutex_);
    return label_;
}

void ExtensionSim::Connect(Rack& rack) {
    std::lock_guard g(mutex_);
    rack_ = &rack;
}

void ExtensionSim::SetPulseScheme(PulseScheme scheme) {
    std::lock_guard g(mutex_);
    pulse_scheme_ = scheme;
}

void ExtensionSim::SetDigitGaps(std::chrono::milliseconds dtmf, std::chrono::milliseconds pulse) {
    std::lock_guard g(mutex_);
    dtmf_gap_ = dtmf;
    pulse_gap_ = pulse;
}

void ExtensionSim::SetSeizureAnswer(SeizureAnswer answer) {
    std::lock_guard g(mutex_);
    seizure_answer_ = answer;
}

void ExtensionSim::SetAcknowledgePcm(bool on) {
    std::lock_guard g(mutex_);
    ack_pcm_ = on;
}

void ExtensionSim::SetFskComplete(bool on) {
    std::lock_guard g(mutex_);
    fsk_complete_ = on;
}

void ExtensionSim::SetAutoAnswer(bool on) {
    std::lock_guard g(mutex_);
    auto_answer_ = on;
}

void ExtensionSim::SetTerminal(Terminal terminal) {
    std::lock_guard g(mutex_);
    state_.terminal = terminal;
}

void ExtensionSim::SetRestOnReleaseOrder(bool on) {
    std::lock_guard g(mutex_);
    rest_on_release_ = on;
}

void ExtensionSim::SetListener(std::function<void(const ExtensionSim&, const PhoneEvent&)> listener) {
    std::lock_guard g(mutex_);
    listener_ = std::move(listener);
}

PhoneState ExtensionSim::State() const {
    std::lock_guard g(mutex_);
    return state_;
}

// The no-channel marker reads as null.
std::optional<uint8_t> ExtensionSim::pcm_channel() const {
    std::lock_guard g(mutex_);
    if (state_.channel == kNoChannel) return std::nullopt;
    return state_.channel;
}

std::vector<PhoneEvent> ExtensionSim::History() const {
    std::lock_guard g(mutex_);
    return history_;
}

std::vector<std::string> ExtensionSim::Errors() const {
    std::lock_guard g(mutex_);
    return errors_;
}

void ExtensionSim::ClearHistory() {
    std::lock_guard g(mutex_);
    history_.clear();
}

bool ExtensionSim::WaitUntil(const std::function<bool(const PhoneState&)>& done,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `done` runs with the lock held and is given the state directly, so it must not call this
    // object's locking accessors.
    return changed_.wait_for(lock, timeout, [&] { return done(state_); });
}

bool ExtensionSim::WaitRinging(std::chrono::milliseconds timeout) const {
    return WaitUntil([](const PhoneState& s) { return s.ringing; }, timeout);
}

bool ExtensionSim::WaitTone(uint8_t tone, std::chrono::milliseconds timeout) const {
    return WaitUntil([tone](const PhoneState& s) { return s.heard_tone == tone; }, timeout);
}

bool ExtensionSim::WaitPcm(std::chrono::milliseconds timeout) const {
    return WaitUntil([](const PhoneState& s) { return s.channel != kNoChannel; }, timeout);
}

bool ExtensionSim::WaitState(uint8_t state, std::chrono::milliseconds timeout) const {
    // Also false while no port status has arrived yet.
    return WaitUntil([state](const PhoneState& s) { return s.status && s.status->state == state; }, timeout);
}

bool ExtensionSim::WaitCallerDisplay(std::chrono::milliseconds timeout) const {
    return WaitUntil([](const PhoneState& s) { return s.display.has_value(); }, timeout);
}

// The caller holds mutex_. The event goes into the history and into `out`, which the caller
// publishes once the lock is released.
void ExtensionSim::AddLocked(Events& out, PhoneEvent::Kind kind, int value, std::string text) {
    PhoneEvent e{std::chrono::steady_clock::now(), kind, value, std::move(text)};
    if (kind == PhoneEvent::Kind::Error) {
        // Error events also count in the state and are kept in their own list, which is never
        // trimmed.
        ++state_.errors;
        errors_.push_back(e.text);
    }
    // A long run keeps the newest events.
    if (history_.size() >= 10000) history_.erase(history_.begin(), history_.begin() + 1000);
    history_.push_back(e);
    out.push_back(std::move(e));
}

void ExtensionSim::Publish(const Events& events) {
    std::function<void(const ExtensionSim&, const PhoneEvent&)> listener;
    {
        std::lock_guard g(mutex_);
        // The listener is copied and called without the lock, so it may read this phone's
        // accessors.
        listener = listener_;
    }
    // Told before the waiters wake, so that an account reads in order.
    if (listener)
        for (const auto& e : events) listener(*this, e);
    changed_.notify_all();
}

bool ExtensionSim::Send(const Message& m) {
    Rack* rack;
    {
        std::lock_guard g(mutex_);
        rack = rack_;
    }
    // False only when no rack is known. While board_present_ is false the message is dropped, but
    // the call still counts as sent.
    if (!rack) return false;
    if (board_present_) rack->Send(m);
    return true;
}

void ExtensionSim::OnLineRestored(SimBoard&, Rack&) {
    // The flags argument is zero, so the status carries only the current hook and paging bits.
    SendStatus(0, 0, PhoneEvent::Kind::Sent, 0, "reports its hook state again");
}

// The caller holds mutex_.
uint8_t ExtensionSim::HookFlagsLocked() const {
    return uint8_t((state_.hook_off ? line_flag::HookOff : 0) | (state_.paging ? line_flag::Paging : 0));
}

bool ExtensionSim::SendStatus(uint8_t flags, uint8_t digit, PhoneEvent::Kind kind, int value, std::string text) {
    Events events;
    Message m;
    {
        std::lock_guard g(mutex_);
        // Without a rack nothing is recorded and the state is left unchanged.
        if (!rack_) return false;
        switch (kind) {
        case PhoneEvent::Kind::AnswersItself:
            ++state_.answered_itself;
            state_.hands_free = true;
            state_.hook_off = true;
            break;
        case PhoneEvent::Kind::HookOff: state_.hook_off = true; break;
        case PhoneEvent::Kind::GoesToRest:
        case PhoneEvent::Kind::HookOn:
            state_.hook_off = false;
            state_.hands_free = false;
            break;
        case PhoneEvent::Kind::Paging: state_.paging = value != 0; break;
        default: break;
        }
        const bool hook_change = kind == PhoneEvent::Kind::HookOff || kind == PhoneEvent::Kind::HookOn ||
                                 kind == PhoneEvent::Kind::AnswersItself || kind == PhoneEvent::Kind::GoesToRest;
        // Going off hook, or on hook, while ringing ends the ringing at once, without waiting for
        // the next port status.
        if (hook_change && state_.ringing) {
            state_.ringing = false;
            AddLocked(events, kind, value, std::move(text));
            AddLocked(events, PhoneEvent::Kind::RingingOff, 0, "stops ringing (answered)");
        } else {
            AddLocked(events, kind, value, std::move(text));
        }
        // The hook bits are taken after the update above, so a HookOff event already sends the
        // off-hook flag.
        m = LineStatusMessage(board_, task(), uint8_t(flags | HookFlagsLocked()), digit);
    }
    Publish(events);
    return Send(m);
}

bool ExtensionSim::OffHook() { return SendStatus(0, 0, PhoneEvent::Kind::HookOff, 1, "goes off hook"); }
bool ExtensionSim::OnHook() { return SendStatus(0, 0, PhoneEvent::Kind::HookOn, 0, "goes on hook"); }

bool ExtensionSim::DialDtmf(std::string_view digits) {
    std::chrono::milliseconds gap;
    {
        std::lock_guard g(mutex_);
        gap = dtmf_gap_;
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Stops at the first non-DTMF character; the digits before it have already been sent.
        if (!IsDtmf(digits[i])) return false;
        // The gap falls between digits, never before the first one.
        if (i > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
        // A DTMF digit is sent as its ASCII character.
        if (!SendStatus(line_flag::Digit, uint8_t(digits[i]), PhoneEvent::Kind::Digit, digits[i],
                        fmt::format("dials {} (DTMF)", digits[i])))
            return false;
    }
    return true;
}

bool ExtensionSim::DialPulses(std::string_view digits) {
    std::chrono::milliseconds gap;
    PulseScheme scheme;
    {
        std::lock_guard g(mutex_);
        gap = pulse_gap_;
        scheme = pulse_scheme_;
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int count = PulseCount(digits[i], scheme);
        if (count == 0) return false;
        if (i > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
        // A pulse digit is sent as its pulse count, for example '0' as 10 in the default scheme.
        if (!SendStatus(line_flag::Digit, uint8_t(count), PhoneEvent::Kind::Digit, digits[i],
                        fmt::format("dials {} ({} pulse{})", digits[i], count, count == 1 ? "" : "s")))
            return false;
    }
    return true;
}

bool ExtensionSim::SendPulseCount(uint8_t pulses) {
    return SendStatus(line_flag::Digit, pulses, PhoneEvent::Kind::Digit, pulses, fmt::format("sends {} pulses", pulses));
}

bool ExtensionSim::SendDigitByte(uint8_t digit) {
    return SendStatus(line_flag::Digit, digit, PhoneEvent::Kind::Digit, digit,
                      fmt::format("sends digit byte 0x{:02X}", digit));
}

bool ExtensionSim::Recall() {
    return SendStatus(line_flag::Digit, kRecallKey, PhoneEvent::Kind::Recall, kRecallKey, "presses recall");
}

bool ExtensionSim::KeyActivity() {
    return SendStatus(line_flag::Key, 0, PhoneEvent::Kind::KeyActivity, 0, "key activity");
}

bool ExtensionSim::SetPaging(bool on) {
    return SendStatus(0, 0, PhoneEvent::Kind::Paging, on ? 1 : 0, on ? "paging bit on" : "paging bit off");
}

bool ExtensionSim::SendSimple(uint8_t opcode, std::string text) {
    Events events;
    {
        std::lock_guard g(mutex_);
        if (!rack_) return false;
        AddLocked(events, PhoneEvent::Kind::Sent, opcode, std::move(text));
    }
    Publish(events);
    return Send(SimpleLineMessage(board_, task(), opcode));
}

bool ExtensionSim::PressButton(int button, std::chrono::milliseconds wait) {
    if (button < 1 || button > 5) return false;
    // The button is sent only after the processor has reported the dial state. That state must
    // arrive within `wait`, counted after going off hook where needed.
    if (!hook_off() && !OffHook()) return false;
    if (!WaitState(port_state::Dial, wait)) return false;
    static constexpr std::string_view kKeys[] = {"button 1", "button 2", "button 3", "the headset's PTT",
                                                 "the handset's PTT"};
    // Buttons 1..5 go out as the characters '1'..'5'; 4 and 5 are the PTT keys.
    return SendStatus(line_flag::Digit, uint8_t('0' + button), PhoneEvent::Kind::Button, button,
                      fmt::format("presses {}", kKeys[button - 1]));
}

bool ExtensionSim::PressPtt() { return SendStatus(0, 0, PhoneEvent::Kind::HookOff, 1, "presses PTT"); }
bool ExtensionSim::ReleasePtt() { return SendStatus(0, 0, PhoneEvent::Kind::HookOn, 0, "releases PTT"); }

bool ExtensionSim::SendParkRequest() { return SendSimple(ext_op::ParkRequest, "sends park request"); }
bool ExtensionSim::SendLineNotice() { return SendSimple(ext_op::LineNotice, "sends line notice"); }

void ExtensionSim::OnPortStatus(const Message& m, Events& out, bool& ack_pcm, bool& answer, bool& rest) {
    auto s = DecodePortStatus(m);
    if (!s) {
        AddLocked(out, PhoneEvent::Kind::Error, m.opcode(), fmt::format("port status too short (length {})", m.length()));
        return;
    }
    ++state_.statuses;
    // The first status always produces a tone event, even when the tone it reports is unchanged.
    const bool first = !state_.status;
    const uint8_t old_channel = state_.channel;
    // Before any status, the previous PCM byte counts as no channel, so a first status with a
    // channel is an assignment.
    const uint8_t old_pcm = state_.status ? state_.status->pcm : uint8_t(kNoChannel);
    state_.status = *s;
    AddLocked(out, PhoneEvent::Kind::Status, s->state,
              fmt::format("status {}, tone {}, ringing {}, indicator {}, {}{}", StateName(s->state), s->tone,
                          s->ringing, s->indicator, PcmText(*s),
                          (s->line_mode || s->attention || s->alarm)
                              ? fmt::format(", line mode {}, attention {}, alarm {}", s->line_mode, s->attention, s->alarm)
                              : std::string()));

    uint8_t heard = state_.heard_tone;
    // Tone code 0 keeps the tone already heard, unless the port is in the dial state, where the
    // board's own dial tone counts.
    if (s->tone != tone::DontUse) heard = s->tone;
    else if (s->state == port_state::Dial) heard = tone::Dial;  // the board's own dial tone
    if (heard != state_.heard_tone || first) {
        state_.heard_tone = heard;
        AddLocked(out, PhoneEvent::Kind::Tone, heard, fmt::format("hears {}", ToneName(heard)));
    }
    // Ringing code 0 keeps the last ringing type, while code 1 ("No ringing") ends the ringing
    // through the check below.
    if (s->ringing != 0) state_.ringing_type = s->ringing;
    // Indicator code 0 leaves the shown indicator unchanged.
    if (s->indicator != 0 && s->indicator != state_.indicator) {
        state_.indicator = s->indicator;
        AddLocked(out, PhoneEvent::Kind::Indicator, s->indicator, fmt::format("indicator {}", IndicatorName(s->indicator)));
    }
    if (s->attention != state_.attention || s->alarm != state_.alarm_tone) {
        state_.attention = s->attention;
        state_.alarm_tone = s->alarm;
        AddLocked(out, PhoneEvent::Kind::Attention, s->alarm ? s->alarm : s->attention,
                  s->alarm ? fmt::format("alarm tone {}", s->alarm)
                           : s->attention ? fmt::format("attention sound {}", s->attention)
                                          : std::string("attention and alarm tone off"));
    }
    if (s->line_mode != state_.line_mode) {
        state_.line_mode = s->line_mode;
        AddLocked(out, PhoneEvent::Kind::LineMode, s->line_mode, fmt::format("line mode {}", s->line_mode));
    }
    // Ringing types 2..5 ring only while the phone is on hook, so going off hook silences the ring
    // even when the type is unchanged.
    const bool ring = state_.ringing_type >= 2 && state_.ringing_type <= 5 && !state_.hook_off;
    const bool ring_started = ring && !state_.ringing;
    if (ring && !state_.ringing) {
        state_.ringing = true;
        AddLocked(out, PhoneEvent::Kind::RingingOn, state_.ringing_type,
                  fmt::format("rings (ringing type {}{})", state_.ringing_type,
                              state_.caller.empty() ? std::string() : ", caller " + state_.caller));
        answer = auto_answer_;
    } else if (!ring && state_.ringing) {
        state_.ringing = false;
        AddLocked(out, PhoneEvent::Kind::RingingOff, 0, "stops ringing");
    }
    // A new channel, or paths switched on or changed on the same one, is an
    // assignment the board acknowledges; paths switched off are not.
    state_.channel = s->channel();
    if (s->channel() == kNoChannel) {
        if (old_channel != kNoChannel)
            AddLocked(out, PhoneEvent::Kind::PcmReleased, old_channel, fmt::format("PCM channel {} released", old_channel));
    } else if (s->pcm != old_pcm) {
        const bool paths = s->rx() || s->tx();
        AddLocked(out, PhoneEvent::Kind::PcmAssigned, s->channel(),
                  paths ? fmt::format("gets {}", PcmText(*s)) : fmt::format("PCM {} paths off", s->channel()));
        // For example, rx turning on for a channel already held is acknowledged, but turning both
        // paths off on the same channel is not. Whether an acknowledgement is sent at all follows
        // SetAcknowledgePcm.
        if (paths || s->channel() != old_channel) ack_pcm = ack_pcm_;
    }
    TerminalOnStatus(*s, ring_started, out, answer, rest);
}

void ExtensionSim::TerminalOnStatus(const PortStatus& s, bool ring_started, Events& out, bool& answer, bool& rest) {
    switch (state_.terminal) {
    case Terminal::Telephone: return;
    case Terminal::TalkBack:
        // A talkback that is off hook goes to rest when the line mode says rest, but only when
        // that is turned on.
        if (state_.hook_off && s.line_mode == line_mode::Rest && rest_on_release_) rest = true;
        return;
    case Terminal::Intercom:
        // Pre-announcement is seen once per idle period and forgotten when the port is idle in
        // another line mode.
        if (s.state == port_state::Idle && s.line_mode == line_mode::PreAnnounce && !state_.pre_announced) {
            state_.pre_announced = true;
            AddLocked(out, PhoneEvent::Kind::LineMode, s.line_mode, "call pre-announced");
        }
        if (s.state == port_state::Idle && s.line_mode != line_mode::PreAnnounce) state_.pre_announced = false;
        // Answered hands free, it goes back to rest when the call is over.
        if (state_.hands_free && state_.hook_off && s.state == port_state::ErrorRelease) {
            state_.hands_free = false;
            rest = true;
        }
        // An intercom answers by itself only when it is on hook and the port is ringing.
        if (state_.hook_off || s.state != port_state::Ringing) return;
        if (s.line_mode == line_mode::IntercomAutoAnswer || s.line_mode == line_mode::PreAnnounce ||
            (ring_started && state_.pre_announced)) {
            state_.pre_announced = false;
            answer = true;
        }
        return;
    case Terminal::DigitalPhone:
        if (!state_.hook_off && s.state == port_state::Ringing && s.line_mode == line_mode::DigitalAutoAnswer)
            answer = true;
        return;
    }
}

void ExtensionSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    Events events;
    std::vector<Message> replies;
    bool terminal_answer = false, rest = false;
    {
        std::lock_guard g(mutex_);
        // A rack seen with the first message is kept if Connect was not called.
        if (!rack_) rack_ = &rack;
        switch (m.opcode()) {
        case ext_op::PortStatus: {
            bool ack = false;
            OnPortStatus(m, events, ack, terminal_answer, rest);
            // The acknowledgement is queued and sent only after the lock is released.
            if (ack) {
                replies.push_back(SimpleLineMessage(board_, task(), ext_op::PcmAck));
                AddLocked(events, PhoneEvent::Kind::PcmAck, state_.channel,
                          fmt::format("acknowledges PCM channel {}", state_.channel));
            }
            break;
        }
        case ext_op::SeizureCli: {
            ++state_.seizures;
            auto text = DecodeSeizureText(m);
            if (!text) {
                AddLocked(events, PhoneEvent::Kind::Error, m.opcode(), "seizure text without its closing zero");
                // Without a closing zero, bytes 6 up to the message length are used instead; the
                // max keeps the range from going backwards when the length is under 6.
                text = std::string(m.bytes.begin() + 6, m.bytes.begin() + std::max<std::ptrdiff_t>(6, m.length()));
            }
            state_.caller = CallerFromDtmfText(*text);
            // A new seizure clears the caller display of the previous call.
            state_.display.reset();
            AddLocked(events, PhoneEvent::Kind::Seizure, int(text->size()),
                      text->empty() ? std::string("seized") : fmt::format("seized (DTMF caller id \"{}\")", Printable(*text)));
            bool accept = false, reply = true;
            switch (seizure_answer_) {
            // By default the phone refuses a seizure while it is off hook. With None no reply is
            // sent at all.
            case SeizureAnswer::AcceptUnlessOffHook: accept = !state_.hook_off; break;
            case SeizureAnswer::Accept: accept = true; break;
            case SeizureAnswer::Refuse: accept = false; break;
            case SeizureAnswer::None: reply = false; break;
            }
            if (reply) {
                replies.push_back(SeizureAckMessage(board_, task(), accept));
                AddLocked(events, PhoneEvent::Kind::SeizureAnswered, accept,
                          accept ? "accepts the seizure" : "refuses the seizure");
            }
            break;
        }
        case ext_op::FskData: {
            CallerDisplay d = DecodeFsk(m);
            if (!d.number.empty()) state_.caller = d.number;
            // The display is stored even when decoding failed, so that a test can read its error;
            // a number, when there is one, replaces the DTMF caller.
            state_.display = d;
            std::string what = fmt::format("caller display{}: {}{}{}", d.alert ? "" : " (silent)",
                                           d.date_time.empty() ? "" : "time " + d.date_time,
                                           d.number.empty() ? "" : ", number " + Printable(d.number),
                                           d.name.empty() ? "" : ", name \"" + Printable(d.name) + "\"");
            AddLocked(events, PhoneEvent::Kind::CallerDisplay, d.ok(), what);
            if (!d.ok()) AddLocked(events, PhoneEvent::Kind::Error, m.opcode(), d.error);
            if (fsk_complete_) {
                replies.push_back(SimpleLineMessage(board_, task(), ext_op::FskComplete));
                AddLocked(events, PhoneEvent::Kind::FskComplete, 0, "caller display sent");
            }
            break;
        }
        case ext_op::GroupMessage: {
            auto gm = DecodeGroupMessage(m);
            if (!gm) {
                AddLocked(events, PhoneEvent::Kind::Error, m.opcode(), fmt::format("group message too short (length {})", m.length()));
                break;
            }
            state_.groups = *gm;
            std::string list;
            for (int i = 0; i < 64; ++i)
                if (gm->groups[std::size_t(i)]) list += (list.empty() ? "" : ",") + std::to_string(i + 1);
            AddLocked(events, PhoneEvent::Kind::GroupMessage, gm->qxt_type,
                      fmt::format("group message: service groups {}, type {}, flag {}", list.empty() ? "none" : list,
                                  gm->qxt_type, gm->flag));
            break;
        }
        case ext_op::Command28:
        case ext_op::Command29: {
            if (m.opcode() == ext_op::Command28) {
                ++state_.command28;
                // Command 28 sends an off-hook digital phone back to rest.
                if (state_.terminal == Terminal::DigitalPhone && state_.hook_off) rest = true;
            }
            std::string data;
            for (int i = 6; i < m.length() && i < int(kMessageSize); ++i) data += fmt::format(" {}", m.bytes[std::size_t(i)]);
            AddLocked(events, PhoneEvent::Kind::Command, m.opcode(), fmt::format("command {}:{}", m.opcode(), data));
            break;
        }
        default:
            AddLocked(events, PhoneEvent::Kind::Error, m.opcode(),
                      fmt::format("unknown opcode 0x{:02X} (length {})", m.opcode(), m.length()));
        }
    }
    Publish(events);
    for (const auto& r : replies) rack.Send(r);
    // Automatic answering runs after the replies have gone out. A plain telephone goes off hook as
    // usual, while the other terminals answer hands free.
    if (terminal_answer) {
        if (terminal() == Terminal::Telephone)
            OffHook();
        else
            SendStatus(0, 0, PhoneEvent::Kind::AnswersItself, 1, "answers by itself");
    }
    // Going back to rest comes after any answer made for the same message.
    if (rest) SendStatus(0, 0, PhoneEvent::Kind::GoesToRest, 0, "goes back to rest (on hook)");
}

void ExtensionSim::OnBroadcast(const Message& m, SimBoard&, Rack& rack) {
    constexpr uint8_t kPaging = 0x1D, kStart = 0xA0, kEnd = 0x20, kKind = 0xE0;
    // Only paging broadcasts are handled, and each of them needs at least 11 bytes.
    if (m.opcode() != kPaging || m.length() < 11) return;
    Events events;
    {
        std::lock_guard g(mutex_);
        if (!rack_) rack_ = &rack;
        // The top three bits of byte 6 tell start from end, and the low five bits carry the
        // timeslot.
        const uint8_t id = m.bytes[7], kind = m.bytes[6] & kKind;
        // A start also needs bytes 11..18, the 64-bit group map that is compared with the groups
        // from the last group message.
        if (kind == kStart && m.length() >= 19) {
            bool meets = false;
            if (state_.groups)
                for (int i = 0; i < 64; ++i)
                    meets = meets || (state_.groups->groups[std::size_t(i)] && (m.bytes[11 + i / 8] >> (i % 8) & 1));
            const bool idle = !state_.hook_off && state_.status && state_.status->state == port_state::Idle;
            // A phone is paged only when it shares a group, and only when it is idle or byte 9 is
            // set. A repeated start with the ID it is already paged by is ignored.
            if (meets && (idle || m.bytes[9]) && !(state_.paged && state_.paged->id == id)) {
                state_.paged = PhoneState::Paged{id, uint8_t(m.bytes[6] & 31), m.bytes[8], m.bytes[10]};
                AddLocked(events, PhoneEvent::Kind::PagedOn, id,
                          fmt::format("paged (ID {}, timeslot {}, priority {}, volume {})", id, m.bytes[6] & 31,
                                      m.bytes[8], m.bytes[10]));
            }
        } else if (kind == kEnd && state_.paged && state_.paged->id == id) {
            state_.paged.reset();
            AddLocked(events, PhoneEvent::Kind::PagedOff, id, fmt::format("paging ID {} ended", id));
        }
    }
    // Broadcasts only change state and record events; they send nothing back.
    Publish(events);
}

// ---- wiring -----------------------------------------------------------------

void AttachPhones(SimBoard& board, int lines) {
    // Line i is put on task i + 1, so at most 32 lines take tasks 1..32.
    lines = std::clamp(lines, 0, 32);
    for (int i = 0; i < lines; ++i)
        board.AttachTask(uint8_t(i + 1), std::make_shared<ExtensionSim>(board.address(), uint8_t(i)));
}

std::shared_ptr<ExtensionSim> PhoneAt(const SimRack& rack, uint8_t address, uint8_t line) {
    return LineSimAt<ExtensionSim>(rack, address, line);
}

std::vector<std::shared_ptr<ExtensionSim>> Phones(const SimRack& rack) { return LineSims<ExtensionSim>(rack); }

void ConnectPhones(const SimRack& rack, Rack& to) { ConnectLineSims<ExtensionSim>(rack, to); }

}  // namespace qx::racksim::boards
