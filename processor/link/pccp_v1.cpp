/*
 * Runs PCCP version 1 over a serial port with two worker threads that share three locked areas:
 * the transmit ring with its positions A, S and W, the control requests, and the receive queue.
 * Senders add records at W through Send. The transmit thread sends from S, with each frame
 * carrying either the last received frame number as an acknowledgement or a repeat request with
 * bit 7 set, and it slows down as frames stay unacknowledged. The receive thread reads one frame
 * per cycle, moves A or posts a repeat or resync for the transmitter, and then queues or directly
 * delivers the message. Close joins both threads before the port closes.
 */
#include "processor/link/pccp_v1.h"

#include <cstring>
#include <exception>

#include "processor/frame/log.h"

namespace qx::link {

using frame::LogF;
using frame::WriteLog;
using std::chrono::milliseconds;

namespace {
// Forward distance around the ring from `from` to `to`, kept in 0..127 by the double modulo even
// when the difference is negative, e.g. Steps(126, 2) = 4.
int Steps(int from, int to) { return ((to - from) % PccpV1::kRing + PccpV1::kRing) % PccpV1::kRing; }
int Next(int i) { return (i + 1) % PccpV1::kRing; }
}  // namespace

PccpV1::PccpV1(platform::Clock& clock, platform::AutoResetEvent& received_event, std::function<void()> restart)
    : clock_(clock), received_event_(received_event), restart_(std::move(restart)) {}

// Closing here stops both threads before the members they use are destroyed.
PccpV1::~PccpV1() { Close(); }

// Re-arms the quiet phase: the next 25 sends, idle frames included, count it down, and resync and
// unexpected-number messages stay out of the log until it ends.
void PccpV1::QuietStart() {
    quiet_countdown_.store(kQuietSends);
    quiet_.store(true);
}

// Close runs first, so a reopen joins the old threads; if the port fails to open, the link stays
// closed with open_ false.
bool PccpV1::Open(const std::string& device, std::string* error) {
    Close();
    QuietStart();
    if (!port_.Open(device, kBaud, error)) return false;
    {
        std::lock_guard g(tx_mutex_);
        a_ = s_ = w_ = 0;
        for (auto& r : tx_ring_) r.bytes[4] = 0;
    }
    {
        std::lock_guard g(rx_mutex_);
        rx_queue_.Clear();
    }
    {
        std::lock_guard g(control_mutex_);
        // 127 makes the first expected frame number Next(127) = 0.
        last_received_ = 127;
        repeat_pending_ = board_repeat_pending_ = resync_pending_ = false;
        repeat_number_ = restart_position_ = resync_number_ = 0;
        accepted_ = 0;
    }
    {
        std::lock_guard g(closing_mutex_);
        closing_ = false;
    }
    sent_ = repeats_ = received_ = repeat_requests_ = 0;
    // The wake action, handed to LinkThreads, interrupts port I/O and sets tx_event_ so that
    // blocked threads can see a stop.
    auto wake = [this] {
        port_.Interrupt();
        tx_event_.Set();
    };
    // open_ is set before the threads start, so any later Close joins them.
    open_ = true;
    threads_.Start("PCCP_V1_RX", [this](platform::WorkerThread& t) { ReceiveBody(t); }, "PCCP_V1_TX",
                   [this](platform::WorkerThread& t) { TransmitBody(t); }, wake);
    return true;
}

// Ends only the back-off waits in SendPause; the threads keep running until Close joins them, and
// closing_ stays set until the next Open.
void PccpV1::BeginClose() {
    {
        std::lock_guard g(closing_mutex_);
        closing_ = true;
    }
    closing_cv_.notify_all();
}

// Senders are released first, pending port data is discarded, and the threads are joined; only
// then does the port close, so no thread uses a closed port.
void PccpV1::Close() {
    if (!open_) return;
    BeginClose();
    port_.PurgeTransmit();
    port_.PurgeReceive();
    threads_.Join();
    port_.Close();
    open_ = false;
}

// True when the full pause ran out, false as soon as closing_ is set, which makes Send give up.
bool PccpV1::SendPause(int ms) {
    std::unique_lock lock(closing_mutex_);
    return !clock_.WaitFor(lock, closing_cv_, milliseconds(ms), [this] { return closing_; });
}

bool PccpV1::Send(const HdlcMessage& message) {
    if (message.length() > kHdlcMaxLength) {
        LogF(2, "PCCP_COM_Unit: #04b Message length %d above 128, not sent", message.length());
        return false;
    }
    for (;;) {
        // A compare-exchange loop takes one step off the countdown without letting concurrent
        // senders push it below zero; the call that takes it from 1 to 0 ends the quiet phase.
        int c = quiet_countdown_.load();
        while (c > 0 && !quiet_countdown_.compare_exchange_weak(c, c - 1)) {
        }
        if (c == 1) quiet_.store(false);
        {
            std::lock_guard g(tx_mutex_);
            // The ring is full when W is eight places before A, so at most 120 records lie between
            // A and W; e.g. with A = 0 the push at W = 120 is refused.
            if ((w_ + kWindow) % kRing != a_) {
                tx_ring_[w_] = message;
                w_ = Next(w_);
                full_retries_.store(0);
                tx_event_.Set();
                return true;
            }
        }
        // The retry count is shared by all senders. Each pause is 500 ms longer than the one
        // before (1500, 2000 … 7000 ms), from the tenth retry a warning is logged, and the twelfth
        // calls restart_ and fails.
        unsigned k = full_retries_.load();
        if (!SendPause(1500 + 500 * int(k))) return false;
        k = ++full_retries_;
        if (k >= 10) WriteLog("PCCP_COM_Unit: #04 TX_Buffer full warning", 2);
        if (k < 12) continue;
        if (restart_) restart_();
        full_retries_.store(0);
        WriteLog("PCCP_COM_Unit: #04a TX_Buffer full error. Restarting application", 2);
        return false;
    }
}

void PccpV1::SetDirectDelivery(frame::DirectDelivery* direct) {
    std::lock_guard g(rx_mutex_);
    shortcut_ = direct;
}

bool PccpV1::Receive(HdlcMessage& out) {
    std::lock_guard g(rx_mutex_);
    return rx_queue_.Pop(out);
}

// All three positions are read under one lock so they match each other.
PccpV1::Positions PccpV1::positions() const {
    std::lock_guard g(tx_mutex_);
    return {a_, s_, w_};
}

uint8_t PccpV1::last_received() const {
    std::lock_guard g(control_mutex_);
    return last_received_;
}

int PccpV1::rx_waiting() const {
    std::lock_guard g(rx_mutex_);
    return rx_queue_.count();
}

// A cycle runs when tx_event_ is set or after kIdleWaitMs at the latest; an exception is logged
// and the loop goes on.
void PccpV1::TransmitBody(platform::WorkerThread& self) {
    while (!self.stop_requested()) {
        tx_event_.Wait(clock_, milliseconds(kIdleWaitMs));
        if (self.stop_requested()) break;
        try {
            TransmitCycle(self);
        } catch (...) {
            WriteLog("PCCP_COM_Unit: #09 TX Thread: Exception Error", 2);
        }
    }
}

void PccpV1::TransmitCycle(platform::WorkerThread& self) {
    bool resync;
    uint8_t resync_number;
    {
        // Takes and clears a resync request that the receive thread posted.
        std::lock_guard g(control_mutex_);
        resync = resync_pending_;
        resync_number = resync_number_;
        resync_pending_ = false;
    }
    if (resync) {
        {
            std::lock_guard g(tx_mutex_);
            // A resync drops every unsent and unacknowledged record by setting all three positions
            // to the number the boards asked for.
            a_ = s_ = w_ = resync_number;
        }
        port_.PurgeTransmit();
        if (!self.SleepFor(clock_, milliseconds(kRepeatPauseMs))) return;
        if (!quiet_.load()) WriteLog("PCCP_COM_Unit: #05 TX Thread: Transmitter resync, all data in TX_Buffer lost", 2);
    }
    bool idle;
    {
        std::lock_guard g(tx_mutex_);
        idle = w_ == s_;
    }
    // With nothing to send, an empty message is queued through Send, which sets tx_event_, so the
    // next cycle sends it at once.
    if (idle) {
        Send(HdlcMessage{});
        return;
    }
    uint8_t frame[kV1MaxFrame];
    for (;;) {
        bool repeat;
        uint8_t restart_at;
        {
            std::lock_guard g(control_mutex_);
            repeat = board_repeat_pending_;
            restart_at = restart_position_;
            board_repeat_pending_ = false;
        }
        if (repeat) {
            port_.PurgeTransmit();
            // No lock is held across the pause: senders and the receiver go on.
            if (!self.SleepFor(clock_, milliseconds(kRepeatPauseMs))) return;
            std::lock_guard g(tx_mutex_);
            // The boards cannot want a frame before A: A moves back with S.
            if (Steps(restart_at, s_) > Steps(a_, s_)) a_ = restart_at;
            s_ = restart_at;
            ++repeats_;
        }
        HdlcMessage record;
        int number;
        {
            std::lock_guard g(tx_mutex_);
            // Nothing to send, e.g. when the restart position equals W.
            if (w_ == s_) return;
            record = tx_ring_[s_];
            number = s_;
        }
        uint8_t ack_rep;
        {
            std::lock_guard g(control_mutex_);
            // A pending repeat request takes precedence over the acknowledgement and goes out
            // once. Sending an acknowledgement resets accepted_, so the receive thread counts
            // three new frames before it wakes the transmitter again.
            if (repeat_pending_) {
                ack_rep = uint8_t(repeat_number_ | 0x80);
                repeat_pending_ = false;
            } else {
                ack_rep = last_received_;
                accepted_ = 0;
            }
        }
        const uint8_t length = record.length();  // Send refused anything above 128
        const std::size_t n = EncodeV1(record.bytes.data(), length, ack_rep, uint8_t(number), frame);
        // With the debug window open, one pending injected error spoils one byte by incrementing
        // it; the checksum and stop flag follow the data, e.g. length 10 puts the checksum at 15
        // and the stop flag at 16.
        if (debug_.open()) {
            LinkDebugModel::ErrorAt at = debug_.TakeError();
            int pos = -1;
            switch (at) {
                case LinkDebugModel::ErrorAt::None: break;
                case LinkDebugModel::ErrorAt::StartFlag: pos = 0; break;
                case LinkDebugModel::ErrorAt::Length: pos = 1; break;
                case LinkDebugModel::ErrorAt::AckRep: pos = 2; break;
                case LinkDebugModel::ErrorAt::Msg: pos = 3; break;
                case LinkDebugModel::ErrorAt::HdlcData: pos = 4; break;
                case LinkDebugModel::ErrorAt::CheckSum: pos = 5 + length; break;
                case LinkDebugModel::ErrorAt::StopFlag: pos = 6 + length; break;
            }
            if (pos >= 0) ++frame[pos];
        }
        // The frame goes to the driver; the window moves and the throttle
        // runs while the line sends it, then the transmit side must be empty.
        ReadStatus s = port_.Write(frame, n, kWriteWaitMs);
        if (s == ReadStatus::Interrupted) return;
        // After a write error the frame still counts as sent and S may still advance.
        if (s == ReadStatus::Error) {
            port_.PurgeTransmit();
            WriteLog("PCCP_COM_Unit: #06 TX Thread: Write I/O overlapped error", 2);
        }
        bool full, done;
        int outstanding, buffered;
        {
            std::lock_guard g(tx_mutex_);
            if (s_ != number) {
                // A resync or an acknowledgement moved S meanwhile: start over.
                full = false;
                done = true;
            } else {
                // At S = A + 8 the window is full: S stays on the frame just written, and the
                // receive thread takes the boards' repeat request for S + 1 as its
                // acknowledgement.
                full = s_ == (a_ + kWindow) % kRing;
                if (!full) s_ = Next(s_);
                done = full || w_ == s_;
            }
            outstanding = Steps(a_, s_);
            buffered = Steps(s_, w_);
        }
        // Each unacknowledged frame beyond four adds 200 ms, e.g. 7 outstanding gives a 600 ms
        // pause.
        if (outstanding > 4 && !self.SleepFor(clock_, milliseconds(200 * (outstanding - 4)))) return;
        if (s == ReadStatus::Timeout) {
            port_.PurgeTransmit();
            WriteLog("PCCP_COM_Unit: #07 TX Thread: Transmission failed", 2);
        } else if (s == ReadStatus::Ok) {
            // At 9600 baud a frame takes up to 140 ms on the line.
            ReadStatus d = port_.Drain(kDrainWaitMs);
            if (d == ReadStatus::Interrupted) return;
            if (d != ReadStatus::Ok) {
                port_.PurgeTransmit();
                WriteLog("PCCP_COM_Unit: #08 TX Thread: Time out waiting for TX_Buffer to be empty", 2);
            }
        }
        uint32_t sent = ++sent_;
        if (debug_.open()) {
            try {
                debug_.ShowV1(true, frame, n, sent, repeats_.load(), uint32_t(buffered));
            } catch (const std::exception& e) {
                LogF(2, "PCCP_COM_Unit: #01 Exception Error: %.200s", e.what());
            }
        }
        // Further frames go out without waiting for tx_event_ until the window is full, W is
        // reached or a stop is requested.
        if (done || self.stop_requested()) return;
    }
}

void PccpV1::Report(const char* text) {
    WriteLog(text, 2);
    debug_.SetLastError(text);
}

// The loop ends on a stop request or when a cycle reports Stopped; an exception is logged and
// reading goes on.
void PccpV1::ReceiveBody(platform::WorkerThread& self) {
    PortSource source(port_);
    V1FrameReader reader;
    while (!self.stop_requested()) {
        try {
            if (!ReceiveCycle(source, reader)) break;
        } catch (...) {
            WriteLog("PCCP_COM_Unit: #21 RX Thread: Exception Error", 2);
        }
    }
}

bool PccpV1::ReceiveCycle(ByteSource& source, V1FrameReader& reader) {
    uint8_t drain[500];
    V1FrameReader::Result r = reader.Read(source);
    if (r == V1FrameReader::Result::Stopped) return false;
    // The shown last error resets to OK for each frame and is replaced when the frame fails.
    debug_.SetLastError("OK");
    // failed starts true, so a read error also discards the line and requests a repeat, but
    // without a report.
    bool failed = true, stored = false, wake = false;
    switch (r) {
        case V1FrameReader::Result::LengthMissing:
            Report("PCCP_COM_Unit: #20 RX Thread: Receive of message length failed");
            break;
        case V1FrameReader::Result::TooLong:
            Report("PCCP_COM_Unit: #19 RX Thread: Received message length to large");
            break;
        case V1FrameReader::Result::ShortBlock:
            Report("PCCP_COM_Unit: #18 RX Thread: Error reading the data block");
            break;
        case V1FrameReader::Result::StopFlag: Report("PCCP_COM_Unit: #17 RX Thread: Stop flag error"); break;
        case V1FrameReader::Result::Checksum: Report("PCCP_COM_Unit: #16 RX Thread: Checksum error"); break;
        case V1FrameReader::Result::ReadError:
        case V1FrameReader::Result::Stopped: break;
        case V1FrameReader::Result::Frame: {
            failed = false;
            // Acknowledgement or repeat request: only from a frame that passed its checks.
            const uint8_t v = reader.ack_rep();
            // Bit 7 marks a repeat request; the low seven bits give the frame number.
            const int n = v & 0x7F;
            {
                std::lock_guard tx(tx_mutex_);
                std::lock_guard control(control_mutex_);
                // Example of a full window: A = 0, S = 8, W = 12, n = 9 makes A 8 and S 9. A plain
                // acknowledgement moves A forward to n but never past S, e.g. A = 3, S = 7, n = 10
                // stops A at 7.
                if (v & 0x80) {
                    if (s_ == (a_ + kWindow) % kRing && n == Next(s_) && w_ != s_) {
                        // Window full and the boards have frame S: that is its acknowledgement.
                        a_ = s_;
                        s_ = n;
                    } else {
                        // A request more than eight frames behind S lies outside the window and
                        // forces a resync, e.g. S = 20, n = 5 gives 15 steps.
                        if (Steps(n, s_) > kWindow) {
                            resync_number_ = uint8_t(n);
                            resync_pending_ = true;
                        }
                        restart_position_ = uint8_t(n);
                        board_repeat_pending_ = true;
                    }
                    wake = true;
                } else {
                    while (a_ != n && a_ != s_) a_ = Next(a_);
                }
            }
            uint8_t expected;
            {
                std::lock_guard g(control_mutex_);
                expected = uint8_t(Next(last_received_));
            }
            // The acknowledgement above is used even when the frame's own number is wrong; its
            // data is taken only if its number follows last_received_.
            if (reader.number() != expected) {
                if (!quiet_.load()) WriteLog("PCCP_COM_Unit: #15 RX Thread: Did not expect that message number", 2);
                debug_.SetLastError("PCCP_COM_Unit: #15 RX Thread: Did not expect that message number");
                failed = true;
                break;
            }
            {
                std::lock_guard g(rx_mutex_);
                // With 127 messages waiting, the frame is refused and a repeat is requested.
                if (rx_queue_.count() >= kRing - 1) {
                    failed = true;
                } else if (reader.length() >= frame::kHdlcMinLength) {
                    // Straight to the port when nothing received waits before it.
                    const bool direct = shortcut_ && rx_queue_.empty() &&
                                        shortcut_->TryDeliver(Record(reader.data(), reader.length()));
                    if (!direct) {
                        rx_queue_.Push(reader.data(), reader.length());
                        stored = true;
                    }
                }
            }
            if (failed) {
                Report("PCCP_COM_Unit: #14 RX Thread: Receive buffer full");
                break;
            }
            {
                // Frames shorter than kHdlcMinLength, such as empty ones, are not queued but still
                // advance last_received_.
                std::lock_guard g(control_mutex_);
                last_received_ = reader.number();
                // Every third accepted frame wakes the transmitter so that an acknowledgement goes
                // out even without data to send.
                if (++accepted_ >= 3) {
                    wake = true;
                    accepted_ = 0;
                }
            }
            ++received_;
            break;
        }
    }
    if (failed) {
        // Discard what is on the line first, then ask for the repeat, so
        // that a quick answer to it is not thrown away.
        std::size_t got = 0;
        // Reads up to 500 bytes for at most kDrainMs; Interrupted means the link is stopping.
        const ReadStatus drained = source.Read(drain, sizeof drain, kDrainMs, &got);
        if (drained == ReadStatus::Interrupted) return false;
        if (drained == ReadStatus::Error) WriteLog("PCCP_COM_Unit: #10 RX Thread: Read I/O overlapped error", 2);
        source.PurgeReceive();
        {
            std::lock_guard g(control_mutex_);
            repeat_pending_ = true;
            // The repeat asks for the first frame not yet accepted.
            repeat_number_ = uint8_t(Next(last_received_));
        }
        wake = true;
        ++repeat_requests_;
    } else if (stored) {
        // Only queued messages set received_event_; a direct delivery has already reached the
        // port.
        received_event_.Set();
    }
    if (wake) tx_event_.Set();
    // Only results that carry a whole frame are shown in the debug window.
    if ((r == V1FrameReader::Result::Frame || r == V1FrameReader::Result::StopFlag ||
         r == V1FrameReader::Result::Checksum) &&
        debug_.open()) {
        try {
            debug_.ShowV1(false, reader.frame(), reader.frame_length(),
                          received_.load(), repeat_requests_.load(), uint32_t(rx_waiting()));
        } catch (const std::exception& e) {
            LogF(2, "PCCP_COM_Unit: #02 Exception Error: %.200s", e.what());
        }
    }
    return true;
}

}  // namespace qx::link
