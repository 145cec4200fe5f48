/*
 * Runs the port object for boards that report line status and take digits to dial. Each event
 * first goes through PreDispatch, which checks the length of a received message, takes PCM acks
 * and parses line status into fields such as ringing, line feed, the tone detector result and
 * digits from the line. Dispatch then calls the handler of the current fio_state, and the handlers
 * move the call through the Dial, WaitForBanswer and Conversation states with the Clo calls.
 * Messages to the board are built with MsgBuilder and not sent when they overflow. lineDigits_ and
 * sentDigits_ keep the newest 50 characters for the debug view, which TryTakeFioSnapshot copies
 * under the lock.
 */
#include "processor/ports/fio_qxt.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "config/codes.h"
#include "config/operations.h"
#include "processor/frame/log.h"

namespace qx::ports {

using frame::LogF;

namespace {

// Shared by all instances; atomic, so storing and loading the pointer from different threads is
// not a data race.
std::atomic<TBASIC_QXT_CLASS::DebugOpener> fio_debug_opener{nullptr};

// Indexed by fio_state value and sized kCount, so FioStateText can test a value against that
// bound.
constexpr std::string_view kStateNames[fio_state::kCount] = {
    "Blocked",      "Idle", "Transport", "Error/Release", "DialIncomming", "WaitForBanswerIncomming",
    "ConversationIncomming", "DialOutgoing", "WaitForBanswerOutgoing", "ConversationOutgoing", "Pager",
    "Paging",       "Parked"};
constexpr std::string_view kLineFeedNames[] = {"  --  ", "Line feed ++", "Line feed --", "No line feed"};
constexpr std::string_view kCpdNames[] = {"No tone", "Dial tone", "Busy tone", "Ringing tone", "Fax tone"};

// Shortest length of each received opcode a handler reads.
int MinLength(uint8_t opcode) {
    // PreDispatch compares byte 4 of a message with these values. LineStatus needs 10 because
    // ParseLineStatus reads up to byte 9, and SeizureAck needs 7 because HandleSeizureAck reads
    // byte 6.
    switch (opcode) {
    case fio_op::LineStatus: return 10;
    case fio_op::SeizureAck: return 7;
    default: return 6;
    }
}

// Appends `text` to a window box of 50 characters, keeping the newest.
void AppendKept(char (&box)[51], std::string_view text) {
    // box must already be terminated. Once it holds 50 characters, each new one shifts the box
    // left by one, dropping the oldest. Example: a full box plus 'x' holds old characters 2..50
    // followed by 'x'.
    std::size_t have = std::strlen(box);
    for (char c : text) {
        if (have == 50) {
            std::memmove(box, box + 1, 49);
            have = 49;
        }
        box[have++] = c;
    }
    // The terminator lands at box[50] at most, which the 51-byte array holds.
    box[have] = 0;
}

}  // namespace

std::string_view LineFeedText(uint8_t value) noexcept {
    return value < std::size(kLineFeedNames) ? kLineFeedNames[value] : "  ??  ";
}
std::string_view CpdText(uint8_t value) noexcept { return value < std::size(kCpdNames) ? kCpdNames[value] : "?"; }
std::string_view FioStateText(uint8_t value) noexcept {
    return value < fio_state::kCount ? kStateNames[value] : "?";
}

int32_t ClampTimerSeconds(int64_t seconds) noexcept {
    // Negative seconds become 0 and values above kMaxPortTimerSeconds become that maximum;
    // TimerFromField logs whenever this changes the value.
    return int32_t(std::clamp<int64_t>(seconds, 0, kMaxPortTimerSeconds));
}

bool NextRouteEntry(const Text<10> (&list)[5], int32_t* route_index, char* out, std::size_t out_size) noexcept {
    // Resumes from *route_index, with a negative index read as 0, and copies the next non-empty of
    // the five entries, leaving the index just past it. Example: entries 0 and 1 empty and 2 set,
    // called with 0, copies entry 2 and leaves 3. When none remain it returns false with out empty
    // and the index at 5.
    if (out_size) out[0] = 0;
    if (*route_index < 0) *route_index = 0;
    while (*route_index < 5) {
        std::string_view entry = list[*route_index].view();
        ++*route_index;
        if (!entry.empty()) {
            CopyText(out, out_size, entry);
            return true;
        }
    }
    return false;
}

// ---- Construction and reset ------------------------------------------------------

TFIO_QXT_CLASS::TFIO_QXT_CLASS(const PortEnv& env) : TBASIC_QXT_CLASS(env) {}

void TFIO_QXT_CLASS::SetFioDebugOpener(DebugOpener opener) { fio_debug_opener.store(opener); }

void TFIO_QXT_CLASS::OpenDebugForm() {
    // A registered opener takes over the debug form; without one the base form is used.
    if (auto opener = fio_debug_opener.load())
        opener(*this);
    else
        TBASIC_QXT_CLASS::OpenDebugForm();
}

void TFIO_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    // Base Init runs before this lock is taken. ResetCallData sets both indicators to 1, so the 4
    // written after it is what Init leaves.
    TBASIC_QXT_CLASS::Init(rec, idx);
    std::lock_guard g(lock);
    lineControl = 0;
    blockSwitch = emInput = false;
    ringing = false;
    lineFeedReported = false;
    lineFeed = lastPolarity = line_feed::None;
    polarityReversed = false;
    cpdResult = cpd::NoTone;
    cpdChanged = false;
    terminalClass = DefaultTerminalClass();
    txOn = rxOn = false;
    tone = 1;
    ResetCallData();
    redIndicator = yellowIndicator = 4;
    state = fio_state::Blocked;
    // Sent to the board in SendLineConfig.
    configParameter = 10;
    sentDigits_[0] = lineDigits_[0] = 0;
}

