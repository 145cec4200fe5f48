// The rack simulator's phone scripts: any text parses into lines or errors
// with their line numbers, never a crash.
#include <cstdlib>
#include <string_view>

#include "tools/racksim_boards/phone_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = qx::racksim::boards::ParseScript(text);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (parsed.lines.size() + parsed.errors.size() > lines) std::abort();
    return 0;
}
