// The DX control: the processor's model of the 32-timeslot PCM switching
// matrix on the DX board. It hands out timeslots to calls, connects and
// disconnects pairs of them, runs the board's one conference bus and sends
// the matching 0x17 commands to the board.
//
// Threads: CLO driver threads call the switching operations, the QXT driver
// thread delivers board messages (ProcessInput), the window thread opens the
// windows and sets the last seized timeslot. Every operation runs under the
// DX lock, a mutex of its own. Under it the DX only sends through the link
// (a non-blocking queue), logs, and tells an attached view that something
// changed (an atomic flag); the view reads a snapshot later on its own
// thread. Nothing is allocated per call; every search is bounded by 32 steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "processor/ports/basic_qxt.h"

namespace qx::calls {

// The "PCM channel allocations" window as the DX sees it. Called from any
// thread with the DX lock held: implementations only note the change (and
// post to their own thread); they never call back into the DX from here.
class DxChannelView {
public:
    virtual ~DxChannelView() = default;
    virtual void ChannelsChanged() = 0;
};

namespace dx {
constexpr int kTimeslots = 32;
constexpr int kRefs = 32;               // references 1..31; 0 means none
constexpr int kConferenceMembers = 11;
constexpr uint8_t kFree = 0, kReserved = 1, kConnected = 2;
constexpr uint8_t kOpSwitch = 0x17, kOpDxConn = 0x18, kOpBound = 0x24;
constexpr uint8_t kCmdRelease = 0, kCmdConnect = 1, kCmdConference = 3, kCmdConferenceGated = 4;
constexpr uint8_t kConferenceBus = 0x80;
// Bounds from the board outside this range are ignored: below 3 no timeslot
// could be handed out, above 32 the rotation would leave the table.
constexpr int kMinBound = 3, kMaxBound = 32;
}  // namespace dx

class TBASIC_DX_CONTROL_CLASS : public ports::TBASIC_QXT_CLASS {
public:
    // A consistent copy of the tables (windows and tests).
    struct Snapshot {
        uint8_t ts_state[dx::kTimeslots];
        uint32_t ts_channel[dx::kTimeslots];
        char marks[dx::kTimeslots];  // ' ', 'R', 'C' or '+', as the window shows them
        bool channel_in_use[dx::kRefs];
        uint8_t channel_ts[dx::kRefs];
        bool connection_in_use[dx::kRefs];
        uint32_t connection_a[dx::kRefs], connection_b[dx::kRefs];
        uint32_t free_count, last_seized, channel_cursor, connection_cursor;
        uint8_t bound;
        bool conference_seized;
        ports::CloRef conference_owner;
        uint32_t members[dx::kConferenceMembers];
    };

    // Window openers, installed once by the GUI. Called from any thread; they
    // post to the window thread and return.
    struct WindowHooks {
        void (*show_channel_display)(TBASIC_DX_CONTROL_CLASS& dx) = nullptr;
        void (*close_windows)(TBASIC_DX_CONTROL_CLASS& dx) = nullptr;
    };
    static void SetWindowHooks(WindowHooks hooks);

    explicit TBASIC_DX_CONTROL_CLASS(const ports::PortEnv& env);
    ~TBASIC_DX_CONTROL_CLASS() override;

    void Init(QXT_RECORD* record, int32_t index) override;
    void ProcessInput() override;
    void OpenDebugForm() override;

    virtual void ShowChannelDisplay();
    virtual void CloseDxWindows();
    virtual void SetLastSeizedTimeslot(uint32_t n);
    // Channel reference 1..31 and its timeslot; 0 (timeslot untouched) when none is free.
    virtual uint32_t ReserveChannel(uint8_t* timeslot);
    // 0 is "no channel" and is skipped silently.
    virtual void ReleaseChannel(uint32_t channel_ref);
    // Connection reference 1..31, or 0 when refused.
    virtual uint32_t ConnectChannels(uint32_t ref_a, uint32_t ref_b);
    // 0 is "no connection" and is skipped silently.
    virtual void DisconnectChannels(uint32_t connection_ref);
    virtual bool IsConferenceSeized();
    // False when another owner holds it; *current_owner names the holder.
    virtual bool SeizeConference(ports::CloRef owner, ports::CloRef* current_owner);
    virtual bool ReleaseConference();
    virtual void AddConferenceChannel(uint32_t channel_ref);
    virtual bool RemoveConferenceChannel(uint32_t channel_ref);
    virtual bool StartConference(bool noise_gating);
    virtual bool StopConference();

    // Read-only views.
    Snapshot TakeDxSnapshot() const;
    uint8_t TimeslotState(int ts) const;
    uint32_t FreeCount() const;
    uint32_t LastSeized() const;
    uint8_t Bound() const;

    // The "PCM channel allocations" window (window thread). Attaching tells
    // it once that everything changed and sets the PCM-display flag.
    void AttachChannelView(DxChannelView* view);
    void DetachChannelView(DxChannelView* view);
    DxChannelView* channel_view() const { return view_.load(std::memory_order_acquire); }
    // The window was closed by its user: the PCM-display flag is cleared.
    void ChannelDisplayClosed();

    const char* DebugCaption() const override { return "DX_Control debug Form"; }

protected:
    void Dispatch() override;
    // A board message (QXT driver thread).
    void HandleBoardMessage(const ports::HdlcMessage& message);

private:
    struct Timeslot {
        uint8_t state = dx::kFree;
        uint32_t channel = 0;
    };
    struct ChannelRef {
        bool in_use = false;
        uint8_t timeslot = 0;
    };
    struct ConnectionRef {
        bool in_use = false;
        uint32_t a = 0, b = 0;
    };

    // All below run with dxLock held.
    void ResetTables();
    // The reference is in use and its timeslot is in `wanted_state`.
    bool ChannelIn(uint32_t ref, uint8_t wanted_state) const;
    void SendSwitch(uint8_t command, const uint8_t (*pairs)[2], int n);
    void Mark(int ts, char mark);
    void Changed();
    int MemberSlot(uint32_t ref) const;

    mutable std::mutex dxLock;
    Timeslot timeslots_[dx::kTimeslots];
    ChannelRef channels_[dx::kRefs];
    ConnectionRef connections_[dx::kRefs];
    uint32_t freeCount_ = 29, lastSeized_ = 31, channelCursor_ = 1, connectionCursor_ = 1;
    uint8_t bound_ = 31;
    char marks_[dx::kTimeslots];
    bool conferenceSeized_ = false;
    ports::CloRef conferenceOwner_;
    uint32_t members_[dx::kConferenceMembers] = {};

    std::atomic<DxChannelView*> view_{nullptr};
};

}  // namespace qx::calls
