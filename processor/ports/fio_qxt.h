// The base of the ports on the FIO trunk boards: the analogue trunk, the
// audio in/out port and the relay. It numbers its states apart from the
// extension family (separate incoming and outgoing call states), decodes the
// board's line status into flags, and builds the port status, number, digits
// and line configuration messages. The call handling itself is the derived
// classes': its handlers and state-entry hooks are empty here.
//
// Threads and locks are those of TBASIC_QXT_CLASS: every handler, hook and
// sender runs on the QXT driver thread under `lock`; the queries (IsFree,
// SeizureTest) take `lock` on the caller's thread. TakeFioSnapshot is for
// windows and never waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/layout.h"
#include "processor/ports/basic_qxt.h"

namespace qx::ports {

// States of the trunk family. Pager, Paging and Parked sit at 10..12 here.
namespace fio_state {
constexpr uint8_t Blocked = 0, Idle = 1, Transport = 2, ErrorRelease = 3, DialIncoming = 4,
                  WaitForBanswerIncoming = 5, ConversationIncoming = 6, DialOutgoing = 7,
                  WaitForBanswerOutgoing = 8, ConversationOutgoing = 9, Pager = 10, Paging = 11, Parked = 12;
constexpr int kCount = 13;
}  // namespace fio_state

// Board opcodes of the FIO boards.
namespace fio_op {
constexpr uint8_t Number = 0x40, SeizureAck = 0x41, PortStatus = 0x42, DigitsToLine = 0x43, LineStatus = 0x44,
                  LineConfig = 0x45, PcmAck = 0x47;
}

// Internal events the family raises for itself (after the IC input codes).
namespace fio_event {
constexpr uint8_t ReportDigit = 24, ReportCollected = 25;
}

// Line status flag bits (byte 6).
namespace fio_flag {
constexpr uint8_t BlockSwitch = 0x01, EmInput = 0x02, MeterPulse = 0x04, Ringing = 0x08, LineFeed = 0x10,
                  Digit = 0x20, Cpd = 0x40;
}

// Line feed reports and call-progress results as the board sends them.
namespace line_feed {
constexpr uint8_t Plus = 1, Minus = 2, None = 3;
}
namespace cpd {
constexpr uint8_t NoTone = 0, DialTone = 1, BusyTone = 2, RingingTone = 3, FaxTone = 4;
}

// Display texts of the board's reports; a value outside the table shows a
// placeholder (the raw value stays what the logic compares).
std::string_view LineFeedText(uint8_t value) noexcept;
std::string_view CpdText(uint8_t value) noexcept;
std::string_view FioStateText(uint8_t value) noexcept;

// The longest a port timer may run, in seconds. Times from the file are
// clamped to 0..this before they reach the CLO.
constexpr int32_t kMaxPortTimerSeconds = 24 * 3600;
// A time from the file (any int32, or a product of one) as timer seconds.
int32_t ClampTimerSeconds(int64_t seconds) noexcept;

// The next non-empty entry of a five-entry routing list from `*route_index`
// on (the index moves past it) copied into `out`; false when none is left.
bool NextRouteEntry(const Text<10> (&list)[5], int32_t* route_index, char* out, std::size_t out_size) noexcept;

class TFIO_QXT_CLASS : public TBASIC_QXT_CLASS {
public:
    explicit TFIO_QXT_CLASS(const PortEnv& env);

    // Overridden operations of the base.
    void OpenDebugForm() override;
    void Init(QXT_RECORD* record, int32_t index) override;
    bool IsFree(const GroupSet** b_groups) override;
    bool SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                     int32_t* hold_time) override;
    void ResetCallData() override;
    void PreDispatch() override;
    void Dispatch() override;

