// Fuzz inputs as patches to a sound configuration image: an image is far
// larger than any input, so each input changes a few places of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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
// interesting fields are, by the top bit of the length byte. `touched` gets
// (offset, length) of each patch.
template <typename Touched>
void ApplyPatches(SYSTEM_CONFIG& c, const uint8_t* data, std::size_t size, Touched&& touched) {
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
        touched(offset, len);
        pos += len;
    }
}

inline void ApplyPatches(SYSTEM_CONFIG& c, const uint8_t* data, std::size_t size) {
    ApplyPatches(c, data, size, [](std::size_t, std::size_t) {});
}

// A copy of a base image that lives across inputs. Copying 850020 bytes per
// input costs far more than what is checked; instead each input's changes
// are undone from the base before the next.
class WorkImage {
public:
    explicit WorkImage(const SYSTEM_CONFIG& base) : base_(base), image_(NewImage()) {
        std::memcpy(image_.get(), &base_, sizeof(SYSTEM_CONFIG));
        changed_.reserve(1024);
    }

    // The base with this input's patches (and nothing of earlier inputs).
    SYSTEM_CONFIG& Patch(const uint8_t* data, std::size_t size) {
        Restore();
        ApplyPatches(*image_, data, size, [this](std::size_t offset, std::size_t len) { Changed(offset, len); });
        return *image_;
    }
    // Bytes changed other than by patches, restored with them.
    void Changed(std::size_t offset, std::size_t len) { changed_.push_back({offset, len}); }
    void Restore() {
        auto* to = reinterpret_cast<uint8_t*>(image_.get());
        const auto* from = reinterpret_cast<const uint8_t*>(&base_);
        for (auto [offset, len] : changed_) std::memcpy(to + offset, from + offset, len);
        changed_.clear();
    }
    SYSTEM_CONFIG& image() { return *image_; }
    const SYSTEM_CONFIG& base() const { return base_; }

private:
    const SYSTEM_CONFIG& base_;
    std::unique_ptr<SYSTEM_CONFIG> image_;
    std::vector<std::pair<std::size_t, std::size_t>> changed_;
};

}  // namespace qx::fuzz
