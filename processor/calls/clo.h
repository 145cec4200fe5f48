// The call logic object (CLO): one state machine per call, between an A party
// (the port that seized it) and a B party (the port it called).
//
// Threads: ports and other CLOs call the inputs from any thread; an input only
// copies its arguments into the CLO's fixed input queue and returns, it never
// waits for the handler. Each CLO has one driver thread that takes the inputs
// one at a time in arrival order, applies them to the party records and runs
// the state handler; it also makes the CLO's one-second tick itself. Between
// calls the driver waits parked in the pool. Every stored CLO reference
// carries the call generation; an input made through a handle of an earlier
// call is logged and dropped. State handlers and outputs run on the driver
// thread only and may call port IC methods, the DX and the number table; no
// CLO lock is held while they run. Other CLOs read a few published values
// (ListenerRequest, GetRingingCallInfo) under a short info mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "config/layout.h"
#include "platform/clock.h"
#include "processor/calls/number_table.h"
#include "processor/frame/interfaces.h"
#include "processor/ports/basic_qxt.h"
#include "processor/ports/ic_interface.h"

namespace qx::calls {

// What the CLO needs of the DX's PCM switching (the DX control implements it
// through an adapter; tests fake it).
class CloSwitch {
public:
    virtual ~CloSwitch() = default;
    // A channel reference (0 = failed) and its timeslot.
    virtual uint32_t ReserveChannel(uint8_t* timeslot) = 0;
    virtual void ReleaseChannel(uint32_t ref) = 0;
    // A connection reference (0 = failed).
    virtual uint32_t ConnectChannels(uint32_t a, uint32_t b) = 0;
    virtual void DisconnectChannels(uint32_t connection) = 0;
    virtual bool IsConferenceSeized() = 0;
    virtual bool SeizeConference(ports::CloRef owner, ports::CloRef* current_owner) = 0;
    virtual bool ReleaseConference() = 0;
    virtual void AddConferenceChannel(uint32_t ref) = 0;
    virtual bool RemoveConferenceChannel(uint32_t ref) = 0;
    virtual bool StartConference(bool noise_gating) = 0;
    virtual bool StopConference() = 0;
};

class TBASIC_DX_CONTROL_CLASS;
// The DX control as a CLO switch (lives as long as the DX).
std::unique_ptr<CloSwitch> MakeDxSwitch(TBASIC_DX_CONTROL_CLASS& dx);

// A CLO's debug window as the CLO sees it. Called from the driver thread (and
// inputs' threads); implementations copy and post, never block or call back.
class CloDebugView {
public:
    virtual ~CloDebugView() = default;
    // A line for "CLO events:" (party < 0) or the party's "IC method calls:"
    // memo (0 = A, 1 = B).
    virtual void Line(int party, std::string_view text) = 0;
    // State, counters and party boxes may have changed.
    virtual void Refresh() = 0;
};

// Everything a CLO reaches outside itself. Any part may be absent.
struct CallEnv {
    SYSTEM_CONFIG* config = nullptr;         // clo_debug_enabled, clo_close_timeout, service records
    TNUMBER_TABLE_CLASS* numbers = nullptr;  // number searches
    std::function<CloSwitch*()> dx;          // the DX (null: no DX configured)
    std::function<ports::TBASIC_QXT_CLASS*(int)> port_at;  // the registry's slot n
    std::function<frame::PowerControl*()> power;             // conversation notices
    // Shows the conversation counters in the main window (now, total).
    std::function<void(int32_t, int32_t)> show_counters;
    // Shows the call number of the port that started the latest call.
    std::function<void(std::string_view)> show_last_active;
    // Loads mode file n (0..9) into the running configuration; false: failed.
    std::function<bool(int)> load_mode_file;
    // Shows "Day mode" or "Night mode" in the main window.
    std::function<void(std::string_view)> show_trunk_mode;
    // Sets the processor's date and time (days since 1899-12-30, local) from
    // the user's entry: the PC clock or the clock board, by rtc_source.
    std::function<void(double)> set_time;
    // Writes the configuration view to its file.
    std::function<void()> flush;
    platform::Clock* clock = &platform::Clock::Real();
    // The serial link, for the paging broadcasts (null: none are sent).
    frame::SerialLink* link = nullptr;
    std::size_t stack_size = 256 * 1024;
    // Makes the pool's CLOs (null: TCLOclass). Tests put in their own class.
    std::function<class TBASIC_CLO_CLASS*(const CallEnv&)> make_clo;
};

namespace clo_state {
constexpr uint8_t New = 0, ADial = 1, BSeizure = 2, WaitExtensionAnswer = 3, WaitFacilityAnswer = 4,
                  ExtensionConnected = 5, FacilityConnected = 6, FacilityListenOnly = 7, Disconnect = 8, OnHold = 9,
                  PriorityDial = 10, WakeUp = 11, CollectWakeUp = 12, CollectUserID = 13, CollectUserPIN = 14,
                  CollectUserBnumber = 15, CollectDateAndTime = 16, GroupSeizure = 17, PagingCall = 18,
                  CallPickup = 19, CollectConferenceMembers = 20, SemiDuplexConference = 21, Alarm = 22,
                  CollectDndNumber = 23, CollectShortNumber = 24, RealConference = 25;
constexpr int kCount = 26;
}  // namespace clo_state

namespace clo_event {
constexpr uint8_t Tick = 1, Seizure = 2, Dialling = 3, CallTerminate = 4, SeizureAcknowledge = 5, CallAnswered = 6,
                  DialStart = 7, PCMack = 8, EnoughDigits = 9, SetOnHold = 10, GetFromHold = 11,
                  FacilityAwaitingBanswer = 13, FacilityEncounteredBanswer = 14, Cancel = 15, ListenerChange = 16,
                  ParkForPickup = 18, PickupAcknowledge = 19, PTT = 20, TimedDelay = 21, PACallBack = 22,
                  JoinConference = 23, ListenedCallEnded = 24;
}  // namespace clo_event

namespace party {
constexpr uint8_t A = 0, B = 1, Neither = 4;
}

// The next paging ID of the program: 1 to 100 in rotation, never the same
// one to two callers at once. Any thread.
uint8_t NextPagingId();

// Texts of the CLO's code tables; a code outside its table gives a
// placeholder, never a read past the table.
std::string_view CloStateText(int state) noexcept;
std::string_view EndCauseText(int cause) noexcept;
std::string_view SeizureKindText(int kind) noexcept;

class TBASIC_CLO_CLASS;

// The pool of up to 250 CLOs. CLOs are created on demand, reused, and freed
// only by Shutdown (or the destructor).
class CloPoolImpl final : public ports::CloPool, public frame::CallControl {
public:
    static constexpr int kMaxClos = 250;

