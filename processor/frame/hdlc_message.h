// The 158-byte board message as the link hands it over.
#pragma once

#include <array>
#include <cstdint>

namespace qx::frame {

constexpr int kHdlcMessageSize = 158;
constexpr int kHdlcMinLength = 6;    // destination, source, length and opcode
constexpr int kHdlcMaxLength = 128;  // the most a link frame carries

struct HdlcMessage {
    std::array<uint8_t, kHdlcMessageSize> bytes{};
    uint8_t length() const noexcept { return bytes[4]; }
};

}  // namespace qx::frame
