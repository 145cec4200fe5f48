// The base of every port object (QXT): the binding to its live record, the
// received-message FIFO, the IC input queue, the processing step with its
// per-state handlers, the calls a port makes on its CLO, and the dialled-digit
// ring buffer.
//
// Threads: the HDLC distributor offers received messages (OfferHDLC, which
// refuses while the FIFO is nearly full; ReceiveHDLC only as a last resort);
// CLO threads call the IC methods and queries; everything else runs on the
// QXT driver thread inside ProcessInput. IC methods only queue their input (a
// fixed queue per port) and ask for processing time; the guard of each input
// is checked when the QXT thread applies it, so a CLO's CallTerminate queued
// behind its own Seizure still counts as the own CLO's. No lock is held while
// sleeping, and the input and FIFO locks are never held while calling out.
//
// Spacing on the wire: SpaceNextSend(N) makes the port's next message go no
// earlier than N ms from now. With a PacedSender in the environment the
// message (and every later one of the port, in order) is held and sent by
// the sender when due, so the QXT thread goes on at once; without one, or
// when its storage is full, TransmitHDLC sleeps until then, as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "config/layout.h"
#include "platform/clock.h"
#include "processor/calls/number_table.h"
#include "processor/frame/interfaces.h"
#include "processor/frame/qxt_queue.h"
#include "processor/link/hdlc_routing.h"
#include "processor/ports/code_tables.h"
#include "processor/ports/ic_interface.h"
#include "processor/ports/message.h"

namespace qx::ports {

class PacedSender;

// Asks for a processing step of a port object on the QXT driver thread.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual void Request(frame::QxtObject* qxt) = 0;
};

// A port object's debug window. Written from any thread; the port formats
// nothing while no window is attached.
class QxtDebugView {
public:
    virtual ~QxtDebugView() = default;
    virtual void IcLine(std::string_view line) = 0;
    virtual void HdlcLine(const char* prefix, const HdlcMessage& message) = 0;
    // State, PCM channel and the other boxes may have changed.
    virtual void Refresh() = 0;
};

// What every port object reaches. Shared by all objects of a registry;
// anything may be absent.
struct PortEnv {
    SYSTEM_CONFIG* config = nullptr;      // the header's request bytes and debug flag
    frame::SerialLink* link = nullptr;    // TransmitHDLC
    CloPool* clo_pool = nullptr;          // CreateCLO
    Scheduler* scheduler = nullptr;       // none: frame::RequestQXTprocessingTime
    platform::Clock* clock = &platform::Clock::Real();
    // Sends spaced messages without stalling the QXT thread; none: the port
    // sleeps for the spacing. Uses the same clock as `clock`.
    PacedSender* pacer = nullptr;
    // Flushes the mapped configuration after a live record write; none: nothing.
    std::function<void()> flush;
};

// Port states of the base and the extension family.
namespace state {
constexpr uint8_t Blocked = 0, Idle = 1, Transport = 2, ErrorRelease = 3, Dial = 4, WaitForBanswer = 5,
                  ConversationApart = 6, Ringing = 7, ConversationBpart = 8, Pager = 9, Paging = 10, Parked = 11;
constexpr int kCount = 12;
}  // namespace state

// IC input codes (then event codes).
namespace ic {
constexpr uint8_t Seizure = 1, SeizureRefused = 2, SeizureWaiting = 3, PCMassignment = 4, DialStart = 5,
                  MoreDigits = 6, EnoughDigits = 7, WaitForCallAnswer = 8, CallConnect = 9, CallTerminate = 10,
                  Dialling = 11, ToneSignalling = 12, Park = 13, UpdateBlockState = 14, TimerExpired = 15,
                  AnswerRequest = 16, HdlcMessage = 17, FifoOverflow = 18, Paging = 19, PagingTerminate = 20,
                  TimedDelayExpired = 21, AutoAnswerRequest = 22;
}  // namespace ic

class TBASIC_QXT_CLASS : public frame::QxtObject, public link::HdlcReceiver, public calls::NumberedQxt {
public:
    static constexpr int kFifoSize = 10;
    static constexpr int kOfferLimit = 8;
    static constexpr int kInputQueueSize = 32;
    static constexpr int kDigitBufferSize = 100;

