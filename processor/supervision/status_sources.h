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
// Timeslots held on the DX and by the port objects; a port busy at that
// moment is passed over rather than waited for.
void ReportSwitching(TREGISTRY_CLASS& registry, frame::StatusReport& report);

}  // namespace qx::supervision
