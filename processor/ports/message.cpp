/*
 * Renders a board message as a bounded line of hex bytes after a prefix.
 */
#include "processor/ports/message.h"

#include <cstdio>

namespace qx::ports {

void FormatHdlcLine(const char* prefix, const HdlcMessage& m, bool include_header, char* out, std::size_t size) {
    if (size == 0) return;
    std::size_t limit = std::min(size - 1, kHdlcLineMax);
    std::size_t n = 0;
    auto put = [&](const char* s) {
        for (; *s && n < limit; ++s) out[n++] = *s;
    };
    put(prefix);
    // The length byte is capped at the frame size; without the header, a length of 5 or less
    // prints the prefix alone.
    int length = std::min<int>(m.bytes[4], frame::kHdlcMessageSize);
    int first = include_header ? 0 : 5;
    for (int i = first; i < length && n < limit; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X ,", m.bytes[i]);
        put(hex);
    }
    out[n] = 0;
}

}  // namespace qx::ports