    explicit TBASIC_QXT_CLASS(const PortEnv& env);
    ~TBASIC_QXT_CLASS() override;
    TBASIC_QXT_CLASS(const TBASIC_QXT_CLASS&) = delete;
    TBASIC_QXT_CLASS& operator=(const TBASIC_QXT_CLASS&) = delete;

    // frame::QxtObject
    void ProcessingStep() override { ProcessInput(); }
    uint8_t QxtType() const override { return GetQxtType(); }
    std::string_view CallNumber() const override;

    // Virtual operations.
    void ReceiveHDLC(const HdlcMessage& message) override;
    // Refuses (queues nothing) while more than kOfferLimit messages wait.
    bool OfferHDLC(const HdlcMessage& message) override;
    // True when sent, or held to go when due.
    virtual bool TransmitHDLC(HdlcMessage message);
    // The port's next message goes no earlier than `spacing` from now (from
    // the previous one's sending when that is still held). Never sleeps.
    void SpaceNextSend(platform::Millis spacing);
    virtual void GetAddress(int32_t* board, int32_t* task) const;
    std::string_view GetCallNumber() const override { return CallNumber(); }
    virtual const GroupSet* GetBgroups() const;
    virtual void SetAttentionSound(uint8_t code);
    virtual void SetAlarmTone(uint8_t code);
    virtual uint8_t GetQxtType() const;
    virtual const uint8_t* GetOwnPagingRecord() const;
    virtual const uint8_t* GetOwnConferenceRecord() const;
    virtual void RequestProcessing();
    virtual void OpenDebugForm();
    // Binds to the record and resets everything but the locks.
    virtual void Init(QXT_RECORD* record, int32_t index);
    virtual void ProcessInput();
    virtual bool DebugEnabled() const;