void TFIO_QXT_CLASS::ResetCallData() {
    TBASIC_QXT_CLASS::ResetCallData();
    redIndicator = yellowIndicator = 1;
    meterPulse = false;
    txOn = rxOn = false;
    incomingCall = false;
    outgoingSeizure = false;
    hangFlag = 0;
    lastLineDigit = 255;
    digitFromLine = false;
    awaitingCloReply = true;
    toneOffOnDigit = false;
}

void TFIO_QXT_CLASS::RefreshDebug() {
    if (auto* v = debug_view()) v->Refresh();
}

// ---- Queries -------------------------------------------------------------------------

bool TFIO_QXT_CLASS::IsFree(const GroupSet** b_groups) {
    std::lock_guard g(lock);
    // The B groups are returned even when the port is not free. A set multiSeizure makes the port
    // free whatever its state or blocking.
    if (b_groups) *b_groups = GetBgroups();
    return multiSeizure || (!blocked.load() && state == fio_state::Idle);
}

bool TFIO_QXT_CLASS::SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                                 int32_t* hold_time) {
    // The base test with this family's Paging state (IsPagingOrParked).
    return TBASIC_QXT_CLASS::SeizureTest(clo, b_groups, priority, paging_id, hold_time);
}

// ---- Log helpers ---------------------------------------------------------------------

void TFIO_QXT_CLASS::Unexpected() {
    // Uses the per-state text when a table exists and the state is in range, and the generic text
    // otherwise; event is cleared in both cases.
    const StateTexts* t = StateTextTable();
    if (t && state < fio_state::kCount)
        LogF(2, t[state].unexpected, index, state, event);
    else
        LogF(2, "FIO_QXT: #02 Unexpected event. QXT index = %d State = %d Event = %d", index, state, event);
    event = 0;
}

void TFIO_QXT_CLASS::UnknownOpcode() {
    const StateTexts* t = StateTextTable();
    if (t && state < fio_state::kCount)
        LogF(2, t[state].unknown_opcode, Opcode(), index);
    else
        LogF(2, "FIO_QXT: #03 Unknown HDLC message OpCode = %2x. QXT index = %d", Opcode(), index);
    event = 0;
}

// ---- Dispatch ------------------------------------------------------------------------

