// The simulated real-time clock behind task 17 of a FIO4 in slot 0. It keeps
// its own time (the host's time plus an offset), answers a read request
// (0x49, byte 6 = 1) with its time in BCD and whether it runs, and takes a
// write (byte 6 = 0) as its new time. Tests can set its time, stop it, keep
// it silent, or send an answer of their own.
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

constexpr uint8_t kOpClock = 0x49;

// The clock task of a board of this type at this address; 0 when it has none.
uint8_t ClockTaskOf(uint8_t board_type, uint8_t address);

struct ClockTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const ClockTime&) const = default;
};

class ClockSim : public TaskSim {
public:
    ClockSim(uint8_t board_address, uint8_t task) : board_(board_address), task_(task) {}
    void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) override;

    uint8_t board_address() const { return board_; }
    uint8_t task() const { return task_; }

    // The clock's time now (local calendar time).
    ClockTime Now() const;
    void Set(const ClockTime& t);
    // A stopped clock answers that it is not set.
    void SetRunning(bool running);
    // A silent clock records requests but answers none.
    void SetAnswering(bool on);

    int reads() const;
    // The times written by the processor, in order.
    std::vector<ClockTime> Writes() const;
    bool WaitUntil(const std::function<bool(const ClockSim&)>& done, std::chrono::milliseconds limit) const;

    // Sends an answer with these bytes 6..12 as they stand.
    void SendAnswer(Rack& rack, const uint8_t (&bytes)[7]) const;
    // Sends the answer a read request gets.
    void SendTime(Rack& rack) const;

private:
    const uint8_t board_, task_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::chrono::seconds offset_{0};
    bool running_ = true, answering_ = true;
    int reads_ = 0;
    std::vector<ClockTime> writes_;
};

std::shared_ptr<ClockSim> ClockOf(const SimRack& rack, uint8_t address);

}  // namespace qx::racksim::boards
