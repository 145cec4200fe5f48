/*
 * Builds and parses version 1 frames for the simulated rack. EncodeV1 writes a whole frame,
 * optionally with one deliberate fault. DecoderV1 collects bytes one at a time until a complete
 * frame can be checked.
 */
#include "tools/racksim/frame_v1.h"

#include <algorithm>

namespace qx::racksim {

std::vector<uint8_t> EncodeV1(const FrameV1& f, V1Fault fault) {
    const std::size_t n = std::min<std::size_t>(f.message.length(), kMaxV2Length);
    std::vector<uint8_t> out(n + 7);
    unsigned sum = 0;
    out[0] = 0xF5;
    out[1] = uint8_t(n);
    out[2] = f.ack_rep;
    out[3] = f.number;
    for (std::size_t i = 0; i < n; ++i) {
        out[4 + i] = f.message.bytes[i];
        sum += f.message.bytes[i];
    }
    // The checksum is the 16-bit sum of the data bytes, high byte first, so a sum of 0x1234 is
    // written 12 34.
    out[4 + n] = uint8_t(sum >> 8);
    out[5 + n] = uint8_t(sum);
    out[6 + n] = 0xFA;
    switch (fault) {
        case V1Fault::None: break;
        case V1Fault::BadChecksum: ++out[5 + n]; break;
        case V1Fault::BadStopFlag: out[6 + n] = 0xFB; break;
        // 0x81 is 129, above the 128 the decoder accepts, so the frame is rejected at its second
        // byte.
        case V1Fault::LengthTooLarge: out[1] = 0x81; break;
    }
    return out;
}

DecoderV1::Result DecoderV1::Feed(uint8_t byte) {
    Result r;
    if (buffer_.empty() && byte != 0xF5) return r;
    buffer_.push_back(byte);
    if (buffer_.size() == 2 && buffer_[1] > kMaxV2Length) {
        buffer_.clear();
        r.bad = true;
        return r;
    }
    // Nothing is checked until all L + 7 bytes are in. A bad frame clears the whole buffer, and
    // hunting restarts with the next byte.
    if (buffer_.size() < 2 || buffer_.size() < std::size_t(buffer_[1]) + 7) return r;
    const std::size_t n = buffer_[1];
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += buffer_[4 + i];
    if (buffer_[6 + n] != 0xFA || buffer_[4 + n] != uint8_t(sum >> 8) || buffer_[5 + n] != uint8_t(sum)) {
        buffer_.clear();
        r.bad = true;
        return r;
    }
    FrameV1 f;
    f.ack_rep = buffer_[2];
    f.number = buffer_[3];
    f.length = uint8_t(n);
    std::copy_n(buffer_.begin() + 4, n, f.message.bytes.begin());
    buffer_.clear();
    r.frame = f;
    return r;
}

}  // namespace qx::racksim
