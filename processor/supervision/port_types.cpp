/*
 * Maps a configured port type to its object class and gives the registry a hook into the DX
 * control. Types with no case of their own first try the virtual services and then fall back to
 * the base factory, which yields a plain base object.
 */
#include "processor/supervision/port_types.h"

#include "config/codes.h"
#include "processor/calls/dx_control.h"
#include "processor/ports/aatnk_qxt.h"
#include "processor/ports/aext_qxt.h"
#include "processor/ports/audio_qxt.h"
#include "processor/ports/cg_unit_qxt.h"
#include "processor/ports/hv8xx_qxt.h"
#include "processor/ports/hv935_qxt.h"
#include "processor/ports/relay_qxt.h"
#include "processor/services/virtual_qxt.h"
#include "processor/supervision/power_control.h"
#include "processor/supervision/rtc_control.h"

namespace qx::supervision {

// The registry calls this for each record it builds and runs Init on the object it gets back, so
// the object is handed over not yet initialised.
std::unique_ptr<TBASIC_QXT_CLASS> PortTypes::Create(uint8_t qxt_type, const ports::PortEnv& env) {
    switch (qxt_type) {
    case qxt_type::DX: return std::make_unique<calls::TBASIC_DX_CONTROL_CLASS>(env);
    case qxt_type::AnalogueExtension: return std::make_unique<ports::TAEXT_QXT_CLASS>(env);
    case qxt_type::TalkBack: return std::make_unique<ports::TCG_UNIT_QXT_CLASS>(env);
    case qxt_type::IntercomStation: return std::make_unique<ports::THV8XX_QXT_CLASS>(env);
    case qxt_type::DigitalTelephone: return std::make_unique<ports::THV935_QXT_CLASS>(env);
    case qxt_type::PWR_COM: return std::make_unique<TPOWER_CONTROL_CLASS>(env);
    case qxt_type::RealTimeClock: return std::make_unique<TRTC_CONTROL_CLASS>(env);
    case qxt_type::Trunk: return std::make_unique<ports::TAATNK_QXT_CLASS>(env);
    case qxt_type::AudioInOut: return std::make_unique<ports::TAUDIOIO_QXT_CLASS>(env);
    case qxt_type::Relay: return std::make_unique<ports::TRELAY_QXT_CLASS>(env);
    default:
        // A null result from MakeVirtualService means the type is not a service, so it goes on to
        // PortFactory's default.
        if (auto service = services::MakeVirtualService(qxt_type, env)) return service;
        return PortFactory::Create(qxt_type, env);
    }
}

void AddClassHooks(RegistryHooks& hooks) {
    // The cast lets the hook take any port object: anything that is not a DX control is ignored.
    hooks.close_dx_windows = [](TBASIC_QXT_CLASS& dx) {
        if (auto* control = dynamic_cast<calls::TBASIC_DX_CONTROL_CLASS*>(&dx)) control->CloseDxWindows();
    };
}

}  // namespace qx::supervision
