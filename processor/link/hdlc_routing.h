// Board and task addressing of received board messages: the address table
// the registry fills while it builds the port objects, and the routing of
// each received message to the object registered for its source.
#pragma once

#include <cstdint>
#include <mutex>

#include "processor/frame/hdlc_message.h"
#include "processor/frame/interfaces.h"

namespace qx::link {

using frame::HdlcMessage;

constexpr int kBoardEntries = 64;   // board addresses 0..63 (rack * 32 + slot)
constexpr int kTaskEntries = 33;    // tasks 0..32; task 0 is the registry's
constexpr int kVersionTask = 56;    // software-version reports
constexpr int32_t kRegistryIndex = 1402;
constexpr int kSlotsPerRack = 18;

// A port object's receive operation: queues a copy and asks for processing
// time. Called on the distributor thread, outside the table's lock.
class HdlcReceiver {
public:
    virtual ~HdlcReceiver() = default;
    virtual void ReceiveHDLC(const HdlcMessage& message) = 0;
};

// What the registry takes from the distributor besides its task-0 messages.
class VersionReportHandler {
public:
    virtual ~VersionReportHandler() = default;
    virtual void VersionReport(const HdlcMessage& message) = 0;
};

// Board and task inside the table. The whole 32-bit values are checked: a
// record with board 261 must not pass for board 5.
constexpr bool InTable(int64_t board, int64_t task) {
    return board >= 0 && board < kBoardEntries && task >= 0 && task < kTaskEntries;
}
// A board address that names a real slot (rack 0 or 1, slot 0..17).
constexpr bool IsSlotAddress(int64_t board) { return board >= 0 && board < kBoardEntries && board % 32 < kSlotsPerRack; }

// 64 boards x 33 tasks. Every access takes `lock`, the registry's
// configuration lock, which the registry lends at construction.
class AddressTable {
public:
    struct Entry {
        int32_t qxt_index = -1;
        HdlcReceiver* object = nullptr;
    };

    explicit AddressTable(std::mutex& lock) : lock_(lock) {}

    // A physical port object reports its address. False (and a level-2 log)
    // when the address lies outside the table: the object is not registered.
    // A later registration of the same address replaces the earlier one.
    bool Register(int32_t board_address, int32_t task_number, int32_t qxt_index, HdlcReceiver* object);
    // Task 0 of every board reaches the registry, whatever the records say.
    void InstallRegistry(HdlcReceiver* registry);
    // Empties the table (before a rebuild).
    void Clear();
    // A copy of one entry; an empty entry outside the table.
    Entry Lookup(int board, int task) const;

private:
    std::mutex& lock_;
    Entry entries_[kBoardEntries][kTaskEntries];
};

// The HDLC distributor's routing. Messages shorter than an opcode or longer
// than a frame never get here (the distributor drops them); RouteMessage
// checks them again, so any caller is safe.
class HdlcDistributor : public frame::HdlcRouter {
public:
    HdlcDistributor(AddressTable& table, VersionReportHandler* versions) : table_(table), versions_(versions) {}
    void RouteMessage(const HdlcMessage& message);
    void Route(const HdlcMessage& message) override { RouteMessage(message); }

private:
    AddressTable& table_;
    VersionReportHandler* versions_;
};

// A port object's transmit operation: destination from its record, source
// 0/0, then the link. Refuses (and logs) an address outside the table and a
// message the link refuses.
bool TransmitFromPort(frame::SerialLink& link, int32_t board_address, int32_t task_number, int32_t qxt_index,
                      HdlcMessage message);

}  // namespace qx::link
