/*
 * Walks the fixed-layout port records of a configuration image. For each record it reads the type,
 * board, task and call number, and hands them to a caller-supplied maker; whatever the maker
 * returns is attached to that task on the rack's board. The file variant reads a whole image into
 * memory first.
 */
#include "tools/racksim_boards/line_sims.h"

#include <fstream>

namespace qx::racksim::boards {

void AttachLineSims(SimRack& rack, const uint8_t* image, std::size_t size, const LineSimMaker& make) {
    constexpr std::size_t kPorts = 8220, kRecord = 600, kCount = 1152;
    // The image must hold 8220 bytes plus 1152 records of 600 bytes, 699420 in all; a shorter one
    // attaches nothing.
    if (size < kPorts + kRecord * kCount) return;
    for (std::size_t n = 0; n < kCount; ++n) {
        const uint8_t* r = image + kPorts + kRecord * n;
        auto i32 = [&](std::size_t off) {
            return int32_t(uint32_t(r[off]) | uint32_t(r[off + 1]) << 8 | uint32_t(r[off + 2]) << 16 |
                           uint32_t(r[off + 3]) << 24);
        };
        const int board = i32(244), task = i32(248);
        // Records whose board is outside 0–63, whose task is outside 1–32, or whose board is not
        // in the rack are skipped; line = task − 1.
        if (board < 0 || board > 63 || task < 1 || task > 32) continue;
        auto b = rack.At(uint8_t(board));
        if (!b) continue;
        PortRecordInfo info{r[0], uint8_t(board), uint8_t(task - 1), {}};
        // The call number is read from byte 2 and ends at a zero byte, so it has at most 10
        // characters.
        for (int i = 2; i < 12 && r[i]; ++i) info.number += char(r[i]);
        if (auto sim = make(info)) b->AttachTask(uint8_t(task), std::move(sim));
    }
}

bool AttachLineSimsFromFile(SimRack& rack, const std::string& path, const LineSimMaker& make) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(850020);
    // Fails unless all 850020 bytes can be read; any bytes after them are ignored.
    if (!in || !in.read(data.data(), std::streamsize(data.size()))) return false;
    AttachLineSims(rack, reinterpret_cast<const uint8_t*>(data.data()), data.size(), make);
    return true;
}

}  // namespace qx::racksim::boards
