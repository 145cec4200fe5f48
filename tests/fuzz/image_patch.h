// Fuzz inputs as patches to a sound configuration image: an image is far
// larger than any input, so each input changes a few places of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "config/layout.h"
#include "config/config_file.h"
#include "config/operations.h"

namespace qx::fuzz {

// An initialised image with an AEXT16 (DX and power), a FIO4 and two services.
inline const SYSTEM_CONFIG& SoundImage() {
    static const std::unique_ptr<SYSTEM_CONFIG> image = [] {
        auto c = NewImage();
        InitialiseFile(*c);
        CreateBoardAt(*c, board_type::AEXT16, 0, 0, 16);
        CreateBoardAt(*c, board_type::FIO4, 0, 1, 4);
        CreateService(*c, 0, qxt_type::RingingGroup);
        CreateService(*c, 1, qxt_type::Conference);
        return c;
    }();
    return *image;
}

// Patches: 3 bytes offset (wrapped into the image), 1 byte length, then the
// bytes. Offsets are biased to the header and the first records, where the
// interesting fields are, by the top bit of the length byte.
inline void ApplyPatches(SYSTEM_CONFIG& c, const uint8_t* data, std::size_t size) {
    auto* bytes = reinterpret_cast<uint8_t*>(&c);
    std::size_t pos = 0;
    while (pos + 4 <= size) {
        std::size_t offset = (std::size_t(data[pos]) << 16) | (std::size_t(data[pos + 1]) << 8) | data[pos + 2];
        uint8_t len_byte = data[pos + 3];
        pos += 4;
        std::size_t limit = (len_byte & 0x80) ? 16000 : sizeof(SYSTEM_CONFIG);
        offset %= limit;
        std::size_t len = std::min<std::size_t>(len_byte & 0x7f, size - pos);
        len = std::min(len, sizeof(SYSTEM_CONFIG) - offset);
        std::memcpy(bytes + offset, data + pos, len);
        pos += len;
    }
}

}  // namespace qx::fuzz
