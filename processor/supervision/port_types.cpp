#include "processor/supervision/port_types.h"

#include "config/codes.h"

namespace qx::supervision {

std::unique_ptr<TBASIC_QXT_CLASS> PortTypes::Create(uint8_t qxt_type, const ports::PortEnv& env) {
    switch (qxt_type) {
    default: return PortFactory::Create(qxt_type, env);
    }
}

}  // namespace qx::supervision