    // IC methods (CLO threads): queue the input, never process here.
    virtual void TimerExpired();
    virtual void TimedDelayExpired();
    virtual void UpdateBlockState(bool blocked);
    bool IsFree(const GroupSet** b_groups) override;
    virtual bool SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                             int32_t* hold_time);
    virtual void Seizure(CloRef clo, std::string_view number, std::string_view name, uint8_t ringing_type,
                         uint8_t seizure_type);
    virtual void AutoAnswerRequest();
    virtual void Paging(CloRef pager, uint8_t channel, int32_t paging_id, int8_t priority, uint8_t max_volume);
    virtual void PagingTerminate(CloRef pager, int32_t paging_id);
    virtual void PCMassignment(CloRef clo, uint8_t channel, uint8_t listen_only);
    virtual void DialStart(CloRef clo, bool digit_reset, bool dial_tone, std::string_view prefix_digits,
                           bool single_digit_mode, uint8_t group_message_flag);
    virtual void MoreDigits(CloRef clo);
    virtual void EnoughDigits(CloRef clo);
    virtual void WaitForCallAnswer(CloRef clo, uint8_t tone);
    virtual void AnswerRequest(CloRef clo);
    virtual void CallConnect(CloRef clo, uint8_t connect_type, uint8_t connect_side);
    virtual void CallTerminate(CloRef clo, CloRef revert_clo, uint8_t end_cause);
    virtual void Park(CloRef clo);
    virtual void Dialling(CloRef clo, std::string_view text);
    virtual void ToneSignalling(CloRef clo, uint8_t tone, std::string_view text);

    // Calls on the CLO (QXT driver thread).
    virtual bool CreateCLO();
    virtual void CloSeizure(uint8_t kind);
    virtual void CloDialling(std::string_view text);
    virtual void CloCallTerminate();
    virtual void CloCancel();
    virtual void CloPTT(bool pressed);
    virtual void CloPCMchannelAck();
    virtual void SeizureAcknowledge(CloRef clo, CloRef extra, bool accept);
    virtual void CloCallAnswered();
    virtual void CloDialStart(bool new_dial_tone);
    virtual void CloEnoughDigits();
    virtual void CloSetOnHold();
    virtual void CloGetFromHold(uint8_t hold_kind, int32_t delay_ms);
    virtual void CloTimerRequest(int32_t seconds);
    virtual void CloFacilityAwaitingBanswer();
    virtual void CloFacilityEncounteredBanswer(std::string_view text1, std::string_view text2);
    virtual void CloTimedDelayRequest(int32_t ms);
    virtual void PagerCallBack(int32_t value);

    virtual void ResetCallData();
    virtual void PreDispatch();
    // Ends every call the port takes part in (before it forgets them).
    void TerminateEveryCall();
    // The twelve state handlers, in state order. Empty in the base.
    virtual void StateBlocked() { event = 0; }
    virtual void StateIdle() { event = 0; }
    virtual void StateTransport() { event = 0; }
    virtual void StateErrorRelease() { event = 0; }
    virtual void StateDial() { event = 0; }
    virtual void StateWaitForBanswer() { event = 0; }
    virtual void StateConversationApart() { event = 0; }
    virtual void StateRinging() { event = 0; }
    virtual void StateConversationBpart() { event = 0; }
    virtual void StatePager() { event = 0; }
    virtual void StatePaging() { event = 0; }
    virtual void StateParked() { event = 0; }
    // Idle, or Blocked while the registry keeps the port blocked.
    virtual void GoIdle();
    // The port out of service: no call data, state Blocked. Port classes add
    // what their board is told.
    virtual void GoBlocked();
    virtual void Dispatch();

    // Digit ring buffer (QXT driver thread).
    void PutDigit(char digit);
    // The oldest digit, or none when the buffer is empty.
    std::optional<char> TryGetDigit();
    // The oldest digit; 0 when the buffer is empty.
    char GetDigit() { return TryGetDigit().value_or(0); }
    bool HasDigits() const { return digitCount != 0; }
    void ClearDigits() { digitWrite = digitRead = digitCount = 0; }

    // Debug window attachment (window thread). Sets or clears the record's
    // debug-window flag.
    void AttachDebugView(QxtDebugView* view);
    void DetachDebugView(QxtDebugView* view);
    QxtDebugView* debug_view() const { return debugForm.load(std::memory_order_acquire); }

    // Read-only views for windows and tests (take `lock`).
    struct Snapshot {
        uint8_t state, pcm_channel;
        bool tx_on, rx_on, blocked;
    };
    Snapshot TakeSnapshot();
    // Without waiting: false while a step holds the object (a window must
    // not stall behind the registry's long sleeps).
    bool TryTakeSnapshot(Snapshot* out);

    // How the debug window names this object; null: from the record.
    virtual const char* DebugCaption() const { return "Basic QXT debug form"; }
    virtual const char* DebugTypeText() const { return nullptr; }
    virtual const char* DebugDstText() const { return nullptr; }
    // The name of a state value, as the debug window shows it.
    virtual std::string_view StateText(uint8_t value) const { return CodeText(CodeTable::States, value); }
    int32_t index_value() const { return index; }
    QXT_RECORD* record_ref() const { return record; }
    bool IsBlocked() const { return blocked.load(std::memory_order_acquire); }
    // Input queue entries not yet applied (tests).
    int PendingInputs() const;
    int FifoCount() const;

    // The process-wide opener of debug windows (the GUI installs it).
    using DebugOpener = void (*)(TBASIC_QXT_CLASS& qxt);
    static void SetDebugOpener(DebugOpener opener);

