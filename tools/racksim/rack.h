// A simulated rack on a pseudo-terminal: it plays the boards' side of the
// serial link in either protocol version, hands every message from the
// processor to the simulated board at its destination address, and keeps
// what it received so that tests can wait for it. Faults can be injected on
// the line.
//
// Boards plug in as one small class per board type (Board below).
//
// Version 1 policy (the boards' behaviour is the rack's own choice): the rack
// numbers its frames from 0, acknowledges every frame it accepts at once
// with an empty frame, ignores a repeated frame (acknowledging it again),
// asks for a repeat of the next expected frame on a gap or a damaged frame
// (at most once per 600 ms), and answers a repeat request from the processor
// only after 500 ms, the processor's quiet time, by sending again every
// frame from the requested number on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/racksim/frame_v1.h"
#include "tools/racksim/frame_v2.h"
#include "tools/racksim/pty.h"

namespace qx::racksim {

class Rack;

class Board {
public:
    virtual ~Board() = default;
    // Called on the rack's reader thread for each message addressed to it.
    virtual void OnMessage(const Message& message, Rack& rack) = 0;
};

enum class Protocol { V1, V2 };

class Rack {
public:
    Rack() = default;
    ~Rack();
    Rack(const Rack&) = delete;
    Rack& operator=(const Rack&) = delete;

    // Opens the pseudo-terminal (and its symlink) and starts reading.
    bool Start(const std::string& link_path = {}, std::string* error = nullptr, Protocol protocol = Protocol::V2);
    void Stop();
    const std::string& device() const noexcept { return pty_.slave_path(); }
    Protocol protocol() const noexcept { return protocol_; }

    void SetBoard(uint8_t board_address, std::shared_ptr<Board> board);
    // Every message is also passed here (after the board), e.g. to print it.
    void SetObserver(std::function<void(const Message&)> observer);
    // Every chunk of bytes on the line, for timing at the byte level: bytes
    // towards the processor once their write has returned, bytes from it as
    // soon as they are read. Called on the writing or the reading thread.
    using WireObserver = std::function<void(bool to_processor, const uint8_t* data, std::size_t n)>;
    void SetWireObserver(WireObserver observer);

    // Sending towards the processor, in the rack's protocol.
    void Send(const Message& message, FrameFault fault = FrameFault::None);
    void SendEmptyFrame();
    void SendRaw(const std::vector<uint8_t>& bytes);
    // Sends a frame with a pause after its first `split` bytes.
    void SendWithPause(const Message& message, std::size_t split, std::chrono::milliseconds pause);

    // Version 1 only: a numbered frame with a fault; `drop` uses up a number
    // without sending (a lost frame); `twice` sends the frame two times.
    void SendV1(const Message& message, V1Fault fault = V1Fault::None, bool drop = false, bool twice = false);
    // Version 1: an empty frame carrying a repeat request for `number`.
    void SendRepeatRequest(uint8_t number);
    // Version 1: stop acknowledging (the processor's window fills) or resume.
    void SetAcknowledging(bool on);
    // Version 1: frames accepted from the processor in sequence, the numbers
    // of all frames received, and repeat requests seen / sent.
    std::vector<FrameV1> FramesV1() const;
    unsigned repeat_requests_sent() const;
    // Version 1: the number the rack's next frame will carry.
    uint8_t next_number() const;

    // What arrived from the processor.
    std::vector<Message> Received() const;
    std::vector<uint8_t> RawReceived() const;
    void ClearReceived();
    // Waits until a received message (old or new) satisfies `match`.
    bool WaitFor(const std::function<bool(const Message&)>& match, std::chrono::milliseconds timeout,
                 Message* found = nullptr);
    // Waits until the raw bytes received satisfy `match`.
    bool WaitForRaw(const std::function<bool(const std::vector<uint8_t>&)>& match, std::chrono::milliseconds timeout);
    unsigned empty_frames() const;
    unsigned bad_frames() const;

    // A cut line: whatever either side sends is lost until it is restored.
    // On restoring, `on_restored` runs (the boards tell the processor what
    // changed while it could not hear them).
    void CutLine();
    void RestoreLine();
    bool line_cut() const noexcept { return line_cut_.load(); }
    // Bytes from the processor lost on a cut line.
    std::size_t bytes_lost() const noexcept { return bytes_lost_.load(); }
    void SetLineRestoredHandler(std::function<void(Rack&)> on_restored);

private:
    void ReadLoop();
    void WriteAll(const uint8_t* data, std::size_t n);
    void Deliver(const Message& message);
    void OnFrameV1(const FrameV1& frame);
    void SendFrameV1Locked(const Message& message, V1Fault fault, bool drop, bool twice);
    void RequestRepeatLocked(bool force);
    void RepeatDue();

    Protocol protocol_ = Protocol::V2;
    Pty pty_;
    int stop_fd_ = -1;
    std::thread reader_;
    std::mutex write_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> received_;
    std::vector<uint8_t> raw_;
    std::map<uint8_t, std::shared_ptr<Board>> boards_;
    std::function<void(const Message&)> observer_;
    std::mutex wire_mutex_;  // held while the wire observer runs, which must not call the rack
    WireObserver wire_observer_;
    unsigned empty_frames_ = 0;
    unsigned bad_frames_ = 0;
    std::atomic<bool> line_cut_{false};
    std::atomic<std::size_t> bytes_lost_{0};
    std::function<void(Rack&)> on_restored_;  // under mutex_

    // Version 1 state, under v1_mutex_ (taken before write_mutex_).
    mutable std::mutex v1_mutex_;
    uint8_t last_received_ = 127;
    uint8_t next_number_ = 0;
    std::array<Message, 128> history_{};
    bool acknowledging_ = true;
    bool repeat_due_ = false;
    uint8_t repeat_from_ = 0;
    std::chrono::steady_clock::time_point repeat_at_{};
    std::chrono::steady_clock::time_point last_request_{};
    unsigned repeat_requests_sent_ = 0;
    std::vector<FrameV1> frames_v1_;
};

}  // namespace qx::racksim
