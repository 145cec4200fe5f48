/*
 * Fills the rack, call and switching parts of a StatusReport from read-only views. The sources are
 * the registry's state and slot texts, the power supplies, the CLO pool's snapshots and the DX's
 * timeslot table. Each of the three functions writes its own fields of the report, so they can run
 * in any order. They append to the report's vectors, and ReportSwitching adds to
 * ports_with_timeslot without resetting it, so the report is expected to start out empty.
 */
#include "processor/supervision/status_sources.h"

#include <cstring>
#include <memory>

#include "config/codes.h"
#include "processor/calls/clo.h"
#include "processor/calls/dx_control.h"
#include "processor/supervision/power_control.h"
#include "processor/supervision/registry.h"

namespace qx::supervision {

void ReportRack(TREGISTRY_CLASS& registry, const SYSTEM_CONFIG* c, frame::StatusReport& report) {
    report.registry_state = std::string(registry.StateText(registry.registry_state()));
    report.registry_operating = registry.IsOperating();
    report.power_installed = registry.power() != nullptr;
    // Supplies are listed only when the registry's power object is a TPOWER_CONTROL_CLASS.
    // Otherwise power_installed can be true while no supply lines appear.
    if (auto* power = dynamic_cast<TPOWER_CONTROL_CLASS*>(registry.power())) {
        for (int i = 0; i < TPOWER_CONTROL_CLASS::kSupplies; ++i) {
            SupplyState supply = power->Supply(i);
            // Uninstalled supplies are skipped, but each entry keeps its index i, so the list can
            // have gaps such as 0 and 2.
            if (!supply.installed) continue;
            SupplyTexts t = FormatSupply(supply);
            // volts[0] to volts[3] are labelled +5 V, -5 V, -48 V and ring, in that order.
            report.supplies.push_back(
                {i, t.status + ", ambient " + t.ambient + ", heat sink " + t.heat_sink + ", +5 V " + t.volts[0] +
                        ", -5 V " + t.volts[1] + ", -48 V " + t.volts[2] + ", ring " + t.volts[3]});
        }
    }
    for (int rack = 0; rack < kRacks; ++rack) {
        for (int slot = 0; slot < kSlotsPerRack; ++slot) {
            // Both display texts are moved into the report entry below, so they are not used after
            // that.
            std::string board = registry.SlotInstalled(rack, slot), status = registry.SlotStatus(rack, slot);
            // Empty slots are left out, unless a board reported itself there.
            const bool configured = c && c->boards[BoardIndex(rack, slot)].board_type != board_type::NoBoard;
            // A slot with no board text is always skipped. An unconfigured slot whose status is
            // the " - " placeholder is skipped as well.
            if (board.empty() || (!configured && status == " - ")) continue;
            report.boards.push_back({rack, slot, std::move(board), std::move(status)});
        }
    }
}

void ReportCalls(const calls::CloPoolImpl& pool, frame::StatusReport& report) {
    using Snapshot = calls::TBASIC_CLO_CLASS::Snapshot;
    // clos_made counts every pool position, idle ones included.
    report.clos_made = pool.Size();
    for (int i = 0; i < pool.Size(); ++i) {
        calls::TBASIC_CLO_CLASS* clo = pool.At(i);
        // InUse is checked first so that idle CLOs cost no snapshot. The snapshot's own in_use is
        // then checked again, which leaves out a call that ended in between.
        if (!clo || !clo->InUse()) continue;
        Snapshot s = clo->TakeSnapshot();
        if (!s.in_use) continue;
        auto party = [](const Snapshot::PartyView& p) {
            frame::StatusReport::Party out;
            out.present = p.present;
            // strnlen stops at the end of the buffer, so a number that fills it without a NUL is
            // copied whole and no further.
            out.number.assign(p.call_number, strnlen(p.call_number, sizeof p.call_number));
            out.timeslot = p.timeslot == 255 ? -1 : p.timeslot;  // 255: none reserved
            return out;
        };
        // Each entry carries the pool index i, not a running count of calls.
        report.calls.push_back({i, std::string(calls::CloStateText(s.state)), party(s.a), party(s.b), s.call_duration});
    }
}

void ReportSwitching(TREGISTRY_CLASS& registry, frame::StatusReport& report) {
    if (auto* dx = dynamic_cast<calls::TBASIC_DX_CONTROL_CLASS*>(registry.dx())) {
        auto snapshot = std::make_unique<calls::TBASIC_DX_CONTROL_CLASS::Snapshot>(dx->TakeDxSnapshot());
        // The counters are reset only when a DX is present. Without one they keep whatever the
        // report already held.
        report.timeslots_reserved = report.timeslots_connected = 0;
        for (uint8_t st : snapshot->ts_state) {
            // Every state other than kFree counts as reserved, so a connected timeslot is counted
            // in both totals.
            report.timeslots_reserved += st != calls::dx::kFree;
            report.timeslots_connected += st == calls::dx::kConnected;
        }
    }
    for (int n = 0; n < kAllRecords; ++n) {
        ports::TBASIC_QXT_CLASS* port = registry.PortAt(n);
        ports::TBASIC_QXT_CLASS::Snapshot s;
        // The DX is skipped because its timeslots were counted above. A pcm_channel of 255 is
        // taken to mean the port holds no channel.
        if (port && port != registry.dx() && port->TryTakeSnapshot(&s) && s.pcm_channel != 255)
            ++report.ports_with_timeslot;
    }
}

}  // namespace qx::supervision
