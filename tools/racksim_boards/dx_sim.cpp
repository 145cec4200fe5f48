/*
 * Simulates the DX switching matrix behind one task. Switch commands are checked in full by Apply,
 * which changes the per-timeslot source table only when every pair in the command is valid;
 * otherwise it just counts the command as bad. Every accepted command or reset bumps changes_, and
 * every change or rejection notifies the condition variable that the waits block on. An answer to
 * the processor, when turned on, is sent after the lock is released. The free functions find a
 * board's DxSim through the task number its type and slot give.
 */
#include "tools/racksim_boards/dx_sim.h"

namespace qx::racksim::boards {

// A FIO2 master has its DX at task 3 in any slot. An AEXT16 or FIO4 has one only at an address
// divisible by 32: AEXT16 at 64 gives 25, FIO4 at 65 gives 0.
uint8_t DxTaskOf(uint8_t board_type, uint8_t address) {
    const bool first_slot = address % 32 == 0;
    switch (board_type) {
    case type::AEXT16: return first_slot ? 25 : 0;
    case type::FIO4: return first_slot ? 18 : 0;
    case type::FIO2_MASTER: return 3;
    default: return 0;
    }
}

void DxSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    // Other opcodes are ignored and counted neither as accepted nor as bad.
    if (m.opcode() != dx_op::Switch) return;
    bool answer;
    // Apply takes and releases the lock itself, so the answer flag is read under a separate lock,
    // and the reply is sent with no lock held.
    bool ok = Apply(m);
    {
        std::lock_guard g(mutex_);
        answer = answer_;
    }
    if (answer) SendDxConn(rack, ok ? 1 : 0);
}

bool DxSim::Apply(const Message& m) {
    std::lock_guard g(mutex_);
    const int length = m.length(), command = m.bytes[6], n = m.bytes[7];
    // The length must match the pair count exactly: two pairs need length 8 + 2 * 2 = 12, with the
    // pairs at bytes 8..11.
    bool ok = length >= 8 && length == 8 + 2 * n && length <= int(m.bytes.size());
    // Commands other than release, connect and the two conference kinds are rejected; code 2 is
    // one of them.
    ok = ok && (command == dx_cmd::Release || command == dx_cmd::Connect || command == dx_cmd::Conference ||
                command == dx_cmd::ConferenceGated);
    for (int i = 0; ok && i < n; ++i) {
        const uint8_t dest = m.bytes[8 + 2 * i], source = m.bytes[9 + 2 * i];
        // Every pair is checked before anything is applied, so a command with one bad pair changes
        // no timeslot.
        if (dest >= 32) ok = false;
        if (command == dx_cmd::Connect && source >= 32) ok = false;
        if (command == dx_cmd::Release && source != kDxSilent) ok = false;
        if ((command == dx_cmd::Conference || command == dx_cmd::ConferenceGated) && source != kDxConferenceBus)
            ok = false;
    }
    // A rejected command notifies too, so WaitUntil and a `done` that watches bad_commands() see
    // it.
    if (!ok) {
        ++bad_;
        changed_.notify_all();
        return false;
    }
    Command c;
    c.command = uint8_t(command);
    for (int i = 0; i < n; ++i) {
        const uint8_t dest = m.bytes[8 + 2 * i], source = m.bytes[9 + 2 * i];
        // Each pair sets only its destination's source; a two-way connection takes two pairs, (a,
        // b) and (b, a), before Connected reports true.
        source_[dest] = source;
        c.pairs.emplace_back(dest, source);
    }
    // Only conference commands change the gating flag; connect and release commands leave it as it
    // was.
    if (command == dx_cmd::Conference || command == dx_cmd::ConferenceGated)
        gating_ = command == dx_cmd::ConferenceGated;
    commands_.push_back(std::move(c));
    ++changes_;
    changed_.notify_all();
    return true;
}

int DxSim::SourceOf(uint8_t ts) const {
    // A timeslot out of range reads as silent, and no lock is needed for that.
    if (ts >= 32) return kDxSilent;
    std::lock_guard g(mutex_);
    return source_[ts];
}

bool DxSim::Connected(uint8_t a, uint8_t b) const {
    // A timeslot never counts as connected to itself.
    if (a >= 32 || b >= 32 || a == b) return false;
    std::lock_guard g(mutex_);
    return source_[a] == b && source_[b] == a;
}

bool DxSim::noise_gating() const {
    std::lock_guard g(mutex_);
    return gating_;
}

int DxSim::BusyCount() const {
    std::lock_guard g(mutex_);
    int n = 0;
    // Timeslots on the conference bus count as busy as well.
    for (uint8_t s : source_) n += s != kDxSilent;
    return n;
}

std::vector<DxSim::Command> DxSim::Commands() const {
    std::lock_guard g(mutex_);
    return commands_;
}

int DxSim::bad_commands() const {
    std::lock_guard g(mutex_);
    return bad_;
}

int DxSim::changes() const {
    std::lock_guard g(mutex_);
    return changes_;
}

bool DxSim::WaitUntil(const std::function<bool(const DxSim&)>& done, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock g(mutex_);
    for (;;) {
        // The count is taken before the lock is dropped for `done`, so a change made while `done`
        // runs makes the predicate true at once and nothing is missed.
        const int seen = changes_ + bad_;
        // `done` reads through the locked accessors.
        g.unlock();
        const bool met = done(*this);
        g.lock();
        if (met) return true;
        // wait_until with a predicate returns false only when the deadline passes and the count is
        // still unchanged; `done` then gets one final check.
        if (!changed_.wait_until(g, deadline, [&] { return changes_ + bad_ != seen; })) {
            g.unlock();
            return done(*this);
        }
    }
}

bool DxSim::WaitForChange(int seen, std::chrono::milliseconds limit) const {
    std::unique_lock g(mutex_);
    // Unlike WaitUntil this watches only accepted changes and resets, not rejected commands; it
    // returns false on timeout.
    return changed_.wait_for(g, limit, [&] { return changes_ != seen; });
}

void DxSim::SendBound(Rack& rack, uint8_t bound) const {
    // Length 7 covers the six header bytes and the one value byte at 6.
    rack.Send(Message::Of({0, 0, board_, task_, 7, dx_op::Bound, bound}));
}

void DxSim::SendDxConn(Rack& rack, uint8_t value) const {
    rack.Send(Message::Of({0, 0, board_, task_, 7, dx_op::DxConn, value}));
}

void DxSim::SetAnswerCommands(bool on) {
    std::lock_guard g(mutex_);
    answer_ = on;
}

// Only the matrix and the gating flag are cleared. The command log, the bad count and the answer
// setting stay, and the reset counts as a change.
void DxSim::Reset() {
    std::lock_guard g(mutex_);
    for (uint8_t& s : source_) s = kDxSilent;
    gating_ = false;
    ++changes_;
    changed_.notify_all();
}

std::shared_ptr<DxSim> DxOf(const SimRack& rack, uint8_t address) {
    auto board = rack.At(address);
    if (!board) return nullptr;
    const uint8_t task = DxTaskOf(board->board_type(), address);
    return task ? std::dynamic_pointer_cast<DxSim>(board->TaskAt(task)) : nullptr;
}

// Boards are searched in the order Boards() returns them, and the first one whose DX task holds a
// DxSim wins.
std::shared_ptr<DxSim> FindDx(const SimRack& rack) {
    for (auto& b : rack.Boards())
        if (auto dx = DxOf(rack, b->address())) return dx;
    return nullptr;
}

}  // namespace qx::racksim::boards
