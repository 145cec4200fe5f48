/*
 * Encodes version 2 frames and decodes them from a byte stream for the simulated rack. The decoder
 * keeps a four-byte window while it hunts for a header, then collects the L data bytes. After each
 * frame, good or bad, it returns to hunting with an empty window.
 */
#include "tools/racksim/frame_v2.h"

#include <algorithm>

namespace qx::racksim {

Message Message::Of(std::initializer_list<uint8_t> b) {
    Message m;
    std::copy_n(b.begin(), std::min(b.size(), kMessageSize), m.bytes.begin());
    return m;
}

// Sum of the bytes modulo 256; the carry is dropped.
uint8_t Checksum(const uint8_t* data, std::size_t n) noexcept {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += data[i];
    return uint8_t(sum);
}

std::vector<uint8_t> EncodeV2(const Message& m, FrameFault fault) {
    const std::size_t n = std::min<std::size_t>(m.length(), kMaxV2Length);
    std::vector<uint8_t> out(4 + n);
    out[0] = 0xAA;
    out[1] = 0xAA;
    out[2] = uint8_t(n);
    out[3] = Checksum(m.bytes.data(), n);
    std::copy_n(m.bytes.begin(), n, out.begin() + 4);
    switch (fault) {
        case FrameFault::None: break;
        // Faults shift the checksum or the length byte by one, wrapping at 256.
        case FrameFault::BadChecksum: out[3] = uint8_t(out[3] + 1); break;
        case FrameFault::LengthPlusOne: out[2] = uint8_t(out[2] + 1); break;
        case FrameFault::LengthMinusOne: out[2] = uint8_t(out[2] - 1); break;
    }
    return out;
}

std::vector<uint8_t> EmptyFrameV2() { return {0xAA, 0xAA, 0, 0}; }

DecoderV2::Result DecoderV2::Feed(uint8_t byte) {
    Result r;
    if (in_data_) {
        data_[got_++] = byte;
        if (got_ < length_) return r;
        in_data_ = false;
        filled_ = 0;
        if (Checksum(data_.data(), length_) != checksum_) {
            r.bad_checksum = true;
            ++resyncs_;
            return r;
        }
        Message m;
        std::copy_n(data_.begin(), length_, m.bytes.begin());
        r.message = m;
        return r;
    }
    if (filled_ < 4) {
        window_[filled_++] = byte;
    } else {
        // Once the window is full it slides by one byte, so a header is found at any offset inside
        // garbage.
        std::rotate(window_.begin(), window_.begin() + 1, window_.end());
        window_[3] = byte;
    }
    if (filled_ < 4) return r;
    if (window_[0] != 0xAA || window_[1] != 0xAA || window_[2] > kMaxV2Length) return r;
    length_ = window_[2];
    checksum_ = window_[3];
    filled_ = 0;
    // A zero-length frame is reported as empty, and its checksum byte is not tested.
    if (length_ == 0) {
        r.empty_frame = true;
        return r;
    }
    in_data_ = true;
    got_ = 0;
    return r;
}

}  // namespace qx::racksim
