/*
 * Simulates the four power supplies behind a master board's power task. OnTaskMessage records each
 * command, wakes WaitUntil through changed_, and answers a poll through SendStatus. Tests set
 * supply state with Set and SetFlags and read it back with Get, Commands and Count, all under the
 * one mutex_.
 */
#include "tools/racksim_boards/power_sim.h"

#include <algorithm>

namespace qx::racksim::boards {

// Only an AEXT16 or FIO4 in slot 0 (address 0, 32, 64, ...) has the task; an FIO2 master has task
// 4 at any address, and any other type gets 0.
uint8_t PowerTaskOf(uint8_t board_type, uint8_t address) {
    const bool first_slot = address % 32 == 0;
    switch (board_type) {
    case type::AEXT16: return first_slot ? 26 : 0;
    case type::FIO4: return first_slot ? 19 : 0;
    case type::FIO2_MASTER: return 4;
    default: return 0;
    }
}

void PowerSim::OnTaskMessage(const Message& m, SimBoard&, Rack& rack) {
    if (m.opcode() != power_op::Command || m.length() < 8) return;
    const uint8_t supply = m.bytes[6], command = m.bytes[7];
    // The reply is chosen under the lock but sent after it, since SendStatus locks mutex_ again
    // through Get. Only command 0 for supplies 0-3 whose answers flag is set gets one.
    bool answer;
    {
        std::lock_guard g(mutex_);
        commands_.push_back({supply, command});
        answer = command == 0 && supply < 4 && supplies_[supply].answers;
    }
    changed_.notify_all();
    if (answer) SendStatus(rack, supply);
}

void PowerSim::SendStatus(Rack& rack, int supply) const {
    Supply s = Get(supply);
    rack.Send(Message::Of({0, 0, board_, task_, 14, power_op::Status, uint8_t(supply), s.flags, s.ambient,
                           s.heat_sink, s.raw[0], s.raw[1], s.raw[2], s.raw[3]}));
}

void PowerSim::Set(int supply, const Supply& state) {
    if (supply < 0 || supply >= 4) return;
    std::lock_guard g(mutex_);
    supplies_[supply] = state;
}

PowerSim::Supply PowerSim::Get(int supply) const {
    std::lock_guard g(mutex_);
    return supply >= 0 && supply < 4 ? supplies_[supply] : Supply{};
}

void PowerSim::SetFlags(int supply, uint8_t flags) {
    if (supply < 0 || supply >= 4) return;
    std::lock_guard g(mutex_);
    supplies_[supply].flags = flags;
}

std::vector<PowerSim::Command> PowerSim::Commands() const {
    std::lock_guard g(mutex_);
    return commands_;
}

// A negative supply counts the command for every supply.
int PowerSim::Count(uint8_t command, int supply) const {
    std::lock_guard g(mutex_);
    return int(std::count_if(commands_.begin(), commands_.end(), [&](const Command& c) {
        return c.command == command && (supply < 0 || c.supply == supply);
    }));
}

bool PowerSim::WaitUntil(const std::function<bool(const PowerSim&)>& done, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock g(mutex_);
    while (true) {
        // done runs unlocked because it normally calls Commands or Count, which lock mutex_
        // themselves; once the deadline passes it gets one last check.
        g.unlock();
        if (done(*this)) return true;
        g.lock();
        if (changed_.wait_until(g, deadline) == std::cv_status::timeout) {
            g.unlock();
            return done(*this);
        }
    }
}

// Null when the address has no board, the board type has no power task, or that task is not a
// PowerSim.
std::shared_ptr<PowerSim> PowerOf(const SimRack& rack, uint8_t address) {
    auto board = rack.At(address);
    if (!board) return nullptr;
    const uint8_t task = PowerTaskOf(board->board_type(), address);
    return task ? std::dynamic_pointer_cast<PowerSim>(board->TaskAt(task)) : nullptr;
}

// Boards are tried in the order rack.Boards() gives them.
std::shared_ptr<PowerSim> FindPower(const SimRack& rack) {
    for (auto& b : rack.Boards())
        if (auto p = PowerOf(rack, b->address())) return p;
    return nullptr;
}

}  // namespace qx::racksim::boards