protected:
    struct IcInput {
        uint8_t code = 0;
        CloRef clo, clo2;
        uint8_t a = 0, b = 0, c = 0, d = 0;
        int32_t id = 0;
        char number[10] = {};
        char text[102] = {};
    };

    // Queues an input; false (and `refusal` logged with the index) when the
    // queue is full. Any thread.
    bool QueueInput(const IcInput& input, const char* refusal);
    bool QueueInput(uint8_t code, const char* refusal = nullptr);
    // Applies a queued input on the QXT thread: its guard, its stored data and
    // its debug line. The event to dispatch, or 0 when the guard drops it.
    virtual uint8_t ApplyInput(const IcInput& input);
    // One debug line (only formatted while the window is open).
    void DebugLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void DebugHdlc(const char* prefix, const HdlcMessage& m);
    // Whether the state counts as "listening to a paging call or parked" (the
    // trunk family numbers its states differently).
    virtual bool IsPagingState() const { return state == state::Paging; }
    virtual bool IsPagingOrParked() const { return IsPagingState() || state == state::Parked; }
    bool IsFreeForSeizure(CloRef clo) const;
    const SYSTEM_CONFIG* config() const { return env_.config; }
    const PortEnv& env() const { return env_; }
    // Whether the port's calls go with its board: a board lost (blocked by
    // the registry) while the port takes part in a call ends every call it
    // holds and blocks the port. Off for objects that are no board's port.
    virtual bool EndsCallsWithItsBoard() const { return false; }
    // In a call, or seized and awaiting the board's answer.
    bool HoldsCall() const;
    // The terminal class a reset leaves (the trunk family has its own).
    virtual uint8_t DefaultTerminalClass() const { return 2; }
    // Resets the object's data after a failed step (the locks stay).
    void ResetObject();
    // The debug window was closed.
    virtual void DebugViewClosed() {}
    void RaiseReloadRequest();

    const PortEnv& env_;

public:
    // Fields, in declaration order of the class. Written on the QXT thread
    // under `lock` unless said.
    QXT_RECORD* record = nullptr;
    const void* serviceRecord = nullptr;
    int32_t index = 0;
    uint8_t partnerTimeslotFlag = 0;
    std::recursive_mutex lock;
    std::atomic<bool> blocked{true};  // written by UpdateBlockState at call time
    bool multiSeizure = false;
    bool justCreated = true;
    bool onMasterBoard = false;  // set by the registry for FIO2_MASTER boards
    uint8_t pcmChannel = 255, pcmChannel2 = 255, listenOnly = 0;
    bool txOn = false, rxOn = false;
    uint8_t audioInEnable = 1, audioOutEnable = 1;
    int32_t pagingId = 254;
    int8_t pagingPriority = 0;
    uint8_t pagingVolume = 0;  // the paging call's maximum volume
    uint8_t attentionSound = 0, alarmTone = 0, tone = 1, ringingType = 1, seizureType = 0, terminalClass = 2,
            connectType = 0;
    char callerNumber[10] = {};
    char callerName[102] = {};
    CloRef ownClo, secondClo, revertClo, refusedClo, waitingClo, pagerClo;
    // A waiting (priority) caller's data, apart from the current call's.
    char waitingNumber[10] = {};
    uint8_t waitingRingingType = 0, waitingSeizureType = 0;
    uint8_t endCause = 0, connectSide = 0, spare3 = 0, groupMessageFlag = 1;
    uint8_t ownPagingRecord[256] = {};
    uint8_t ownConferenceRecord[368] = {};
    char signalText[100] = {};
    uint8_t digitWrite = 0, digitRead = 0, digitCount = 0;
    char digits[kDigitBufferSize] = {};
    bool digitReset = false, dialTone = false, singleDigitMode = false;
    char collectedDigits[100] = {};
    char dialledText[100] = {};
    char prefixDigits[70] = {};
    uint8_t event = 0, internalEvent = 0;
    uint8_t state = state::Blocked, previousState = 0;
    HdlcMessage currentMessage;

private:
    friend class PacedSender;
    bool SendToLink(HdlcMessage message, int32_t board, int32_t task);
    // A held message went out (sender thread).
    void PacedSent(HdlcMessage message, int32_t board, int32_t task);

    bool PopInput(IcInput* out);
    bool PopMessage();
    void RunStep();

    mutable std::mutex fifoLock;
    HdlcMessage fifo_[kFifoSize];
    int fifoWrite_ = 0, fifoRead_ = 0, fifoCount_ = 0;

    mutable std::mutex inputLock_;
    IcInput inputs_[kInputQueueSize];
    int inputWrite_ = 0, inputRead_ = 0, inputCount_ = 0;

    std::atomic<QxtDebugView*> debugForm{nullptr};

    // Spacing; under the pacer's mutex when there is one, else QXT thread.
    int64_t spaceUntilUs_ = 0;  // no message before (PacingNowUs)
    int64_t pendingGapUs_ = 0;  // gap after the last held message
    int pacedHeld_ = 0;         // messages of this port the pacer holds
};

}  // namespace qx::ports
