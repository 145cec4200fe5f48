// Simulated boards of the rack: each answers the registry's commands on task
// 0 (a card report on R_CMD report) and the version request on task 56, can
// be pulled out and put back, report another type, and send a restart
// request. A SimRack fans the broadcasts to board 127 out to every board and
// can be described by hand or read from a configuration file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/racksim/rack.h"

namespace qx::racksim::boards {

constexpr uint8_t kBroadcast = 127;
constexpr uint8_t kOpCommand = 0x20, kOpReport = 0x21, kOpRestartRequest = 0x23, kOpVersion = 10;
constexpr uint8_t kVersionTask = 56;

// Board type codes as the configuration stores them.
namespace type {
constexpr uint8_t NoBoard = 0, New = 1, AEXT8 = 2, FIO2 = 3, FIO2_MASTER = 4, CP = 9, CP2 = 10, AEXT16 = 11,
                  FIO4 = 12;
}

struct SoftwareVersion {
    uint8_t major = 1, minor = 0;
    char letter = 'A';
    bool release = true;
    uint8_t second = 0, minute = 0, hour = 12, day = 1, month = 1;
    uint16_t year = 2024;
};

class SimBoard;

// The part of a board behind one task (the DX, an extension line): it gets
// every message to that task while the board is present.
class TaskSim {
public:
    virtual ~TaskSim() = default;
    virtual void OnTaskMessage(const Message& message, SimBoard& board, Rack& rack) = 0;
    // A message to every task of every board (board and task 127).
    virtual void OnBroadcast(const Message&, SimBoard&, Rack&) {}
    // The board was pulled out (false) or put back (true): a task on a board
    // out of the rack sends nothing.
    virtual void OnPresence(bool /*present*/) {}
    // The line to the processor works again after a cut: what the processor
    // missed meanwhile is sent again (an extension its hook state).
    virtual void OnLineRestored(SimBoard&, Rack&) {}
};

class SimBoard : public Board {
public:
    using Entry = std::pair<uint8_t, uint8_t>;
    SimBoard(uint8_t address, uint8_t board_type, std::vector<Entry> entries);

    void OnMessage(const Message& message, Rack& rack) override;

    uint8_t address() const { return address_; }
    uint8_t board_type() const { return type_; }
    // A pulled-out board answers nothing.
    void PullOut() { SetPresent(false); }
    void PutBack() { SetPresent(true); }
    // The same with the rack's hot-swap reports: a card report of no board
    // for the slot when pulled, and one of a new board when put back (the
    // board then reports its own type when asked).
    void PullOut(Rack& rack);
    void PutBack(Rack& rack);
    bool present() const { return present_; }
    // Reports this type from now on (another board put in the slot).
    void ReportAs(uint8_t board_type);
    void SetVersion(const SoftwareVersion& v);

    // Messages to `task` go to `sim` from now on (null detaches).
    void AttachTask(uint8_t task, std::shared_ptr<TaskSim> sim);
    std::shared_ptr<TaskSim> TaskAt(uint8_t task) const;

    // The card report this board sends now.
    Message CardReport() const;
    void SendCardReport(Rack& rack);
    void SendRestartRequest(Rack& rack);
    void SendVersionReport(Rack& rack);

    // R_CMD commands received (to this board or to all), in order.
    std::vector<uint8_t> Commands() const;
    int reports_sent() const { return reports_sent_.load(); }
    int version_requests() const { return version_requests_.load(); }

private:
    const uint8_t address_;
    mutable std::mutex mutex_;
    uint8_t type_;
    std::vector<Entry> entries_;
    SoftwareVersion version_;
    void SetPresent(bool present);
    Message ReportOfType(uint8_t board_type) const;
    std::vector<uint8_t> commands_;
    std::shared_ptr<TaskSim> tasks_[64];
    std::atomic<bool> present_{true};
    std::atomic<int> reports_sent_{0}, version_requests_{0};
};

// One small class per board type.
class Aext8Board : public SimBoard {
public:
    explicit Aext8Board(uint8_t address) : SimBoard(address, type::AEXT8, {}) {}
};
class Aext16Board : public SimBoard {
public:
    // Each line is one report entry whose first byte is 10.
    Aext16Board(uint8_t address, int lines);
};
class Fio2Board : public SimBoard {
public:
    explicit Fio2Board(uint8_t address) : SimBoard(address, type::FIO2, {}) {}
};
class Fio2MasterBoard : public SimBoard {
public:
    explicit Fio2MasterBoard(uint8_t address) : SimBoard(address, type::FIO2_MASTER, {}) {}
};
class Fio4Board : public SimBoard {
public:
    // Each line is one report entry whose first byte is 13.
    Fio4Board(uint8_t address, int lines);
};
class CpBoard : public SimBoard {
public:
    CpBoard(uint8_t address, uint8_t cp_type = type::CP) : SimBoard(address, cp_type, {}) {}
};

// The board class for a type; lines for AEXT16 and FIO4. Null for type 0.
std::shared_ptr<SimBoard> MakeBoard(uint8_t address, uint8_t board_type, int lines);

class SimRack {
public:
    // Puts a board in its slot (replacing one there).
    void Add(std::shared_ptr<SimBoard> board);
    std::shared_ptr<SimBoard> At(uint8_t address) const;
    std::vector<std::shared_ptr<SimBoard>> Boards() const;
    // Registers every board and the broadcast address with `rack`. Boards
    // added later are attached at once.
    void Attach(Rack& rack);

    // The boards of the 36 board records of a configuration file (type at
    // byte 0, line count at byte 1 of each 102-byte record from 4548).
    bool LoadFromConfigFile(const std::string& path, std::string* error = nullptr);

private:
    class Broadcast;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimBoard>> boards_;
    std::shared_ptr<Broadcast> broadcast_;
    Rack* rack_ = nullptr;
};

}  // namespace qx::racksim::boards
