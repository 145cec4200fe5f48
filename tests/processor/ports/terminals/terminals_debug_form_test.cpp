// Each terminal opens the extension's debug window under its own caption.
#include <QApplication>

#include "processor/ports/cg_unit_qxt.h"
#include "processor/ports/gui/aext_debug_form.h"
#include "processor/ports/gui/form_widgets.h"
#include "processor/ports/hv8xx_qxt.h"
#include "processor/ports/hv935_qxt.h"
#include "tests/processor/ports/aext/aext_fixture.h"

namespace qx::ports::test {
namespace {

// Windows are kept per object, so the three ports live side by side in one case.
TEST_F(AextTest, EachTerminalHasItsOwnCaption) {
    TCG_UNIT_QXT_CLASS cg{env};
    THV8XX_QXT_CLASS hv8xx{env};
    THV935_QXT_CLASS hv935{env};
    struct Row {
        TAEXT_QXT_CLASS& port;
        uint8_t type;
        int index;
        const char* caption;
    } rows[] = {{cg, qxt_type::TalkBack, 40, "CG_UNIT_DEBUG_FORM"},
                {hv8xx, qxt_type::IntercomStation, 41, "HV8XX_QXT_DEBUG_FORM"},
                {hv935, qxt_type::DigitalTelephone, 42, "HV935_QXT_DEBUG_FORM"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption);
        QXT_RECORD& rec = config->records[r.index];
        rec.qxt_type = r.type;
        r.port.Init(&rec, r.index);
        auto* form = OpenAextDebugForm(r.port);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle().toStdString(), r.caption);
        EXPECT_EQ(rec.debug_window_open, 1);
        form->close();
        EXPECT_EQ(rec.debug_window_open, 0);
        // The ports end with this case; their windows go first.
        gui::WindowsOf<TAEXT_QXT_CLASS, TAEXT_QXT_DEBUG_FORM>().erase(&r.port);
        delete form;
    }
}

}  // namespace
}  // namespace qx::ports::test
