// The simulated power supplies behind the PWR_COM task of the master board
// (task 26 of an AEXT16 in slot 0, 19 of a FIO4 in slot 0, 4 of a FIO2
// master). Each of the four supplies answers the processor's status poll with
// its settable state: flags (battery, off, errors), temperatures and raw
// voltage bytes. Every command is recorded (conversation notices,
// keep-alive, alarm, close-down) so tests can wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/racksim/rack.h"
#include "tools/racksim_boards/boards.h"

namespace qx::racksim::boards {

namespace power_op {
constexpr uint8_t Command = 0x30, Status = 0x31;
}
namespace power_flag {
constexpr uint8_t Plus5 = 0x01, Minus5 = 0x02, Minus48 = 0x04, Ring = 0x08, Ambient = 0x10, HeatSink = 0x20,
                  Battery = 0x40, Off = 0x80;
}

// The PWR_COM task of a board of this type at this address; 0 when it has none.
uint8_t PowerTaskOf(uint8_t board_type, uint8_t address);

class PowerSim : public TaskSim {
public:
    struct Supply {
        uint8_t flags = 0;
        uint8_t ambient = 25, heat_sink = 35;
        uint8_t raw[4] = {126, 132, 132, 120};  // about +5 V, -5 V, -48 V, 60 V ring
        bool answers = true;
    };
    struct Command {
        uint8_t supply = 0, command = 0;
    };

    PowerSim(uint8_t board_address, uint8_t task) : board_(board_address), task_(task) {}
    void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) override;

    uint8_t board_address() const { return board_; }
    uint8_t task() const { return task_; }

    void Set(int supply, const Supply& state);
    Supply Get(int supply) const;
    // Normal, over-temperature, battery and off in one call each.
    void SetFlags(int supply, uint8_t flags);

    std::vector<Command> Commands() const;
    int Count(uint8_t command, int supply = -1) const;
    // Waits until `done` holds for the recorded commands or the time is up.
    bool WaitUntil(const std::function<bool(const PowerSim&)>& done, std::chrono::milliseconds limit) const;
    // A status report of `supply` now (as the answer to a poll).
    void SendStatus(Rack& rack, int supply) const;

private:
    const uint8_t board_, task_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Supply supplies_[4];
    std::vector<Command> commands_;
};

// The power supplies of the board at `address`, or the first in the rack.
std::shared_ptr<PowerSim> PowerOf(const SimRack& rack, uint8_t address);
std::shared_ptr<PowerSim> FindPower(const SimRack& rack);

}  // namespace qx::racksim::boards
