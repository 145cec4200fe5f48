/*
 * Creates zero-filled heap images and fills them from files whose size must match the layout.
 */
#include "config/config_file.h"

#include <cstring>

namespace qx {

std::unique_ptr<SYSTEM_CONFIG> NewImage() {
    auto image = std::make_unique<SYSTEM_CONFIG>();
    std::memset(image.get(), 0, sizeof(SYSTEM_CONFIG));
    return image;
}

std::unique_ptr<SYSTEM_CONFIG> LoadImage(const std::string& path, std::string* error) {
    auto image = NewImage();
    // On a failed read the zeroed image is freed and nullptr is returned.
    if (!platform::ReadExactFile(path, image.get(), sizeof(SYSTEM_CONFIG), error)) return nullptr;
    return image;
}

}  // namespace qx
