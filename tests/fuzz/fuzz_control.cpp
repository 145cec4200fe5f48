// Datagrams on the processor's control socket: any bytes are either one
// command with its delay, a status request, or ignored; never a crash.
#include <cstdlib>
#include <string>
#include <string_view>

#include "processor/frame/main_form.h"
#include "processor/frame/status_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int command = -1, delay = -1;
    if (qx::frame::ParseControlDatagram(text, &command, &delay)) {
        // What parsed must print back to the same numbers.
        std::string again = std::to_string(command) + " " + std::to_string(delay);
        int c2 = -1, d2 = -1;
        if (!qx::frame::ParseControlDatagram(again, &c2, &d2) || c2 != command || d2 != delay) std::abort();
    }
    // Whatever texts the report carries, its JSON stays one object with every string closed.
    qx::frame::StatusReport r;
    r.caption = std::string(text);
    r.labels.push_back({"RegistryLabel", std::string(text)});
    std::string json = r.Json();
    if (json.front() != '{' || json.find('\n') != json.size() - 1) std::abort();
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(json[i]);
        if (in_string && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"') in_string = !in_string;
        if (in_string && (c < 0x20 || c >= 0x7f)) std::abort();
    }
    if (in_string) std::abort();
    return 0;
}
