/*
 * Builds simulated boards and a rack of them. SimBoard answers task 0 commands (command 1 draws a
 * card report), version requests, broadcasts to all of its task sims, and messages for a single
 * task. Apart from recording commands and counting version requests, it acts only while present.
 * MakeBoard picks a subclass by board type and attaches switching, power and clock task sims where
 * the type and address call for one. SimRack keeps one board per address, registers its boards
 * with a Rack, forwards the broadcast address to every board, and lets present boards' tasks
 * report when the line comes back.
 */
#include "tools/racksim_boards/boards.h"

#include "tools/racksim_boards/clock_sim.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/power_sim.h"
#include "tools/racksim_boards/extension_sim.h"

#include <algorithm>
#include <fstream>

namespace qx::racksim::boards {

namespace {
// Gives one entry per line, all with the same first byte; for example, LineEntries(10, 3) gives
// {10,0}, {10,1} and {10,2}.
std::vector<SimBoard::Entry> LineEntries(uint8_t first, int lines) {
    std::vector<SimBoard::Entry> e;
    for (int i = 0; i < lines; ++i) e.push_back({first, uint8_t(i)});
    return e;
}
}  // namespace

SimBoard::SimBoard(uint8_t address, uint8_t board_type, std::vector<Entry> entries)
    : address_(address), type_(board_type), entries_(std::move(entries)) {}

Aext16Board::Aext16Board(uint8_t address, int lines) : SimBoard(address, type::AEXT16, LineEntries(10, lines)) {}
Fio4Board::Fio4Board(uint8_t address, int lines) : SimBoard(address, type::FIO4, LineEntries(13, lines)) {}

void SimBoard::ReportAs(uint8_t board_type) {
    std::lock_guard g(mutex_);
    type_ = board_type;
}

void SimBoard::SetVersion(const SoftwareVersion& v) {
    std::lock_guard g(mutex_);
    version_ = v;
}

void SimBoard::OnMessage(const Message& m, Rack& rack) {
    // Messages shorter than 6 bytes are ignored.
    if (m.length() < 6) return;
    if (m.dest_task() == 0 && m.opcode() == kOpCommand && m.length() >= 7) {
        {
            std::lock_guard g(mutex_);
            commands_.push_back(m.bytes[6]);
        }
        if (present_ && m.bytes[6] == 1) SendCardReport(rack);
    } else if (m.dest_task() == kVersionTask && m.opcode() == kOpVersion) {
        ++version_requests_;
        if (present_) SendVersionReport(rack);
    } else if (m.dest_task() == kBroadcast && present_) {
        // TaskAt locks for each slot separately, so the task sims run without mutex_ held and may
        // call back into the board.
        for (uint8_t t = 0; t < std::size(tasks_); ++t)
            if (auto sim = TaskAt(t)) sim->OnBroadcast(m, *this, rack);
    } else if (auto sim = TaskAt(m.dest_task()); sim && present_) {
        sim->OnTaskMessage(m, *this, rack);
    }
}

void SimBoard::AttachTask(uint8_t task, std::shared_ptr<TaskSim> sim) {
    // A task number beyond the table is dropped silently.
    if (task >= std::size(tasks_)) return;
    std::lock_guard g(mutex_);
    tasks_[task] = std::move(sim);
}

std::shared_ptr<TaskSim> SimBoard::TaskAt(uint8_t task) const {
    if (task >= std::size(tasks_)) return nullptr;
    std::lock_guard g(mutex_);
    return tasks_[task];
}

void SimBoard::SetPresent(bool present) {
    // The flag is set before the task sims are told, so anything they send sees the new presence.
    present_ = present;
    for (uint8_t t = 0; t < std::size(tasks_); ++t)
        if (auto sim = TaskAt(t)) sim->OnPresence(present);
}

void SimBoard::PullOut(Rack& rack) {
    SetPresent(false);
    rack.Send(ReportOfType(type::NoBoard));
}

void SimBoard::PutBack(Rack& rack) {
    SetPresent(true);
    rack.Send(ReportOfType(type::New));
}

// Byte 4 is 8, the same base CardReport uses before adding 2 bytes per entry.
Message SimBoard::ReportOfType(uint8_t board_type) const {
    Message m;
    m.bytes[2] = address_;
    m.bytes[4] = 8;
    m.bytes[5] = kOpReport;
    m.bytes[6] = board_type;
    return m;
}

Message SimBoard::CardReport() const {
    std::lock_guard g(mutex_);
    Message m;
    // With at most 60 entries, byte 4 stays at or below 8 + 120 = 128; for example, 24 entries
    // give 56.
    const std::size_t k = std::min<std::size_t>(entries_.size(), 60);
    m.bytes[2] = address_;
    m.bytes[4] = uint8_t(8 + 2 * k);
    m.bytes[5] = kOpReport;
    m.bytes[6] = type_;
    m.bytes[7] = uint8_t(k);
    for (std::size_t i = 0; i < k; ++i) {
        m.bytes[8 + 2 * i] = entries_[i].first;
        m.bytes[9 + 2 * i] = entries_[i].second;
    }
    return m;
}

void SimBoard::SendCardReport(Rack& rack) {
    ++reports_sent_;
    rack.Send(CardReport());
}

void SimBoard::SendRestartRequest(Rack& rack) { rack.Send(Message::Of({0, 0, address_, 0, 6, kOpRestartRequest})); }

void SimBoard::SendVersionReport(Rack& rack) {
    SoftwareVersion v;
    {
        std::lock_guard g(mutex_);
        v = version_;
    }
    // The 17 bytes are 6 header bytes plus 11 version fields, with the year high byte first.
    rack.Send(Message::Of({0, 0, address_, kVersionTask, 17, kOpVersion, v.second, v.minute, v.hour, v.day, v.month,
                           uint8_t(v.year >> 8), uint8_t(v.year), v.major, v.minor, uint8_t(v.letter),
                           uint8_t(v.release ? 1 : 0)}));
}

std::vector<uint8_t> SimBoard::Commands() const {
    std::lock_guard g(mutex_);
    return commands_;
}

namespace {
std::shared_ptr<SimBoard> MakeBoardOfType(uint8_t address, uint8_t board_type, int lines) {
    switch (board_type) {
    // No board is built for an empty slot, and the tasks below are then skipped.
    case type::NoBoard: return nullptr;
    case type::AEXT8: {
        auto b = std::make_shared<Aext8Board>(address);
        AttachPhones(*b, 8);
        return b;
    }
    case type::AEXT16: {
        auto b = std::make_shared<Aext16Board>(address, lines);
        // Phone sims are attached for at most 24 lines, even when more lines are configured.
        AttachPhones(*b, std::min(lines, 24));
        return b;
    }
    case type::FIO2: return std::make_shared<Fio2Board>(address);
    case type::FIO2_MASTER: return std::make_shared<Fio2MasterBoard>(address);
    case type::FIO4: return std::make_shared<Fio4Board>(address, lines);
    case type::CP:
    case type::CP2: return std::make_shared<CpBoard>(address, board_type);
    // Any other type reports itself with no entries.
    default: return std::make_shared<SimBoard>(address, board_type, std::vector<SimBoard::Entry>{});
    }
}
}  // namespace

std::shared_ptr<SimBoard> MakeBoard(uint8_t address, uint8_t board_type, int lines) {
    auto b = MakeBoardOfType(address, board_type, lines);
    // The board that carries the PCM switching matrix.
    if (const uint8_t task = b ? DxTaskOf(board_type, address) : 0)
        b->AttachTask(task, std::make_shared<DxSim>(address, task));
    if (const uint8_t task = b ? PowerTaskOf(board_type, address) : 0)
        b->AttachTask(task, std::make_shared<PowerSim>(address, task));
    if (const uint8_t task = b ? ClockTaskOf(board_type, address) : 0)
        b->AttachTask(task, std::make_shared<ClockSim>(address, task));
    return b;
}

// Board 127: every board hears a broadcast.
class SimRack::Broadcast : public Board {
public:
    explicit Broadcast(SimRack& owner) : owner_(owner) {}
    // Each board gets the whole message, taken from a copy of the board list.
    void OnMessage(const Message& m, Rack& rack) override {
        for (auto& b : owner_.Boards()) b->OnMessage(m, rack);
    }

private:
    SimRack& owner_;
};

// Any board already at the same address is replaced. When a rack is attached, the rack pointer is
// read under mutex_, but SetBoard is called without it.
void SimRack::Add(std::shared_ptr<SimBoard> board) {
    if (!board) return;
    Rack* rack;
    {
        std::lock_guard g(mutex_);
        auto same = [&](auto& b) { return b->address() == board->address(); };
        boards_.erase(std::remove_if(boards_.begin(), boards_.end(), same), boards_.end());
        boards_.push_back(board);
        rack = rack_;
    }
    if (rack) rack->SetBoard(board->address(), board);
}

std::shared_ptr<SimBoard> SimRack::At(uint8_t address) const {
    std::lock_guard g(mutex_);
    for (auto& b : boards_)
        if (b->address() == address) return b;
    return nullptr;
}

std::vector<std::shared_ptr<SimBoard>> SimRack::Boards() const {
    std::lock_guard g(mutex_);
    return boards_;
}

// The rack is kept as a raw pointer, and the restore handler holds this SimRack's pointer. Boards
// added later still reach the rack through Add.
void SimRack::Attach(Rack& rack) {
    std::vector<std::shared_ptr<SimBoard>> boards;
    {
        std::lock_guard g(mutex_);
        rack_ = &rack;
        if (!broadcast_) broadcast_ = std::make_shared<Broadcast>(*this);
        boards = boards_;
    }
    rack.SetBoard(kBroadcast, broadcast_);
    for (auto& b : boards) rack.SetBoard(b->address(), b);
    rack.SetLineRestoredHandler([this](Rack& r) {
        for (auto& b : Boards()) {
            if (!b->present()) continue;
            // TaskAt returns null past the end of the table, so scanning up to 64 is harmless.
            for (uint8_t t = 0; t < 64; ++t)
                if (auto sim = b->TaskAt(t)) sim->OnLineRestored(*b, r);
        }
    });
}

bool SimRack::LoadFromConfigFile(const std::string& path, std::string* error) {
    constexpr std::size_t kBoardTable = 4548, kRecord = 102, kFileSize = 850020;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(kFileSize);
    // A file shorter than kFileSize fails as a whole.
    if (!in || !in.read(data.data(), std::streamsize(kFileSize))) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    for (int rack = 0; rack < 2; ++rack)
        for (int slot = 0; slot < 18; ++slot) {
            const std::size_t at = kBoardTable + kRecord * std::size_t(rack * 18 + slot);
            // Addresses are rack * 32 + slot, so rack 1, slot 0 is address 32. Each slot record
            // gives the type in its first byte and the line count in its second. Add ignores the
            // null an empty slot gives.
            Add(MakeBoard(uint8_t(rack * 32 + slot), uint8_t(data[at]), uint8_t(data[at + 1])));
        }
    // Each line gets the terminal its port record drives.
    constexpr std::size_t kPortRecords = 8220, kPortRecord = 600, kPorts = 1152;
    // Reads four bytes as a little-endian unsigned 32-bit value.
    auto u32 = [&](std::size_t at) {
        return uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 |
               uint32_t(uint8_t(data[at + 2])) << 16 | uint32_t(uint8_t(data[at + 3])) << 24;
    };
    for (std::size_t n = 0; n < kPorts; ++n) {
        const std::size_t at = kPortRecords + kPortRecord * n;
        auto terminal = TerminalForQxtType(uint8_t(data[at]));
        const uint32_t board = u32(at + 244), task = u32(at + 248);
        // Ports are skipped when their terminal type is unknown, the board is above 63, or the
        // task is outside 1 to 32. The task is passed reduced by one.
        if (!terminal || board > 63 || task < 1 || task > 32) continue;
        if (auto phone = PhoneAt(*this, uint8_t(board), uint8_t(task - 1))) phone->SetTerminal(*terminal);
    }
    // The result is true once the file is read, even when no port matched a phone.
    return true;
}

}  // namespace qx::racksim::boards
