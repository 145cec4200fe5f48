// Small helpers every port type shares: building and reading board messages
// with length checks, the PCM byte, group packing and bounded text copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "config/fields.h"
#include "processor/frame/hdlc_message.h"

namespace qx::ports {

using frame::HdlcMessage;

// Builds an outgoing message: opcode at byte 5, data from byte 6, length in
// byte 4. Appends that would pass the frame limit are dropped and remembered.
class MsgBuilder {
public:
    explicit MsgBuilder(uint8_t opcode) {
        m_.bytes[5] = opcode;
        m_.bytes[4] = 6;
    }
    MsgBuilder& Byte(int value) {
        if (m_.bytes[4] >= frame::kHdlcMaxLength) {
            overflow_ = true;
            return *this;
        }
        m_.bytes[m_.bytes[4]++] = uint8_t(value);
        return *this;
    }
    // The characters and, with `nul`, a terminating 0.
    MsgBuilder& Text(std::string_view s, bool nul = true) {
        for (char c : s) Byte(uint8_t(c));
        if (nul) Byte(0);
        return *this;
    }
    bool overflow() const { return overflow_; }
    const HdlcMessage& message() const { return m_; }

private:
    HdlcMessage m_;
    bool overflow_ = false;
};

// Reads a received message within its length byte: bytes at or past the
// length read as 0 and `Has` tells whether a handler may rely on them.
class MsgReader {
public:
    explicit MsgReader(const HdlcMessage& m) : m_(m) {}
    int length() const { return m_.bytes[4]; }
    uint8_t opcode() const { return m_.bytes[5]; }
    // True when bytes [0, end) lie inside the message.
    bool Has(int end) const { return end <= length() && end <= frame::kHdlcMessageSize; }
    uint8_t At(int i) const { return i >= 0 && i < length() && i < frame::kHdlcMessageSize ? m_.bytes[i] : 0; }
    uint8_t source_board() const { return m_.bytes[2]; }
    uint8_t source_task() const { return m_.bytes[3]; }

private:
    const HdlcMessage& m_;
};

// True for the characters a telephone can dial: 0-9, *, #, A-D.
constexpr bool DialCharOk(int c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

// Channel in bits 0..5, receive on in bit 7, transmit on in bit 6.
constexpr uint8_t PcmByte(uint8_t channel, bool rx, bool tx) {
    return uint8_t((channel & 63) | (rx ? 128 : 0) | (tx ? 64 : 0));
}

// 64 group flags into 8 bytes: group 8i+j in byte i, bit j.
inline void PackGroups64(const GroupSet& groups, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) {
        uint8_t b = 0;
        for (int j = 0; j < 8; ++j)
            if (groups.g[8 * i + j]) b |= uint8_t(1 << j);
        out[i] = b;
    }
}

// Copies at most size-1 characters (stopping at a NUL) and a NUL.
inline void CopyText(char* dest, std::size_t size, std::string_view src) {
    if (size == 0) return;
    std::size_t n = 0;
    while (n < src.size() && n + 1 < size && src[n] != 0) ++n;
    if (n) std::memcpy(dest, src.data(), n);
    dest[n] = 0;
}
template <std::size_t N>
void CopyText(char (&dest)[N], std::string_view src) {
    CopyText(dest, N, src);
}
// A fixed text field that may lack its NUL.
template <std::size_t N>
std::string_view TextOf(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// "RX: " / "TX: " followed by "%02X ," per byte: from byte 0 for the length
// with the header, else from the opcode for the length minus 5; cut at 196
// characters. `out` holds at least 197 bytes.
constexpr std::size_t kHdlcLineMax = 196;
void FormatHdlcLine(const char* prefix, const HdlcMessage& m, bool include_header, char* out, std::size_t size);

}  // namespace qx::ports
