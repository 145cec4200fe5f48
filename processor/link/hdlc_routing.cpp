/*
 * Routes each received board message to the port object registered for its source board and task,
 * and stamps outgoing port messages with their destination. Registration fills the AddressTable
 * under the registry's lock. Find reads back a copy of one entry and calls the object after that
 * lock is released. A message the object refuses, or one whose source already has messages
 * waiting, goes into the WaitingStore ring, and RetryWaiting offers those again in arrival order
 * per source. When the store is full, MakeRoom hands the oldest waiting message to its object's
 * blocking ReceiveHDLC so routing can go on.
 */
#include "processor/link/hdlc_routing.h"

#include "processor/frame/log.h"

namespace qx::link {

using frame::LogF;

bool AddressTable::Register(int32_t board_address, int32_t task_number, int32_t qxt_index, HdlcReceiver* object) {
    // The check runs on the full 32-bit values before the lock is taken, so an out-of-range
    // address never indexes entries_.
    if (!InTable(board_address, task_number)) {
        LogF(2, "HDLC_distributor: #04 Address outside the table, not registered: QXT index %d Board %d Task %d",
             qxt_index, board_address, task_number);
        return false;
    }
    std::lock_guard g(lock_);
    entries_[board_address][task_number] = {qxt_index, object};
    return true;
}

void AddressTable::InstallRegistry(HdlcReceiver* registry) {
    std::lock_guard g(lock_);
    // Overwrites task 0 of all 64 boards; a Register for task 0 made after this replaces the
    // registry on that board.
    for (auto& board : entries_) board[0] = {kRegistryIndex, registry};
}

void AddressTable::Clear() {
    std::lock_guard g(lock_);
    for (auto& board : entries_)
        for (auto& e : board) e = {};
}

AddressTable::Entry AddressTable::Lookup(int board, int task) const {
    if (!InTable(board, task)) return {};
    std::lock_guard g(lock_);
    return entries_[board][task];
}

bool WaitingStore::Holds(uint8_t b, uint8_t t) const noexcept {
    for (int i = 0; i < count_; ++i) {
        const HdlcMessage& m = ring_[(head_ + i) % kCapacity];
        if (m.bytes[2] == b && m.bytes[3] == t) return true;
    }
    return false;
}

bool WaitingStore::Add(const HdlcMessage& message) noexcept {
    if (full()) return false;
    ring_[(head_ + count_) % kCapacity] = message;
    ++count_;
    return true;
}

void WaitingStore::DropOldest() noexcept {
    if (count_ == 0) return;
    head_ = (head_ + 1) % kCapacity;
    --count_;
}

HdlcReceiver* HdlcDistributor::Find(const HdlcMessage& message) const {
    const int b = message.bytes[2];
    const int t = message.bytes[3];
    // The version handling shows the report in the slot's line: only real slots.
    if (t == kVersionTask && IsSlotAddress(b)) {
        if (versions_) versions_->VersionReport(message);
        return nullptr;
    }
    // Task 56 lies outside the table, so a version report from a board that is not a slot is
    // logged here as nonexistent: board 50 gives 50 % 32 = 18, which is not a slot.
    if (!InTable(b, t)) {
        LogF(2, "HDLC_distributor: #02 HDLC data from non existing HDLC address: Board %d Task %d", b, t);
        return nullptr;
    }
    HdlcReceiver* object = table_.Lookup(b, t).object;
    if (!object)
        LogF(2, "HDLC_distributor: #01 HDLC data from uninstalled HDLC address: Board %d Task %d", b, t);
    return object;
}

void HdlcDistributor::RouteMessage(const HdlcMessage& message) {
    const int length = message.length();
    if (length < frame::kHdlcMinLength || length > frame::kHdlcMaxLength) return;
    HdlcReceiver* object = Find(message);
    if (!object) return;
    // Behind the port's waiting messages, or refused: it waits.
    if ((!store_.empty() && store_.Holds(message.bytes[2], message.bytes[3])) || !object->OfferHDLC(message)) {
        // After MakeRoom the store has at least one free slot, so the Add below succeeds.
        if (store_.full()) MakeRoom();
        store_.Add(message);
    }
}

bool HdlcDistributor::TryDirect(const HdlcMessage& message) {
    const int length = message.length();
    if (length < frame::kHdlcMinLength || length > frame::kHdlcMaxLength) return false;
    const int b = message.bytes[2];
    const int t = message.bytes[3];
    // Version reports and unknown addresses take the ordinary way, with its log lines.
    if (t == kVersionTask || !InTable(b, t)) return false;
    // A source with waiting messages must not overtake them; false sends this message the ordinary
    // way, where it queues behind them.
    if (!store_.empty() && store_.Holds(uint8_t(b), uint8_t(t))) return false;
    HdlcReceiver* object = table_.Lookup(b, t).object;
    return object != nullptr && object->OfferHDLC(message);
}

bool HdlcDistributor::RetryWaiting() {
    if (store_.empty()) return false;
    store_.OfferAll([this](const HdlcMessage& m) {
        HdlcReceiver* object = Find(m);
        // Gone from the table meanwhile: logged by Find, dropped.
        return object == nullptr || object->OfferHDLC(m);
    });
    if (store_.empty()) full_logged_ = false;
    return !store_.empty();
}

void HdlcDistributor::MakeRoom() {
    RetryWaiting();
    if (!store_.full()) return;
    // Copied before the drop, because the next Add writes into the slot the oldest message held.
    const HdlcMessage oldest = store_.Oldest();
    store_.DropOldest();
    // Logged once per overflow episode; RetryWaiting clears the flag only when the store empties.
    if (!full_logged_) {
        full_logged_ = true;
        LogF(2, "HDLC_distributor: #05 Waiting messages full, the oldest handed over directly: Board %d Task %d",
             oldest.bytes[2], oldest.bytes[3]);
    }
    if (HdlcReceiver* object = Find(oldest)) object->ReceiveHDLC(oldest);
}

bool TransmitFromPort(frame::SerialLink& link, int32_t board_address, int32_t task_number, int32_t qxt_index,
                      HdlcMessage message) {
    if (!InTable(board_address, task_number)) {
        LogF(2, "QXT: #01 Error transmitting HDLC message. QXT index = %d", qxt_index);
        return false;
    }
    // The destination goes to bytes 0 and 1 and the source 0/0 to bytes 2 and 3. The message is a
    // by-value copy, so the caller's record is unchanged.
    message.bytes[0] = uint8_t(board_address);
    message.bytes[1] = uint8_t(task_number);
    message.bytes[2] = 0;
    message.bytes[3] = 0;
    if (link.Send(message)) return true;
    LogF(2, "QXT: #01 Error transmitting HDLC message. QXT index = %d", qxt_index);
    return false;
}

}  // namespace qx::link
