/*
 * Definitions of the shared atomic counters, each starting at zero.
 */
#include "processor/frame/shared.h"

namespace qx::frame {

std::atomic<int32_t> ConversationsNow{0};
std::atomic<int32_t> ConversationsTotal{0};
std::atomic<int32_t> TimeUpdateCountdown{0};

}  // namespace qx::frame
