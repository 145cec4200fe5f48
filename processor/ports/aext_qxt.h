// The analogue extension port (QXT type 4) and the base of the talk-back
// station, the intercom station and the digital telephone: the line-status
// decoding, the port commands (status, tones, group message, caller display),
// the twelve-state call handling, and the live features kept in the
// extension's record (wake-up, do-not-disturb, music when free, time update).
//
// Handlers run on the QXT driver thread under `lock`. The feature operations
// are called from CLO threads and the wake-up walk; they take `lock`
// themselves and hand any call they start to the QXT thread through the
// input queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/layout.h"
#include "processor/ports/basic_qxt.h"

namespace qx::ports {

// Internal events of the extension family (after the IC input codes).
namespace aext_event {
constexpr uint8_t KnockKnock = 23, ReportDigit = 24, ReportCollected = 25, WakeUp = 26;
}

// Board opcodes of the extension family.
namespace aext_op {
constexpr uint8_t Seizure = 0x10, SeizureAck = 0x11, PortStatus = 0x12, LineStatus = 0x13, ParkRequest = 0x0D,
                  GroupMessage = 0x15, LineNotice = 0x16, PcmAck = 0x19, Command28 = 0x1C, Command29 = 0x1D,
                  FskData = 0x1E, FskComplete = 0x1F;
}

// Maps a loop-disconnect pulse count (1..10) to its digit. Swedish: n pulses
// dial n-1; otherwise n dials n and 10 dials 0.
constexpr char PulseDigit(int pulses, bool swedish) {
    return swedish ? char('0' + pulses - 1) : char(pulses == 10 ? '0' : '0' + pulses);
}

// A caller-display message of the multiple-data-message format: type 0x80,
// length, date-time (parameter 1, "MMDDhhmm"), the given parameters, and a
// checksum making the byte sum 0 mod 256. Returns the byte count, 0 when it
// does not fit `size`.
struct FskParam {
    uint8_t type;
    std::string_view value;
};
std::size_t BuildFskMessage(const char (&month_day_hour_minute)[9], const FskParam* params, int count,
                            uint8_t* out, std::size_t size);

// Broken-down processor time.
struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime DecodeDateTime(double date_time);

class TAEXT_QXT_CLASS : public TBASIC_QXT_CLASS {
public:
    explicit TAEXT_QXT_CLASS(const PortEnv& env);

    // frame::QxtObject: the wake-up walk and the external time update.
    void WakeUpCheck() override { CheckWakeUp(); }
    void TimeUpdateCheck() override { CheckTimeUpdate(); }
    void TimedServiceCheck() override { CheckDndTimeout(); }
    int HangingOffHookCheck() override { return CheckHangingOffHook(); }
    void ExternalTimeUpdate() override { RequestTimeUpdate(); }

    // Overridden operations of the base.
    void OpenDebugForm() override;
    void Init(QXT_RECORD* record, int32_t index) override;
    bool SeizureTest(CloRef clo, const GroupSet** b_groups, int8_t priority, int32_t paging_id,
                     int32_t* hold_time) override;
    void ResetCallData() override;
    void PreDispatch() override;
    void StateBlocked() override;
    void StateIdle() override;
    void StateTransport() override;
    void StateErrorRelease() override;
    void StateDial() override;
    void StateWaitForBanswer() override;
    void StateConversationApart() override;
    void StateRinging() override;
    void StateConversationBpart() override;
    void StatePager() override;
    void StatePaging() override;
    void StateParked() override;
    void GoIdle() override;

