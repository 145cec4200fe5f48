// Line simulators on the tasks of simulated boards (task = line + 1): finding
// them by kind, connecting them to a rack, and making one for every port
// record of a configuration image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/racksim_boards/boards.h"

namespace qx::racksim::boards {

template <class Sim>
std::shared_ptr<Sim> LineSimAt(const SimRack& rack, uint8_t address, uint8_t line) {
    auto board = rack.At(address);
    if (!board || line >= 32) return nullptr;
    return std::dynamic_pointer_cast<Sim>(board->TaskAt(uint8_t(line + 1)));
}

template <class Sim>
std::vector<std::shared_ptr<Sim>> LineSims(const SimRack& rack) {
    std::vector<std::shared_ptr<Sim>> out;
    for (const auto& b : rack.Boards())
        for (int t = 1; t <= 32; ++t)
            if (auto s = std::dynamic_pointer_cast<Sim>(b->TaskAt(uint8_t(t)))) out.push_back(s);
    return out;
}

template <class Sim>
void ConnectLineSims(const SimRack& rack, Rack& to) {
    for (auto& s : LineSims<Sim>(rack)) s->Connect(to);
}

// A port record of a configuration image as a simulator needs it.
struct PortRecordInfo {
    uint8_t type, board, line;
    std::string number;  // its call number: the simulator's label
};
// The simulator for a record, or null to leave its task alone.
using LineSimMaker = std::function<std::shared_ptr<TaskSim>(const PortRecordInfo&)>;

// Every port record of a full configuration image whose board is in the rack
// gets what `make` returns for it. A short image attaches nothing.
void AttachLineSims(SimRack& rack, const uint8_t* image, std::size_t size, const LineSimMaker& make);
// The same from a configuration file; false when it cannot be read whole.
bool AttachLineSimsFromFile(SimRack& rack, const std::string& path, const LineSimMaker& make);

}  // namespace qx::racksim::boards
