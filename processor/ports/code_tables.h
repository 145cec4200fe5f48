// Display texts of the codes a port object shows in its debug lines. A code
// outside its table gets a placeholder, never a read past the table.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx::ports {

enum class CodeTable {
    States, RingingTypes, SeizureTypes, ConnectTypes, ConnectSides, SeizureKinds, HoldKinds, Tones, LedModes,
    AlarmTones, Priorities, EndCauses, QxtTypes, Dst,
};

std::string_view CodeText(CodeTable table, int code) noexcept;

}  // namespace qx::ports