void TFIO_QXT_CLASS::PreDispatch() {
    if (event == ic::HdlcMessage) {
        const uint8_t op = Opcode();
        // A message shorter than its opcode needs is logged as unknown and cleared, so later reads
        // of fixed bytes stay within what was received. Example: a LineStatus whose length byte is
        // 9 is refused.
        if (currentMessage.bytes[4] < MinLength(op)) {
            UnknownOpcode();
            return;
        }
        if (op == fio_op::PcmAck) {
            CloPCMchannelAck();
            event = 0;
            return;
        }
        // Line status is parsed once here, before any state handler, when ParsesLineStatus allows
        // it; the event still reaches the handler.
        if (op == fio_op::LineStatus && ParsesLineStatus()) ParseLineStatus();
    } else if (event == ic::SeizureWaiting) {
        // The family never takes a waiting call.
        SeizureAcknowledge(waitingClo, CloRef{}, false);
        // Cleared so the refused call is not acknowledged again.
        waitingClo = CloRef{};
        event = 0;
        return;
    }
    TBASIC_QXT_CLASS::PreDispatch();
}

void TFIO_QXT_CLASS::Dispatch() {
    PreDispatch();
    // Handlers in PreDispatch that consumed the event leave it 0, and no state handler runs then.
    if (!event) return;
    switch (state) {
    case fio_state::Blocked: StateBlocked(); break;
    case fio_state::Idle: StateIdle(); break;
    case fio_state::Transport: StateTransport(); break;
    case fio_state::ErrorRelease: StateErrorRelease(); break;
    case fio_state::DialIncoming: StateDialIncoming(); break;
    case fio_state::WaitForBanswerIncoming: StateWaitForBanswerIncoming(); break;
    case fio_state::ConversationIncoming: StateConversationIncoming(); break;
    case fio_state::DialOutgoing: StateDialOutgoing(); break;
    case fio_state::WaitForBanswerOutgoing: StateWaitForBanswerOutgoing(); break;
    case fio_state::ConversationOutgoing: StateConversationOutgoing(); break;
    case fio_state::Pager: StatePager(); break;
    case fio_state::Paging: StatePaging(); break;
    case fio_state::Parked: StateParked(); break;
    default:
        LogF(2, "FIO_QXT: #01 Error in state. QXT index = %d", index);
        event = 0;
        break;
    }
}

// ---- Line status ---------------------------------------------------------------------

void TFIO_QXT_CLASS::ParseLineStatus() {
    // Bytes read: 6 flags, 7 line feed, 8 digit, 9 tone detector result.
    MsgReader m(currentMessage);
    const uint8_t f = m.At(6);
    // A flag byte of 0 clears ringing and the Ringing flag sets it; any other non-zero byte leaves
    // ringing as it was.
    if (f == 0) ringing = false;
    blockSwitch = f & fio_flag::BlockSwitch;
    emInput = f & fio_flag::EmInput;
    meterPulse = f & fio_flag::MeterPulse;
    if (f & fio_flag::Ringing) ringing = true;
    if (f & fio_flag::LineFeed) {
        lineFeedReported = true;
        lineFeed = m.At(7);
        // A change between Plus and Minus against the last polarity seen sets polarityReversed,
        // which this function never clears. Other values change neither the flag nor lastPolarity.
        if ((lineFeed == line_feed::Plus && lastPolarity == line_feed::Minus) ||
            (lineFeed == line_feed::Minus && lastPolarity == line_feed::Plus))
            polarityReversed = true;
        if (lineFeed == line_feed::Plus || lineFeed == line_feed::Minus) lastPolarity = lineFeed;
    } else {
        lineFeedReported = false;
    }
    const uint8_t result = m.At(9);
    // cpdChanged is true for a message with the Cpd flag or with a new result, and false
    // otherwise.
    if ((f & fio_flag::Cpd) || result != cpdResult) {
        cpdChanged = true;
        cpdResult = result;
    } else {
        cpdChanged = false;
    }
    // Reset on every status, so only a status that carries a digit sets it.
    digitFromLine = false;
    if (f & fio_flag::Digit) {
        const uint8_t d = m.At(8);
        lastLineDigit = d;
        if (DialCharOk(d)) {
            // An accepted digit is buffered, marked as coming from the line for SubdialEvent, and
            // kept for the debug view.
            PutDigit(char(d));
            digitFromLine = true;
            AppendKept(lineDigits_, std::string_view(reinterpret_cast<const char*>(&d), 1));
        } else {
            // A byte no line dials would cut or spoil the collected number.
            LogF(2, "FIO_QXT: #04 Digit code %d from the line dropped. QXT index = %d", d, index);
        }
    }
    RefreshDebug();
}