    // Operations added by the extension, in their order.
    // 0 not hanging, 1 hanging off hook (once), 2 still hanging.
    virtual int CheckHangingOffHook();
    virtual void SetWakeUp(int hour, int minute, bool active, bool repeat);
    virtual void WakeUpDone();
    virtual void CheckWakeUp();
    virtual void CheckDndTimeout();
    virtual void RequestTimeUpdate();
    virtual void CheckTimeUpdate();
    virtual bool IsWakeUpOrdered();
    // `dnd_record` is the Do not disturb service's record.
    virtual void SetDoNotDisturb(bool on, const QXT_RECORD* dnd_record, std::string_view transfer_number);
    // The transfer number and the groups to reach it with; false (and an
    // empty number, no groups) while no DND is known.
    virtual bool GetDndTransfer(char (&number)[10], const GroupSet** groups);
    virtual void SetMusicWhenFree(std::string_view number, bool enabled);
    virtual void SetDirectIn(bool enabled);
    virtual void SendDtmfCallerId();
    virtual void SendPortStatus();
    virtual void SendGroupMessage();
    virtual void SendCommand28();
    virtual void SendCommand29();
    // False when refused (data over 100 bytes, or the link refused it).
    virtual bool SendFskData(bool alert, int count, const uint8_t* data);
    virtual void SendCallerIdFsk();
    virtual void SendTextFsk(std::string_view text);
    virtual void SendNumberFsk(std::string_view text);
    // The tone-only status; called by the CLO (double beep before a DND transfer).
    virtual void PlayTone(uint8_t tone);
    virtual void StartMusicWhenFree();
    virtual void StartTransfer();
    virtual void EnterErrorRelease();
    virtual void EnterDial();
    virtual void EnterWaitForBanswer();
    virtual void EnterConversationApart();
    virtual void EnterRinging();
    virtual void EnterConversationBpart();
    virtual void EnterPaging();
    virtual void EnterPager();
    virtual void EnterParked();
    virtual void ParseLineStatus();

    const char* DebugCaption() const override { return "AEXT_QXT_DEBUG_FORM"; }

    // What the extension window shows besides the base boxes (takes `lock`
    // without waiting; false while a step holds the object).
    struct ExtSnapshot {
        uint8_t tone, ringing_type, indicator;
        char wake_up[24];
        char dnd[80];
        char music[40];
        bool direct_in;
    };
    bool TryTakeExtSnapshot(ExtSnapshot* out);

    // The process-wide opener of extension windows (the GUI installs it).
    static void SetExtDebugOpener(DebugOpener opener);

    // The record's type-specific fields.
    ExtensionBody& ext() { return record->as<ExtensionBody>(); }
    const ExtensionBody& ext() const { return record->as<ExtensionBody>(); }

    // Fields added to the base, in declaration order.
    uint8_t indicator = 1;
    bool hookOff = false;
    bool digitActivity = false;
    bool digitReceived = false;
    bool recallPressed = false;
    bool pagingActive = false;
    bool pagingStarted = false, pagingEnded = false;
    bool digitSeenAlone = false;
    uint8_t lastDigit = 255;
    uint8_t lineMode = 0;
    bool callerIdSent = false;
    bool outgoing = false;
    bool incomingPending = false;
    bool transferring = false;
    uint8_t savedAlarmTone = 0;
    bool awaitingCloReply = false;
    bool activitySeen = false;
    bool silenceOnDigit = false;
    bool answerGuard = false;
    uint16_t wakeUpHour = 0, wakeUpMinute = 0;
    double dndEndTime = 0;  // full date-time; 0 = not timed
    const QXT_RECORD* dndService = nullptr;
    const GroupSet* dndGroups = nullptr;
    bool directInEnabled = false;
    char musicNumber[10] = {};
    bool musicEnabled = false;
    bool musicPlaying = false;
    int32_t musicFailures = 0;
    int32_t hangCount = 0;

protected:
    // Inputs the extension queues for itself (applied on the QXT thread).
    static constexpr uint8_t kMusicEndInput = 101;  // applied as event 1
    uint8_t ApplyInput(const IcInput& input) override;
    bool EndsCallsWithItsBoard() const override { return true; }

    // Per-state log texts.
    struct StateTexts {
        const char* unexpected;
        const char* unknown_opcode;
    };
    virtual StateTexts TextsOf(uint8_t state_value) const;
    void Unexpected();
    void UnknownOpcode();
    // The opcode of the current message (event 17).
    uint8_t Opcode() const { return currentMessage.bytes[5]; }
    bool IsStatus() const { return event == ic::HdlcMessage && Opcode() == aext_op::LineStatus; }

