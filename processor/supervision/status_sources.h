// The rack's and the calls' part of a status report (`qxctl status`), read
// from the registry's display texts and the CLOs' snapshots, each under its
// own short lock: asking never waits for the exchange's work.
#pragma once

#include "config/layout.h"
#include "processor/frame/status_report.h"

namespace qx::calls {
class CloPoolImpl;
}

namespace qx::supervision {

class TREGISTRY_CLASS;

void ReportRack(TREGISTRY_CLASS& registry, const SYSTEM_CONFIG* config, frame::StatusReport& report);
void ReportCalls(const calls::CloPoolImpl& pool, frame::StatusReport& report);

}  // namespace qx::supervision