    // Operations added by the family, in their order.
    virtual void ParseLineStatus();
    virtual void SendNumber();
    virtual void SendPortStatus();
    virtual void SendDialDigits(std::string_view text);
    virtual void SendLineConfig();
    // State-entry hooks; GoBlocked is the family's blocked state, the others
    // are empty here.
    void GoBlocked() override;
    virtual void EnterTransport() {}
    // Error/Release: takes back a call on hold, or stays while StaysInRelease,
    // or goes idle.
    virtual void EnterErrorRelease();
    virtual void EnterDialIncoming() {}
    virtual void EnterWaitForBanswerIncoming();
    virtual void EnterConversationIncoming() {}
    virtual void EnterDialOutgoing() {}
    virtual void EnterWaitForBanswerOutgoing() {}
    virtual void EnterConversationOutgoing() {}
    virtual void EnterPager() {}
    virtual void EnterParked();
    // The added state handlers (states 4..9). DialIncoming and
    // WaitForBanswerIncoming are the routing of a call from the line shared by
    // the trunk and the audio port; the others are the derived classes'.
    virtual void StateDialIncoming();
    virtual void StateWaitForBanswerIncoming();
    virtual void StateConversationIncoming() { event = 0; }
    virtual void StateDialOutgoing() { event = 0; }
    virtual void StateWaitForBanswerOutgoing() { event = 0; }
    virtual void StateConversationOutgoing() { event = 0; }
    // Handlers of the base's states shared by the family; each hands a line
    // status to OnLineStatus.
    void StateBlocked() override;
    void StateErrorRelease() override;
    void StatePaging() override;
    void StateParked() override;
    // A new CLO for the next routing entry; without one the line is let go.
    virtual void RetryRouting();
    // The port listens to a paging call; nothing here.
    virtual void EnterPaging() {}

    const char* DebugCaption() const override { return "FIO_QXT_DEBUG_FORM"; }
    std::string_view StateText(uint8_t value) const override { return FioStateText(value); }

    // A state's log texts: an unexpected event, an unknown opcode.
    struct StateTexts {
        const char* unexpected;
        const char* unknown_opcode;
    };

    // What the family's window shows besides the base boxes.
    struct FioSnapshot {
        bool block_switch, em_input, meter_pulse, ringing, line_feed_reported;
        uint8_t line_feed, cpd_result, tone, red, yellow, line_control;
        char line_digits[51];
        char sent_digits[51];
    };
    // Without waiting: false while a step holds the object.
    bool TryTakeFioSnapshot(FioSnapshot* out);
    // The process-wide opener of the family's windows (the GUI installs it).
    static void SetFioDebugOpener(DebugOpener opener);

    // Fields added to the base, in declaration order.
    uint8_t redIndicator = 4, yellowIndicator = 4;
    uint8_t lineControl = 0;  // bit 0 loop closed, bit 1 E&M output closed
    bool blockSwitch = false;
    bool emInput = false;
    bool meterPulse = false;
    bool ringing = false;  // set by a ringing report, cleared by a status with no flags
    bool lineFeedReported = false;
    uint8_t lineFeed = line_feed::None;
    uint8_t lastPolarity = line_feed::None;
    bool polarityReversed = false;
    uint8_t cpdResult = cpd::NoTone;
    bool cpdChanged = false;
    bool digitFromLine = false;
    uint8_t lastLineDigit = 255;
    bool incomingCall = false;
    bool outgoingSeizure = false;
    uint8_t hangFlag = 0;
    bool awaitingCloReply = true;
    bool toneOffOnDigit = false;
    uint8_t configParameter = 10;
    // Routing of a call from the line: 0 none (terminate), 1 digits from the
    // line, 2 the routing list; a derived class may add its own modes.
    uint8_t routeMode = 0;
    int32_t routeIndex = 0;

protected:
    // Hooks of the shared handlers.
    // A line status in a shared handler, after the shared part; by `state`.
    virtual void OnLineStatus() {}
    // Whether a status in Blocked may take the unblocked port back to Idle.
    virtual bool StatusMayUnblock() const { return true; }
    // Whether Error/Release waits (for the caller to stop ringing) instead of
    // going idle.
    virtual bool StaysInRelease() const { return false; }
    // Whether a call ended during the digits mode goes on down the routing list.
    virtual bool RetriesAfterSubdial() const { return true; }
    // DialStart while already dialling.
    virtual void DialStartWhileDialling() { EnterDialIncoming(); }
    // The class's name at the head of its own log lines.
    virtual const char* LogTag() const { return "FIO_QXT"; }

