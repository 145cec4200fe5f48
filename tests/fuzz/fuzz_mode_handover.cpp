// Mode files and hand-over files as they come in: a damaged mode file merged
// into the running image, and a damaged or cut hand-over file loaded. A mode
// file that does not match changes nothing; a file of the wrong size or
// version is refused; nothing crashes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>

#include "config/config_file.h"
#include "image_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qx;
    if (size == 0) return 0;
    const bool as_file = data[0] & 1;
    ++data;
    --size;
    auto image = NewImage();
    std::memcpy(image.get(), &fuzz::SoundImage(), sizeof(SYSTEM_CONFIG));
    fuzz::ApplyPatches(*image, data, size);
    if (!as_file) {
        // A mode file made from the running configuration, then damaged.
        image->header.is_mode_file = 1;
        auto running = NewImage();
        std::memcpy(running.get(), &fuzz::SoundImage(), sizeof(SYSTEM_CONFIG));
        ModeMergeResult r = MergeModeFile(*running, *image);
        if (!r.match && std::memcmp(running.get(), &fuzz::SoundImage(), sizeof(SYSTEM_CONFIG)) != 0) std::abort();
        if (r.records_replaced < 0 || r.records_replaced > kAllRecords) std::abort();
        return 0;
    }
    // A hand-over file: the patched image, cut to a length the input gives.
    static const std::string path = "/tmp/qx-fuzz-handover-" + std::to_string(::getpid());
    std::size_t length = sizeof(SYSTEM_CONFIG);
    if (size >= 2 && (data[0] & 2)) length = (std::size_t(data[0]) << 8 | data[1]) * 13;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.get()),
                  static_cast<std::streamsize>(std::min(length, sizeof(SYSTEM_CONFIG))));
        if (!out) return 0;
    }
    std::string error;
    auto loaded = LoadImage(path, &error);
    if (loaded && length < sizeof(SYSTEM_CONFIG)) std::abort();
    if (!loaded && error.empty()) std::abort();
    return 0;
}
