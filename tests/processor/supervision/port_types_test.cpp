// The registry's factory: every port and service type a record may hold is
// made as its own class, never as a bare base object.
#include <gtest/gtest.h>

#include <typeinfo>

#include "config/codes.h"
#include "processor/ports/basic_qxt.h"
#include "processor/supervision/port_types.h"

namespace qx::supervision {
namespace {

TEST(PortTypes, EveryTypeOfTheTableIsMadeAsItsOwnClass) {
    ports::PortEnv env;
    PortTypes factory;
    for (int type = 0; type < qxt_type::kCount; ++type) {
        // 0, NULL_VIRTUAL and the user account checker get no object.
        if (type == qxt_type::Null || type == qxt_type::NullVirtual || type == qxt_type::UserAccount) continue;
        if (!IsPortRecordType(type) && !IsServiceRecordType(type)) continue;
        SCOPED_TRACE(type);
        auto object = factory.Create(uint8_t(type), env);
        ASSERT_TRUE(object);
        EXPECT_NE(typeid(*object), typeid(ports::TBASIC_QXT_CLASS)) << QxtTypeName(type).value_or("?");
    }
}

TEST(PortTypes, ExtensionFamilyTypesGetTheirTerminal) {
    ports::PortEnv env;
    PortTypes factory;
    struct Row {
        uint8_t type;
        const char* caption;
    } rows[] = {{qxt_type::AnalogueExtension, "AEXT_QXT_DEBUG_FORM"},
                {qxt_type::TalkBack, "CG_UNIT_DEBUG_FORM"},
                {qxt_type::IntercomStation, "HV8XX_QXT_DEBUG_FORM"},
                {qxt_type::DigitalTelephone, "HV935_QXT_DEBUG_FORM"}};
    for (const Row& r : rows) EXPECT_STREQ(factory.Create(r.type, env)->DebugCaption(), r.caption);
}

}  // namespace
}  // namespace qx::supervision
