// Puts the registry into the running processor: builds the port objects from
// the mapped configuration and fills the frame's plant (registry, HDLC
// routing). The objects live until the process ends.
#pragma once

#include "config/layout.h"
#include "processor/frame/interfaces.h"
#include "processor/frame/platform_setting.h"

namespace qx::calls {
class TNUMBER_TABLE_CLASS;
}

namespace qx::supervision {

class TREGISTRY_CLASS;

// FrameOptions::install for QXproces.
// `tick_ms`: the registry's tick (FrameOptions::tick_ms).
void InstallRegistry(SYSTEM_CONFIG& config, frame::Plant& plant, frame::PlatformSetting setting, int tick_ms = 1000);

// The registry of the running processor (nullptr before InstallRegistry).
TREGISTRY_CLASS* InstalledRegistry();
// Its number table, rebuilt by the registry (nullptr before InstallRegistry).
calls::TNUMBER_TABLE_CLASS* InstalledNumberTable();

}  // namespace qx::supervision