    explicit CloPoolImpl(const CallEnv& env);
    ~CloPoolImpl() override;
    CloPoolImpl(const CloPoolImpl&) = delete;
    CloPoolImpl& operator=(const CloPoolImpl&) = delete;

    // A parked CLO (or a new one while fewer than 250 exist), initialised for
    // a call from `owner`; an empty handle when none can be had.
    ports::CloRef AcquireCLO(ports::TBASIC_QXT_CLASS* owner) override;
    // Stops and joins every driver thread; later acquisitions fail.
    void Shutdown();
    void StopCalls() override { Shutdown(); }

    int Size() const;
    TBASIC_CLO_CLASS* At(int i) const;
    // Test hook: the next n CLO creations fail as if no thread could be made.
    void FailNextCreations(int n) { fail_creations_.store(n); }

private:
    const CallEnv& env_;
    mutable std::mutex mutex_;
    TBASIC_CLO_CLASS* clos_[kMaxClos] = {};
    std::atomic<int> count_{0};
    bool shut_down_ = false;
    std::atomic<int> fail_creations_{0};
};

class TBASIC_CLO_CLASS : public ports::Clo {
public:
    static constexpr int kQueueSize = 32;
    static constexpr int kMembers = 10;
    static constexpr int kMaxListeners = 32;

    // One party of the call.
    struct Party {
        ports::TBASIC_QXT_CLASS* qxt = nullptr;
        uint8_t qxt_type = 0;
        uint8_t partner_flag = 0;
        uint8_t dst = 0;
        char digits[101] = {};
        char dial_string[71] = {};
        uint8_t new_dial_tone = 1, digit_mode = 0;
        const GroupSet* a_groups = nullptr;
        const GroupSet* b_groups = nullptr;
        char call_number[10] = {};
        char description[99] = {};
        uint8_t timeslot = 255;
        uint8_t pcm_ack = 0;
        uint8_t seizure_accepted = 0;
        uint32_t channel_ref = 0;
        ports::CloRef revert;
        int32_t timer = 0;
        ports::CloRef own_clo;
        int32_t listeners = 0;
        int32_t timed_delay = 0;
    };

