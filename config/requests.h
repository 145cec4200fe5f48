// Request bytes in the header: one side sets a byte to 1 with a single store,
// the other side takes it (reads and clears it) after acting. The programs do
// not lock against each other; byte-sized atomics on the shared mapping keep
// each store and each take whole, also between threads of one program.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx {

inline void RaiseRequest(uint8_t& flag) noexcept { std::atomic_ref<uint8_t>(flag).store(1, std::memory_order_release); }

inline bool RequestPending(uint8_t& flag) noexcept {
    return std::atomic_ref<uint8_t>(flag).load(std::memory_order_acquire) != 0;
}

// Clears the flag and tells whether it was set. A request raised again
// while the receiver acts is seen at its next look.
inline bool TakeRequest(uint8_t& flag) noexcept {
    return std::atomic_ref<uint8_t>(flag).exchange(0, std::memory_order_acq_rel) != 0;
}

}  // namespace qx
