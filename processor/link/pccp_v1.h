// PCCP version 1: 9600 baud, numbered frames with acknowledgements, repeat
// requests and a transmit window of nine frames (A .. A + 8).
//
// TxQueue is a ring of 128 records with write W, send S and acknowledged A;
// a record's place in the ring is its frame number. The receive thread moves
// A with the boards' acknowledgements and asks the transmitter for repeats;
// a failed receive discards the line for up to 500 ms and then asks the
// boards to repeat the next expected frame.
#pragma once

#include "processor/link/link_threads.h"

#include <atomic>
#include <condition_variable>
#include <functional>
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
#include "processor/link/v1_receiver.h"

namespace qx::link {

class PccpV1 {
public:
    static constexpr int kBaud = 9600;
    static constexpr int kRing = 128;
    static constexpr int kWindow = 8;
    static constexpr int kQuietSends = 25;
    static constexpr int kIdleWaitMs = 5000;
    static constexpr int kWriteWaitMs = 5000;
    static constexpr int kDrainWaitMs = 1000;  // one step of the wait for an empty transmit buffer
    static constexpr int kRepeatPauseMs = 500;
    static constexpr int kDrainMs = 500;

    // `restart` posts RestartProcessor to the main window (ring full too long).
    PccpV1(platform::Clock& clock, platform::AutoResetEvent& received_event, std::function<void()> restart);
    ~PccpV1();

    bool Open(const std::string& device, std::string* error);
    void Close();
    // A sender waiting for room gives up; the link still sends what fits.
    void BeginClose();
    bool is_open() const noexcept { return open_; }

    // Blocks while the ring is full: up to twelve attempts, about 51 s.
    bool Send(const HdlcMessage& message);
    bool Receive(HdlcMessage& out);
    // The receive thread offers each message to `direct` while RxQueue is
    // empty; waits for a delivery in progress.
    void SetDirectDelivery(frame::DirectDelivery* direct);
    void QuietStart();
    bool quiet() const noexcept { return quiet_.load(); }

    LinkDebugModel& debug() { return debug_; }

    struct Positions {
        int a, s, w;
    };
    Positions positions() const;
    uint8_t last_received() const;
    uint32_t sent_count() const { return sent_.load(); }
    uint32_t repeat_count() const { return repeats_.load(); }
    uint32_t received_count() const { return received_.load(); }
    uint32_t repeat_requests() const { return repeat_requests_.load(); }
    int rx_waiting() const;

    // One cycle of each thread. The threads run them; the fuzzers call them
    // directly on a link that is not open. ReceiveCycle is false on stop.
    bool ReceiveCycle(ByteSource& source, V1FrameReader& reader);
    void TransmitCycle(platform::WorkerThread& self);

private:
    void TransmitBody(platform::WorkerThread& self);
    void ReceiveBody(platform::WorkerThread& self);
    void Report(const char* text);
    bool SendPause(int ms);

    platform::Clock& clock_;
    platform::AutoResetEvent& received_event_;
    std::function<void()> restart_;
    platform::SerialPort port_;
    bool open_ = false;
    LinkThreads threads_;

    // TxQueue lock: the ring and A, S, W. Taken before control_mutex_.
    mutable std::mutex tx_mutex_;
    HdlcMessage tx_ring_[kRing];
    int a_ = 0, s_ = 0, w_ = 0;

    // Control lock: pending requests, the last received number and the
    // accepted counter (both threads use them only under this lock).
    mutable std::mutex control_mutex_;
    bool repeat_pending_ = false, board_repeat_pending_ = false, resync_pending_ = false;
    uint8_t repeat_number_ = 0, restart_position_ = 0, resync_number_ = 0;
    uint8_t last_received_ = 127;
    int accepted_ = 0;

    mutable std::mutex rx_mutex_;
    MessageRing rx_queue_;
    frame::DirectDelivery* shortcut_ = nullptr;  // rx_mutex_

    platform::AutoResetEvent tx_event_;
    std::atomic<bool> quiet_{false};
    std::atomic<int> quiet_countdown_{0};
    std::atomic<unsigned> full_retries_{0};

    // Ends the back-off sleeps of senders when the link closes.
    std::mutex closing_mutex_;
    std::condition_variable closing_cv_;
    bool closing_ = false;

    std::atomic<uint32_t> sent_{0}, repeats_{0}, received_{0}, repeat_requests_{0};
    LinkDebugModel debug_{LinkDebugModel::Version::V1};
};

}  // namespace qx::link