    // Conversation by the connect type the CLO gave.
    void ConnectByType();
    // An event a shared handler does not list: PCM assignments, block updates
    // and line statuses pass silently, others are logged.
    void OtherEvent();
    // The last case of a handler: a line status goes to `on_status` (by
    // default OnLineStatus), anything else to OtherEvent; the event is done.
    template <class OnStatus>
    void StatusElseOther(OnStatus&& on_status) {
        if (!IsStatus()) return OtherEvent();
        on_status();
        event = 0;
    }
    void StatusElseOther() {
        StatusElseOther([this] { OnLineStatus(); });
    }
    // The digits mode and the routing list while dialling in.
    void SubdialEvent();
    void RoutingListEvent();

    // The bytes of the line configuration that depend on the port type.
    struct LineConfigFields {
        uint16_t word1 = 0, word2 = 0;
        uint8_t out_level_code = 3, in_level_code = 3;
        uint8_t cp_16khz = 0, line_feed_valid = 0;
        bool send_groups = true;    // bytes 18..25: the b_groups flags
        uint8_t raw263 = 0, raw262 = 0;  // bytes 26..29
    };
    // By QXT type: the trunk's words and levels from its fields, the audio
    // port's levels. Other types have none of these fields in their record
    // and send zeros (a fresh file's values) in their place.
    virtual LineConfigFields LineConfig() const;
    // Whether the line status is decoded before the handler (the relay
    // ignores it).
    virtual bool ParsesLineStatus() const { return true; }

    uint8_t DefaultTerminalClass() const override { return 3; }
    bool EndsCallsWithItsBoard() const override { return true; }
    bool IsPagingState() const override { return state == fio_state::Paging; }
    // A busy port of this family is only taken over while listening to a
    // paging call, not while parked.
    bool IsPagingOrParked() const override { return IsPagingState(); }

    // Per-state log texts of the derived class.
    // The table of fio_state::kCount entries of the class; none: the
    // family's generic texts.
    virtual const StateTexts* StateTextTable() const { return nullptr; }
    void Unexpected();
    void UnknownOpcode();
    uint8_t Opcode() const { return currentMessage.bytes[5]; }
    bool IsMessage(uint8_t opcode) const { return event == ic::HdlcMessage && Opcode() == opcode; }
    bool IsStatus() const { return IsMessage(fio_op::LineStatus); }

    // The board's answer to an outgoing seizure (opcode 0x41 while
    // `outgoingSeizure`): accepted → SeizureAcknowledge(true) and
    // EnterDialOutgoing; refused → SeizureAcknowledge(false) and GoIdle.
    void HandleSeizureAck();
    // Starts an outgoing seizure: line configuration, number, await the ack.
    void StartOutgoingSeizure();
    // The port cannot take a seizure it was given: tells the CLO at once
    // instead of leaving it waiting.
    void RefuseSeizure();

    // The DialStart prefix put in front of, or after, the buffered digits
    // (and then emptied).
    void PrependPrefixDigits();
    void AppendPrefixDigits();
    // Takes every buffered digit into `out` (at most size-1 and a NUL).
    void TakeBufferedDigits(char* out, std::size_t size);

    bool Transmit(const MsgBuilder& b);
    // Sets a port timer on the own CLO from a time field (clamped, logged
    // when out of range).
    void TimerFromField(int64_t seconds, const char* field);
    void RefreshDebug();
    // Sent digits kept for the window (up to 50).
    char sentDigits_[51] = {};
    char lineDigits_[51] = {};
};

}  // namespace qx::ports
