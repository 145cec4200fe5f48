// PCCP version 2: 115200 baud, frames AA AA L checksum + L message bytes, no
// acknowledgement. A transmit thread drains TxQueue and sends an empty frame
// whenever it found nothing to send (at the latest every 2 s); a receive
// thread runs the Hunt/Header/Data machine and fills RxQueue.
//
// A message sent while nothing waits and nothing is being written goes on
// the line at once from the sender's own thread: one thread hand-over less
// between a port's answer and the wire. One writer at a time (the `writing_`
// flag under the TxQueue lock), so frames keep the order they were sent in;
// what queues meanwhile is left to the transmit thread.
#pragma once

#include "processor/link/link_threads.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/serial_port.h"
#include "platform/worker.h"
#include "processor/frame/interfaces.h"
#include "processor/link/link_debug.h"
#include "processor/link/message_ring.h"
#include "processor/link/v2_receiver.h"

namespace qx::link {

class PccpV2 {
public:
    static constexpr int kBaud = 115200;
    static constexpr int kTxLimit = 120;       // more waiting: refused
    static constexpr int kRxLimit = 120;       // more waiting: received message dropped
    // How long the receive thread waits for the distributor to make room
    // before it drops a message; meanwhile the line's own buffer holds what
    // follows (at 115200 baud a 4 KiB buffer lasts about 350 ms).
    static constexpr int kRxRoomWaitMs = 250;
    static constexpr int kIdleWaitMs = 2000;
    static constexpr int kWriteWaitMs = 25;
    // Bytes on the line's own buffer below which a sender writes at once.
    static constexpr int kDirectRoom = 512;

    // `received`: the event set for each received message (own one when null).
    explicit PccpV2(platform::Clock& clock = platform::Clock::Real(), platform::AutoResetEvent* received = nullptr);
    ~PccpV2();

    bool Open(const std::string& device, std::string* error);
    void Close();
    bool is_open() const noexcept { return open_; }

    bool Send(const HdlcMessage& message) { return Queue(message, kTxLimit); }
    // The debug window's test sends leave one more place free.
    bool SendTest(const HdlcMessage& message) { return Queue(message, kTxLimit - 1); }
    bool Receive(HdlcMessage& out);
    // The receive thread offers each message to `direct` while RxQueue is
    // empty; waits for a delivery in progress.
    void SetDirectDelivery(frame::DirectDelivery* direct);
    platform::AutoResetEvent& received_event() { return received_event_; }

    LinkDebugModel& debug() { return debug_; }
    // Test flags of the debug window: each spoils the next sent frame once.
    std::atomic<bool> corrupt_checksum{false}, length_plus_one{false}, length_minus_one{false};

    uint32_t sent_count() const { return sent_.load(); }
    uint32_t received_count() const { return received_.load(); }
    uint32_t resync_count() const { return resyncs_.load(); }
    int tx_waiting() const;
    int rx_waiting() const;

    // Debug-window test actions.
    void TestMessages();
    void HundredMessages();

private:
    class Sink;
    bool Queue(const HdlcMessage& message, int limit);
    // True when RxQueue has room for one more, waiting for the distributor
    // for a while if needed; `g` holds rx_mutex_.
    bool WaitForRoom(std::unique_lock<std::mutex>& g);
    void TransmitBody(platform::WorkerThread& self);
    void ReceiveBody(platform::WorkerThread& self);
    void TransmitAll(platform::WorkerThread& self);
    // Builds the frame of `message`, writes it and counts it. The caller
    // holds the writer's role.
    void WriteFrame(const HdlcMessage& message);
    // Gives the writer's role back; wakes the transmitter if more waits.
    void EndWriting();

    platform::Clock& clock_;
    platform::SerialPort port_;
    bool open_ = false;
    LinkThreads threads_;
    mutable std::mutex tx_mutex_, rx_mutex_;
    MessageRing tx_queue_, rx_queue_;
    frame::DirectDelivery* shortcut_ = nullptr;  // rx_mutex_
    std::condition_variable rx_room_;             // a received message was taken (rx_mutex_)
    bool rx_closing_ = false;                     // Close() ends a wait for room (rx_mutex_)
    bool rx_stalled_ = false;                     // a wait for room ran out; no more until room (rx_mutex_)
    bool writing_ = false;                 // a frame is being written (tx_mutex_)
    std::condition_variable write_done_;   // writing_ cleared (tx_mutex_)
    bool direct_ = false;                  // open with threads: senders may write (tx_mutex_)
    platform::AutoResetEvent tx_event_, own_received_;
    platform::AutoResetEvent& received_event_;
    std::atomic<uint32_t> sent_{0}, received_{0}, resyncs_{0};
    LinkDebugModel debug_{LinkDebugModel::Version::V2};
};

}  // namespace qx::link
