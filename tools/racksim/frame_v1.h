// The rack's side of the version 1 frame: F5 L ACK/REP MSG data(L) sum-high
// sum-low FA. Written apart from the processor's link on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/racksim/frame_v2.h"

namespace qx::racksim {

enum class V1Fault { None, BadChecksum, BadStopFlag, LengthTooLarge };

struct FrameV1 {
    uint8_t ack_rep = 0x7F;
    uint8_t number = 0;
    Message message;  // message.length() bytes carried when sending
    uint8_t length = 0;  // bytes carried, when decoded
};

std::vector<uint8_t> EncodeV1(const FrameV1& frame, V1Fault fault = V1Fault::None);

// Byte-fed decoder: hunts the start flag, reads L and the rest; reports
// frames that pass the stop flag and checksum tests, and counts the others.
class DecoderV1 {
public:
    struct Result {
        std::optional<FrameV1> frame;
        bool bad = false;
    };
    Result Feed(uint8_t byte);

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace qx::racksim
