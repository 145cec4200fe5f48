// The editor's preferences file QXpref as it may be found on disk: any
// bytes, any length. Opening it never crashes, never maps past its end, an
// opened file always reads as five bounded entries, and a file of another
// size is brought to size with a note saying so.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "editor/preferences.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qx;
    using namespace qx::editor;
    static const fuzz::ScratchFile file("qx-fuzz-qxpref");
    const std::string& path = file.path;
    // Short inputs are whole files; long ones fill a file of the right size from its start.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 64) bytes.resize(kPreferencesSize, '\0');
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return 0;
    }
    Preferences p;
    std::string error, note;
    if (!p.Open(path, "qx.mcf", &error, &note)) {
        if (error.empty()) std::abort();
        return 0;
    }
    // A file of another size was grown or cut to size, and said so.
    if (bytes.size() != kPreferencesSize && note.empty()) std::abort();
    for (int i = 0; i < kRecentFiles; ++i)
        if (p.Recent(i).size() > 999) std::abort();
    p.InsertAtHead(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 1200)));
    if (p.Recent(0).size() > 999) std::abort();
    return 0;
}
