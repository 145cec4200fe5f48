/*
 * Implements the DX control on three fixed tables (timeslots, channel references, connection
 * references) and an 11-entry conference member list, all guarded by dxLock. A call reserves a
 * channel, which is a reference plus a free timeslot taken in rotation below the board's bound. It
 * then connects two reserved channels into a connection and later disconnects and releases them in
 * that reverse order. Connecting, disconnecting and starting or stopping the conference send a
 * switch command to the board through SendSwitch. Every change updates the per-timeslot marks and
 * is passed to an attached DxChannelView through Changed, while windows are opened only through
 * the static hooks.
 */
#include "processor/calls/dx_control.h"

#include <cstring>

#include "processor/frame/log.h"

namespace qx::calls {

using frame::LogF;
using ports::HdlcMessage;

namespace {

// Shared by every DX instance and set by SetWindowHooks; atomic so a hook installed on the window
// thread is seen by whatever thread opens a window. Null means no GUI, and the call is skipped.
std::atomic<void (*)(TBASIC_DX_CONTROL_CLASS&)> show_display_hook{nullptr};
std::atomic<void (*)(TBASIC_DX_CONTROL_CLASS&)> close_windows_hook{nullptr};

constexpr uint32_t kLastRef = dx::kRefs - 1;  // 31

// Valid references are 1..31; 0 is the "none" value.
bool ValidRef(uint32_t ref) { return ref >= 1 && ref <= kLastRef; }

// With the cursor at c: c+1 if free, else the first free one going down from
// c, cyclically over 1..31. 0 when every reference is in use.
template <class Table>
uint32_t ChooseRef(uint32_t cursor, const Table& table) {
    // Example: cursor 5 with only 4 and 5 free visits 6..31, then 1..5, then 6 again; the last
    // free entry hit wins, here 5. The 32nd step revisits c+1, which is why a free c+1 beats every
    // other free entry.
    uint32_t chosen = 0;
    for (int i = 0; i < dx::kRefs; ++i) {
        // The cursor is a copy; callers advance their own cursor separately.
        cursor = cursor >= kLastRef ? 1 : cursor + 1;
        if (!table[cursor].in_use) chosen = cursor;
    }
    return chosen;
}

}  // namespace

// Replaces both hooks at once; a null member removes that hook.
void TBASIC_DX_CONTROL_CLASS::SetWindowHooks(WindowHooks hooks) {
    show_display_hook.store(hooks.show_channel_display);
    close_windows_hook.store(hooks.close_windows);
}

// ResetTables expects dxLock held, so even the constructor takes it.
TBASIC_DX_CONTROL_CLASS::TBASIC_DX_CONTROL_CLASS(const ports::PortEnv& env) : TBASIC_QXT_CLASS(env) {
    std::lock_guard g(dxLock);
    ResetTables();
}

TBASIC_DX_CONTROL_CLASS::~TBASIC_DX_CONTROL_CLASS() = default;

// ---- Initialise -------------------------------------------------------------

void TBASIC_DX_CONTROL_CLASS::Init(QXT_RECORD* rec, int32_t idx) {
    // Re-initialising clears every reservation, connection and conference member; a later release
    // of a reference handed out before this is refused with log #02.
    TBASIC_QXT_CLASS::Init(rec, idx);
    {
        std::lock_guard g(dxLock);
        ResetTables();
    }
    // Called outside the lock; it reopens the window when the saved configuration says it was
    // open.
    if (env().config && env().config->header.dx_display_open) ShowChannelDisplay();
}

void TBASIC_DX_CONTROL_CLASS::ResetTables() {
    // With cursor 1 the first reservation gets reference 2, and with last seized 31 and bound 31
    // the first timeslot handed out is TS2.
    channelCursor_ = connectionCursor_ = 1;
    // 29 remain free after the subtraction below: TS2..TS30, the range the rotation walks under
    // bound 31.
    freeCount_ = 31;
    lastSeized_ = 31;
    bound_ = 31;
    for (auto& c : channels_) c = ChannelRef{};
    for (auto& c : connections_) c = ConnectionRef{};
    for (auto& t : timeslots_) t = Timeslot{};
    std::memset(marks_, ' ', sizeof marks_);
    conferenceSeized_ = false;
    conferenceOwner_ = ports::CloRef{};
    // Members are channel references, so 0 marks an empty member slot.
    std::memset(members_, 0, sizeof members_);
    // TS0 and TS1 are never handed out.
    freeCount_ -= 2;
    Changed();
}

// ---- Windows ----------------------------------------------------------------

void TBASIC_DX_CONTROL_CLASS::OpenDebugForm() { TBASIC_QXT_CLASS::OpenDebugForm(); }

void TBASIC_DX_CONTROL_CLASS::ShowChannelDisplay() {
    // The flag lives in the shared configuration header and may be read on other threads, hence
    // the atomic store through atomic_ref.
    if (env().config) std::atomic_ref<uint8_t>(env().config->header.dx_display_open).store(1);
    // Without an installed hook only the flag is set.
    if (auto hook = show_display_hook.load()) hook(*this);
}

void TBASIC_DX_CONTROL_CLASS::CloseDxWindows() {
    if (auto hook = close_windows_hook.load()) hook(*this);
}

void TBASIC_DX_CONTROL_CLASS::ChannelDisplayClosed() {
    // Only the flag changes; the view stays attached until DetachChannelView.
    if (env().config) std::atomic_ref<uint8_t>(env().config->header.dx_display_open).store(0);
}

void TBASIC_DX_CONTROL_CLASS::AttachChannelView(DxChannelView* view) {
    // Release pairs with the acquire loads in Changed and channel_view.
    view_.store(view, std::memory_order_release);
    // Set again where the window opens: a close of an earlier window, posted
    // before this open, has cleared it meanwhile.
    if (view && env().config) std::atomic_ref<uint8_t>(env().config->header.dx_display_open).store(1);
    // One change notice so a newly opened window pulls its first snapshot.
    if (view) view->ChannelsChanged();
}

void TBASIC_DX_CONTROL_CLASS::DetachChannelView(DxChannelView* view) {
    DxChannelView* expected = view;
    // Clears only when the given view is still the attached one, so a late detach from an old
    // window leaves a newer window attached.
    view_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void TBASIC_DX_CONTROL_CLASS::Changed() {
    // Runs under dxLock from every mutator; std::mutex is not recursive, which is why the view
    // must not call back into the DX from ChannelsChanged.
    if (DxChannelView* v = view_.load(std::memory_order_acquire)) v->ChannelsChanged();
}

void TBASIC_DX_CONTROL_CLASS::Mark(int ts, char mark) {
    // Out-of-range timeslots are ignored rather than written.
    if (ts >= 0 && ts < dx::kTimeslots) marks_[ts] = mark;
}

// ---- Snapshots --------------------------------------------------------------

TBASIC_DX_CONTROL_CLASS::Snapshot TBASIC_DX_CONTROL_CLASS::TakeDxSnapshot() const {
    // The lock is held for the whole copy, so all fields agree with each other.
    Snapshot s{};
    std::lock_guard g(dxLock);
    for (int i = 0; i < dx::kTimeslots; ++i) {
        s.ts_state[i] = timeslots_[i].state;
        s.ts_channel[i] = timeslots_[i].channel;
        s.marks[i] = marks_[i];
    }
    for (int i = 0; i < dx::kRefs; ++i) {
        s.channel_in_use[i] = channels_[i].in_use;
        s.channel_ts[i] = channels_[i].timeslot;
        s.connection_in_use[i] = connections_[i].in_use;
        s.connection_a[i] = connections_[i].a;
        s.connection_b[i] = connections_[i].b;
    }
    s.free_count = freeCount_;
    s.last_seized = lastSeized_;
    s.channel_cursor = channelCursor_;
    s.connection_cursor = connectionCursor_;
    s.bound = bound_;
    s.conference_seized = conferenceSeized_;
    s.conference_owner = conferenceOwner_;
    std::memcpy(s.members, members_, sizeof members_);
    return s;
}

uint8_t TBASIC_DX_CONTROL_CLASS::TimeslotState(int ts) const {
    // An out-of-range timeslot reads as free, without taking the lock.
    if (ts < 0 || ts >= dx::kTimeslots) return dx::kFree;
    std::lock_guard g(dxLock);
    return timeslots_[ts].state;
}

uint32_t TBASIC_DX_CONTROL_CLASS::FreeCount() const {
    std::lock_guard g(dxLock);
    return freeCount_;
}

uint32_t TBASIC_DX_CONTROL_CLASS::LastSeized() const {
    std::lock_guard g(dxLock);
    return lastSeized_;
}

uint8_t TBASIC_DX_CONTROL_CLASS::Bound() const {
    std::lock_guard g(dxLock);
    return bound_;
}

// ---- Timeslots ----------------------------------------------------------------

void TBASIC_DX_CONTROL_CLASS::SetLastSeizedTimeslot(uint32_t n) {
    std::lock_guard g(dxLock);
    // Accepts 2..bound; a value equal to the bound is allowed. Example: n = 31 with bound 31 makes
    // the next reservation start at TS2.
    if (n < 2 || n > bound_) return;
    lastSeized_ = n;
    Changed();
}

uint32_t TBASIC_DX_CONTROL_CLASS::ReserveChannel(uint8_t* timeslot) {
    std::lock_guard g(dxLock);
    // Checked first, so a full table logs #01 and changes nothing.
    if (freeCount_ == 0) {
        LogF(2, "DX: #01 Tried to make channel reservation but no time slot is free");
        return 0;
    }
    // The reference is picked before the timeslot; if no timeslot is then found, nothing is
    // changed, the cursor included.
    const uint32_t ref = ChooseRef(channelCursor_, channels_);
    // Rotation over TS2 .. bound-1 after the last seized one. The wrap is
    // taken at or past the bound, so a last seized value at the bound (or a
    // bound lowered below it) never walks off the table.
    uint32_t chosen = 0, next = lastSeized_;
    // bound_ tries visit each candidate TS2..bound-1 at least once. Example: last seized 30 and
    // bound 31: next becomes 31, wraps to 2, and TS2 is taken if free.
    for (uint32_t tries = 0; tries < bound_ && ref != 0; ++tries) {
        ++next;
        if (next >= bound_) next = 2;
        if (timeslots_[next].state == dx::kFree) {
            chosen = next;
            break;
        }
    }
    if (ref == 0 || chosen == 0) {
        // Only possible when the board lowered the bound below busy timeslots.
        LogF(2, "DX: #01a Tried to make channel reservation but no time slot is free below TS%d", bound_);
        return 0;
    }
    // The cursor moves one step per success, not to the chosen reference, so the next search
    // starts from the old position plus one.
    channelCursor_ = channelCursor_ >= kLastRef ? 1 : channelCursor_ + 1;
    // The channel names its timeslot and the timeslot names the channel back; ChannelIn checks
    // that both links agree.
    channels_[ref] = {true, uint8_t(chosen)};
    timeslots_[chosen] = {dx::kReserved, ref};
    --freeCount_;
    lastSeized_ = chosen;
    Mark(int(chosen), 'R');
    Changed();
    // The timeslot is written only on success; on failure the caller's value is left as it was.
    if (timeslot) *timeslot = uint8_t(chosen);
    return ref;
}

bool TBASIC_DX_CONTROL_CLASS::ChannelIn(uint32_t ref, uint8_t wanted_state) const {
    // ValidRef guards the index before channels_ is read.
    if (!ValidRef(ref) || !channels_[ref].in_use) return false;
    const uint8_t ts = channels_[ref].timeslot;
    return ts < dx::kTimeslots && timeslots_[ts].state == wanted_state && timeslots_[ts].channel == ref;
}

// MemberSlot(0) finds the first empty slot; -1 means the value is not listed.
int TBASIC_DX_CONTROL_CLASS::MemberSlot(uint32_t ref) const {
    for (int i = 0; i < dx::kConferenceMembers; ++i)
        if (members_[i] == ref) return i;
    return -1;
}

void TBASIC_DX_CONTROL_CLASS::ReleaseChannel(uint32_t ref) {
    if (ref == 0) return;
    std::lock_guard g(dxLock);
    // Only a reserved channel can be released; a connected one is refused with #02 until
    // DisconnectChannels returns it to reserved.
    if (!ChannelIn(ref, dx::kReserved)) {
        LogF(2, "DX: #02 Error: Tried to release channel reference that was not in use or channel not reserved");
        return;
    }
    const uint8_t ts = channels_[ref].timeslot;
    // A released reference left in the member list would put its next
    // holder's timeslot on the conference bus.
    if (int slot = MemberSlot(ref); slot >= 0) members_[slot] = 0;
    channels_[ref] = ChannelRef{};
    // The timeslot goes back to free with no channel, ready for the rotation.
    timeslots_[ts] = Timeslot{};
    ++freeCount_;
    Mark(ts, ' ');
    Changed();
}

uint32_t TBASIC_DX_CONTROL_CLASS::ConnectChannels(uint32_t ref_a, uint32_t ref_b) {
    std::lock_guard g(dxLock);
    // A channel connected to itself would take one connection twice.
    if (ref_a == ref_b || !ChannelIn(ref_a, dx::kReserved) || !ChannelIn(ref_b, dx::kReserved)) {
        LogF(2, "DX: #03 Error: Tried to connect channel reservations not in use or timeslot not reserved");
        return 0;
    }
    const uint32_t conn = ChooseRef(connectionCursor_, connections_);
    if (conn == 0) {
        // Cannot happen with 31 channels: each connection takes two of them.
        LogF(2, "DX: #03 Error: Tried to connect channel reservations not in use or timeslot not reserved");
        return 0;
    }
    // The same one-step cursor rule as for channels.
    connectionCursor_ = connectionCursor_ >= kLastRef ? 1 : connectionCursor_ + 1;
    connections_[conn] = {true, ref_a, ref_b};
    const uint8_t ta = channels_[ref_a].timeslot, tb = channels_[ref_b].timeslot;
    // The channels stay in use; only their timeslots change state, which DisconnectChannels and
    // ReleaseChannel later check.
    timeslots_[ta].state = timeslots_[tb].state = dx::kConnected;
    // One pair for each direction: ta to tb and tb to ta.
    const uint8_t pairs[2][2] = {{ta, tb}, {tb, ta}};
    SendSwitch(dx::kCmdConnect, pairs, 2);
    Mark(ta, 'C');
    Mark(tb, 'C');
    Changed();
    return conn;
}

void TBASIC_DX_CONTROL_CLASS::DisconnectChannels(uint32_t conn) {
    if (conn == 0) return;
    std::lock_guard g(dxLock);
    // Both ends must still be in the connected state; otherwise #04 is logged and the connection
    // is left as it is.
    if (!ValidRef(conn) || !connections_[conn].in_use || !ChannelIn(connections_[conn].a, dx::kConnected) ||
        !ChannelIn(connections_[conn].b, dx::kConnected)) {
        LogF(2, "DX: #04 Error: Tried to disconnect connection reference not in use or channels not connected");
        return;
    }
    const uint8_t ta = channels_[connections_[conn].a].timeslot, tb = channels_[connections_[conn].b].timeslot;
    connections_[conn] = ConnectionRef{};
    timeslots_[ta].state = timeslots_[tb].state = dx::kReserved;
    // Release pairs name only the timeslot; the second byte is 0.
    const uint8_t pairs[2][2] = {{ta, 0}, {tb, 0}};
    SendSwitch(dx::kCmdRelease, pairs, 2);
    Mark(ta, 'R');
    Mark(tb, 'R');
    Changed();
}

void TBASIC_DX_CONTROL_CLASS::SendSwitch(uint8_t command, const uint8_t (*pairs)[2], int n) {
    HdlcMessage m;
    // Layout: byte 4 holds the length 8 + 2n, byte 5 the opcode, byte 6 the command, byte 7 the
    // pair count, and the pairs follow from byte 8. Example: a connect with n = 2 has length 12
    // and pairs in bytes 8..11; 11 conference pairs end at byte 29.
    m.bytes[4] = uint8_t(8 + 2 * n);
    m.bytes[5] = dx::kOpSwitch;
    m.bytes[6] = command;
    m.bytes[7] = uint8_t(n);
    for (int i = 0; i < n; ++i) {
        m.bytes[8 + 2 * i] = pairs[i][0];
        m.bytes[9 + 2 * i] = pairs[i][1];
    }
    // The link only queues; sending under the DX lock keeps the board's
    // commands in the order of the tables.
    TransmitHDLC(m);
}

// ---- Conference -----------------------------------------------------------------

bool TBASIC_DX_CONTROL_CLASS::IsConferenceSeized() {
    std::lock_guard g(dxLock);
    return conferenceSeized_;
}

bool TBASIC_DX_CONTROL_CLASS::SeizeConference(ports::CloRef owner, ports::CloRef* current_owner) {
    std::lock_guard g(dxLock);
    // Returns false whenever the bus is already held, whoever holds it, and reports the holder.
    if (conferenceSeized_) {
        if (current_owner) *current_owner = conferenceOwner_;
        return false;
    }
    conferenceSeized_ = true;
    conferenceOwner_ = owner;
    if (current_owner) *current_owner = owner;
    // TS0's mark stands for the conference bus in the window.
    Mark(0, 'R');
    Changed();
    return true;
}

bool TBASIC_DX_CONTROL_CLASS::ReleaseConference() {
    std::lock_guard g(dxLock);
    // Clears the holder without checking who asks; members stay listed and no command is sent.
    conferenceSeized_ = false;
    conferenceOwner_ = ports::CloRef{};
    Mark(0, ' ');
    Changed();
    return true;
}

void TBASIC_DX_CONTROL_CLASS::AddConferenceChannel(uint32_t ref) {
    std::lock_guard g(dxLock);
    // Any in-use channel qualifies, whether reserved or connected.
    if (!ValidRef(ref) || !channels_[ref].in_use) {
        LogF(2, "DX: #05 Error: Tried to add a conference channel reference that is not in use");
        return;
    }
    // Listed twice it would be switched twice.
    if (MemberSlot(ref) >= 0) return;
    int slot = MemberSlot(0);
    if (slot < 0) return;  // all 11 taken
    members_[slot] = ref;
    Mark(channels_[ref].timeslot, '+');
    Changed();
}

bool TBASIC_DX_CONTROL_CLASS::RemoveConferenceChannel(uint32_t ref) {
    std::lock_guard g(dxLock);
    // 0 is refused because MemberSlot(0) would match an empty slot.
    if (ref == 0) return false;
    int slot = MemberSlot(ref);
    if (slot < 0) return false;
    members_[slot] = 0;
    if (ValidRef(ref)) Mark(channels_[ref].timeslot, ' ');
    Changed();
    return true;
}

bool TBASIC_DX_CONTROL_CLASS::StartConference(bool noise_gating) {
    std::lock_guard g(dxLock);
    uint8_t pairs[dx::kConferenceMembers][2];
    int n = 0;
    for (uint32_t ref : members_) {
        if (ref == 0) continue;
        const uint8_t ts = channels_[ref].timeslot;
        // The timeslot is masked to 5 bits and paired with the bus value 0x80.
        pairs[n][0] = uint8_t(ts & 0x1F);
        pairs[n][1] = dx::kConferenceBus;
        ++n;
        Mark(ts, '+');
    }
    // With no members nothing is sent and false is returned; after a start the members stay
    // listed.
    if (n == 0) return false;
    SendSwitch(noise_gating ? dx::kCmdConferenceGated : dx::kCmdConference, pairs, n);
    Changed();
    return true;
}

bool TBASIC_DX_CONTROL_CLASS::StopConference() {
    std::lock_guard g(dxLock);
    uint8_t pairs[dx::kConferenceMembers][2];
    int n = 0;
    for (uint32_t& ref : members_) {
        if (ref == 0) continue;
        const uint8_t ts = channels_[ref].timeslot;
        // Each member is cleared as it is collected, so after a stop the list is empty and a new
        // start needs fresh adds.
        ref = 0;
        pairs[n][0] = uint8_t(ts & 0x1F);
        pairs[n][1] = 0;
        ++n;
        Mark(ts, 'R');
    }
    // An empty list sends nothing but still reports true.
    if (n > 0) {
        SendSwitch(dx::kCmdRelease, pairs, n);
        Changed();
    }
    return true;
}

// ---- Board messages -----------------------------------------------------------------

void TBASIC_DX_CONTROL_CLASS::ProcessInput() { TBASIC_QXT_CLASS::ProcessInput(); }

void TBASIC_DX_CONTROL_CLASS::Dispatch() {
    // The DX handles its board's messages in every state.
    if (event == ports::ic::HdlcMessage) {
        // Cleared to mark the event consumed before it is handled.
        event = 0;
        HandleBoardMessage(currentMessage);
        return;
    }
    // The registry blocks the DX while its board is away; the debug window shows it.
    if (event == ports::ic::UpdateBlockState) {
        event = 0;
        // The state follows the registry's blocked flag.
        state = blocked.load() ? ports::state::Blocked : ports::state::Idle;
        return;
    }
    // Every other event goes to the base QXT handling.
    TBASIC_QXT_CLASS::Dispatch();
}

void TBASIC_DX_CONTROL_CLASS::HandleBoardMessage(const HdlcMessage& message) {
    ports::MsgReader r(message);
    switch (r.opcode()) {
    case dx::kOpDxConn:
        // Only a zero in byte 6 is logged; any other DX_CONN is accepted silently.
        if (r.At(6) == 0) LogF(2, "DX: #00 DX received DX_CONN + no connection. QXT index = %d", index);
        break;
    case dx::kOpBound: {
        // Byte 6 is read only when the reader reports Has(7).
        if (!r.Has(7)) {
            LogF(2, "DX: #06 Timeslot bound message without its value ignored. QXT index = %d", index);
            break;
        }
        const int bound = r.At(6);
        // Range 3..32. Example: a bound of 20 limits the rotation to TS2..TS19; timeslots already
        // reserved above it are left as they are.
        if (bound < dx::kMinBound || bound > dx::kMaxBound) {
            LogF(2, "DX: #07 Timeslot bound %d out of range ignored. QXT index = %d", bound, index);
            break;
        }
        // The lock covers only the write; the checks above read no table state.
        std::lock_guard g(dxLock);
        bound_ = uint8_t(bound);
        Changed();
        break;
    }
    default: break;
    }
}

}  // namespace qx::calls
