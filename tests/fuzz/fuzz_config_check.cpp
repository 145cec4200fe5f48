// The consistency check on damaged images: never a crash or a read outside
// the image, and a sound image stays without problems.
#include <algorithm>
#include <cstdlib>

#include "config/check.h"
#include "image_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sound = qx::CheckImage(qx::fuzz::SoundImage()).empty();
    if (!sound) std::abort();
    static qx::fuzz::WorkImage image(qx::fuzz::SoundImage());
    auto problems = qx::CheckImage(image.Patch(data, size));
    for (const auto& p : problems)
        if (p.where.empty() || p.what.empty()) std::abort();
    return 0;
}
