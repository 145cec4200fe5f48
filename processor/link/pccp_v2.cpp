/*
 * Runs PCCP version 2 over a serial port. Each frame is two 0xAA bytes, the message length, a
 * checksum byte from Sum8, and the message. A sender writes its own frame when nothing is queued
 * or being written and the port's output buffer has room; otherwise Queue stores the message for
 * the transmit thread. The writing_ flag under tx_mutex_ lets one writer use the port at a time,
 * which keeps frames in order. The receive thread decodes through V2Receiver and hands each
 * message to Sink, which delivers it directly or queues it, pausing while the queue is over its
 * limit.
 */
#include "processor/link/pccp_v2.h"

#include <cstring>
#include <exception>

#include "processor/frame/log.h"

namespace qx::link {

using frame::LogF;
using frame::WriteLog;
using std::chrono::milliseconds;

// The receive thread's V2Receiver hands each decoded message here; false means the message was not
// taken because the queue stayed full or the link is closing.
class PccpV2::Sink final : public V2RxSink {
public:
    explicit Sink(PccpV2& link) : link_(link) {}
    bool Deliver(const uint8_t* data, std::size_t length) override {
        int waiting;
        bool direct = false;
        {
            std::unique_lock g(link_.rx_mutex_);
            // Straight to the port when nothing received waits before it.
            if (link_.shortcut_ && link_.rx_queue_.empty()) direct = link_.shortcut_->TryDeliver(Record(data, length));
            if (!direct) {
                // The wait can give up rx_mutex_ while it blocks; false leaves the message
                // untaken.
                if (!link_.WaitForRoom(g)) return false;
                link_.rx_queue_.Push(data, length);
            }
            waiting = link_.rx_queue_.count();
        }
        // Direct and queued messages are both counted.
        uint32_t received = ++link_.received_;
        if (!direct) link_.received_event_.Set();
        if (link_.debug_.open()) {
            try {
                link_.debug_.ShowV2(false, data, length, received, uint32_t(waiting), link_.resyncs_.load());
            } catch (const std::exception& e) {
                LogF(2, "PCCP_COM_Unit: #02 Exception Error: %.200s", e.what());
            }
        }
        return true;
    }

private:
    PccpV2& link_;
};

// With no event given, the link signals its own.
PccpV2::PccpV2(platform::Clock& clock, platform::AutoResetEvent* received)
    : clock_(clock), received_event_(received ? *received : own_received_) {}

PccpV2::~PccpV2() { Close(); }

bool PccpV2::Open(const std::string& device, std::string* error) {
    Close();
    if (!port_.Open(device, kBaud, error)) return false;
    {
        std::lock_guard g(tx_mutex_);
        tx_queue_.Clear();
    }
    {
        std::lock_guard g(rx_mutex_);
        rx_queue_.Clear();
    }
    {
        std::lock_guard g(rx_mutex_);
        rx_closing_ = rx_stalled_ = false;
    }
    sent_ = received_ = resyncs_ = 0;
    auto wake = [this] {
        port_.Interrupt();
        tx_event_.Set();
    };
    // direct_ becomes true only after the threads run, so senders write their own frames only on a
    // fully open link.
    open_ = true;
    threads_.Start("PCCP_V2_RX", [this](platform::WorkerThread& t) { ReceiveBody(t); }, "PCCP_V2_TX",
                   [this](platform::WorkerThread& t) { TransmitBody(t); }, wake);
    {
        std::lock_guard g(tx_mutex_);
        direct_ = true;
    }
    return true;
}

void PccpV2::Close() {
    if (!open_) return;
    {
        std::lock_guard g(tx_mutex_);
        // Clearing direct_ first stops new senders from writing their own frames, and rx_closing_
        // releases a Sink waiting for room.
        direct_ = false;
    }
    {
        std::lock_guard g(rx_mutex_);
        rx_closing_ = true;
    }
    rx_room_.notify_all();
    port_.PurgeTransmit();
    port_.PurgeReceive();
    threads_.Join();  // also ends a sender's wait for the line
    {
        // The port must not close under a sender still writing.
        std::unique_lock g(tx_mutex_);
        write_done_.wait(g, [this] { return !writing_; });
    }
    port_.Close();
    open_ = false;
}

// `limit` bounds how many messages may already wait: limit 0 accepts only into an empty queue.
bool PccpV2::Queue(const HdlcMessage& message, int limit) {
    const int length = message.length();
    if (length > kHdlcMaxLength) {
        LogF(2, "PCCP_COM_Unit: #04b Message length %d above 128, not sent", length);
        return false;
    }
    bool queued, now = false;
    {
        std::lock_guard g(tx_mutex_);
        // Only with room in the line's own buffer: a sender must not wait for the wire.
        if (direct_ && !writing_ && tx_queue_.empty() && port_.OutputQueued() < kDirectRoom) {
            // writing_ reserves the port, and only an empty queue allows a direct write, so it
            // never overtakes queued messages.
            writing_ = now = queued = true;
        } else {
            // The whole kHdlcMessageSize record is stored, not just the length bytes.
            queued = tx_queue_.count() <= limit && tx_queue_.Push(message.bytes.data(), frame::kHdlcMessageSize);
        }
    }
    if (!queued) {
        WriteLog("PCCP_COM_Unit: #04 TX_Buffer full error", 2);
        return false;
    }
    if (!now) {
        tx_event_.Set();
        return true;
    }
    // EndWriting runs on both paths, so the flag is released even if WriteFrame throws.
    try {
        WriteFrame(message);
    } catch (...) {
        EndWriting();
        throw;
    }
    EndWriting();
    return true;
}

// Wakes Close waiting on write_done_, and wakes the transmit thread when messages were queued
// meanwhile, because TransmitAll returns while a sender writes.
void PccpV2::EndWriting() {
    bool more;
    {
        std::lock_guard g(tx_mutex_);
        writing_ = false;
        more = !tx_queue_.empty();
    }
    write_done_.notify_all();
    if (more) tx_event_.Set();
}

// Room means at most kRxLimit queued messages or a closing link; the result is true only with room
// and no closing. After a wait times out, rx_stalled_ makes later calls fail at once until room
// returns.
bool PccpV2::WaitForRoom(std::unique_lock<std::mutex>& g) {
    const auto room = [this] { return rx_queue_.count() <= kRxLimit || rx_closing_; };
    if (room()) {
        rx_stalled_ = false;
        return !rx_closing_;
    }
    // A burst faster than the distributor takes it: reading pauses (the line
    // keeps the bytes) rather than a decoded message being lost. A
    // distributor that does not come back costs one wait, not one per message.
    if (rx_stalled_ || !clock_.WaitFor(g, rx_room_, milliseconds(kRxRoomWaitMs), room) || rx_closing_) {
        rx_stalled_ = !rx_closing_;
        return false;
    }
    rx_stalled_ = false;
    return true;
}

void PccpV2::SetDirectDelivery(frame::DirectDelivery* direct) {
    std::lock_guard g(rx_mutex_);
    shortcut_ = direct;
}

bool PccpV2::Receive(HdlcMessage& out) {
    bool got;
    {
        std::lock_guard g(rx_mutex_);
        got = rx_queue_.Pop(out);
    }
    // Each message taken wakes one Sink waiting for room.
    if (got) rx_room_.notify_one();
    return got;
}

int PccpV2::tx_waiting() const {
    std::lock_guard g(tx_mutex_);
    return tx_queue_.count();
}

int PccpV2::rx_waiting() const {
    std::lock_guard g(rx_mutex_);
    return rx_queue_.count();
}

void PccpV2::TransmitBody(platform::WorkerThread& self) {
    while (!self.stop_requested()) {
        // Messages written by their senders do not wake us: an empty frame
        // still follows at the latest every 2 s.
        tx_event_.Wait(clock_, milliseconds(kIdleWaitMs));
        if (self.stop_requested()) break;
        try {
            bool empty;
            {
                std::lock_guard g(tx_mutex_);
                empty = tx_queue_.empty();
            }
            // An empty queue sends an empty frame through Send, which WriteFrame neither counts
            // nor shows.
            if (empty) {
                Send(HdlcMessage{});
                continue;
            }
            TransmitAll(self);
        } catch (...) {
            WriteLog("PCCP_COM_Unit: #09 TX Thread: Exception Error", 2);
        }
    }
}

// Writes from the front of the queue one frame at a time until the queue is empty, a sender holds
// writing_, or a stop is requested.
void PccpV2::TransmitAll(platform::WorkerThread& self) {
    HdlcMessage m;
    while (!self.stop_requested()) {
        {
            std::lock_guard g(tx_mutex_);
            // A sender writing now wakes us again when it is done.
            if (writing_ || tx_queue_.empty()) return;
            m = tx_queue_.Front();  // stays counted as waiting until written
            writing_ = true;
        }
        try {
            WriteFrame(m);
        } catch (...) {
            {
                std::lock_guard g(tx_mutex_);
                tx_queue_.Drop();  // a failed frame is not repeated
            }
            EndWriting();
            throw;
        }
        {
            std::lock_guard g(tx_mutex_);
            tx_queue_.Drop();
            writing_ = false;
        }
        // Wakes Close if it is waiting; the loop itself moves on to the next message, so
        // EndWriting is not needed.
        write_done_.notify_all();
    }
}

// Example: a 7-byte message gives 11 bytes: 0xAA, 0xAA, 7, the checksum, then the 7 message bytes.
void PccpV2::WriteFrame(const HdlcMessage& m) {
    uint8_t frame[4 + kHdlcMaxLength];
    const uint8_t length = m.length();  // at most 128: Queue checks
    frame[0] = frame[1] = 0xAA;
    frame[2] = length;
    frame[3] = Sum8(m.bytes.data(), length);
    std::memcpy(frame + 4, m.bytes.data(), length);
    if (length > 0 && debug_.open()) {
        // Test flags spoil only frames that carry a message.
        if (corrupt_checksum.exchange(false)) ++frame[3];
        if (length_plus_one.exchange(false)) ++frame[2];
        if (length_minus_one.exchange(false)) --frame[2];
    }
    ReadStatus s = port_.Write(frame, 4u + length, kWriteWaitMs);
    // A failed or timed-out write still counts as sent.
    if (s == ReadStatus::Error) {
        port_.PurgeTransmit();
        WriteLog("PCCP_COM_Unit: #06 TX Thread: Write I/O overlapped error", 2);
    } else if (s == ReadStatus::Timeout) {
        port_.PurgeTransmit();
        WriteLog("PCCP_COM_Unit: #07 TX Thread: Transmission failed", 2);
    }
    // Interrupted writes and empty frames are neither counted nor shown.
    if (s == ReadStatus::Interrupted || length == 0) return;
    const uint32_t sent = ++sent_;
    if (debug_.open()) {
        try {
            // Only the message bytes are shown, along with the number still waiting.
            debug_.ShowV2(true, frame + 4, length, sent, uint32_t(tx_waiting()), 0);
        } catch (const std::exception& e) {
            LogF(2, "PCCP_COM_Unit: #01 Exception Error: %.200s", e.what());
        }
    }
}

void PccpV2::ReceiveBody(platform::WorkerThread& self) {
    PortSource source(port_);
    Sink sink(*this);
    V2Receiver receiver;
    while (!self.stop_requested()) {
        ReadStatus s;
        try {
            s = receiver.Step(source, sink);
            // The resync count is copied after each step so that Sink can show it.
            resyncs_.store(receiver.resyncs());
        } catch (...) {
            WriteLog("PCCP_COM_Unit: #21 RX Thread: Exception Error", 2);
            continue;
        }
        if (s == ReadStatus::Interrupted) break;
        // A failing line must not turn the thread into a busy loop.
        if (s == ReadStatus::Error) self.SleepFor(clock_, milliseconds(100));
    }
}

// Sends two messages through SendTest that differ only in their last byte, 0 and 1.
void PccpV2::TestMessages() {
    HdlcMessage a;
    const uint8_t bytes[7] = {9, 0, 2, 0x36, 7, 0x20, 0};
    std::memcpy(a.bytes.data(), bytes, 7);
    HdlcMessage b = a;
    b.bytes[6] = 1;
    SendTest(a);
    SendTest(b);
}

// Sends the same 14-byte message through SendTest 100 times.
void PccpV2::HundredMessages() {
    HdlcMessage m;
    const uint8_t bytes[14] = {0x2A, 0x21, 0x33, 0x36, 14, 0x12, 1, 2, 2, 3, 4, 5, 6, 7};
    std::memcpy(m.bytes.data(), bytes, 14);
    for (int i = 0; i < 100; ++i) SendTest(m);
}

}  // namespace qx::link
