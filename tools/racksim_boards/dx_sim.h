// The simulated DX: the 32x32 PCM switching matrix behind the DX task of a
// board (task 25 of an AEXT16 in slot 0, task 18 of a FIO4 in slot 0, task 3
// of a FIO2 master). It keeps, for every timeslot, the source it hears as the
// processor's switch commands (0x17) set it: connect, release, and the
// conference bus (source 0x80) with or without noise gating. It sends a
// timeslot bound (0x24) and DX_CONN (0x18) when a test asks, and lets tests
// wait for a change with a deadline.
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

namespace dx_op {
constexpr uint8_t Switch = 0x17, DxConn = 0x18, Bound = 0x24;
}
namespace dx_cmd {
constexpr uint8_t Release = 0, Connect = 1, Conference = 3, ConferenceGated = 4;
}
constexpr uint8_t kDxSilent = 0;          // the source of a timeslot that hears nothing
constexpr uint8_t kDxConferenceBus = 0x80;

// The DX task of a board of this type at this address; 0 when it has none.
uint8_t DxTaskOf(uint8_t board_type, uint8_t address);

class DxSim : public TaskSim {
public:
    struct Command {
        uint8_t command = 0;
        std::vector<std::pair<uint8_t, uint8_t>> pairs;  // (destination timeslot, source)
    };

    DxSim(uint8_t board_address, uint8_t task) : board_(board_address), task_(task) {}

    void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) override;

    uint8_t board_address() const { return board_; }
    uint8_t task() const { return task_; }

    // What timeslot `ts` hears: kDxSilent, kDxConferenceBus or another timeslot.
    int SourceOf(uint8_t ts) const;
    // Each of the two hears the other.
    bool Connected(uint8_t ts_a, uint8_t ts_b) const;
    bool InConference(uint8_t ts) const { return SourceOf(ts) == kDxConferenceBus; }
    // The last conference command had noise gating.
    bool noise_gating() const;
    // Timeslots that hear anything.
    int BusyCount() const;
    // Accepted switch commands, in order; malformed ones only count.
    std::vector<Command> Commands() const;
    int bad_commands() const;
    // Every accepted command and every reset adds one.
    int changes() const;

    // Waits until `done` holds for the matrix (checked at once and after each
    // change) or the time is up.
    bool WaitUntil(const std::function<bool(const DxSim&)>& done, std::chrono::milliseconds limit) const;
    // Waits for a change after `seen` (a value of changes()).
    bool WaitForChange(int seen, std::chrono::milliseconds limit) const;

    // Towards the processor.
    void SendBound(Rack& rack, uint8_t bound) const;
    void SendDxConn(Rack& rack, uint8_t value) const;
    // Answer every accepted switch command with DX_CONN 1 (a malformed one
    // with DX_CONN 0). Off by default.
    void SetAnswerCommands(bool on);

    // Everything silent again (the board restarted).
    void Reset();

private:
    bool Apply(const Message& m);

    const uint8_t board_, task_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint8_t source_[32] = {};
    bool gating_ = false;
    bool answer_ = false;
    int changes_ = 0;
    int bad_ = 0;
    std::vector<Command> commands_;
};

// The DX of the board at `address` in `rack`, or null.
std::shared_ptr<DxSim> DxOf(const SimRack& rack, uint8_t address);
// The first DX found in the rack, or null.
std::shared_ptr<DxSim> FindDx(const SimRack& rack);

}  // namespace qx::racksim::boards
