// The object class of every port, service and control type the processor
// knows. Types without a class of their own get the plain base object.
#pragma once

#include "processor/supervision/registry.h"

namespace qx::supervision {

class PortTypes : public PortFactory {
public:
    std::unique_ptr<TBASIC_QXT_CLASS> Create(uint8_t qxt_type, const ports::PortEnv& env) override;
};

// Fills the hooks by which the registry reaches these classes (the DX
// control's windows).
void AddClassHooks(RegistryHooks& hooks);

}  // namespace qx::supervision
