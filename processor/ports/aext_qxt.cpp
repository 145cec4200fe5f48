/*
 * Drives one analogue extension port of a QXT board: it tracks the handset and dialled digits from
 * the board's line reports and turns them into call control towards a CLO. Board messages reach
 * PreDispatch, which drops messages that are too short, takes PCM acknowledgements, parses line
 * status into the hook, digit and paging flags and screens waiting calls. A per-state handler
 * (StateIdle, StateDial, StateConversationApart and the rest) then reacts, and the Enter methods
 * set the new state and send a port-status message built from the stored tone, ringing, indicator,
 * line-mode and sound fields. Every handler clears event when it is done. Feature setters
 * (wake-up, do-not-disturb, time update, music when free, direct in) and the window snapshot take
 * the port lock themselves, change the record's extension body and flush it.
 */
#include "processor/ports/aext_qxt.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/codes.h"
#include "processor/frame/log.h"
#include "processor/frame/processor_time.h"
#include "processor/frame/shared.h"

namespace qx::ports {

using frame::LogF;

namespace {

// Stored by SetExtDebugOpener and read by OpenDebugForm; being atomic, it can be set and read
// without the port lock.
std::atomic<TBASIC_QXT_CLASS::DebugOpener> ext_debug_opener{nullptr};

// Minutes in a day: hh:mm values and minute offsets are divided by it to become fractions of the
// day count that Now returns.
constexpr double kMinutesPerDay = 24.0 * 60.0;

// The state's log texts, indexed by state.
struct Texts {
    // Printf format for an event the state does not handle; it takes index, state and event in
    // that order.
    const char* unexpected;
    // Printf format for an HDLC opcode the state does not know; it takes the opcode first, then
    // the index.
    const char* unknown;
};
// One row per state value, in state order; TextsOf maps any state at or above kCount to the Idle
// row.
constexpr Texts kStateTexts[state::kCount] = {
    {"AEXT_QXT: #01 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #03a Unknown HDLC message OpCode = %2x in state Bloked. QXT index = %d"},
    {"AEXT_QXT: #05 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #03 Unknown HDLC message OpCode = %2x in state Idle. QXT index = %d"},
    {"AEXT_QXT: #08 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #07 Unknown HDLC message OpCode = %2x in state Idle for Transport. QXT index = %d"},
    {"AEXT_QXT: #10 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #09 Unknown HDLC message OpCode = %2x in state Error. QXT index = %d"},
    {"AEXT_QXT: #12 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #11 Unknown HDLC message OpCode = %2x in state Dial. QXT index = %d"},
    {"AEXT_QXT: #14 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #13 Unknown HDLC message OpCode = %2x in state WaitForBanswer. QXT index = %d"},
    {"AEXT_QXT: #16 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #15 Unknown HDLC message OpCode = %2x in state ConversationApart. QXT index = %d"},
    {"AEXT_QXT: #18 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #17 Unknown HDLC message OpCode = %2x in state Ringing. QXT index = %d"},
    {"AEXT_QXT: #20 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #19 Unknown HDLC message OpCode = %2x in state ConversationBpart. QXT index = %d"},
    {"AEXT_QXT: #16a Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #15 Unknown HDLC message OpCode = %2x in state ConversationApart. QXT index = %d"},
    {"AEXT_QXT: #18a Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #17 Unknown HDLC message OpCode = %2x in state Ringing. QXT index = %d"},
    {"AEXT_QXT: #22 Unexpected event. QXT index = %d State = %d Event = %d",
     "AEXT_QXT: #21 Unknown HDLC message OpCode = %2x in state Parked. QXT index = %d"},
};

// Shortest length of each received opcode a handler reads.
int MinLength(uint8_t opcode) {
    // PreDispatch drops a message whose length byte is below this value. LineStatus is read up to
    // offset 7, so it needs 8; SeizureAck is read at offset 6, so it needs 7.
    switch (opcode) {
    case aext_op::LineStatus: return 8;
    case aext_op::SeizureAck: return 7;
    default: return 6;
    }
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------

std::size_t BuildFskMessage(const char (&mdhm)[9], const FskParam* params, int count, uint8_t* out,
                            std::size_t size) {
    // n counts every byte asked for, even past size, so the checks at the end can detect an
    // overflow; put writes only inside the buffer.
    std::size_t n = 0;
    auto put = [&](int b) {
        if (n < size) out[n] = uint8_t(b);
        ++n;
    };
    // Layout: a leading byte, a length byte patched at the end, a parameter of type 1 and length 8
    // holding the mdhm text, each given parameter as type, length and value, and finally a
    // checksum byte.
    put(0x80);
    put(0);  // length, below
    put(1);
    put(8);
    for (int i = 0; i < 8; ++i) put(mdhm[i]);
    for (int p = 0; p < count; ++p) {
        std::size_t len = params[p].value.size();
        // A value longer than one length byte can hold makes the whole message fail with 0.
        if (len > 255) return 0;
        put(params[p].type);
        put(int(len));
        for (char c : params[p].value) put(uint8_t(c));
    }
    // The length counts neither the first two bytes nor the checksum, and it must fit in one byte;
    // out also needs one more free byte for the checksum. Example: one 5-character parameter gives
    // n = 2+2+8+2+5 = 19, so the length is 17 and the message is 20 bytes.
    if (n - 2 > 255 || n + 1 > size) return 0;
    out[1] = uint8_t(n - 2);
    // The checksum makes the sum of all bytes, itself included, a multiple of 256: a byte sum of
    // 0x1234 gives 0xCC.
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += out[i];
    put(int((256 - (sum & 0xFF)) & 0xFF));
    return n;
}

LocalTime DecodeDateTime(double date_time) {
    // date_time is a day count with a fraction. Subtracting 25569 days and scaling by 86400 gives
    // a time_t for gmtime_r, rounded to the nearest second. Example: 25569.75 gives 64800 seconds,
    // which is hour 18, minute 0.
    double secs = std::round((date_time - 25569.0) * 86400.0);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // gmtime_r breaks the time down without any time-zone shift.
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// ---- Construction and reset ---------------------------------------------------------

TAEXT_QXT_CLASS::TAEXT_QXT_CLASS(const PortEnv& env) : TBASIC_QXT_CLASS(env) {}

// Lets a user interface install its own debug window for extension ports; storing null brings back
// the base form.
void TAEXT_QXT_CLASS::SetExtDebugOpener(DebugOpener opener) { ext_debug_opener.store(opener); }

void TAEXT_QXT_CLASS::OpenDebugForm() {
    if (auto opener = ext_debug_opener.load())
        opener(*this);
    else
        TBASIC_QXT_CLASS::OpenDebugForm();
}

// Runs the base initialisation first. Then, under the port lock, it clears the extension's line
// and feature fields and restores the stored wake-up and DND orders.
void TAEXT_QXT_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    TBASIC_QXT_CLASS::Init(rec, idx);
    std::lock_guard g(lock);
    indicator = 1;
    hookOff = digitActivity = false;
    lineMode = attentionSound = alarmTone = 0;
    ResetCallData();
    // A port starts Blocked; StateBlocked leaves that state on UpdateBlockState or on the first
    // line report.
    state = state::Blocked;
    musicNumber[0] = 0;
    musicEnabled = musicPlaying = false;
    musicFailures = 0;
    directInEnabled = false;
    StartUpFeatures();
}

void TAEXT_QXT_CLASS::StartUpFeatures() {
    if (!record) return;
    ExtensionBody& e = ext();
    // Any time of day is a valid order (07:00 and 00:30 included).
    if (e.wakeup_hour <= 23 && e.wakeup_minute <= 59) {
        wakeUpHour = e.wakeup_hour;
        wakeUpMinute = e.wakeup_minute;
    } else {
        // An impossible stored time (hour above 23 or minute above 59) clears and disarms the
        // order and writes the record back.
        e.wakeup_hour = e.wakeup_minute = 0;
        e.wakeup_active = 0;
        wakeUpHour = wakeUpMinute = 0;
        FlushRecord();
    }
    LookUpDndService();
}

// Rebuilds the DND cache from the record by searching the virtual records for a DoNotDisturb
// service whose call number equals the stored service number; that service's A groups become the
// transfer groups.
void TAEXT_QXT_CLASS::LookUpDndService() {
    dndService = nullptr;
    dndGroups = nullptr;
    dndEndTime = 0;
    if (!record || !ext().dnd_active) return;
    const SYSTEM_CONFIG* c = config();
    std::string_view number = ext().dnd_service_number.view();
    if (c && !number.empty()) {
        for (int i = 0; i < kVirtualRecords; ++i) {
            const QXT_RECORD& r = c->records[VirtualRecordNumber(i)];
            if (r.qxt_type == qxt_type::DoNotDisturb && r.call_number.view() == number) {
                dndService = &r;
                dndGroups = &r.a_groups;
                break;
            }
        }
    }
    // With no such service, no stored number or no configuration, the order is dropped from the
    // record, so DND is never left active without groups.
    if (!dndService) {
        ext().dnd_active = 0;
        ext().dnd_timed = 0;
        FlushRecord();
        return;
    }
    if (ext().dnd_timed) {
        // Only hh:mm survives a restart: the DND ends at its next occurrence.
        double now = Now();
        // The stored hh:mm becomes a fraction of today; % 24 and % 60 keep a bad stored value
        // inside one day. Example: at 18:00 (0.75) an end of 07:30 gives 450/1440 = 0.3125, which
        // is not after now, so one day is added.
        double end = std::floor(now) + (ext().dnd_end_hour % 24 * 60 + ext().dnd_end_minute % 60) / kMinutesPerDay;
        if (end <= now) end += 1.0;
        dndEndTime = end;
    }
}

// Clears the per-call fields after the base reset; the port state is left for the caller (GoIdle
// or Init) to set.
void TAEXT_QXT_CLASS::ResetCallData() {
    TBASIC_QXT_CLASS::ResetCallData();
    indicator = 1;
    hookOff = false;
    digitActivity = false;
    lineMode = 0;
    attentionSound = alarmTone = 0;
    txOn = rxOn = false;
    outgoing = incomingPending = transferring = false;
    digitSeenAlone = false;
    lastDigit = 255;
    digitReceived = recallPressed = false;
    pagingActive = pagingStarted = pagingEnded = false;
    // At 1, EnterWaitForBanswer sends no group message. EnterRinging lowers it to 0 for seizure
    // type 1, and it is also the last byte of that message.
    groupMessageFlag = 1;
    // Restarts the count kept by CheckHangingOffHook.
    hangCount = 0;
    RefreshDebug();
}

void TAEXT_QXT_CLASS::RefreshDebug() {
    if (auto* v = debug_view()) v->Refresh();
}

// Writes changed record fields through the environment's flush hook, if one is set; every feature
// setter calls it after changing the record.
void TAEXT_QXT_CLASS::FlushRecord() {
    if (env_.flush) env_.flush();
}

// Processor time as a day count with a fraction, the form DecodeDateTime expects.
double TAEXT_QXT_CLASS::Now() const { return frame::ComputeProcessorTime(*env_.clock); }

// Writes two digits per field in the order month, day, hour, minute; the double modulo keeps each
// in 0..99 even for a negative value. Example: hour 9 and minute 5 give "0905" in the last four
// places.
void TAEXT_QXT_CLASS::FormatMonthDayTime(char (&out)[9]) const {
    LocalTime t = DecodeDateTime(Now());
    const int parts[4] = {t.month, t.day, t.hour, t.minute};
    for (int i = 0; i < 4; ++i) {
        int v = (parts[i] % 100 + 100) % 100;
        out[2 * i] = char('0' + v / 10);
        out[2 * i + 1] = char('0' + v % 10);
    }
    out[8] = 0;
}

// ---- Log helpers ----------------------------------------------------------------

TAEXT_QXT_CLASS::StateTexts TAEXT_QXT_CLASS::TextsOf(uint8_t s) const {
    // An out-of-range state uses the Idle texts, so a bad state value never indexes past the
    // table.
    if (s >= state::kCount) s = state::Idle;
    return {kStateTexts[s].unexpected, kStateTexts[s].unknown};
}

// Logs at level 2 and clears event, so a handler that returns Unexpected() skips its own event =
// 0.
void TAEXT_QXT_CLASS::Unexpected() {
    LogF(2, TextsOf(state).unexpected, index, state, event);
    event = 0;
}

void TAEXT_QXT_CLASS::UnknownOpcode() {
    LogF(2, TextsOf(state).unknown_opcode, Opcode(), index);
    event = 0;
}

// ---- Messages to the board ----------------------------------------------------------

bool TAEXT_QXT_CLASS::Transmit(const MsgBuilder& b) {
    // A builder that overflowed sends nothing and reports false.
    if (b.overflow()) return false;
    return TransmitHDLC(b.message());
}

// Builds the PortStatus message: state, a PCM byte made from pcmChannel and the rx/tx switches,
// then tone, ringing, indicator, line mode, attention sound and alarm. Callers can pass values
// other than the stored ones to send a one-off status.
void TAEXT_QXT_CLASS::SendStatusBytes(uint8_t state_byte, uint8_t tone_byte, uint8_t ringing_byte,
                                      uint8_t indicator_byte, uint8_t line_mode_byte, uint8_t attention_byte,
                                      uint8_t alarm_byte) {
    MsgBuilder b(aext_op::PortStatus);
    b.Byte(state_byte)
        .Byte(PcmByte(pcmChannel, rxOn, txOn))
        .Byte(tone_byte)
        .Byte(ringing_byte)
        .Byte(indicator_byte)
        .Byte(line_mode_byte)
        .Byte(attention_byte)
        .Byte(alarm_byte);
    Transmit(b);
}

// Sends the stored fields as they are and refreshes the debug view.
void TAEXT_QXT_CLASS::SendPortStatus() {
    SendStatusBytes(state, tone, ringingType, indicator, lineMode, attentionSound, alarmTone);
    RefreshDebug();
}

// Takes the port lock itself and sends the given tone with all other option bytes at zero; the
// stored tone and the debug view stay as they were.
void TAEXT_QXT_CLASS::PlayTone(uint8_t t) {
    std::lock_guard g(lock);
    SendStatusBytes(state, t, 0, 0, 0, 0, 0);
}

void TAEXT_QXT_CLASS::SendGroupMessage() {
    // Two zero bytes, the B groups packed into eight bytes (all zero when GetBgroups gives none),
    // then the QXT type and groupMessageFlag.
    MsgBuilder b(aext_op::GroupMessage);
    b.Byte(0).Byte(0);
    uint8_t packed[8] = {};
    if (const GroupSet* g = GetBgroups()) PackGroups64(*g, packed);
    for (uint8_t v : packed) b.Byte(v);
    b.Byte(GetQxtType()).Byte(groupMessageFlag);
    Transmit(b);
}

void TAEXT_QXT_CLASS::SendCommand28() {
    MsgBuilder b(aext_op::Command28);
    b.Byte(0).Byte(1).Byte(10);
    Transmit(b);
}

void TAEXT_QXT_CLASS::SendCommand29() {
    MsgBuilder b(aext_op::Command29);
    b.Byte(pcmChannel).Byte(255).Byte(0).Byte(0).Byte(0);
    Transmit(b);
}

// In display mode 1 the Seizure message carries "A", the caller number and "#", cut to 15
// characters by snprintf; in any other mode it carries an empty text. StateIdle handles the
// board's SeizureAck to it.
void TAEXT_QXT_CLASS::SendDtmfCallerId() {
    char text[16] = {};
    if (record && ext().display_mode == 1) std::snprintf(text, sizeof text, "A%s#", callerNumber);
    MsgBuilder b(aext_op::Seizure);
    b.Text(text);
    Transmit(b);
}

bool TAEXT_QXT_CLASS::SendFskData(bool alert, int count, const uint8_t* data) {
    // Only 0 to 100 data bytes are accepted; anything else is logged and refused before a message
    // is built.
    if (count < 0 || count > 100) {
        LogF(2, "AEXT_QXT: #25 FSK data of %d bytes refused. QXT index = %d", count, index);
        return false;
    }
    MsgBuilder b(aext_op::FskData);
    b.Byte(alert ? 1 : 0).Byte(count);
    for (int i = 0; i < count; ++i) b.Byte(data[i]);
    return Transmit(b);
}

// Builds a one-parameter message stamped with the current month, day and time. If BuildFskMessage
// overflows it returns 0, so nothing is sent and false comes back.
bool TAEXT_QXT_CLASS::SendFskParam(uint8_t type, std::string_view text, bool alert) {
    char mdhm[9];
    FormatMonthDayTime(mdhm);
    FskParam p{type, text};
    uint8_t data[128];
    std::size_t n = BuildFskMessage(mdhm, &p, 1, data, sizeof data);
    return n && SendFskData(alert, int(n), data);
}

// Sends the caller number as parameter 2 and at most 50 characters of name as parameter 7, always
// with the alert flag; a message that does not fit in 128 bytes is not sent.
void TAEXT_QXT_CLASS::SendCallerIdFsk() {
    char mdhm[9];
    FormatMonthDayTime(mdhm);
    std::string_view name = TextOf(callerName);
    if (name.size() > 50) name = name.substr(0, 50);
    FskParam p[2] = {{2, TextOf(callerNumber)}, {7, name}};
    uint8_t data[128];
    std::size_t n = BuildFskMessage(mdhm, p, 2, data, sizeof data);
    if (n) SendFskData(true, int(n), data);
}

void TAEXT_QXT_CLASS::SendTextFsk(std::string_view text) {
    // Texts over 49 characters are not sent; display mode 3 sends without the alert flag.
    if (text.size() > 49) return;
    SendFskParam(7, text, !(record && ext().display_mode == 3));
}

void TAEXT_QXT_CLASS::SendNumberFsk(std::string_view text) {
    if (text.size() > 49) return;
    SendFskParam(2, text, !(record && ext().display_mode == 3));
}

// ---- Line status ----------------------------------------------------------------------

void TAEXT_QXT_CLASS::ParseLineStatus() {
    // Turns a LineStatus message into the port's flags before the state handler runs. Byte 6 holds
    // the flags (4 hook off, 1 and 2 digit activity, 8 paging) and byte 7 the digit code.
    MsgReader m(currentMessage);
    const uint8_t flags = m.At(6);
    hookOff = flags & 4;
    digitActivity = flags & 3;
    const bool paging = flags & 8;
    // Paging changes are kept as edges: pagingStarted and pagingEnded stay set until a handler
    // consumes them, while pagingActive follows the current level.
    if (paging && !pagingActive) pagingStarted = true;
    if (!paging && pagingActive) pagingEnded = true;
    pagingActive = paging;
    // Flag 1 without flag 2 marks a digit seen alone; StateConversationApart then passes single
    // digits on to the CLO.
    if ((flags & 1) && !(flags & 2)) digitSeenAlone = true;
    // Without flag 1 the report carries no digit, so an earlier digit or recall is cleared.
    if (!(flags & 1)) {
        recallPressed = digitReceived = false;
        return;
    }
    // Read as signed, so codes of 128 and above fall outside the pulse range. Codes 1 to 10 are
    // pulse counts: PulseDigit converts them, using the record's pulse_dial_swedish setting, and
    // only when the record enables pulse dialling.
    const int8_t d = int8_t(m.At(7));
    if (d >= 1 && d <= 10) {
        if (!record || !ext().pulse_dial_enabled) {
            recallPressed = digitReceived = false;
            return;
        }
        char digit = PulseDigit(d, ext().pulse_dial_swedish);
        lastDigit = uint8_t(digit);
        PutDigit(digit);
        digitReceived = true;
        return;
    }
    // lastDigit also keeps the recall code and codes dropped below.
    lastDigit = uint8_t(d);
    // Code 27 is the recall key; it puts no digit into the buffer.
    if (d == 27) {
        recallPressed = true;
        return;
    }
    if (!DialCharOk(uint8_t(d))) {
        // A byte no telephone dials would cut or spoil the collected number.
        LogF(2, "AEXT_QXT: #24 Digit code %d dropped. QXT index = %d", uint8_t(d), index);
        digitReceived = false;
        return;
    }
    PutDigit(char(d));
    digitReceived = true;
}

// ---- Dispatch -------------------------------------------------------------------------

uint8_t TAEXT_QXT_CLASS::ApplyInput(const IcInput& in) {
    // KnockKnock and WakeUp pass through as events of their own. The music-end input becomes a
    // Seizure, which StateConversationApart answers by ending the music call.
    switch (in.code) {
    case aext_event::KnockKnock:
    case aext_event::WakeUp: return in.code;
    case kMusicEndInput: return ic::Seizure;
    default: return TBASIC_QXT_CLASS::ApplyInput(in);
    }
}

void TAEXT_QXT_CLASS::PreDispatch() {
    if (event == ic::HdlcMessage) {
        const uint8_t op = Opcode();
        // A message shorter than its handlers read is logged as unknown and dropped.
        if (currentMessage.bytes[4] < MinLength(op)) {
            UnknownOpcode();
            return;
        }
        // A PCM acknowledgement is handled here in every state and goes no further.
        if (op == aext_op::PcmAck) {
            CloPCMchannelAck();
            event = 0;
            return;
        }
        // Line status is parsed here, so each state handler sees fresh hook, digit and paging
        // flags.
        if (op == aext_op::LineStatus) ParseLineStatus();
    } else if (event == ic::SeizureWaiting) {
        // A waiting call gets a negative acknowledgement in any other state, or while a transfer,
        // a second call or a held call to return to already exists; otherwise the state handler
        // takes it over.
        const bool takes = state == state::Dial || state == state::WaitForBanswer ||
                           state == state::ConversationApart || state == state::ConversationBpart ||
                           state == state::Paging || state == state::Parked;
        if (transferring || secondClo || revertClo || !takes) {
            SeizureAcknowledge(waitingClo, CloRef{}, false);
            waitingClo = CloRef{};
            event = 0;
            return;
        }
    }
    TBASIC_QXT_CLASS::PreDispatch();
}

// ---- Entry actions --------------------------------------------------------------------

void TAEXT_QXT_CLASS::ChannelOn() {
    // Channel 32 keeps both directions off; on any other channel receive is on and transmit
    // follows listenOnly.
    if (pcmChannel == 32) {
        txOn = rxOn = false;
    } else {
        txOn = !listenOnly;
        rxOn = true;
    }
}

void TAEXT_QXT_CLASS::GoIdle() {
    ResetCallData();
    // Reading blocked once keeps the music decision below in line with the branch just taken.
    const bool is_blocked = blocked.load();
    if (is_blocked) {
        GoBlocked();
    } else {
        state = state::Idle;
        // An unblocked port announces itself with the group message first, then the status.
        SendGroupMessage();
        AnnounceIdle();
    }
    // A blocked port (board gone) starts no music call.
    if (!is_blocked && musicEnabled && !musicPlaying)
        StartMusicWhenFree();
    else
        musicPlaying = false;
    RefreshDebug();
}

// The status goes out 15 ms after the previous send. A pending time update and a waiting signal
// text follow; the text is sent only once, since it is cleared after sending.
void TAEXT_QXT_CLASS::AnnounceIdle() {
    SpaceNextSend(platform::Millis(15));
    SendPortStatus();
    if (record && ext().time_update_pending) CheckTimeUpdate();
    if (signalText[0]) {
        SendTextFsk(TextOf(signalText));
        signalText[0] = 0;
    }
}

// Counts failures up to MusicFailureLimit, and the next one switches music-when-free off and
// restarts the count. With a limit of 3, failures 1 to 3 are counted and the fourth disables it.
void TAEXT_QXT_CLASS::CountMusicFailure() {
    musicPlaying = false;
    if (musicFailures < MusicFailureLimit()) {
        ++musicFailures;
    } else {
        musicEnabled = false;
        musicFailures = 0;
    }
}

void TAEXT_QXT_CLASS::EnterErrorRelease() {
    // previousState keeps the state just left; it chooses how a held call is retrieved below.
    previousState = state;
    state = state::ErrorRelease;
    // End cause 24 holds the port in release with tone 4 and ringing type 1, whether or not a call
    // is held.
    if (endCause == 24) {
        txOn = rxOn = false;
        tone = 4;
        ringingType = 1;
        SendPortStatus();
        return;
    }
    // No call to return to: off hook the user hears the release status, on hook the port goes
    // Idle.
    if (!revertClo) {
        if (hookOff)
            ReleaseOffHook();
        else
            ReleaseOnHook();
        return;
    }
    // With a held call, that call becomes the port's own call again. Coming from Ringing it is
    // retrieved with (1, 0); end causes 3 to 6 and 19 send tone 4 and retrieve after 2000; any
    // other cause sends tone 0 and retrieves at once.
    ownClo = revertClo;
    revertClo = secondClo = CloRef{};
    if (previousState == state::Ringing) {
        CloGetFromHold(1, 0);
    } else if (endCause == 3 || endCause == 4 || endCause == 5 || endCause == 6 || endCause == 19) {
        tone = 4;
        ringingType = 0;
        indicator = 0;
        SendPortStatus();
        CloGetFromHold(0, 2000);
    } else {
        tone = 0;
        ringingType = 0;
        indicator = 0;
        SendPortStatus();
        CloGetFromHold(0, 0);
    }
    transferring = false;
}

void TAEXT_QXT_CLASS::ReleaseOffHook() {
    // Channel off, tone 4, ringing type 1, indicator 3; for the conference auto-answer seizure
    // (type 8), lineMode 5 also goes out and stays set until the next reset.
    txOn = rxOn = false;
    tone = 4;
    ringingType = 1;
    indicator = 3;
    if (seizureType == 8) lineMode = 5;
    SendPortStatus();
}

void TAEXT_QXT_CLASS::ReleaseOnHook() {
    CountMusicFailureOnRelease();
    GoIdle();
}

void TAEXT_QXT_CLASS::CountMusicFailureOnRelease() {
    // End cause 11 while the music call was playing counts as a music failure.
    if (endCause == 11 && musicPlaying) CountMusicFailure();
}

void TAEXT_QXT_CLASS::EnterDial() {
    state = state::Dial;
    // On hook with no music call there is nobody to dial, so the call is ended instead.
    if (!hookOff && !musicPlaying) {
        CloCallTerminate();
        return;
    }
    // With dialTone set, tone 2 is played and the first-activity marks are cleared, so the next
    // digit activity silences it.
    if (dialTone) {
        tone = 2;
        activitySeen = silenceOnDigit = false;
    } else {
        tone = 1;
    }
    if (digitReset) {
        ClearDigits();
        collectedDigits[0] = 0;
    }
    // A prefix goes in front of the digits already buffered: prefix "9" and buffered "12" leave
    // "912".
    if (prefixDigits[0]) {
        char taken[kDigitBufferSize];
        int n = 0;
        while (auto d = TryGetDigit()) taken[n++] = *d;
        for (const char* p = prefixDigits; *p; ++p) PutDigit(*p);
        prefixDigits[0] = 0;
        for (int i = 0; i < n; ++i) PutDigit(taken[i]);
    }
    // Digits that are already buffered are reported through the ReportDigit internal event.
    if (HasDigits()) {
        internalEvent = aext_event::ReportDigit;
        RequestProcessing();
    }
    txOn = rxOn = false;
    // On the first digit activity, indicator 4 goes out with the stored tone. Otherwise indicator
    // 5 goes out with tone 0, and the stored tone is left unchanged.
    if (!silenceOnDigit && !activitySeen && digitActivity) {
        indicator = 4;
        SendPortStatus();
        silenceOnDigit = activitySeen = true;
    } else {
        indicator = 5;
        SendStatusBytes(state, 0, ringingType, indicator, lineMode, attentionSound, alarmTone);
        RefreshDebug();
    }
    // Clearing awaitingCloReply lets ReportNextDigit send the next digit.
    awaitingCloReply = false;
}

void TAEXT_QXT_CLASS::EnterWaitForBanswer() {
    // While digits are still buffered the port stays in Dial, so they are still reported.
    state = HasDigits() ? state::Dial : state::WaitForBanswer;
    indicator = 3;
    // EnterRinging sets the flag to 0 for seizure type 1.
    if (groupMessageFlag == 0) SendGroupMessage();
    SpaceNextSend(platform::Millis(15));
    SendPortStatus();
}

void TAEXT_QXT_CLASS::EnterConversationApart() {
    state = state::ConversationApart;
    ChannelOn();
    // Tone 7, left by a park or a knock, is kept; any other tone becomes 1.
    if (tone != 7) tone = 1;
    indicator = 2;
    // For connect sides 2 and 3 the board is shown the Dial state byte, while the port's own state
    // is ConversationApart.
    if (connectSide == 2 || connectSide == 3) {
        SendStatusBytes(state::Dial, tone, ringingType, indicator, lineMode, attentionSound, alarmTone);
        RefreshDebug();
    } else if (!hookOff && musicPlaying) {
        // The music source answered: the failures in a row end here.
        musicFailures = 0;
        // The music source answered. Timer 2 later drives its line-mode order in
        // StateConversationApart, and lineMode is cleared after this status.
        CloTimerRequest(2);
        SendPortStatus();
        lineMode = 0;
    } else {
        SendPortStatus();
    }
    // Digits keyed before the connect go to the CLO in one piece.
    ReportAllBuffered();
}

void TAEXT_QXT_CLASS::ReportAllBuffered() {
    // Empties the whole digit buffer, in order, into a single dialling string.
    if (!HasDigits()) return;
    char text[kDigitBufferSize + 1];
    int n = 0;
    while (auto d = TryGetDigit()) text[n++] = *d;
    text[n] = 0;
    CloDialling(std::string_view(text, n));
}

void TAEXT_QXT_CLASS::EnterRinging() {
    state = state::Ringing;
    // Seizure type 1 sends the group message with flag 0, and the flag stays 0 for
    // EnterWaitForBanswer.
    if (seizureType == 1) {
        groupMessageFlag = 0;
        SendGroupMessage();
    }
    // A handset that is already off hook answers at once instead of ringing.
    if (!hookOff)
        StartRingingOnHook();
    else
        CloCallAnswered();
    RefreshDebug();
}

void TAEXT_QXT_CLASS::StartRingingOnHook() {
    if (callerIdSent) return;  // the ringing status follows the caller display
    tone = 1;
    indicator = 6;
    SendPortStatus();
}

void TAEXT_QXT_CLASS::SendAutoAnswerOrder(uint8_t line_mode) {
    // The line mode goes out in this one status and is then cleared; ringingType stays at 1.
    ringingType = 1;
    lineMode = line_mode;
    SendPortStatus();
    lineMode = 0;
}

void TAEXT_QXT_CLASS::EnterConversationBpart() {
    state = state::ConversationBpart;
    ChannelOn();
    if (tone != 7) tone = 1;
    // Arms the guard before the status, so an on-hook report that follows at once cannot end the
    // call.
    ArmAnswerGuard();
    ringingType = 1;
    indicator = 2;
    SendPortStatus();
}

void TAEXT_QXT_CLASS::ArmAnswerGuard() {
    // Timer 3 with answerGuard set: until the timer expires or the handset is seen off hook,
    // StateConversationBpart lets an on-hook report pass without ending the call.
    CloTimerRequest(3);
    answerGuard = true;
}

void TAEXT_QXT_CLASS::EnterPaging() {
    state = state::Paging;
    // previousState becomes Paging as well.
    previousState = state::Paging;
    // A held call it was to return to would otherwise wait alone for ever.
    ReleaseRevertCall();
    RefreshDebug();
}

void TAEXT_QXT_CLASS::ReleaseRevertCall() {
    // Does nothing without a held call, or when the held call is the port's own. The reference is
    // cleared before the call, so a second pass finds none, and any exception from the CLO is
    // logged instead of leaving the method.
    if (!revertClo || revertClo == ownClo) return;
    CloRef held = revertClo;
    revertClo = CloRef{};
    DebugLine("QXT: Call Terminate");
    try {
        held.clo->CallTerminate(held.generation, this);
    } catch (const std::exception& e) {
        LogF(2, "QXT: #23 Exception Error. QXT index = %d : %.200s", index, e.what());
    } catch (...) {
        LogF(2, "QXT: #23 Exception Error. QXT index = %d : %s", index, "unknown exception");
    }
}

void TAEXT_QXT_CLASS::EnterPager() {
    // Transmit only, tone 1, indicator 2; savedAlarmTone keeps the alarm, so recall in StatePager
    // can switch back to it.
    state = state::Pager;
    txOn = true;
    rxOn = false;
    tone = 1;
    indicator = 2;
    savedAlarmTone = alarmTone;
    SendPortStatus();
    if (alarmTone) {
        auto t = CodeText(CodeTable::AlarmTones, alarmTone);
        DebugLine("Alarm = %.*s", int(t.size()), t.data());
    } else {
        DebugLine("Gong = %d", attentionSound);
    }
}

void TAEXT_QXT_CLASS::EnterParked() {
    // Channel off with tone 7 while the call waits; StateParked connects it or releases it.
    state = state::Parked;
    txOn = rxOn = false;
    tone = 7;
    indicator = 2;
    SendPortStatus();
}

void TAEXT_QXT_CLASS::StartMusicWhenFree() {
    // Marks music as playing and the port as Idle. The call to the music number is placed only
    // when the port has no call of its own, and outgoing then makes StateIdle ignore a Seizure.
    musicPlaying = true;
    state = state::Idle;
    if (outgoing || ownClo) return;
    outgoing = true;
    if (CreateCLO()) {
        CloSeizure(0);
        return;
    }
    // Without a CLO, music-when-free is switched off and the port goes to release.
    musicEnabled = false;
    EnterErrorRelease();
    LogF(2, "AEXT_QXT: #02f CLO did not create. QXT index = %d", index);
}

void TAEXT_QXT_CLASS::StartTransfer() {
    // Holds the current call and keeps it as secondClo, then starts a new call in Transport for
    // the user to dial.
    CloSetOnHold();
    secondClo = ownClo;
    state = state::Transport;
    if (CreateCLO()) {
        CloSeizure(0);
        transferring = true;
        return;
    }
    // Back to the call just put on hold.
    ownClo = secondClo;
    secondClo = CloRef{};
    CloGetFromHold(0, 0);
    transferring = false;
    LogF(2, "AEXT_QXT: #06 CLO did not create. QXT index = %d", index);
}

void TAEXT_QXT_CLASS::LeavePaging() {
    // Drops the paging call's channel, listen-only mode, pager call, id, priority and sounds, and
    // sets Idle without sending a status.
    pcmChannel = 255;
    listenOnly = 0;
    txOn = rxOn = false;
    pagerClo = CloRef{};
    pagingId = 254;
    pagingPriority = 0;
    attentionSound = alarmTone = 0;
    ownClo = CloRef{};
    state = state::Idle;
}

// ---- Waiting call ----------------------------------------------------------------------

void TAEXT_QXT_CLASS::TakeOverWaitingCall() {
    // In a conversation where HoldOnWaitingCall allows it, the current call is held and handed to
    // the waiting call's acknowledgement; otherwise it is ended. The waiting caller's number,
    // ringing type and seizure type then become the port's own, tone 5 is sent and the call is
    // answered.
    const bool hold =
        (state == state::ConversationApart || state == state::ConversationBpart) && HoldOnWaitingCall();
    if (hold) {
        CloSetOnHold();
        SeizureAcknowledge(waitingClo, ownClo, true);
    } else {
        CloCallTerminate();
        SeizureAcknowledge(waitingClo, CloRef{}, true);
    }
    ownClo = waitingClo;
    waitingClo = CloRef{};
    CopyText(callerNumber, TextOf(waitingNumber));
    ringingType = waitingRingingType;
    seizureType = waitingSeizureType;
    txOn = rxOn = false;
    tone = 5;
    SendPortStatus();
    CloCallAnswered();
}

void TAEXT_QXT_CLASS::TakeOverWaitingCallPaging() {
    // While paging there is no call to hold; the waiting call rings when the handset is down or is
    // answered as B when it is up.
    SeizureAcknowledge(waitingClo, CloRef{}, true);
    ownClo = waitingClo;
    waitingClo = CloRef{};
    CopyText(callerNumber, TextOf(waitingNumber));
    ringingType = waitingRingingType;
    seizureType = waitingSeizureType;
    txOn = rxOn = false;
    if (!hookOff) {
        EnterRinging();
    } else {
        CloCallAnswered();
        EnterConversationBpart();
    }
}

// ---- Dial-state digits -------------------------------------------------------------------

void TAEXT_QXT_CLASS::ReportNextDigit() {
    // One digit per CLO reply: nothing is sent while a reply is awaited. The digit is added to
    // collectedDigits (up to 50 characters) and the whole string goes to the CLO; in single-digit
    // mode it replaces the string. Example: "12" plus '3' sends "123", and in single-digit mode
    // "3".
    if (awaitingCloReply) return;
    auto d = TryGetDigit();
    if (!d) return;
    std::size_t len = strnlen(collectedDigits, sizeof collectedDigits);
    if (len < 50) {
        if (singleDigitMode) len = 0;
        collectedDigits[len] = *d;
        collectedDigits[len + 1] = 0;
        CloDialling(TextOf(collectedDigits));
        awaitingCloReply = true;
    }
}

// ---- Call events several states answer alike ----------------------------------------------

void TAEXT_QXT_CLASS::ConnectByType() {
    // connectType 0 talks as A and 1 as B; any type not named here leaves the state as it is.
    if (connectType == 0)
        EnterConversationApart();
    else if (connectType == 1)
        EnterConversationBpart();
    // A conference (listen, speak, on the bus) talks on the side it was
    // connected as.
    else if (connectType == 2 || connectType == 3 || connectType == 6)
        connectSide == 1 ? EnterConversationBpart() : EnterConversationApart();
}

void TAEXT_QXT_CLASS::EndOrPage() {
    // A page takes the port if one is on; otherwise the call is released.
    if (pagingActive)
        EnterPaging();
    else
        EnterErrorRelease();
}

void TAEXT_QXT_CLASS::EndCallIfPagingStarted() {
    // Consumes the paging-start edge: a page that starts during the call ends it.
    if (pagingStarted) {
        pagingStarted = false;
        CloCallTerminate();
    }
}

void TAEXT_QXT_CLASS::SendKnockTone() {
    // Tone 7 goes out in one status; the stored tone is then 1, so the next status ends it.
    tone = 7;
    SendPortStatus();
    tone = 1;
}

void TAEXT_QXT_CLASS::RecallInConversation() {
    // Recall is left pending during a transfer. Connect sides 2 and 3 turn it into push-to-talk,
    // side 6 ignores it, and other sides start a transfer when TransfersOnRecall allows; outside a
    // transfer the key is consumed.
    if (recallPressed && !transferring) {
        if (connectSide == 2 || connectSide == 3)
            CloPTT(true);
        else if (connectSide != 6 && TransfersOnRecall())
            StartTransfer();
        recallPressed = false;
    }
}

// ---- State handlers -------------------------------------------------------------------------

void TAEXT_QXT_CLASS::StateBlocked() {
    // Each handler clears event at its end. Unexpected and UnknownOpcode clear it themselves,
    // which is why their results are returned.
    switch (event) {
    case ic::UpdateBlockState:
        // Still blocked: blocked again. Unblocked and off hook: release status. Unblocked and on
        // hook: Idle.
        if (blocked.load())
            GoBlocked();
        else if (hookOff)
            EnterErrorRelease();
        else
            GoIdle();
        break;
    case ic::PCMassignment: break;
    case ic::HdlcMessage:
        if (Opcode() != aext_op::LineStatus) return UnknownOpcode();
        // A line report while blocked: off hook lights indicator 4, on hook goes Idle.
        if (hookOff) {
            indicator = 4;
            SendPortStatus();
        } else {
            GoIdle();
        }
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateIdle() {
    switch (event) {
    case ic::Seizure:
        // An outgoing call of the port's own is being set up, so the seizure is ignored.
        if (outgoing) break;
        TakeIncomingSeizure();
        // A pre-announced seizure sends line mode 6 with ringing 1 once, and type 8 waits for
        // TimedDelayExpired before its caller id. Otherwise the caller id goes out now and
        // incomingPending waits for the board's SeizureAck.
        if (PreAnnounces()) {
            lineMode = 6;
            SendStatusBytes(state, tone, 1, indicator, lineMode, attentionSound, alarmTone);
            lineMode = 0;
            // A conference's auto-answer seizure waits for the conference's own delay.
            if (seizureType == 8) CloTimedDelayRequest(480);
        } else {
            SendDtmfCallerId();
            incomingPending = true;
        }
        break;
    case ic::DialStart:
        // Off hook, or with no music call: normal dialling, or the hotline number preset as
        // collected digits and reported whole. On hook with music playing, the music number
        // becomes the prefix.
        if (hookOff || !musicPlaying) {
            if (!record || !ext().hotline_enabled) {
                EnterDial();
            } else {
                // digitReset is switched off so EnterDial keeps the preset digits.
                digitReset = false;
                ClearDigits();
                CopyText(collectedDigits, ext().hotline_number.view());
                internalEvent = aext_event::ReportCollected;
                EnterDial();
                RequestProcessing();
            }
        } else {
            CopyText(prefixDigits, TextOf(musicNumber));
            digitReset = false;
            internalEvent = aext_event::ReportCollected;
            EnterDial();
            RequestProcessing();
        }
        break;
    case ic::CallTerminate:
        // Announced seizures get their closing status before release.
        StopAnnouncedCall();
        EnterErrorRelease();
        break;
    case ic::UpdateBlockState:
        if (blocked.load()) GoBlocked();
        break;
    case ic::PCMassignment:
    case ic::TimerExpired: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // Handset lifted with nothing pending and no call: an outgoing call starts on a new
            // CLO.
            if (hookOff && !incomingPending && !outgoing && !ownClo) {
                outgoing = true;
                if (CreateCLO()) {
                    CloSeizure(0);
                } else {
                    EnterErrorRelease();
                    LogF(2, "AEXT_QXT: #02 CLO did not create. QXT index = %d", index);
                }
            }
        } else if (op == aext_op::SeizureAck) {
            // A SeizureAck with no incoming call pending is ignored. Byte 6 at zero means the
            // board refused, and the CLO gets a negative acknowledgement.
            if (!incomingPending) break;
            if (MsgReader(currentMessage).At(6) == 0) {
                SeizureAcknowledge(ownClo, CloRef{}, false);
                GoIdle();
                break;
            }
            // Seizure types 2, 4 and 6 get no acknowledgement here.
            if (AcknowledgesAcceptedSeizure()) SeizureAcknowledge(ownClo, CloRef{}, true);
            const uint8_t mode = record ? ext().display_mode : 0;
            // Display modes 2 to 4 send the caller display by FSK before the ringing; a wake-up
            // call (type 7) shows a text instead.
            if (mode >= 2 && mode <= 4 && ShowsCallerDisplay()) {
                if (seizureType == 7)
                    SendTextFsk("Wake up call");
                else
                    SendCallerIdFsk();
                callerIdSent = true;
            } else {
                callerIdSent = false;
            }
            EnterRinging();
        } else if (op != aext_op::LineNotice && op != aext_op::FskComplete) {
            return UnknownOpcode();
        }
        break;
    }
    case ic::Paging:
        if (!outgoing) EnterPaging();
        break;
    case ic::TimedDelayExpired:
        // The delayed caller id of a pre-announced seizure.
        SendDtmfCallerId();
        incomingPending = true;
        break;
    case aext_event::WakeUp:
        // A wake-up call starts only on a fully free port, as CloSeizure(1); otherwise it is
        // logged and not started.
        if (!outgoing && !incomingPending && !transferring && !hookOff && !ownClo) {
            if (CreateCLO()) {
                CloSeizure(1);
            } else {
                EnterErrorRelease();
                LogF(2, "AEXT_QXT: #04 CLO did not create. QXT index = %d", index);
            }
        } else {
            LogF(2, "AEXT_QXT: #04a Wake-up call not started, extension busy. QXT index = %d", index);
        }
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StopAnnouncedCall() {
    // Seizure types 8 and 4 get one status with ringing type 1 when their call ends in Idle.
    if (seizureType == 8 || seizureType == 4) {
        ringingType = 1;
        SendPortStatus();
    }
}

bool TAEXT_QXT_CLASS::AcknowledgesAcceptedSeizure() const {
    return seizureType != 2 && seizureType != 4 && seizureType != 6;
}

void TAEXT_QXT_CLASS::StateTransport() {
    switch (event) {
    case ic::DialStart: EnterDial(); break;
    case ic::CallTerminate: EnterErrorRelease(); break;
    case ic::PCMassignment:
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // Hanging up during the transfer ends the new call and the transfer; recall pressed
            // again while transferring ends only the new call.
            if (!hookOff) {
                transferring = false;
                CloCallTerminate();
            } else if (recallPressed && transferring) {
                CloCallTerminate();
            }
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateErrorRelease() {
    switch (event) {
    // No new call is accepted while releasing.
    case ic::Seizure: SeizureAcknowledge(ownClo, CloRef{}, false); break;
    case ic::DialStart: EnterDial(); break;
    case ic::CallConnect:
        // A connect that arrives during release goes ahead only if the user is still off hook.
        if (!hookOff) {
            CloCallTerminate();
            GoIdle();
        } else {
            ConnectByType();
        }
        break;
    case ic::CallTerminate:
        // End cause 10 leaves Idle with incomingPending set after GoIdle, whose reset would clear
        // it. Until it is cleared again, lifting the handset starts no outgoing call and no
        // wake-up call is placed.
        if (endCause == 10) {
            GoIdle();
            incomingPending = true;
        } else {
            EnterErrorRelease();
        }
        break;
    case ic::PCMassignment:
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // Hanging up ends the release; a page that started meanwhile takes the off-hook port.
            if (!hookOff) {
                GoIdle();
            } else if (pagingStarted) {
                pagingStarted = false;
                EnterPaging();
            }
        } else if (op == aext_op::LineNotice) {
            EnterErrorRelease();
        } else if (op != aext_op::SeizureAck) {
            return UnknownOpcode();
        }
        break;
    }
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateDial() {
    switch (event) {
    case ic::SeizureWaiting: TakeOverWaitingCall(); break;
    case ic::DialStart: EnterDial(); break;
    case ic::MoreDigits:
        // The CLO asks for more: the next buffered digit is reported.
        awaitingCloReply = false;
        if (HasDigits()) {
            internalEvent = aext_event::ReportDigit;
            RequestProcessing();
        }
        break;
    // Enough digits: further digits stay in the buffer until MoreDigits or the connect.
    case ic::EnoughDigits: awaitingCloReply = true; break;
    case ic::WaitForCallAnswer: EnterWaitForBanswer(); break;
    case ic::CallConnect:
        // The pager or alarmer of a paging or alarm call; a conference's
        // caller with a digit keyed early is still here and talks as A.
        if (connectType == 4 || connectType == 5)
            EnterPager();
        else
            ConnectByType();
        break;
    case ic::CallTerminate: EndOrPage(); break;
    // A tone change ordered by the CLO goes out with the stored fields.
    case ic::ToneSignalling: SendPortStatus(); break;
    case ic::PCMassignment:
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            if (!hookOff && !musicPlaying) CloCallTerminate();
            if (!silenceOnDigit && !activitySeen && digitActivity) {
                indicator = 4;
                SendPortStatus();
                silenceOnDigit = activitySeen = true;
            }
            // A new digit runs OnDialDigit. If it is the digit that silenced the dial tone, tone 1
            // is sent; then the digit is reported through the internal event.
            if (digitReceived) {
                OnDialDigit();
                internalEvent = aext_event::ReportDigit;
                if (silenceOnDigit) {
                    silenceOnDigit = false;
                    tone = 1;
                    SendPortStatus();
                }
                RequestProcessing();
            }
            if (recallPressed && transferring) CloCallTerminate();
            EndCallIfPagingStarted();
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    case aext_event::ReportDigit: ReportNextDigit(); break;
    case aext_event::ReportCollected:
        // The hotline or music number preset in collectedDigits goes to the CLO whole, unless a
        // reply is still awaited.
        if (!awaitingCloReply) {
            CloDialling(TextOf(collectedDigits));
            RequestProcessing();
        }
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateWaitForBanswer() {
    switch (event) {
    case ic::SeizureWaiting: TakeOverWaitingCall(); break;
    // The call ringing elsewhere is being picked up.
    case ic::Park: EnterParked(); break;
    case ic::DialStart: EnterDial(); break;
    case ic::CallConnect: ConnectByType(); break;
    case ic::CallTerminate: EndOrPage(); break;
    case ic::PCMassignment:
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            if (!hookOff && !musicPlaying) CloCallTerminate();
            // Recall while a transfer rings cancels the new call through CloCancel.
            if (recallPressed && transferring) CloCancel();
            EndCallIfPagingStarted();
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateConversationApart() {
    switch (event) {
    // The music-end input queued by SeizureTest arrives as this Seizure: the music call ends, and
    // line mode 3 is sent once if music was playing.
    case ic::Seizure:
        CloCallTerminate();
        if (musicPlaying) {
            lineMode = 3;
            SendPortStatus();
            lineMode = 0;
        }
        break;
    case ic::SeizureWaiting: TakeOverWaitingCall(); break;
    case ic::PCMassignment: EnterConversationApart(); break;
    case ic::DialStart: EnterDial(); break;
    case ic::CallConnect: ConnectByType(); break;
    case ic::CallTerminate:
        // A page takes the port, a normal call goes to release, and a music call returns straight
        // to Idle.
        if (pagingActive) {
            EnterPaging();
        } else if (!musicPlaying) {
            EnterErrorRelease();
        } else {
            GoIdle();
            // The last line report is handled again in Idle (a user who lifted
            // the handset during the music gets dial tone).
            if (currentMessage.bytes[4] >= 6) {
                internalEvent = ic::HdlcMessage;
                RequestProcessing();
            }
            musicPlaying = false;
        }
        break;
    case ic::Park: EnterParked(); break;
    case ic::TimerExpired:
        // The music call's timer: the line mode from MusicTimerLineMode goes out in one status.
        if (musicPlaying) {
            lineMode = MusicTimerLineMode();
            SendPortStatus();
            lineMode = 0;
        }
        break;
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            const bool pager_side = connectSide == 2 || connectSide == 3;
            // On pager sides 2 and 3, or for a digit keyed alone, one buffered digit per report is
            // passed to the CLO.
            if ((pager_side || (digitReceived && digitSeenAlone)) && HasDigits()) {
                char one[2] = {*TryGetDigit(), 0};
                CloDialling(std::string_view(one, 1));
            }
            if (HookEndsConversationA()) CloCallTerminate();
            RecallInConversation();
            // Paging is over: the conversation status is sent again.
            if (pagingEnded) {
                pagingEnded = false;
                EnterConversationApart();
            }
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    case aext_event::KnockKnock: SendKnockTone(); break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateRinging() {
    switch (event) {
    // A repeated seizure is acknowledged positively.
    case ic::Seizure: SeizureAcknowledge(ownClo, CloRef{}, true); break;
    case ic::CallConnect: EnterConversationBpart(); break;
    // A conference master rung directly by a talk-back station answers and
    // becomes the conference's caller.
    case ic::WaitForCallAnswer: EnterWaitForBanswer(); break;
    case ic::CallTerminate: EndOrPage(); break;
    case ic::PCMassignment:
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // Lifting the handset answers the call.
            if (hookOff) CloCallAnswered();
            EndCallIfPagingStarted();
        } else if (op == aext_op::FskComplete) {
            // The caller display is out: callerIdSent is cleared, so StartRingingOnHook no longer
            // skips the ringing status, and CallerDisplayDone is called.
            callerIdSent = false;
            CallerDisplayDone();
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateConversationBpart() {
    switch (event) {
    case ic::SeizureWaiting: TakeOverWaitingCall(); break;
    case ic::PCMassignment: EnterConversationBpart(); break;
    case ic::CallConnect: ConnectByType(); break;
    case ic::CallTerminate: EndOrPage(); break;
    case ic::Park: EnterParked(); break;
    case ic::TimerExpired:
        // The guard time is over: the call ends if the handset is still down.
        answerGuard = false;
        if (!hookOff) CloCallTerminate();
        break;
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // On hook inside the guard time does not end the call; off hook ends the guard.
            if (!hookOff) {
                if (!answerGuard) CloCallTerminate();
            } else {
                answerGuard = false;
            }
            RecallInConversation();
            if (pagingEnded) {
                pagingEnded = false;
                EnterConversationBpart();
            }
        } else if (op == aext_op::ParkRequest) {
            EnterParked();
        } else if (op == aext_op::FskComplete) {
            // The caller display finished: the conversation status is sent again.
            EnterConversationBpart();
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    case aext_event::KnockKnock: SendKnockTone(); break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StatePager() {
    // Sends the status once with the alarm tone or gong at 1 (stop), then clears it.
    auto stop_alarm = [this] {
        alarmTone = 1;
        SendPortStatus();
        alarmTone = 0;
    };
    switch (event) {
    case ic::PCMassignment:
        // The channel arrived: both directions are switched on and the gong stops.
        txOn = rxOn = true;
        attentionSound = 0;
        SendPortStatus();
        break;
    case ic::CallConnect:
        // Connected: on hook ends the call; off hook clears the sounds and speaks only.
        if (!hookOff) {
            CloCallTerminate();
        } else {
            attentionSound = alarmTone = 0;
            txOn = true;
            rxOn = false;
            SendPortStatus();
        }
        break;
    case ic::CallTerminate:
        // An alarm or gong above 1 is stopped with one status at 1 before the release.
        if (alarmTone > 1) stop_alarm();
        if (attentionSound > 1) {
            attentionSound = 1;
            SendPortStatus();
            attentionSound = 0;
        }
        attentionSound = 0;
        EnterErrorRelease();
        break;
    case ic::TimerExpired: CloCallTerminate(); break;
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // On hook with alarm tone 3, timer 5 is asked for and the call is kept. Any other
            // alarm is stopped if running and the call ends, followed by CloTimerRequest(0), which
            // is also sent off hook.
            if (!hookOff) {
                if (alarmTone == 3) {
                    CloTimerRequest(5);
                } else {
                    if (alarmTone > 0) {
                        ringingType = 1;
                        stop_alarm();
                    }
                    CloCallTerminate();
                    CloTimerRequest(0);
                }
            } else {
                CloTimerRequest(0);
            }
            // For connectType 3, recall switches alarmTone between 9 and the alarm saved by
            // EnterPager.
            if (connectType == 3 && recallPressed) {
                alarmTone = alarmTone == 9 ? savedAlarmTone : 9;
                SendPortStatus();
                recallPressed = false;
            }
        } else if (op == aext_op::LineNotice) {
            // LineNotice: connect type 3 ends the call; the sounds stop and transmit stays on.
            if (connectType == 3) CloCallTerminate();
            attentionSound = alarmTone = 0;
            txOn = true;
            SendPortStatus();
        } else if (op != aext_op::SeizureAck) {
            return UnknownOpcode();
        }
        break;
    }
    case ic::PagingTerminate:
        // Paging ended: a running alarm is stopped with one status, and the gong is cleared
        // without sending.
        if (alarmTone > 0) stop_alarm();
        attentionSound = 0;
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StatePaging() {
    switch (event) {
    case ic::SeizureWaiting: TakeOverWaitingCallPaging(); break;
    case ic::PCMassignment:
        txOn = !listenOnly;
        SendPortStatus();
        break;
    case ic::CallTerminate:
        // Another page is still on: the call data are reset, but pagingActive survives, so the
        // port stays in Paging.
        if (pagingActive) {
            ResetCallData();
            pagingActive = true;
        } else {
            // The paging call it answered is over: its channel goes with it.
            LeavePaging();
            if (hookOff)
                EnterErrorRelease();
            else
                GoIdle();
        }
        break;
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // Hung up without recall: pager callback 0 and Idle. The same report is then parsed
            // again, since ResetCallData cleared the flags, and handled by StateIdle, which clears
            // event itself; hence the return.
            if (!hookOff && !recallPressed) {
                PagerCallBack(0);
                GoIdle();
                ParseLineStatus();
                StateIdle();
                return;
            }
            // Paging over with the handset up: the report is handled again in Idle, where an
            // off-hook report with nothing pending starts an outgoing call.
            if (pagingEnded && hookOff) {
                GoIdle();
                ParseLineStatus();
                StateIdle();
                return;
            }
            // Otherwise the user answers the page, by recall or by lifting the handset, with
            // callback 1.
            if (recallPressed) {
                PagerCallBack(1);
                recallPressed = false;
                DebugLine("QXT: PA CallBack R pressed");
            } else {
                PagerCallBack(1);
                DebugLine("QXT: PA CallBack hooked off");
            }
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    case ic::Paging: EnterPaging(); break;
    case ic::PagingTerminate:
        // The paging channel goes with the paging call: the board, which may
        // have been given it by a status, hears the port at rest again.
        LeavePaging();
        GoIdle();
        break;
    default: return Unexpected();
    }
    event = 0;
}

void TAEXT_QXT_CLASS::StateParked() {
    switch (event) {
    case ic::SeizureWaiting: TakeOverWaitingCall(); break;
    case ic::PCMassignment: EnterParked(); break;
    case ic::WaitForCallAnswer: EnterWaitForBanswer(); break;
    case ic::CallConnect:
        // On connect, tone 7 is sent once more before the connection type chooses the conversation
        // state.
        tone = 7;
        SendPortStatus();
        ConnectByType();
        break;
    case ic::CallTerminate: EndOrPage(); break;
    case ic::UpdateBlockState: break;
    case ic::HdlcMessage: {
        const uint8_t op = Opcode();
        if (op == aext_op::LineStatus) {
            // Hanging up while parked ends the parked call.
            if (!hookOff) {
                CloCallTerminate();
                EnterErrorRelease();
            }
            EndCallIfPagingStarted();
        } else if (op != aext_op::SeizureAck && op != aext_op::LineNotice) {
            return UnknownOpcode();
        }
        break;
    }
    default: return Unexpected();
    }
    event = 0;
}

// ---- Seizure test ----------------------------------------------------------------------------

bool TAEXT_QXT_CLASS::SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                                  int32_t* hold_time) {
    // Under the port lock, the base answer is adjusted in order: a playing music call makes way
    // (its end is queued and the seizure accepted), knock-knock refuses while queuing the knock
    // tone, and active DND refuses whatever came before.
    std::lock_guard g(lock);
    bool result = TBASIC_QXT_CLASS::SeizureTest(clo, b_groups, priority, paging_id, hold_time);
    if (state == state::ConversationApart && musicPlaying) {
        // The music call makes way for the caller.
        QueueInput(kMusicEndInput);
        result = true;
    }
    if ((state == state::ConversationApart || state == state::ConversationBpart) && record && ext().knock_knock) {
        QueueInput(aext_event::KnockKnock);
        result = false;
    }
    if (record && ext().dnd_active) {
        result = false;
    } else if (hold_time) {
        *hold_time = musicPlaying ? 1500 : 0;
    }
    return result;
}

// ---- Features --------------------------------------------------------------------------------

int TAEXT_QXT_CLASS::CheckHangingOffHook() {
    // Counts calls while the port sits in release: 0 for the first 30 calls, 1 once on the 31st,
    // then 2. Outside release it returns 0 without touching the count, which ResetCallData
    // restarts.
    std::lock_guard g(lock);
    if (state != state::ErrorRelease) return 0;
    if (hangCount == 30) {
        ++hangCount;
        return 1;
    }
    if (hangCount > 30) return 2;
    ++hangCount;
    return 0;
}

void TAEXT_QXT_CLASS::SetWakeUp(int hour, int minute, bool active, bool repeat) {
    // Stores the order in the record, and the cached hour and minute that CheckWakeUp compares,
    // without checking the range.
    std::lock_guard g(lock);
    if (!record) return;
    ExtensionBody& e = ext();
    e.wakeup_hour = uint8_t(hour);
    e.wakeup_minute = uint8_t(minute);
    e.wakeup_active = active;
    e.wakeup_repeat = repeat;
    FlushRecord();
    wakeUpHour = uint16_t(hour);
    wakeUpMinute = uint16_t(minute);
    RefreshDebug();
}

void TAEXT_QXT_CLASS::WakeUpDone() {
    std::lock_guard g(lock);
    if (!record) return;
    ExtensionBody& e = ext();
    // A single order is cleared; a repeated order that is still armed reloads the cached time from
    // the record.
    if (!e.wakeup_repeat) {
        e.wakeup_hour = e.wakeup_minute = 0;
        e.wakeup_active = 0;
    } else if (e.wakeup_active) {
        wakeUpHour = e.wakeup_hour;
        wakeUpMinute = e.wakeup_minute;
    }
    FlushRecord();
    RefreshDebug();
}

bool TAEXT_QXT_CLASS::IsWakeUpOrdered() {
    std::lock_guard g(lock);
    return record && ext().wakeup_active;
}

// Checked only while Idle. The order fires when the hour matches and the minute has been reached,
// and it disarms itself so it fires once; a repeated order re-arms as soon as the hour differs.
// Example: 07:30 repeated fires between 07:30 and 07:59 and re-arms from 08:00.
void TAEXT_QXT_CLASS::CheckWakeUp() {
    std::lock_guard g(lock);
    if (!record || state != state::Idle) return;
    ExtensionBody& e = ext();
    LocalTime now = DecodeDateTime(Now());
    if (e.wakeup_active) {
        if (now.hour == wakeUpHour && now.minute >= wakeUpMinute) {
            e.wakeup_active = 0;
            FlushRecord();
            QueueInput(aext_event::WakeUp);
        }
    } else if (e.wakeup_repeat && now.hour != wakeUpHour) {
        wakeUpHour = e.wakeup_hour;
        wakeUpMinute = e.wakeup_minute;
        e.wakeup_active = 1;
        FlushRecord();
    }
}

void TAEXT_QXT_CLASS::SetDoNotDisturb(bool on, const QXT_RECORD* dnd_record, std::string_view transfer_number) {
    std::lock_guard g(lock);
    if (!record) return;
    ExtensionBody& e = ext();
    if (on && dnd_record) {
        const DoNotDisturbBody& d = dnd_record->as<DoNotDisturbBody>();
        e.dnd_active = 1;
        dndService = dnd_record;
        e.dnd_service_number = dnd_record->call_number.view();
        // Transfer mode 2 uses the service's own number, mode 1 the number passed in, and any
        // other mode clears it.
        if (d.transfer_mode == 2)
            e.dnd_transfer_number = d.transfer_number.view();
        else if (d.transfer_mode == 1)
            e.dnd_transfer_number = transfer_number;
        else
            e.dnd_transfer_number.clear();
        dndGroups = &dnd_record->a_groups;
        const int32_t hours = d.timeout_hours.get();
        // A timeout in whole hours sets the end time, and its hh:mm is stored so LookUpDndService
        // can rebuild it after a restart. Example: 5 hours from 21:00 stores 02:00.
        if (d.use_timeout && hours > 0) {
            dndEndTime = Now() + hours / 24.0;
            LocalTime end = DecodeDateTime(dndEndTime);
            e.dnd_end_hour = uint8_t(end.hour);
            e.dnd_end_minute = uint8_t(end.minute);
            e.dnd_timed = 1;
        } else {
            dndEndTime = 0;
            e.dnd_timed = 0;
        }
    } else {
        dndService = nullptr;
        dndGroups = nullptr;
        dndEndTime = 0;
        e.dnd_active = 0;
        e.dnd_timed = 0;
    }
    FlushRecord();
    RefreshDebug();
}

bool TAEXT_QXT_CLASS::GetDndTransfer(char (&number)[10], const GroupSet** groups) {
    std::lock_guard g(lock);
    // The outputs are cleared first, so a false result always leaves an empty number and null
    // groups.
    number[0] = 0;
    if (groups) *groups = nullptr;
    // Without the service's groups the CLO has nothing to test the transfer with.
    if (!record || !ext().dnd_active || !dndGroups) return false;
    CopyText(number, ext().dnd_transfer_number.view());
    if (groups) *groups = dndGroups;
    return true;
}

void TAEXT_QXT_CLASS::CheckDndTimeout() {
    std::lock_guard g(lock);
    if (!record || !dndService || !ext().dnd_active || !ext().dnd_timed || dndEndTime <= 0) return;
    // DND ends up to 10 minutes before its end time, since 10 minutes are added to now, and 1e-9
    // absorbs rounding. Example: an end at 18:00 ends on a check from 17:50.
    if (Now() + 10 / kMinutesPerDay + 1e-9 >= dndEndTime) {
        SetDoNotDisturb(false, nullptr, {});
        DebugLine("No DND active - timed out");
    }
}

void TAEXT_QXT_CLASS::RequestTimeUpdate() {
    std::lock_guard g(lock);
    if (!record) return;
    // Only display modes 3 and 4 take a time update; it is marked in the record and the shared
    // countdown is set to 250.
    if (ext().display_mode == 3 || ext().display_mode == 4) {
        ext().time_update_pending = 1;
        FlushRecord();
        frame::TimeUpdateCountdown.store(250);
    }
}

void TAEXT_QXT_CLASS::CheckTimeUpdate() {
    std::lock_guard g(lock);
    // Runs only while Idle. The pending mark is cleared and written back before the text is sent,
    // so each request sends it once.
    if (!record || !ext().time_update_pending || state != state::Idle) return;
    ext().time_update_pending = 0;
    FlushRecord();
    SendTextFsk("Time update");
}

void TAEXT_QXT_CLASS::SetMusicWhenFree(std::string_view number, bool enabled) {
    std::lock_guard g(lock);
    // Takes effect at the next GoIdle, which starts the music call when it is enabled and not
    // playing.
    CopyText(musicNumber, number);
    musicEnabled = enabled;
    RefreshDebug();
}

void TAEXT_QXT_CLASS::SetDirectIn(bool enabled) {
    std::lock_guard g(lock);
    directInEnabled = enabled;
    RefreshDebug();
}

// ---- Window -----------------------------------------------------------------------------------

bool TAEXT_QXT_CLASS::TryTakeExtSnapshot(ExtSnapshot* out) {
    // try_to_lock keeps the window from waiting on the port lock; false means the lock was busy
    // and out was left untouched.
    std::unique_lock g(lock, std::try_to_lock);
    if (!g.owns_lock()) return false;
    out->tone = tone;
    out->ringing_type = ringingType;
    out->indicator = indicator;
    out->direct_in = directInEnabled;
    // The wake-up line shows hh:mm with Repeat or Single, or "No wakeup" when disarmed.
    if (record && ext().wakeup_active)
        std::snprintf(out->wake_up, sizeof out->wake_up, "%02d:%02d%s", wakeUpHour % 100, wakeUpMinute % 100,
                      ext().wakeup_repeat ? "  Repeat" : "  Single");
    else
        std::snprintf(out->wake_up, sizeof out->wake_up, "No wakeup");
    if (record && ext().dnd_active) {
        char head[40];
        if (ext().dnd_timed)
            std::snprintf(head, sizeof head, "Do not disturb until %2d:%2d ", ext().dnd_end_hour % 100,
                          ext().dnd_end_minute % 100);
        else
            std::snprintf(head, sizeof head, "Do not disturb");
        std::string_view to = ext().dnd_transfer_number.view();
        std::snprintf(out->dnd, sizeof out->dnd, "%s Transfer to: %.*s", head, int(to.size()), to.data());
    } else {
        std::snprintf(out->dnd, sizeof out->dnd, "No DND active");
    }
    // Music text: the number with its listening state, or a fixed text when music-when-free is
    // off.
    if (musicEnabled)
        std::snprintf(out->music, sizeof out->music, musicPlaying ? "%s Listening" : "%s Not listening",
                      musicNumber);
    else
        std::snprintf(out->music, sizeof out->music, "No music when free");
    return true;
}

}  // namespace qx::ports
