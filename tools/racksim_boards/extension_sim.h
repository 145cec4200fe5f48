// A simulated telephone on one analogue extension line (AEXT8 / AEXT16). It
// plays the board's side of the line: it sends the line status for the hook,
// DTMF and pulse digits, the recall key, key activity and the paging bit;
// answers the processor's seizure, PCM channel and caller-display commands the
// way the board does; and decodes and keeps everything the processor sends to
// the line, with waits for tests and scripts.
//
// What the phone "hears": a port status with tone 0 leaves the tone to the
// board, which plays dial tone in state Dial and otherwise keeps the tone it
// plays; ringing type 0 and indicator 0 likewise leave those unchanged. The
// bell rings while the ringing type in force is 2 to 5 and the phone is on
// hook.
//
// What the board answers: a seizure command with a seizure acknowledge
// (accepted unless the phone is off hook), a port status that brings a new
// PCM channel or switches the paths of its channel on with a PCM channel
// acknowledge, and every caller-display transmission with "FSK transmission
// complete" (also when its checksum is wrong, which is recorded as an error).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"

namespace qx::racksim::boards {

// Opcodes on an extension line.
namespace ext_op {
constexpr uint8_t ParkRequest = 0x0D, SeizureCli = 0x10, SeizureAck = 0x11, PortStatus = 0x12, LineStatus = 0x13,
                  GroupMessage = 0x15, LineNotice = 0x16, PcmAck = 0x19, Command28 = 0x1C, Command29 = 0x1D,
                  FskData = 0x1E, FskComplete = 0x1F;
}

// Flags of byte 6 of the line status.
namespace line_flag {
constexpr uint8_t Digit = 0x01, Key = 0x02, HookOff = 0x04, Paging = 0x08;
}
constexpr uint8_t kRecallKey = 27;
constexpr uint8_t kNoChannel = 63;  // channel bits of the PCM byte when none is assigned

// Port status (opcode 0x12) as the processor sends it.
struct PortStatus {
    uint8_t state = 0, pcm = kNoChannel, tone = 0, ringing = 0, indicator = 0, line_mode = 0, attention = 0,
            alarm = 0;
    uint8_t channel() const { return pcm & 63; }
    bool rx() const { return pcm & 128; }
    bool tx() const { return pcm & 64; }
    bool operator==(const PortStatus&) const = default;
};
std::optional<PortStatus> DecodePortStatus(const Message& m);

// Group message (opcode 0x15): the line's B groups, QXT type and flag.
struct GroupMessage {
    std::array<bool, 64> groups{};
    uint8_t qxt_type = 0, flag = 0;
};
std::optional<GroupMessage> DecodeGroupMessage(const Message& m);

// Text of the seizure command (opcode 0x10): DTMF caller identification,
// "A" number "#" or empty. Null when the text has no terminating zero.
std::optional<std::string> DecodeSeizureText(const Message& m);
// The number inside "A<number>#", or the text itself when it has another form.
std::string CallerFromDtmfText(std::string_view text);

// FSK caller display (opcode 0x1E, MDMF call set-up message).
struct CallerDisplay {
    bool alert = false;
    std::string date_time;  // MMDDhhmm as sent
    std::string number;     // parameter 2
    std::string name;       // parameter 7 (a name or a display text)
    std::string error;      // empty when the message is well formed and its checksum right
    bool ok() const { return error.empty(); }
};
CallerDisplay DecodeFsk(const Message& m);
// The FSK data bytes (type 0x80 .. checksum) for the given parameters; used
// by tests to build the processor's side.
std::vector<uint8_t> EncodeFsk(std::string_view date_time, std::string_view number, std::string_view name);

// Messages a line sends (source board and task filled in).
Message LineStatusMessage(uint8_t board, uint8_t task, uint8_t flags, uint8_t digit);
Message SeizureAckMessage(uint8_t board, uint8_t task, bool accept);
Message SimpleLineMessage(uint8_t board, uint8_t task, uint8_t opcode);  // 0x0D, 0x16, 0x19, 0x1F

// Loop-disconnect dialling: how many pulses a digit gives. Swedish dials give
// digit + 1 pulses ("0" = 1, "9" = 10), others digit pulses with "0" = 10.
enum class PulseScheme { International, Swedish };
int PulseCount(char digit, PulseScheme scheme);  // 0 for a character that is not 0-9

// Names of the codes the port status carries.
std::string_view StateName(uint8_t state);
std::string_view ToneName(uint8_t tone);
std::string_view RingingName(uint8_t ringing);
std::string_view IndicatorName(uint8_t indicator);
// Tone by short name ("silence", "dial", "ringing", "busy", "double-beep",
// "long-beep", "knock-knock") or number 0-7.
std::optional<uint8_t> ToneFromName(std::string_view name);
// State by short name ("blocked", "idle", "transport", "release", "dial",
// "wait-answer", "conversation-a", "ringing", "conversation-b", "pager",
// "paging", "parked") or number 0-11.
std::optional<uint8_t> StateFromName(std::string_view name);

namespace tone {
constexpr uint8_t DontUse = 0, Silence = 1, Dial = 2, Ringing = 3, Busy = 4, DoubleBeep = 5, LongBeep = 6,
                  KnockKnock = 7;
}
namespace port_state {
constexpr uint8_t Blocked = 0, Idle = 1, ErrorRelease = 3, Dial = 4, Ringing = 7;
}

// The terminal on the line, as the board meets it. A telephone rings and
// waits for its user. A talk-back station's buttons and push-to-talk keys send
// a key code as the first key after lifting (1-3 the buttons, 4 the headset's
// and 5 the handset's PTT), and it goes back to rest (on hook) when told so by
// line mode 5 while off hook. An intercom station answers by itself (goes off
// hook, hands free) when a status in Ringing carries line mode 2 or 6, or when
// a call pre-announced by line mode 6 starts ringing, and goes back to rest
// when a call it answered so ends (Error/Release); its push-to-talk key is its
// hook signal. A digital telephone answers by itself on line mode 3 in
// Ringing, shows the caller display, and goes back to rest on command 28.
enum class Terminal { Telephone, TalkBack, Intercom, DigitalPhone };
std::string_view TerminalName(Terminal terminal);
// "telephone", "talkback", "intercom", "digital".
std::optional<Terminal> TerminalFromName(std::string_view name);
// The terminal a port of this QXT type drives (4, 5, 11, 12); null for others.
std::optional<Terminal> TerminalForQxtType(int qxt_type);

namespace line_mode {
constexpr uint8_t None = 0, DigitalAutoAnswer = 3, Rest = 5, IntercomAutoAnswer = 2, PreAnnounce = 6;
}

// One thing the phone did or received.
struct PhoneEvent {
    enum class Kind {
        HookOff, HookOn, Digit, Recall, KeyActivity, Paging,  // the user's actions
        Status, Tone, RingingOn, RingingOff, PcmAssigned, PcmReleased, Indicator,  // from the port status
        Seizure, SeizureAnswered, CallerDisplay, GroupMessage, Command, PcmAck, FskComplete, Sent,
        Error,
        LineMode, AnswersItself, Button, GoesToRest,  // the terminals' own
        PagedOn, PagedOff, Attention  // paging and alarm calls heard
    };
    std::chrono::steady_clock::time_point time;
    Kind kind;
    int value = 0;      // digit / tone / channel / state..., by kind
    std::string text;   // readable account, e.g. "rings (ringing type 2, caller 10)"
};

// Everything the phone knows now; waits test it.
struct PhoneState {
    bool hook_off = false;
    bool paging = false;
    std::optional<PortStatus> status;    // last port status received
    uint8_t heard_tone = tone::Silence;  // the tone the user hears
    uint8_t ringing_type = 1;            // in force (0 in a status leaves it)
    uint8_t indicator = 1;               // in force
    bool ringing = false;                // the bell rings: ringing type 2-5 while on hook
    uint8_t channel = kNoChannel;        // assigned PCM channel, kNoChannel when none
    std::string caller;                  // caller number of the latest seizure (DTMF or FSK)
    std::optional<CallerDisplay> display;  // last FSK caller display (also a bad one)
    std::optional<GroupMessage> groups;  // last group message
    unsigned seizures = 0, statuses = 0, errors = 0;
    Terminal terminal = Terminal::Telephone;
    uint8_t line_mode = 0;          // of the last port status
    bool pre_announced = false;     // an intercom station told of a call to answer by itself
    unsigned command28 = 0;         // command 28 received
    unsigned answered_itself = 0;   // calls the terminal answered without its user
    bool hands_free = false;        // off hook because it answered by itself
    // A paging or alarm call the board lets this line hear: the broadcast's
    // ID, timeslot, priority and maximum volume.
    struct Paged {
        uint8_t id = 0, channel = 0, priority = 0, volume = 0;
    };
    std::optional<Paged> paged;
    uint8_t attention = 0, alarm_tone = 0;  // of the last port status (pager, alarmer)
};

class ExtensionSim : public TaskSim {
public:
    // How the line answers a seizure command.
    enum class SeizureAnswer { AcceptUnlessOffHook, Accept, Refuse, None };

