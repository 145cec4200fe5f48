// A fixed ring of 128 board messages; the links guard it with their own locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "processor/frame/hdlc_message.h"

namespace qx::link {

using frame::HdlcMessage;
using frame::kHdlcMaxLength;
using frame::kHdlcMessageSize;

class MessageRing {
public:
    static constexpr int kSize = 128;

    int count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    bool full() const noexcept { return count_ == kSize; }

    // Copies `n` bytes and zeroes the rest of the record.
    bool Push(const uint8_t* data, std::size_t n) noexcept {
        if (full()) return false;
        auto& r = records_[write_].bytes;
        n = std::min<std::size_t>(n, kHdlcMessageSize);
        std::memcpy(r.data(), data, n);
        std::memset(r.data() + n, 0, kHdlcMessageSize - n);
        write_ = (write_ + 1) % kSize;
        ++count_;
        return true;
    }
    bool Pop(HdlcMessage& out) noexcept {
        if (empty()) return false;
        out = records_[read_];
        Drop();
        return true;
    }
    const HdlcMessage& Front() const noexcept { return records_[read_]; }
    void Drop() noexcept {
        if (empty()) return;
        read_ = (read_ + 1) % kSize;
        --count_;
    }
    void Clear() noexcept {
        read_ = write_ = count_ = 0;
        for (auto& r : records_) r.bytes[4] = 0;
    }

private:
    HdlcMessage records_[kSize];
    int write_ = 0, read_ = 0, count_ = 0;
};

// A record of `n` received bytes, the rest zero (as the rings store it).
inline HdlcMessage Record(const uint8_t* data, std::size_t n) noexcept {
    HdlcMessage m;  // zeroed
    std::memcpy(m.bytes.data(), data, std::min<std::size_t>(n, kHdlcMessageSize));
    return m;
}

inline uint8_t Sum8(const uint8_t* data, std::size_t n) noexcept {
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i) s += data[i];
    return uint8_t(s);
}

}  // namespace qx::link