    // The port status with some bytes replaced for this one message.
    void SendStatusBytes(uint8_t state_byte, uint8_t tone_byte, uint8_t ringing_byte, uint8_t indicator_byte,
                         uint8_t line_mode_byte, uint8_t attention_byte, uint8_t alarm_byte);
    bool Transmit(const MsgBuilder& b);
    // "Channel on": the assigned channel's paths (32 = no path).
    void ChannelOn();
    // The waiting (priority) call becomes this port's call.
    void TakeOverWaitingCall();
    virtual bool HoldOnWaitingCall() const { return connectSide != 2 && connectSide != 3; }

    // Hooks where the terminals of the family differ from the analogue
    // extension; each default is the extension's own behaviour.
    // GoIdle, not blocked: what follows the group message.
    virtual void AnnounceIdle();
    // Error/Release without a call to return to, off hook / on hook.
    virtual void ReleaseOffHook();
    virtual void ReleaseOnHook();
    // A seizure in Idle: direct-in may change its type; a pre-announced one
    // gets a status first and its seizure command after a timed delay.
    virtual void TakeIncomingSeizure() {}
    virtual bool PreAnnounces() const { return seizureType == 8; }
    // A call ended before it rang: tells the station to stop what was announced.
    virtual void StopAnnouncedCall();
    // On the board's acceptance of a seizure: acknowledged to the CLO, caller display.
    virtual bool AcknowledgesAcceptedSeizure() const;
    virtual bool ShowsCallerDisplay() const { return true; }
    // The caller display went out (board's FSK complete in Ringing).
    virtual void CallerDisplayDone() { EnterRinging(); }
    // Ringing entered on hook.
    virtual void StartRingingOnHook();
    // The answering side's guard against a hang-up in its first seconds.
    virtual void ArmAnswerGuard();
    // A digit reported in Dial, before it goes to the CLO.
    virtual void OnDialDigit() {}
    // Line mode of the music-when-free timer's status.
    virtual uint8_t MusicTimerLineMode() const { return 2; }
    // A line status in ConversationApart ends the call (the hook against the music).
    virtual bool HookEndsConversationA() const { return (!hookOff && !musicPlaying) || (hookOff && musicPlaying); }
    // The recall key in a normal conversation starts a transfer.
    virtual bool TransfersOnRecall() const { return true; }
    // The auto-answer order: no ringing and the station's line mode, once.
    void SendAutoAnswerOrder(uint8_t line_mode);
    // The music-when-free failure count of an on-hook release.
    void CountMusicFailureOnRelease();
    void TakeOverWaitingCallPaging();
    // Counts a failed music-when-free connection; switches music off at the limit.
    void CountMusicFailure();
    virtual int MusicFailureLimit() const { return 10; }
    // Leaves the paging listener's state: the paging channel and pager go.
    void LeavePaging();
    // A revert (held) CLO this port will not return to is ended, not dropped.
    void ReleaseRevertCall();
    // Start-up steps of the extension family: the stored wake-up order and
    // the DND service look-up.
    void StartUpFeatures();
    void LookUpDndService();
    // Call events several states answer alike.
    void ConnectByType();           // connect type 0 = A side, 1 = B side
    void EndOrPage();               // call ended: paging listener while paging, else error release
    void EndCallIfPagingStarted();  // a paging call ends the call in hand
    void SendKnockTone();           // a waiting caller's knock, once
    virtual void RecallInConversation();  // R in a call: push-to-talk towards a pager, else transfer
    // Dial-state digit reporting.
    void ReportNextDigit();
    void ReportAllBuffered();
    // Writes of the live block reach the file.
    void FlushRecord();
    double Now() const;
    void FormatMonthDayTime(char (&out)[9]) const;
    void RefreshDebug();
    bool SendFskParam(uint8_t type, std::string_view text, bool alert);
};

}  // namespace qx::ports