// ---- Messages to the board -----------------------------------------------------------

bool TFIO_QXT_CLASS::Transmit(const MsgBuilder& b) {
    // An overflowing builder sends nothing and returns false.
    if (b.overflow()) return false;
    return TransmitHDLC(b.message());
}

void TFIO_QXT_CLASS::SendNumber() {
    MsgBuilder b(fio_op::Number);
    b.Text(TextOf(callerNumber));
    Transmit(b);
}

void TFIO_QXT_CLASS::SendPortStatus() {
    MsgBuilder b(fio_op::PortStatus);
    // Byte order: state, PCM byte, tone, red, yellow, lineControl, then audio out on bit 7 and
    // audio in on bit 6.
    b.Byte(state)
        .Byte(PcmByte(pcmChannel, rxOn, txOn))
        .Byte(tone)
        .Byte(redIndicator)
        .Byte(yellowIndicator)
        .Byte(lineControl)
        .Byte((audioOutEnable ? 128 : 0) | (audioInEnable ? 64 : 0));
    Transmit(b);
    RefreshDebug();
}

void TFIO_QXT_CLASS::SendDialDigits(std::string_view text) {
    // Cuts the text at its first NUL, so a view over a fixed buffer sends only its text.
    std::size_t n = 0;
    while (n < text.size() && text[n] != 0) ++n;
    text = text.substr(0, n);
    MsgBuilder b(fio_op::DigitsToLine);
    // A count byte, then the digits; sentDigits_ is only updated when the message fits.
    b.Byte(int(text.size())).Text(text);
    if (b.overflow()) {
        LogF(2, "FIO_QXT: #05 %d digits too many for one message, not sent. QXT index = %d", int(text.size()),
             index);
        return;
    }
    Transmit(b);
    AppendKept(sentDigits_, text);
    RefreshDebug();
}

TFIO_QXT_CLASS::LineConfigFields TFIO_QXT_CLASS::LineConfig() const {
    LineConfigFields f;
    if (!record) return f;
    // Trunk records give both words, both levels as codes and as raw values, the 16 kHz flag and
    // line feed validity. Audio records give only the levels. Any other type gets the codes of
    // level 0.
    switch (record->qxt_type) {
    case qxt_type::Trunk: {
        const TrunkBody& t = record->as<TrunkBody>();
        f.word1 = uint16_t(t.trunk_word_1.get());
        f.word2 = uint16_t(t.trunk_word_2.get());
        f.out_level_code = uint8_t(TrunkLevelCode(t.tx_level));
        f.in_level_code = uint8_t(TrunkLevelCode(t.rx_level));
        f.cp_16khz = t.cp_16khz;
        f.line_feed_valid = t.line_feed_valid;
        f.raw263 = uint8_t(t.tx_level);
        f.raw262 = uint8_t(t.rx_level);
        break;
    }
    case qxt_type::AudioInOut: {
        const AudioBody& a = record->as<AudioBody>();
        f.out_level_code = uint8_t(AudioOutLevelCode(a.out_level));
        f.in_level_code = uint8_t(AudioInLevelCode(a.in_level));
        f.raw263 = uint8_t(a.out_level);
        f.raw262 = uint8_t(a.in_level);
        break;
    }
    default:
        // The relay's record has no levels: the codes of level 0.
        f.out_level_code = uint8_t(TrunkLevelCode(0));
        f.in_level_code = uint8_t(TrunkLevelCode(0));
        break;
    }
    return f;
}

