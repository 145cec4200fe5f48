// A simulated rack on a pseudo-terminal: it plays the boards' side of the
// serial link, hands every message from the processor to the simulated
// board at its destination address, and keeps what it received so that tests
// can wait for it. Faults can be injected on the line.
//
// Boards plug in as one small class per board type (Board below).
#pragma once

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

class Rack {
public:
    Rack() = default;
    ~Rack();
    Rack(const Rack&) = delete;
    Rack& operator=(const Rack&) = delete;

    // Opens the pseudo-terminal (and its symlink) and starts reading.
    bool Start(const std::string& link_path = {}, std::string* error = nullptr);
    void Stop();
    const std::string& device() const noexcept { return pty_.slave_path(); }

    void SetBoard(uint8_t board_address, std::shared_ptr<Board> board);
    // Every message is also passed here (after the board), e.g. to print it.
    void SetObserver(std::function<void(const Message&)> observer);

    // Sending towards the processor.
    void Send(const Message& message, FrameFault fault = FrameFault::None);
    void SendEmptyFrame();
    void SendRaw(const std::vector<uint8_t>& bytes);
    // Sends a frame with a pause after its first `split` bytes.
    void SendWithPause(const Message& message, std::size_t split, std::chrono::milliseconds pause);

    // What arrived from the processor.
    std::vector<Message> Received() const;
    void ClearReceived();
    // Waits until a received message (old or new) satisfies `match`.
    bool WaitFor(const std::function<bool(const Message&)>& match, std::chrono::milliseconds timeout,
                 Message* found = nullptr);
    unsigned empty_frames() const;
    unsigned bad_frames() const;

private:
    void ReadLoop();
    void WriteAll(const uint8_t* data, std::size_t n);

    Pty pty_;
    int stop_fd_ = -1;
    std::thread reader_;
    std::mutex write_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> received_;
    std::map<uint8_t, std::shared_ptr<Board>> boards_;
    std::function<void(const Message&)> observer_;
    unsigned empty_frames_ = 0;
    unsigned bad_frames_ = 0;
};

}  // namespace qx::racksim
