#include "processor/link/hdlc_routing.h"

#include "processor/frame/log.h"

namespace qx::link {

using frame::LogF;

bool AddressTable::Register(int32_t board_address, int32_t task_number, int32_t qxt_index, HdlcReceiver* object) {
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

void HdlcDistributor::RouteMessage(const HdlcMessage& message) {
    const int length = message.length();
    if (length < frame::kHdlcMinLength || length > frame::kHdlcMaxLength) return;
    const int b = message.bytes[2];
    const int t = message.bytes[3];
    // The version handling shows the report in the slot's line: only real slots.
    if (t == kVersionTask && IsSlotAddress(b)) {
        if (versions_) versions_->VersionReport(message);
        return;
    }
    if (!InTable(b, t)) {
        LogF(2, "HDLC_distributor: #02 HDLC data from non existing HDLC address: Board %d Task %d", b, t);
        return;
    }
    HdlcReceiver* object = table_.Lookup(b, t).object;
    if (!object) {
        LogF(2, "HDLC_distributor: #01 HDLC data from uninstalled HDLC address: Board %d Task %d", b, t);
        return;
    }
    object->ReceiveHDLC(message);
}

bool TransmitFromPort(frame::SerialLink& link, int32_t board_address, int32_t task_number, int32_t qxt_index,
                      HdlcMessage message) {
    if (!InTable(board_address, task_number)) {
        LogF(2, "QXT: #01 Error transmitting HDLC message. QXT index = %d", qxt_index);
        return false;
    }
    message.bytes[0] = uint8_t(board_address);
    message.bytes[1] = uint8_t(task_number);
    message.bytes[2] = 0;
    message.bytes[3] = 0;
    if (link.Send(message)) return true;
    LogF(2, "QXT: #01 Error transmitting HDLC message. QXT index = %d", qxt_index);
    return false;
}

}  // namespace qx::link
