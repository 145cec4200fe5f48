// Holds back port messages that must keep a spacing on the wire (the board
// needs time between a group message and the port status that follows it)
// and sends them when due from one small thread, so that the QXT driver
// thread never sleeps for the spacing and other ports are not delayed.
//
// A port's messages never overtake each other: once one of its messages is
// held, its later ones are held behind it. Storage is fixed; when it is full
// the port falls back to sleeping until its message may go (see
// TBASIC_QXT_CLASS::TransmitHDLC). Ports, the sender thread and Stop() meet
// under one mutex; the link is called without it.
//
// Times come from the ports' clock: with a manual clock the sender waits on
// the clock's notion of time, so tests move it instead of sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "processor/frame/hdlc_message.h"
#include "processor/frame/interfaces.h"

namespace qx::ports {

class TBASIC_QXT_CLASS;

// Microseconds on `clock`: steady time for the real clock (a wall-clock
// jump must not hold a port's messages), the clock's own time otherwise.
int64_t PacingNowUs(const platform::Clock& clock);

class PacedSender {
public:
    static constexpr int kCapacity = 256;

    // `capacity` (1..kCapacity) lets tests fill the storage.
    explicit PacedSender(platform::Clock& clock, int capacity = kCapacity);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    // Starts the sender thread; false when the system refuses one (the ports
    // then sleep for their spacing as before).
    bool Start();
    // Sends what is still held, spacing kept, and ends the thread. Later
    // sends of the ports go out directly after their sleep.
    void Stop();

    // Messages held now (tests, debug).
    int Held() const;
    platform::Clock& clock() const { return clock_; }

private:
    friend class TBASIC_QXT_CLASS;

    struct Entry {
        bool used = false, in_flight = false;
        const void* key = nullptr;             // the port, also after it is gone
        TBASIC_QXT_CLASS* port = nullptr;      // nullptr once the port is gone
        frame::SerialLink* link = nullptr;
        int32_t board = 0, task = 0, index = 0;
        int64_t due_us = 0;                    // not before (absolute)
        int64_t gap_us = 0;                    // not before this long after the port's previous message
        uint64_t seq = 0;
        frame::HdlcMessage message;
    };

    // The port's calls, the mutex held.
    void SpaceNextLocked(TBASIC_QXT_CLASS& port, int64_t gap_us);
    // The port's message must wait (its deadline is ahead or its earlier
    // messages are held): holds it, true; or, when the storage is full or the
    // sender does not run, sleeps until it may go directly, false. False at
    // once when it need not wait.
    bool HoldOrWaitLocked(std::unique_lock<std::mutex>& lock, TBASIC_QXT_CLASS& port,
                          const frame::HdlcMessage& message, int32_t board, int32_t task);
    void HoldLocked(TBASIC_QXT_CLASS& port, const frame::HdlcMessage& message, int32_t board, int32_t task);
    bool AcceptingLocked() const { return running_ && !stopping_; }
    bool FullLocked() const { return count_ >= capacity_; }
    // The port is being destroyed: its held messages still go, without it.
    void Forget(TBASIC_QXT_CLASS& port);

    void Run();
    // The head of its port's chain with the earliest due time, or -1.
    int NextLocked() const;
    void SentLocked(int slot, int64_t sent_us);

    platform::Clock& clock_;
    const int capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Entry entries_[kCapacity];
    int count_ = 0;
    uint64_t next_seq_ = 1;
    uint64_t generation_ = 0;  // bumps whenever a message is held
    uint64_t sent_count_ = 0;  // bumps whenever a slot frees (and at a stop)
    bool running_ = false, stopping_ = false;
    std::thread thread_;
};

}  // namespace qx::ports
