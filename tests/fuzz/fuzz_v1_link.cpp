// The version-1 link's receive side over arbitrary line bytes, with its
// transmit side run between frames on a clock that costs no time: no crash
// or hang, the ring positions stay inside the window, and every record
// handed on is the data of a frame the line really carried.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "processor/link/pccp_v1.h"

namespace {

bool CarriedAsFrame(const uint8_t* line, std::size_t size, const uint8_t* data, std::size_t n) {
    for (std::size_t p = 0; p + 7 + n <= size; ++p) {
        if (line[p] != 0xF5 || line[p + 1] != n || line[p + 6 + n] != 0xFA) continue;
        if (std::memcmp(line + p + 4, data, n) == 0) return true;
    }
    return false;
}

int Steps(int from, int to) { return ((to - from) % 128 + 128) % 128; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    qx::platform::ManualClock clock(qx::platform::WallTime(std::chrono::seconds(1'000'000'000)), /*auto_advance=*/true);
    qx::platform::AutoResetEvent received;
    qx::link::PccpV1 link(clock, received, [] {});
    qx::platform::WorkerThread tx;  // never started: lends its sleeps to the transmit cycle
    // The first byte: how many records wait to be sent.
    qx::link::HdlcMessage record;
    record.bytes[4] = 6;
    for (int i = 0; i < data[0] % 40; ++i) link.Send(record);
    qx::link::BufferSource source(data + 1, size - 1);
    qx::link::V1FrameReader reader;
    for (std::size_t cycles = 0; cycles <= size; ++cycles) {
        if (!link.ReceiveCycle(source, reader)) break;
        link.TransmitCycle(tx);
        auto p = link.positions();
        if (Steps(p.a, p.s) > qx::link::PccpV1::kWindow + 1) std::abort();
        if (Steps(p.a, p.w) < Steps(p.a, p.s)) std::abort();
    }
    qx::link::HdlcMessage out;
    while (link.Receive(out)) {
        const std::size_t n = out.length();
        // Only frames of six bytes or more are handed on; the copy is the frame's data.
        bool found = false;
        for (std::size_t len = 6; len <= qx::link::kHdlcMaxLength && !found; ++len) {
            bool zero_tail = true;
            for (std::size_t i = len; i < out.bytes.size(); ++i) zero_tail &= out.bytes[i] == 0;
            if (zero_tail && CarriedAsFrame(data + 1, size - 1, out.bytes.data(), len)) found = true;
        }
        (void)n;
        if (!found) std::abort();
    }
    return 0;
}