void TFIO_QXT_CLASS::SendLineConfig() {
    const LineConfigFields f = LineConfig();
    MsgBuilder b(fio_op::LineConfig);
    // Layout: word1 and word2 high byte first, type, out and in level codes, 16 kHz flag,
    // configParameter, line feed validity, two zero bytes, 8 group bytes, then raw out and raw in,
    // sent twice.
    b.Byte(f.word1 >> 8).Byte(f.word1 & 0xFF).Byte(f.word2 >> 8).Byte(f.word2 & 0xFF);
    b.Byte(GetQxtType()).Byte(f.out_level_code).Byte(f.in_level_code);
    b.Byte(f.cp_16khz).Byte(configParameter).Byte(f.line_feed_valid);
    b.Byte(0).Byte(0);
    // The group bytes stay zero unless send_groups is set and B groups exist.
    uint8_t packed[8] = {};
    if (f.send_groups)
        if (const GroupSet* g = GetBgroups()) PackGroups64(*g, packed);
    for (uint8_t v : packed) b.Byte(v);
    b.Byte(f.raw263).Byte(f.raw262).Byte(f.raw263).Byte(f.raw262);
    Transmit(b);
}

// ---- Shared call pieces ----------------------------------------------------------------

void TFIO_QXT_CLASS::GoBlocked() {
    // ResetCallData runs first; the 4 written to the indicators after it replaces its 1.
    ResetCallData();
    state = fio_state::Blocked;
    txOn = rxOn = false;
    tone = 1;
    redIndicator = yellowIndicator = 4;
    lineControl = 0;
    SendPortStatus();
}

void TFIO_QXT_CLASS::StartOutgoingSeizure() {
    // The config goes before the number; outgoingSeizure stays set until HandleSeizureAck clears
    // it.
    SendLineConfig();
    SendNumber();
    outgoingSeizure = true;
}

void TFIO_QXT_CLASS::HandleSeizureAck() {
    outgoingSeizure = false;
    // Byte 6 is within reach because MinLength requires 7 bytes for SeizureAck; any non-zero value
    // means accepted.
    const bool accepted = MsgReader(currentMessage).At(6) != 0;
    SeizureAcknowledge(ownClo, CloRef{}, accepted);
    if (accepted)
        EnterDialOutgoing();
    else
        GoIdle();
}

void TFIO_QXT_CLASS::RefuseSeizure() {
    LogF(2, "FIO_QXT: #06 Seizure refused while an incoming call is set up. QXT index = %d", index);
    SeizureAcknowledge(ownClo, CloRef{}, false);
    ownClo = CloRef{};
}

void TFIO_QXT_CLASS::PrependPrefixDigits() {
    // Puts the prefix in front of the digits already buffered: it drains them, queues the prefix,
    // then queues them again. Example: buffered "45" with prefix "9" gives "945". The prefix is
    // used up.
    if (!prefixDigits[0]) return;
    char taken[kDigitBufferSize + 1];
    TakeBufferedDigits(taken, sizeof taken);
    for (const char* p = prefixDigits; *p; ++p) PutDigit(*p);
    prefixDigits[0] = 0;
    for (const char* p = taken; *p; ++p) PutDigit(*p);
}

void TFIO_QXT_CLASS::AppendPrefixDigits() {
    for (const char* p = prefixDigits; *p; ++p) PutDigit(*p);
    prefixDigits[0] = 0;
}

void TFIO_QXT_CLASS::TakeBufferedDigits(char* out, std::size_t size) {
    std::size_t n = 0;
    // The whole buffer is drained even past size-1; the extra digits are discarded.
    while (auto d = TryGetDigit())
        if (n + 1 < size) out[n++] = *d;
    if (size) out[n] = 0;
}

void TFIO_QXT_CLASS::TimerFromField(int64_t seconds, const char* field) {
    const int32_t s = ClampTimerSeconds(seconds);
    // Logs only when clamping changed the value; the clamped time is requested either way.
    if (s != seconds)
        LogF(2, "FIO_QXT: #07 Time %lld s in %s out of range, %d s used. QXT index = %d", (long long)seconds, field, s,
             index);
    CloTimerRequest(s);
}

// ---- Shared call handling -------------------------------------------------------------

void TFIO_QXT_CLASS::ConnectByType() {
    // connectType 0 enters the incoming conversation and any other type the outgoing one.
    if (connectType == 0)
        EnterConversationIncoming();
    else
        EnterConversationOutgoing();
}

