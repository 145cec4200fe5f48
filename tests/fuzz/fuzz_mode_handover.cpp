// Mode files and hand-over files as they come in: a damaged mode file merged
// into the running image, and a damaged or cut hand-over file loaded. A mode
// file that does not match changes nothing; one that matches changes only
// the records it marks and the group names; a file of the wrong size is
// refused with a reason; nothing crashes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config_file.h"
#include "platform/mapped_file.h"
#include "image_patch.h"
#include "scratch_file.h"

namespace {

using namespace qx;

std::size_t OffsetIn(const SYSTEM_CONFIG& c, const void* p) {
    return std::size_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&c));
}

void MergeMode(fuzz::WorkImage& mode) {
    // A mode file made from the running configuration, then damaged.
    SYSTEM_CONFIG& m = mode.image();
    m.header.is_mode_file = 1;
    mode.Changed(OffsetIn(m, &m.header.is_mode_file), sizeof m.header.is_mode_file);
    static fuzz::WorkImage running(fuzz::SoundImage());
    SYSTEM_CONFIG& r = running.image();
    ModeMergeResult result = MergeModeFile(r, m);
    if (result.records_replaced < 0 || result.records_replaced > kAllRecords) std::abort();
    if (result.match) {
        int marked = 0;
        for (int k = 0; k < kAllRecords; ++k)
            if (m.records[k].in_mode_changes == 1) {
                running.Changed(OffsetIn(r, &r.records[k]), sizeof r.records[k]);
                ++marked;
            }
        if (marked != result.records_replaced) std::abort();
        running.Changed(OffsetIn(r, &r.header.service_group_name), sizeof r.header.service_group_name);
        running.Restore();
    }
    // Nothing else of the running image changed.
    if (std::memcmp(&r, &running.base(), sizeof(SYSTEM_CONFIG)) != 0) std::abort();
}

void LoadHandOver(const SYSTEM_CONFIG& image, const uint8_t* data, std::size_t size) {
    // The patched image, cut to a length the input gives.
    static const fuzz::ScratchFile file("qx-fuzz-handover");
    const std::string& path = file.path;
    static const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    std::size_t length = sizeof(SYSTEM_CONFIG);
    if (size >= 2 && (data[0] & 2)) length = std::min((std::size_t(data[0]) << 8 | data[1]) * 13, length);
    if (::ftruncate(fd, off_t(length)) != 0 || ::pwrite(fd, &image, length, 0) != ssize_t(length)) std::abort();
    // Read as the processor and the booter read it (the booter's LoadImage
    // is this read into a new image; one image made once is far cheaper).
    static const std::unique_ptr<SYSTEM_CONFIG> loaded = NewImage();
    std::string error;
    const bool ok = platform::ReadExactFile(path, loaded.get(), sizeof(SYSTEM_CONFIG), &error);
    if (ok && length != sizeof(SYSTEM_CONFIG)) std::abort();
    if (!ok && error.empty()) std::abort();
    if (ok && std::memcmp(loaded.get(), &image, sizeof(SYSTEM_CONFIG)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool as_file = data[0] & 1;
    ++data;
    --size;
    static fuzz::WorkImage mode(fuzz::SoundImage());
    mode.Patch(data, size);
    if (as_file)
        LoadHandOver(mode.image(), data, size);
    else
        MergeMode(mode);
    return 0;
}
