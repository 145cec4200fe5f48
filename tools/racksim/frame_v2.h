// The rack's side of the version 2 frame: 0xAA 0xAA L checksum, then the L
// message bytes. Written apart from the processor's link on purpose, so that
// each checks the other against the wire format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::racksim {

constexpr std::size_t kMessageSize = 158;
constexpr std::size_t kMaxV2Length = 128;

struct Message {
    std::array<uint8_t, kMessageSize> bytes{};
    uint8_t length() const noexcept { return bytes[4]; }
    uint8_t dest_board() const noexcept { return bytes[0]; }
    uint8_t dest_task() const noexcept { return bytes[1]; }
    uint8_t opcode() const noexcept { return bytes[5]; }
    // Builds a message of the given bytes; byte 4 must already hold their count.
    static Message Of(std::initializer_list<uint8_t> b);
};

uint8_t Checksum(const uint8_t* data, std::size_t n) noexcept;

enum class FrameFault { None, BadChecksum, LengthPlusOne, LengthMinusOne };

// The bytes of one frame carrying the first `message.length()` bytes.
std::vector<uint8_t> EncodeV2(const Message& message, FrameFault fault = FrameFault::None);
std::vector<uint8_t> EmptyFrameV2();

// Byte-fed decoder. Slides over garbage until it sees a valid header, drops
// a frame whose checksum does not match and hunts again.
class DecoderV2 {
public:
    struct Result {
        bool empty_frame = false;
        std::optional<Message> message;
        bool bad_checksum = false;
    };
    Result Feed(uint8_t byte);
    unsigned resyncs() const noexcept { return resyncs_; }

private:
    std::array<uint8_t, 4> window_{};
    std::size_t filled_ = 0;
    bool in_data_ = false;
    uint8_t length_ = 0, checksum_ = 0;
    std::array<uint8_t, kMaxV2Length> data_{};
    std::size_t got_ = 0;
    unsigned resyncs_ = 0;
};

}  // namespace qx::racksim
