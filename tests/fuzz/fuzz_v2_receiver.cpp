// The version-2 receive machine over arbitrary line bytes: no crash or hang,
// and every message it accepts is a frame the line really carried.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processor/link/v2_receiver.h"

namespace {

struct Collect : qx::link::V2RxSink {
    std::vector<std::vector<uint8_t>> got;
    std::size_t capacity = 121;
    bool Deliver(const uint8_t* data, std::size_t n) override {
        if (got.size() >= capacity) return false;
        got.emplace_back(data, data + n);
        return true;
    }
};

bool CarriedAsFrame(const uint8_t* line, std::size_t size, const std::vector<uint8_t>& m) {
    const std::size_t n = m.size();
    for (std::size_t p = 0; p + 4 + n <= size; ++p) {
        if (line[p] != 0xAA || line[p + 1] != 0xAA || line[p + 2] != n) continue;
        if (line[p + 3] != qx::link::Sum8(m.data(), n)) continue;
        if (std::memcmp(line + p + 4, m.data(), n) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qx::link::BufferSource source(data, size);
    qx::link::V2Receiver receiver;
    Collect sink;
    // Every step takes a byte off the line for good, except a data read,
    // which follows a header that was taken off; failed data is hunted again.
    for (std::size_t steps = 0; steps <= 2 * size + 4; ++steps)
        if (receiver.Step(source, sink) == qx::link::ReadStatus::Interrupted) break;
    if (!source.at_end()) std::abort();
    for (const auto& m : sink.got) {
        if (m.empty() || m.size() > qx::link::kHdlcMaxLength) std::abort();
        if (!CarriedAsFrame(data, size, m)) std::abort();
    }
    return 0;
}
