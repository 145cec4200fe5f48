// The version-2 receive state machine: Hunt slides a four-byte window over
// the line until it reads AA AA L checksum with L <= 128, Header reads whole
// headers while the link is in step, Data reads the L message bytes.
#pragma once

#include <cstdint>

#include "processor/link/byte_source.h"
#include "processor/link/message_ring.h"

namespace qx::link {

class V2RxSink {
public:
    virtual ~V2RxSink() = default;
    // A complete message with a good checksum. False when the receive queue
    // has no room (the message is dropped).
    virtual bool Deliver(const uint8_t* data, std::size_t length) = 0;
};

class V2Receiver {
public:
    enum class State : uint8_t { Hunt, Header, Data };

    // One read and what follows from it. Returns the read's status;
    // Interrupted means the thread is asked to stop.
    ReadStatus Step(ByteSource& source, V2RxSink& sink);

    State state() const noexcept { return state_; }
    uint32_t resyncs() const noexcept { return resyncs_; }

private:
    // Reads bytes held back from a failed frame first, then the line.
    ReadStatus Read(ByteSource& source, uint8_t* buffer, std::size_t size, int timeout_ms, std::size_t* done);
    bool HeaderValid() const noexcept { return filled_ == 4 && window_[0] == 0xAA && window_[1] == 0xAA && window_[2] <= kHdlcMaxLength; }
    void Resync(bool keep_window) noexcept;
    // Logs the first failed read of an episode (#11) and the recovery.
    void ReadFailed(ByteSource& source);
    void ReadWorked();

    State state_ = State::Hunt;
    uint8_t window_[4] = {};
    int filled_ = 0;  // bytes of the window actually received
    uint8_t length_ = 0;
    uint8_t checksum_ = 0;
    uint8_t data_[kHdlcMaxLength] = {};
    // After a checksum failure the data bytes are hunted through again: a
    // frame cut short may be followed at once by a good one.
    uint8_t held_[kHdlcMaxLength] = {};
    std::size_t held_size_ = 0, held_pos_ = 0;
    uint32_t resyncs_ = 0;
    ReadErrorEpisode read_errors_;  // hunt and header reads
};

}  // namespace qx::link
