// Process-wide values that several threads share.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::frame {

// Conversations in progress and since start, kept by the call logic.
extern std::atomic<int32_t> ConversationsNow;
extern std::atomic<int32_t> ConversationsTotal;
// Set to 250 by an extension's external-time-update; counted down by the
// wake-up walk.
extern std::atomic<int32_t> TimeUpdateCountdown;

}  // namespace qx::frame