void TFIO_QXT_CLASS::OtherEvent() {
    // Line status messages, PCM assignments, block state updates and empty events pass quietly;
    // anything else is logged.
    if (event == ic::HdlcMessage) {
        if (Opcode() != fio_op::LineStatus) UnknownOpcode();
    } else if (event != ic::PCMassignment && event != ic::UpdateBlockState && event != 0) {
        Unexpected();
    }
    event = 0;
}

void TFIO_QXT_CLASS::EnterErrorRelease() {
    state = fio_state::ErrorRelease;
    // A held call to go back to is taken from hold first. Otherwise StaysInRelease keeps the port
    // here with a status, and if it does not, the port goes idle.
    if (revertClo) {
        ownClo = revertClo;
        revertClo = CloRef{};
        CloGetFromHold(0, 0);
        hangFlag = 0;
    } else if (StaysInRelease()) {
        SendPortStatus();
    } else {
        GoIdle();
    }
}

void TFIO_QXT_CLASS::EnterWaitForBanswerIncoming() {
    state = fio_state::WaitForBanswerIncoming;
    redIndicator = 3;
    tone = 3;
    SendPortStatus();
}

void TFIO_QXT_CLASS::EnterParked() {
    CloTimerRequest(0);
    state = fio_state::Parked;
    SendPortStatus();
    routeMode = 2;
    routeIndex = 0;
}

void TFIO_QXT_CLASS::RetryRouting() {
    // Restarts the call as incoming in DialIncoming with a new CLO. routeMode is left as the
    // caller set it, which is 2 in SubdialEvent and StateWaitForBanswerIncoming.
    ResetCallData();
    incomingCall = true;
    if (CreateCLO()) {
        CloSeizure(0);
        state = fio_state::DialIncoming;
        return;
    }
    // Nobody left to reach: release the line instead of holding the caller.
    LogF(2, "%s: #24 No CLO to retry the routing, call released. QXT index = %d", LogTag(), index);
    incomingCall = false;
    routeMode = 0;
    lineControl = 0;
    EnterErrorRelease();
}

void TFIO_QXT_CLASS::StateBlocked() {
    switch (event) {
    case ic::UpdateBlockState:
        // A block from either the object or the board's switch keeps the port blocked; otherwise
        // it goes idle.
        if (blocked.load() || blockSwitch)
            GoBlocked();
        else
            GoIdle();
        break;
    case ic::TimerExpired: break;
    default:
        return StatusElseOther([this] {
            if (!blocked.load() && !blockSwitch && StatusMayUnblock()) GoIdle();
        });
    }
    event = 0;
}

