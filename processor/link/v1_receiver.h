// The version-1 frame: F5 L ACK/REP MSG data(L) sum-high sum-low FA. The
// receive side is split in two: V1FrameReader reads one frame off the line
// and checks it (length, stop flag, checksum); the link then applies the
// acknowledgement and the sequence number of frames that passed.
#pragma once

#include <cstdint>

#include "processor/link/byte_source.h"
#include "processor/link/message_ring.h"

namespace qx::link {

constexpr uint8_t kV1Start = 0xF5;
constexpr uint8_t kV1Stop = 0xFA;
constexpr int kV1Overhead = 7;
constexpr int kV1MaxFrame = kHdlcMaxLength + kV1Overhead;

// Builds the frame of `length` message bytes into `out` (at least L + 7 bytes).
std::size_t EncodeV1(const uint8_t* message, uint8_t length, uint8_t ack_rep, uint8_t number, uint8_t* out) noexcept;

class V1FrameReader {
public:
    enum class Result {
        Frame,         // a checked frame is in frame()
        Stopped,       // the line was interrupted (stop)
        LengthMissing,  // #20
        TooLong,       // #19
        ShortBlock,    // #18
        StopFlag,      // #17
        Checksum,      // #16
        ReadError,     // the data block's read failed to start (#13, logged)
    };

    // Hunts for the start flag, then reads and checks one frame.
    Result Read(ByteSource& source);

    const uint8_t* frame() const noexcept { return frame_; }
    std::size_t frame_length() const noexcept { return std::size_t(frame_[1]) + kV1Overhead; }
    uint8_t length() const noexcept { return frame_[1]; }
    uint8_t ack_rep() const noexcept { return frame_[2]; }
    uint8_t number() const noexcept { return frame_[3]; }
    const uint8_t* data() const noexcept { return frame_ + 4; }

    // Pause after a failed read while hunting, so that a port that keeps
    // failing is not read in a tight loop.
    static constexpr int kErrorPauseMs = 100;

private:
    uint8_t frame_[kV1MaxFrame] = {};
    ReadErrorEpisode hunt_errors_;
};

}  // namespace qx::link
