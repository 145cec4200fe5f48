// The configuration as readable text. Safe on any 850020 bytes: codes outside
// their tables are named by the error texts, texts are bounded and escaped.
#pragma once

#include <string>
#include <string_view>

#include "config/layout.h"

namespace qxcfg {

// Printable ASCII as it stands, every other byte as \xNN.
std::string Escape(std::string_view s);

std::string DumpText(const qx::SYSTEM_CONFIG& c, bool full);

}  // namespace qxcfg