    struct ConferenceMember {
        char number[12] = {};
        ports::TBASIC_QXT_CLASS* qxt = nullptr;
        uint8_t flag = 0, answered = 0;
        uint32_t channel_ref = 0;
        uint8_t timeslot = 255;
        int32_t timer = 0;  // the member's own timer (ticks), like a party's
    };

    explicit TBASIC_CLO_CLASS(const CallEnv& env);
    ~TBASIC_CLO_CLASS() override;
    TBASIC_CLO_CLASS(const TBASIC_CLO_CLASS&) = delete;
    TBASIC_CLO_CLASS& operator=(const TBASIC_CLO_CLASS&) = delete;

    // ---- Inputs from ports (ports::Clo). Queue and return.
    void Seizure(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, uint8_t kind, uint8_t qxt_type,
                 uint8_t partner_flag, std::string_view call_number, std::string_view description,
                 const GroupSet* a_groups, const GroupSet* b_groups, uint8_t terminal_class,
                 ports::CloRef second_clo) override;
    void Dialling(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, std::string_view text) override;
    void CallTerminate(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void Cancel(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void PTT(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, bool pressed) override;
    void PCMchannelAcknowledge(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void SeizureAcknowledge(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, uint8_t qxt_type,
                            uint8_t partner_flag, uint8_t dst, std::string_view call_number, bool accept,
                            const GroupSet* a_groups, const GroupSet* b_groups, const void* service_record,
                            ports::CloRef extra, ports::CloRef multi_seizure_own) override;
    void CallAnswered(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void DialStart(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, bool new_dial_tone) override;
    void EnoughDigits(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void SetOnHold(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void GetFromHold(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, uint8_t dst,
                     int32_t delay_ms, uint8_t hold_kind, const GroupSet* a_groups, const GroupSet* b_groups,
                     std::string_view call_number, uint8_t partner_flag) override;
    void StartTimer(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, int32_t seconds) override;
    void RequestTimedDelay(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, int32_t ms) override;
    void FacilityAwaitingBanswer(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt) override;
    void FacilityEncounteredBanswer(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, std::string_view text1,
                                    std::string_view text2) override;
    void PACallBack(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt, uint8_t qxt_type,
                    std::string_view call_number, int32_t value) override;

    // ---- Inputs from other CLOs (any thread; never wait for this CLO).
    // Adds (kind 1), reports (0) or removes (2) a listener on the B party. True
    // and the A party's timeslot when this CLO owns its facility call and is
    // in "Facility Connected" or "On Hold"; then event 16. `port`, when
    // given, is the facility port the listener found busy: it must be a
    // party of this call, else the request is refused. `listener` is the
    // listening CLO: this call ends it before its timeslot goes back.
    virtual bool ListenerRequest(uint32_t generation, uint8_t kind, uint8_t* timeslot,
                                 ports::TBASIC_QXT_CLASS* port = nullptr, ports::CloRef listener = {});
    // The call this CLO listens to has ended (`talking` is that call); the
    // listener ends too. Any thread.
    virtual void ListenedCallEnded(uint32_t generation, ports::CloRef talking);
    virtual void ParkAndPrepareForPickup(uint32_t generation, ports::CloRef picking_clo, int32_t value);
    virtual void PickupAcknowledge(uint32_t generation);
    // True when accepted (this CLO is in "Real Conference"); then event 23
    // with the joining port.
    virtual bool JoinConferenceRequest(uint32_t generation, ports::TBASIC_QXT_CLASS* qxt,
                                       const QXT_RECORD* conference_record);
    // Whether JoinConferenceRequest would be accepted now (asked before the
    // joining call lets its port go).
    bool AcceptsJoin(uint32_t generation) const;
    // What a call pickup needs of a ringing call, copied at one moment.
    struct RingingCallInfo {
        // Ringing: 0 = the B number; group seizure: 0..9 = the members; 10 =
        // the A number. Unused entries are empty.
        char numbers[11][10];
        GroupSet a_groups;       // the A party's
        uint8_t terminal_class;  // the A party's
    };
    // True (and `out` filled) only while this CLO rings an extension ("Wait
    // Extension Answer") or a ringing group ("GroupSeizure"); false for a
    // stale handle.
    virtual bool GetRingingCallInfo(uint32_t generation, RingingCallInfo* out);

    // ---- Pool operations.
    // Marks in use when parked and free (pool mutex held by the caller).
    bool TryAcquire();
    // Runs on the acquiring thread while the driver is parked: sets call data
    // only (EnterNew included), never calls out to ports.
    virtual void InitialiseForCall(ports::TBASIC_QXT_CLASS* a_qxt);
    // Starts the driver thread (parked). False when it cannot be made.
    bool StartThread();
    // Stops and joins the driver thread; the CLO takes no more inputs.
    void DestroyClo();

    // ---- Debug window.
    virtual void OpenDebugWindow();
    bool IsDebugActive() const;
    virtual void CloseDebugWindow();
    void AttachDebugView(CloDebugView* view);
    void DetachDebugView(CloDebugView* view);
    CloDebugView* debug_view() const { return debug_view_.load(std::memory_order_acquire); }
    using DebugOpener = void (*)(TBASIC_CLO_CLASS& clo);
    // Installed once by the GUI; called from the driver thread, must post.
    static void SetDebugWindowHooks(DebugOpener open, DebugOpener close);

    // ---- Views for windows and tests (any thread).
    struct Snapshot {
        uint8_t state;
        uint8_t end_cause;
        bool in_use, parked;
        int32_t life_time, call_duration;
        struct PartyView {
            char call_number[10];
            uint8_t qxt_type, dst, timeslot;
            char digits[101];
            int32_t listeners;
            bool present;
        } a, b;
    };
    Snapshot TakeSnapshot() const;
    ports::CloRef Self() const;
    // The CLO behind a handle (every Clo of this program is one).
    static TBASIC_CLO_CLASS* Of(ports::CloRef ref) { return static_cast<TBASIC_CLO_CLASS*>(ref.clo); }
    uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
    bool InUse() const { return in_use_.load(std::memory_order_acquire); }
    bool Parked() const;
    // Inputs queued and not yet handled.
    int QueuedInputs() const;
    // Close time-out in seconds: clo_close_timeout cut to 1..999 (5 without a
    // configuration).
    int CloseTimeoutSeconds() const;

protected:
    // ---- Dispatch. The base has no states; TCLOclass runs its table.
    virtual void DispatchEvent() {}
    virtual void TimerTick();
    // Party timers: true when one expired (the handler does nothing more on
    // this tick).
    bool RunPartyTimers();
    // State timer: true when the state has timed out on this tick.
    bool RunStateTimer();
    // Party timers, then the state timer; a time-out writes "Timed out" and
    // ends with Disconnect(2). The usual tick of a state.
    void DefaultTick();
    virtual void DistributeTimeUpdate();
    // Kept for the interface; inputs never wait in this design.
    void WaitMailboxFree() {}

    // ---- Outputs: call the addressed party's IC method; skipped when it has
    // no QXT; one debug line each.
    virtual void SeizeB(uint8_t seizure_type);
    virtual void AssignPCM(uint8_t p, uint8_t listen_only, uint8_t use_partner);
    virtual void StartDialling(uint8_t p, std::string_view dial_string, bool digit_reset, bool new_dial_tone,
                               bool single_digit_mode, uint8_t digit_map);
    virtual void SendDigits(uint8_t p, std::string_view digits);
    virtual void AskMoreDigits(uint8_t p);
    virtual void StopDialling(uint8_t p);
    virtual void RequestAnswer(uint8_t p);
    virtual void AwaitAnswer(uint8_t p, uint8_t tone);
    virtual void ConnectParty(uint8_t side, const void* record, uint8_t connect_type);
    virtual void TerminateParty(uint8_t p, ports::CloRef revert_clo);
    virtual void ParkParty(uint8_t p);
    virtual void ReportTimerExpired(uint8_t p);
    virtual void RequestParkForPickup();
    virtual void AcknowledgePickup();
    virtual void ReportTimedDelayExpired(uint8_t p);

    // ---- State entries and call procedures (definitions with the states).
    virtual void EnterNew();
    virtual void EnterADial(bool digit_reset, bool new_dial_tone);
    virtual void EnterBSeizure(uint8_t seizure_type, int32_t hold_ms);
    virtual void EnterWaitExtensionAnswer();
    virtual void EnterWaitFacilityAnswer();
    virtual void EnterExtensionConnected();
    virtual void EnterFacilityConnected();
    virtual void EnterListenOnly(uint8_t kind);
    virtual void Disconnect(uint8_t cause);
    virtual void ParkForPickup();
    virtual void PutOnHold();
    virtual void EnterPriorityDial(bool digit_reset, bool new_dial_tone);
    // What "A Dial" and "Priority Dial" share: the state, dial start to A with
    // the group-message flag, and a fresh number search.
    void EnterCollecting(uint8_t new_state, bool digit_reset, bool new_dial_tone, uint8_t group_message_flag);
    virtual void EnterWakeUp();
    virtual void StartWakeUpOrdering();
    virtual void StartDateTimeSetting();
    virtual void StartRingingGroup();
    virtual void StartPagingCall();
    virtual void StartAlarmCall();
    virtual void StartCallPickup();
    virtual void StartSemiduplexConference();
    virtual void StartRealConference();
    virtual void StartConferenceCall();
    virtual void ConferenceAutoAnswer();
    virtual void StartDoNotDisturb();
    virtual void StartShortNumberCollection();
    virtual void StartMusicWhenFree();
    virtual void RouteByDst(uint8_t dst);
    virtual void SelectRevert();
    virtual bool ResolveNumberAlias();
    // True when at least one member was seized now.
    virtual bool SeizeGroupMembers();
    // All members but `except` (nullptr: all), with "End of group call".
    virtual void TerminateGroupMembers(ports::TBASIC_QXT_CLASS* except);
    // `record`: a paging or alarm record (or a port's own paging record).
    // True when anybody was paged.
    virtual bool SendPaging(const uint8_t* record);
    // Every listener but `except` leaves the paging call.
    virtual void TerminatePaging(ports::TBASIC_QXT_CLASS* except);
    // False when no member was seized.
    virtual bool SeizeConferenceMembers();
    virtual bool SeizeRealConferenceMembers();
    // True, with B set and its hold time, when the member at the group
    // position can be seized.
    virtual bool SeizeGroupDirectIn(int32_t* hold_ms);
    // Ends the members' calls (cause 19); only those that have not answered
    // when `unanswered_only`.
    virtual void TerminateConferenceMembers(bool unanswered_only = false);
    virtual bool FindPickupCall();
    // Routing of a semi-duplex conference number (a talk-back station calls
    // the master directly).
    virtual void RouteSemiduplexConference();

    // ---- State handlers, one per state (the user-access ones are TCLOclass's).
    virtual void StateNew();
    virtual void StateADial();
    virtual void StateBSeizure();
    virtual void StateWaitExtensionAnswer();
    virtual void StateWaitFacilityAnswer();
    virtual void StateExtensionConnected();
    virtual void StateFacilityConnected();
    virtual void StateFacilityListenOnly();
    virtual void StateDisconnect();
    virtual void StateOnHold();
    virtual void StatePriorityDial();
    virtual void StateWakeUp();
    virtual void StateCollectWakeUp();
    virtual void StateCollectDateAndTime();
    virtual void StateGroupSeizure();
    virtual void StatePagingCall();
    virtual void StateAlarm();
    virtual void StateCallPickup();
    virtual void StateSemiDuplexConference();
    virtual void StateRealConference();
    virtual void StateCollectConferenceMembers();
    virtual void StateCollectDndNumber();
    virtual void StateCollectShortNumber();

    // ---- Conference helpers (with the conference states).
    bool IsRealConference() const;
    void StartCollectedConference();
    void RestartMemberCollection();
    void CollectMember();
    // Seizes the eligible members with the seizure type `type_of` gives
    // each; false when none was seized.
    template <class TypeOf>
    bool SeizeMembers(TypeOf type_of);
    int MemberIndex(const ports::TBASIC_QXT_CLASS* qxt) const;
    // A conference member other than A keeps its own timer; true when `qxt`
    // is one (then the timer is set).
    bool StartMemberTimer(const ports::TBASIC_QXT_CLASS* qxt, int32_t seconds);
    void ForgetMembers();
    void SetBToMember(int index);
    void GiveFloor(int index);
    void FloorBackToB();
    void MasterTakesFloor();
    void DropConnection();
    void MemberLeavesSemiduplex();
    void RebuildBus();
    void MemberLeavesConference(const char* not_found_message);
    void TakeIntoConference(bool returning);
    void PcmTo(ports::TBASIC_QXT_CLASS* qxt, uint8_t timeslot, uint8_t listen_only);
    void ConnectTo(ports::TBASIC_QXT_CLASS* qxt, uint8_t connect_type, uint8_t side);
    void ConferenceTimers();
    void JoinRunningConference(ports::CloRef owner);

    // ---- Procedures of the basic call states (with them).
    bool ReserveMissingAndCheck();
    bool SearchBNumber();
    void SetB(ports::TBASIC_QXT_CLASS* port);
    void BNumberTest();
    void PriorityBNumberTest();
    void SelectModeFile();
    void SetDirectInOfA();
    void SetDayOrNightMode();
    void TickWithDelayedEnd();
    void DelayedEndOrDisconnect();
    void ConnectOnAcknowledge();
    void MasterDirectAnswer();
    void LeftAlone();
    void TakeFromHold();

    // ---- Procedures of the group, paging and pickup calls (with them).
    // B becomes `port` (its identity only: B's channel stays).
    void AdoptB(ports::TBASIC_QXT_CLASS* port);
    void StartPagingOrAlarm(bool alarm);
    bool SendPagingBroadcast(bool start);
    // The paging call's listeners are let go, once.
    void ReleasePaging();
    void ConnectPagingPath();
    void PaCallBack();
    void PickupFound();
    // ---- Helpers for the states (driver thread).
    // p is party::A or party::B (outputs and reservations ignore any other).
    Party& PartyRef(uint8_t p) { return p == party::B ? b_ : a_; }
    Party& Other(uint8_t p) { return p == party::B ? a_ : b_; }
    // The DX, or nullptr (no DX configured).
    CloSwitch* Dx() const;
    // Reserves a channel for the party if it has none; true when it has one.
    bool ReserveFor(uint8_t p);
    // Releases the party's channel reference (if any) and forgets its timeslot.
    void ReleaseFor(uint8_t p);
    // Reserve A and B, then the not-both-partner rule. False: reservation
    // failed or both have the partner flag.
    bool ReserveBoth();
    // Connects A and B when both acknowledged their channels (event 8).
    void ConnectWhenAcknowledged();
    // Ends every listening call and takes no more listeners: done before the
    // timeslot they hear goes back to the DX.
    void EndListeners();
    // Clears a party (it leaves the call).
    static void ClearParty(Party& party);
    void SetState(uint8_t s, int32_t timer);
    // States that have rung several ports at once, none of them B yet.
    bool SeizesMany() const {
        return state == clo_state::GroupSeizure || state == clo_state::SemiDuplexConference ||
               state == clo_state::RealConference;
    }
    // The ICCR test between A's a_groups and B's b_groups.
    bool IccrPasses() const;
    // The port of a whole number (never a prefix of a longer one), searched
    // with every service group: null when the number is empty, not in the
    // table or not yet decided.
    ports::TBASIC_QXT_CLASS* FindWhole(std::string_view number) const;
    // Sleeps on the driver thread (the CLO's clock).
    void Sleep(int32_t ms);
    // The next tick comes `ms` from now instead of a second after the last.
    void NextTickIn(int32_t ms);
    // "Unexpected event" line of a state (level 2).
    void Unexpected(const char* message);
    // A line to the debug window (party < 0: "CLO events:"); formatted only
    // while debugging is active.
    void Debug(int party, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const CallEnv& env() const { return env_; }
    const SYSTEM_CONFIG* config() const { return env_.config; }

public:
    // ---- Call data (driver thread; read by others only through snapshots
    // and the published info).
    uint8_t switched = 1;
    ports::CloRef a_revert_clo, b_extra_clo;
    Party a_, b_;
    uint8_t terminal_class = 2;
    uint8_t seizure_kind = 0;
    uint8_t state = clo_state::New;
    uint8_t current_event = 0, pending_event = 0, event_party = party::Neither;
    ports::TBASIC_QXT_CLASS* answering_qxt = nullptr;
    int32_t state_timer = 0;
    uint8_t end_cause = 0;
    uint8_t group_active = 0;
    uint32_t connection_ref = 0;
    uint32_t search_position = 0;
    uint8_t hold_kind = 0;
    int32_t hold_delay = 0;
    uint8_t returning_party = party::Neither;
    uint8_t paging_id = 255;
    uint8_t terminate_received = 0;
    uint8_t priority_seizure_type = 0;
    int32_t priority_call_count = 0;
    int32_t dnd_transfers = 0;  // DND transfers followed in this call
    int32_t delayed_end_countdown = 0;
    uint8_t delayed_end_armed = 0;
    ports::CloRef picking_clo;
    int32_t picking_value = 0;
    uint8_t pickup_pending = 0, pickup_acknowledged = 0, pickup_number_collected = 0;
    ConferenceMember members[kMembers];
    int32_t member_count = 0;
    uint8_t member_flag = 0;
    bool conference_owner = false;     // this CLO holds the DX conference bus
    bool conference_started = false;   // StartConference done
    ports::TBASIC_QXT_CLASS* terminating_qxt = nullptr;
    ports::TBASIC_QXT_CLASS* ptt_qxt = nullptr;
    uint8_t ptt_state = 0;
    uint8_t answer_allowed = 0;
    uint8_t master_direct = 0;
    ports::CloRef talking_clo;          // the CLO listened to (listen only)
    ports::TBASIC_QXT_CLASS* joining_qxt = nullptr;  // event 23
    const QXT_RECORD* conference_record = nullptr;  // the conference's service (or a port's own) record
    uint8_t conference_retry = 0;       // a wrong member number was dialled
    uint8_t immediate_answer = 0;       // members answer at the first (600 ms) tick
    uint8_t master_speaking = 0;        // semi-duplex: the master holds the floor
    int32_t auto_answer_countdown = 0;  // ticks until the members are told to answer
    // A feature dialogue's phase and what it has collected so far.
    struct Dialogue {
        uint8_t phase = 0;
        int32_t count = 0;
        int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    } dialogue;
    const QXT_RECORD* join_record = nullptr;
    int32_t pa_value = 0;               // event 22
    ports::TBASIC_QXT_CLASS* pa_qxt = nullptr;
    uint8_t pa_qxt_type = 0;
    char pa_number[10] = {};
    // The last SeizureAcknowledge, whichever port sent it (group members too).
    struct Acknowledge {
        ports::TBASIC_QXT_CLASS* qxt = nullptr;
        uint8_t qxt_type = 0, partner_flag = 0, dst = 0, accept = 0;
        char call_number[10] = {};
        const GroupSet* a_groups = nullptr;
        const GroupSet* b_groups = nullptr;
    } last_ack;
    const void* service_record = nullptr;
    // The paging or alarm call's record (null once close-on-answer let the
    // other listeners go) and whether the listeners were let go.
    const uint8_t* paging_record = nullptr;
    uint8_t paging_alarm = 0, paging_terminated = 0;
    ports::TBASIC_QXT_CLASS* pa_previous_b = nullptr;
    // The ringing call a pickup takes over.
    ports::CloRef pickup_target;
    struct ServiceRecords {
        const void *number_alias, *short_number, *wake_up, *date_time, *ringing_group, *paging, *alarm, *pickup,
            *semi_duplex, *conference, *dnd, *mode_select, *music, *direct_in, *day_night;
    } services{};
    ports::TBASIC_QXT_CLASS* group_list[kMembers] = {};
    std::atomic<int32_t> life_time{0}, call_duration{0};
    platform::WallTime seizure_time{}, answer_time{};
    char facility_text1[101] = {}, facility_text2[101] = {};
    int32_t last_conversation_count = 0;

private:
    friend class CloPoolImpl;

    // One queued input, by value.
    struct Input {
        uint8_t code = 0;      // event code (0 for StartTimer)
        uint8_t kind = 0;      // which input (for the debug line)
        ports::TBASIC_QXT_CLASS* qxt = nullptr;
        uint8_t a = 0, b = 0, c = 0, d = 0;
        int32_t value = 0;
        const GroupSet* g1 = nullptr;
        const GroupSet* g2 = nullptr;
        const void* record = nullptr;
        ports::CloRef r1, r2;
        char text1[101] = {};
        char text2[101] = {};
    };

    // Queues an input under the queue mutex; drops (and logs) a stale or
    // overflowing one. False when dropped.
    bool Enqueue(uint32_t generation, Input& input, const char* name);
    // Applies a popped input: party, payload, drop rules. True when an event
    // is to be dispatched.
    bool Apply(const Input& in);
    // Runs one event through DispatchEvent with the exception guard.
    void RunEvent();
    // The driver thread.
    static void* ThreadMain(void* self);
    void DriverLoop();
    // Ends an idle call: clears the call data, counts the conversation down
    // and parks.
    void CloseIdle();
    void ResetCallData(ports::TBASIC_QXT_CLASS* a_qxt);
    void CountConversationUp();
    void CountConversationDown();
    // Publishes what other CLOs may read.
    void PublishInfo();
    // Keeps a virtual service's record in its per-kind reference.
    void RememberService(const void* record);
    int64_t NowMs() const;

    const CallEnv& env_;
    CloPoolImpl* pool_ = nullptr;  // the pool that made this CLO (pickup searches it)
    const bool steady_;  // the real clock: ticks measured on the steady clock

    // Queue, parked gate and thread control.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Input queue_[kQueueSize];
    int q_read_ = 0, q_count_ = 0;
    bool parked_ = true;      // the driver waits in the pool
    bool accepting_ = false;  // inputs of the current generation are taken
    bool terminate_ = false;
    bool open_debug_ = false;
    std::atomic<bool> in_use_{true};
    std::atomic<uint32_t> generation_{0};
    pthread_t thread_{};
    bool thread_started_ = false;
    int64_t next_tick_ms_ = 0;
    int64_t last_wake_ms_ = 0;
    Input current_;  // the input being applied (driver thread)

    // Published for other CLOs.
    mutable std::mutex info_mutex_;
    struct Info {
        uint8_t state = clo_state::New;
        ports::TBASIC_QXT_CLASS* a_qxt = nullptr;
        ports::TBASIC_QXT_CLASS* b_qxt = nullptr;
        uint8_t a_timeslot = 255;
        int32_t b_listeners = 0;
        char a_number[10] = {};
        GroupSet a_groups{};
        uint8_t terminal_class = 2;
        uint8_t end_cause = 0, a_dst = 0, b_dst = 0, a_type = 0, b_type = 0, b_timeslot = 255;
        char b_number[10] = {};
        char a_digits[101] = {};
        char b_digits[101] = {};
        char ringing[11][10] = {};  // RingingCallInfo::numbers
    } info_;
    int32_t listener_delta_ = 0;  // listener changes made by other CLOs, applied by the driver
    ports::CloRef listeners_[kMaxListeners];  // the listening CLOs (info mutex)
    bool listeners_closed_ = false;           // the call is ending: no new listener (info mutex)

    std::atomic<CloDebugView*> debug_view_{nullptr};
};

// The CLO class that is created: the state table and the user-access states,
// which are refused ("QX_DataBase check failed").
class TCLOclass : public TBASIC_CLO_CLASS {
public:
    using Handler = void (TCLOclass::*)();
    explicit TCLOclass(const CallEnv& env) : TBASIC_CLO_CLASS(env) {}

protected:
    void TimerTick() override;
    void Disconnect(uint8_t cause) override;
    void RouteByDst(uint8_t dst) override;
    void StateFacilityConnected() override;
    void InitialiseForCall(ports::TBASIC_QXT_CLASS* a_qxt) override;
    void OpenDebugWindow() override;
    void DispatchEvent() override;

    // Six refusals, each Disconnect(9); the last three are the handlers of
    // "CollectUserID", "CollectUserPIN" and "CollectUserBnumber".
    virtual void StartUserAccess();
    virtual void CheckUserId();
    virtual void CheckUserPin();
    virtual void StateCollectUserID();
    virtual void StateCollectUserPIN();
    virtual void StateCollectUserBnumber();

private:
    static const Handler kStateTable[clo_state::kCount];
};

}  // namespace qx::calls