void TFIO_QXT_CLASS::StateErrorRelease() {
    switch (event) {
    case ic::Seizure: SeizureAcknowledge(ownClo, CloRef{}, false); break;
    case ic::CallConnect: ConnectByType(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::TimerExpired: break;
    default: return StatusElseOther();
    }
    event = 0;
}

void TFIO_QXT_CLASS::SubdialEvent() {
    // Per-digit routing: each digit is reported alone, appended to collectedDigits, and the whole
    // number is resent to the CLO.
    switch (event) {
    case ic::MoreDigits:
        awaitingCloReply = false;
        if (HasDigits()) {
            internalEvent = fio_event::ReportDigit;
            RequestProcessing();
        }
        break;
    case ic::EnoughDigits: awaitingCloReply = true; break;
    case ic::WaitForCallAnswer: EnterWaitForBanswerIncoming(); break;
    case ic::CallTerminate:
        if (RetriesAfterSubdial()) {
            routeMode = 2;
            RetryRouting();
        } else {
            EnterErrorRelease();
        }
        break;
    case fio_event::ReportDigit:
        // Reports only after MoreDigits cleared awaitingCloReply; EnoughDigits sets it again and
        // stops further reports.
        if (!awaitingCloReply) {
            if (auto d = TryGetDigit()) {
                const std::size_t n = strnlen(collectedDigits, sizeof collectedDigits);
                // Digits past the 50th are dropped.
                if (n < 50) {
                    collectedDigits[n] = *d;
                    collectedDigits[n + 1] = 0;
                    CloDialling(collectedDigits);
                }
            }
        }
        break;
    case ic::TimerExpired: break;
    default:
        return StatusElseOther([this] {
            // A digit from the line turns the tone off once when toneOffOnDigit is set, then
            // queues a ReportDigit through RequestProcessing.
            if (digitFromLine) {
                internalEvent = fio_event::ReportDigit;
                if (toneOffOnDigit) {
                    toneOffOnDigit = false;
                    tone = 1;
                    SendPortStatus();
                }
                digitFromLine = false;
                RequestProcessing();
            }
            OnLineStatus();
        });
    }
    event = 0;
}

void TFIO_QXT_CLASS::RoutingListEvent() {
    switch (event) {
    case ic::EnoughDigits: awaitingCloReply = true; break;
    case ic::WaitForCallAnswer: EnterWaitForBanswerIncoming(); break;
    case ic::CallTerminate: RetryRouting(); break;
    case fio_event::ReportCollected:
        // List routing sends the whole collected number at once, only while the CLO is not
        // waiting.
        if (!awaitingCloReply) CloDialling(collectedDigits);
        break;
    case ic::TimerExpired: break;
    default: return StatusElseOther();
    }
    event = 0;
}

void TFIO_QXT_CLASS::StateDialIncoming() {
    if (event == ic::DialStart) {
        DialStartWhileDialling();
        event = 0;
        return;
    }
    // routeMode 0 is the call ending, 1 is per-digit routing, and any other value is list routing.
    switch (routeMode) {
    case 0:
        // The call is being ended: only its end matters.
        if (event == ic::CallTerminate)
            EnterErrorRelease();
        else if (event != ic::TimerExpired)
            return StatusElseOther();
        event = 0;
        break;
    case 1: SubdialEvent(); break;
    default: RoutingListEvent(); break;
    }
}

void TFIO_QXT_CLASS::StateWaitForBanswerIncoming() {
    switch (event) {
    case ic::CallConnect: ConnectByType(); break;
    case ic::CallTerminate:
        // Only routeMode 1 or 2 retries the routing; any other value releases.
        if (routeMode == 1 || routeMode == 2) {
            routeMode = 2;
            RetryRouting();
        } else {
            EnterErrorRelease();
        }
        break;
    case ic::TimerExpired: CloCallTerminate(); break;  // nobody answered within the hunting time
    default: return StatusElseOther();
    }
    event = 0;
}

void TFIO_QXT_CLASS::StatePaging() {
    switch (event) {
    case ic::CallTerminate: break;  // the paging call ends by PagingTerminate
    case ic::Paging: EnterPaging(); break;
    case ic::PagingTerminate: EnterErrorRelease(); break;
    default: return StatusElseOther();
    }
    event = 0;
}

void TFIO_QXT_CLASS::StateParked() {
    switch (event) {
    // A PCM assignment re-enters Parked, which rearms timer 0 and restarts the route index.
    case ic::PCMassignment: EnterParked(); break;
    case ic::WaitForCallAnswer: EnterWaitForBanswerIncoming(); break;
    case ic::CallConnect: ConnectByType(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::TimerExpired: break;
    default: return StatusElseOther();
    }
    event = 0;
}

bool TFIO_QXT_CLASS::TryTakeFioSnapshot(FioSnapshot* out) {
    // try_to_lock means the debug reader never waits. On false, out is untouched and no snapshot
    // is taken this time.
    std::unique_lock g(lock, std::try_to_lock);
    if (!g.owns_lock()) return false;
    out->block_switch = blockSwitch;
    out->em_input = emInput;
    out->meter_pulse = meterPulse;
    out->ringing = ringing;
    out->line_feed_reported = lineFeedReported;
    out->line_feed = lineFeed;
    out->cpd_result = cpdResult;
    out->tone = tone;
    out->red = redIndicator;
    out->yellow = yellowIndicator;
    out->line_control = lineControl;
    std::memcpy(out->line_digits, lineDigits_, sizeof lineDigits_);
    std::memcpy(out->sent_digits, sentDigits_, sizeof sentDigits_);
    return true;
}

}  // namespace qx::ports
