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
    // As ReceiveHDLC, but never waits: false (nothing queued) while the
    // object's queue is nearly full. The distributor keeps the message.
    virtual bool OfferHDLC(const HdlcMessage& message) {
        ReceiveHDLC(message);
        return true;
    }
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

// Messages a busy port object refused, in arrival order, until it takes
// them. Only the distributor thread uses it. Entries are kept by source
// address, not by object: a table rebuild leaves nothing dangling.
class WaitingStore {
public:
    static constexpr int kCapacity = 128;

    bool empty() const noexcept { return count_ == 0; }
    bool full() const noexcept { return count_ == kCapacity; }
    int count() const noexcept { return count_; }
    // True when a message from board `b` task `t` waits.
    bool Holds(uint8_t b, uint8_t t) const noexcept;
    // Appends; false when full.
    bool Add(const HdlcMessage& message) noexcept;
    // The oldest message; precondition: not empty.
    const HdlcMessage& Oldest() const noexcept { return ring_[head_]; }
    void DropOldest() noexcept;
    // Offers each message in order to `offer`; an address that refused keeps
    // its later messages too, so each address's order holds. Taken messages
    // leave the store. Returns how many were taken.
    template <class Offer>
    int OfferAll(Offer&& offer);

private:
    HdlcMessage ring_[kCapacity];
    int head_ = 0, count_ = 0;
};

// The HDLC distributor's routing. Messages shorter than an opcode or longer
// than a frame never get here (the distributor drops them); RouteMessage
// checks them again, so any caller is safe.
//
// A port whose queue is nearly full refuses a message (OfferHDLC); it waits
// in the store and RetryWaiting offers it again, while other ports' messages
// go on. A port with messages waiting gets its new ones behind them. When
// the store is full, its oldest message is handed over the port's own way
// (ReceiveHDLC: a short wait, then the overflow reset that ends the call and
// is logged), so that routing never stops for good.
class HdlcDistributor : public frame::HdlcRouter {
public:
    HdlcDistributor(AddressTable& table, VersionReportHandler* versions) : table_(table), versions_(versions) {}
    void RouteMessage(const HdlcMessage& message);
    void Route(const HdlcMessage& message) override { RouteMessage(message); }
    bool RetryWaiting() override;
    bool TryDirect(const HdlcMessage& message) override;
    int waiting() const noexcept { return store_.count(); }

private:
    // The object registered for the message's source, or nullptr (logged).
    HdlcReceiver* Find(const HdlcMessage& message) const;
    void MakeRoom();

    AddressTable& table_;
    VersionReportHandler* versions_;
    WaitingStore store_;
    bool full_logged_ = false;
};

// A port object's transmit operation: destination from its record, source
// 0/0, then the link. Refuses (and logs) an address outside the table and a
// message the link refuses.
bool TransmitFromPort(frame::SerialLink& link, int32_t board_address, int32_t task_number, int32_t qxt_index,
                      HdlcMessage message);

template <class Offer>
int WaitingStore::OfferAll(Offer&& offer) {
    auto at = [this](int i) -> HdlcMessage& { return ring_[(head_ + i) % kCapacity]; };
    auto same_source = [](const HdlcMessage& a, const HdlcMessage& b) {
        return a.bytes[2] == b.bytes[2] && a.bytes[3] == b.bytes[3];
    };
    int kept = 0, taken = 0;
    for (int i = 0; i < count_; ++i) {
        const HdlcMessage& m = at(i);
        bool behind = false;
        for (int j = 0; j < kept && !behind; ++j) behind = same_source(at(j), m);
        bool took = false;
        try {
            took = !behind && offer(m);
        } catch (...) {
            // The message that failed is dropped; the rest keep their order.
            for (int k = i + 1; k < count_; ++k) at(kept++) = at(k);
            count_ = kept;
            throw;
        }
        if (took) {
            ++taken;
            continue;
        }
        if (kept != i) at(kept) = m;
        ++kept;
    }
    count_ = kept;
    return taken;
}

}  // namespace qx::link