    ExtensionSim(uint8_t board, uint8_t line);

    uint8_t board() const { return board_; }
    uint8_t line() const { return line_; }
    uint8_t task() const { return uint8_t(line_ + 1); }
    // "board/line", e.g. "1/0".
    std::string name() const;
    // A label shown with the name (the call number), set by whoever knows it.
    void SetLabel(std::string label);
    std::string label() const;

    // The rack the phone sends to when the user acts (replies to the
    // processor go to the rack that delivered the message).
    void Connect(Rack& rack);
    void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) override;
    // The paging start and end broadcasts (opcode 0x1D): a line joins a
    // paging call when its service groups (from the group message) meet the
    // paged ones and it is idle, or the call may interrupt busy lines.
    void OnBroadcast(const Message& message, SimBoard& board, Rack& rack) override;
    // On a pulled board the user's actions reach nobody; after a cut line the
    // line reports its hook state again.
    void OnPresence(bool present) override { board_present_ = present; }
    void OnLineRestored(SimBoard& board, Rack& rack) override;

    // The user. Each returns false when the phone is not connected to a rack.
    bool OffHook();
    bool OnHook();
    bool Answer() { return OffHook(); }
    // DTMF digits 0-9 * # A-D, one line status each, `dtmf_gap` apart.
    bool DialDtmf(std::string_view digits);
    // Loop-disconnect digits 0-9 in the phone's pulse scheme, `pulse_gap` apart.
    bool DialPulses(std::string_view digits);
    bool SendPulseCount(uint8_t pulses);
    bool SendDigitByte(uint8_t digit);  // any byte as a DTMF digit (bad input for tests)
    bool Recall();
    bool KeyActivity();
    bool SetPaging(bool on);
    bool SendParkRequest();
    bool SendLineNotice();
    // A talk-back station's button 1-3 or PTT key 4-5: lifts (if on hook),
    // waits for the dial state (at most `wait`) and sends the key code.
    bool PressButton(int button, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // An intercom station's push-to-talk key (its hook signal).
    bool PressPtt();
    bool ReleasePtt();

    // Board behaviour and settings.
    void SetPulseScheme(PulseScheme scheme);
    void SetDigitGaps(std::chrono::milliseconds dtmf, std::chrono::milliseconds pulse);
    void SetSeizureAnswer(SeizureAnswer answer);
    void SetAcknowledgePcm(bool on);
    void SetFskComplete(bool on);
    void SetAutoAnswer(bool on);  // goes off hook as soon as it rings
    void SetTerminal(Terminal terminal);
    Terminal terminal() const { return State().terminal; }
    // A talk-back station goes to rest on the release order (on by default).
    void SetRestOnReleaseOrder(bool on);
    // Called for every event, after the phone's lock is released, on the
    // thread that caused it (the rack's reader or the user's).
    void SetListener(std::function<void(const ExtensionSim&, const PhoneEvent&)> listener);

    // Queries (thread-safe).
    PhoneState State() const;
    bool hook_off() const { return State().hook_off; }
    bool ringing() const { return State().ringing; }
    uint8_t heard_tone() const { return State().heard_tone; }
    std::optional<PortStatus> last_status() const { return State().status; }
    std::optional<uint8_t> pcm_channel() const;
    std::string caller() const { return State().caller; }
    std::optional<CallerDisplay> caller_display() const { return State().display; }
    std::vector<PhoneEvent> History() const;
    std::vector<std::string> Errors() const;
    void ClearHistory();

    // Waits until `done` holds for the phone's state (now or later), at most `timeout`.
    bool WaitUntil(const std::function<bool(const PhoneState&)>& done, std::chrono::milliseconds timeout) const;
    bool WaitRinging(std::chrono::milliseconds timeout) const;
    bool WaitTone(uint8_t tone, std::chrono::milliseconds timeout) const;
    bool WaitPcm(std::chrono::milliseconds timeout) const;
    bool WaitState(uint8_t state, std::chrono::milliseconds timeout) const;
    bool WaitCallerDisplay(std::chrono::milliseconds timeout) const;

private:
    using Events = std::vector<PhoneEvent>;
    bool Send(const Message& m);
    bool SendSimple(uint8_t opcode, std::string text);
    bool SendStatus(uint8_t flags, uint8_t digit, PhoneEvent::Kind kind, int value, std::string text);
    uint8_t HookFlagsLocked() const;
    void AddLocked(Events& out, PhoneEvent::Kind kind, int value, std::string text);
    void Publish(const Events& events);
    void OnPortStatus(const Message& m, Events& out, bool& ack_pcm, bool& answer, bool& rest);
    // The terminal's own answer to a status (under the lock).
    void TerminalOnStatus(const PortStatus& s, bool ring_started, Events& out, bool& answer, bool& rest);

    const uint8_t board_, line_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Rack* rack_ = nullptr;
    std::atomic<bool> board_present_{true};
    std::string label_;
    PhoneState state_;
    Events history_;
    std::vector<std::string> errors_;
    PulseScheme pulse_scheme_ = PulseScheme::International;
    std::chrono::milliseconds dtmf_gap_{100}, pulse_gap_{300};
    SeizureAnswer seizure_answer_ = SeizureAnswer::AcceptUnlessOffHook;
    bool ack_pcm_ = true, fsk_complete_ = true, auto_answer_ = false, rest_on_release_ = true;
    std::function<void(const ExtensionSim&, const PhoneEvent&)> listener_;
};

// Puts a phone on each of the first `lines` lines (task = line + 1) of `board`.
void AttachPhones(SimBoard& board, int lines);
// The phone on `line` of the board at `address`, or null.
std::shared_ptr<ExtensionSim> PhoneAt(const SimRack& rack, uint8_t address, uint8_t line);
std::vector<std::shared_ptr<ExtensionSim>> Phones(const SimRack& rack);
// Lets every phone of the rack act on its own (Connect).
void ConnectPhones(const SimRack& rack, Rack& to);

}  // namespace qx::racksim::boards
