// The extension's debug window offscreen: its boxes and lines, and the
// simulation panel composing line-status messages and handing them over.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "aext_fixture.h"
#include "processor/ports/gui/aext_debug_form.h"

namespace qx::ports::test {
namespace {

// Drives the form by object name and clicks its buttons, as a user would.
class AextFormTest : public AextTest {
protected:
    template <class T>
    T* Find(const char* name) {
        return form->findChild<T*>(name);
    }
    // The ASSERT only leaves this helper, so the calling test goes on after a missing button.
    void Click(const char* name) {
        auto* b = Find<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    TAEXT_QXT_DEBUG_FORM* form = nullptr;
};

TEST_F(AextFormTest, ShowsTheExtensionBoxesAndFeatureLines) {
    Start();
    form = OpenAextDebugForm(port);
    EXPECT_EQ(form->windowTitle(), "AEXT_QXT_DEBUG_FORM");
    // Opening the form sets debug_window_open in the record, and closing it clears it.
    EXPECT_EQ(record().debug_window_open, 1);
    EXPECT_EQ(Find<QLineEdit>("Tone_Box")->text(), "Silence");
    EXPECT_EQ(Find<QLineEdit>("Ringing_Box")->text(), "No ringing");
    EXPECT_EQ(Find<QLineEdit>("Indicator_Box")->text(), "Off");
    EXPECT_EQ(Find<QLabel>("WakeUpLabel")->text(), "No wakeup");
    EXPECT_EQ(Find<QLabel>("DndLabel")->text(), "No DND active");
    EXPECT_EQ(Find<QLabel>("MusicLabel")->text(), "No music when free");
    EXPECT_EQ(Find<QLabel>("DirectInLabel")->text(), "Direct in disabled");

    // The labels only change after UpdateExtBoxes is called.
    port.SetWakeUp(7, 5, true, true);
    // With no CLO to hand out, the music label reads "Not listening".
    pool.available = false;
    port.SetMusicWhenFree("77", true);
    port.SetDirectIn(true);
    form->UpdateExtBoxes();
    EXPECT_EQ(Find<QLabel>("WakeUpLabel")->text(), "07:05  Repeat");
    EXPECT_EQ(Find<QLabel>("MusicLabel")->text(), "77 Not listening");
    EXPECT_EQ(Find<QLabel>("DirectInLabel")->text(), "Direct in enabled");
    form->close();
    EXPECT_EQ(record().debug_window_open, 0);
}

TEST_F(AextFormTest, SimulationPanelComposesAndDeliversOnlyWhenConnected) {
    Start();
    form = OpenAextDebugForm(port);
    // Before AeConnButton, a click only composes the message. bytes[4] is 9 (5 + 4 body bytes),
    // and nothing reaches the port's FIFO.
    Click("HookOffButton");
    EXPECT_EQ(Body(form->composed()), (Bytes{0x13, 0x04, 0, 0}));
    EXPECT_EQ(form->composed().bytes[4], 9);
    EXPECT_EQ(port.FifoCount(), 0);
    EXPECT_EQ(Find<QLabel>("SimMessageLabel")->text(), "SIM: 13 ,04 ,00 ,00 ,");

    Click("AeConnButton");
    Click("HookOffButton");
    Run();
    // After connecting, the composed hook-off reaches the port and seizes the first CLO.
    EXPECT_EQ(CallsA(), Calls{"Seizure 0 15"});
    Click("Key5Button");
    EXPECT_EQ(Body(form->composed()), (Bytes{0x13, 0x05, '5', 0}));
    Click("NoDtmfButton");
    Click("Key0Button");
    // Keys pressed after NoDtmfButton carry flags 0x07 instead of 0x05.
    EXPECT_EQ(Body(form->composed()), (Bytes{0x13, 0x07, '0', 0}));
    Click("DtmfButton");
    Click("RecallButton");
    EXPECT_EQ(Body(form->composed()), (Bytes{0x13, 0x05, 27, 0}));
    Click("HookOnButton");
    EXPECT_EQ(Body(form->composed()), (Bytes{0x13, 0x00, 0, 0}));
    // Five clicks followed connecting. The first was consumed by Run, so four remain in the FIFO.
    EXPECT_EQ(port.FifoCount(), 4);
    form->close();
}

TEST_F(AextFormTest, PortsOpenTheirExtensionWindowThroughTheOpener) {
    InstallAextDebugForms();
    Start();
    // The port opens its window through the opener installed above.
    port.OpenDebugForm();
    QApplication::processEvents();
    form = OpenAextDebugForm(port);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(port.debug_view(), static_cast<QxtDebugView*>(form));
    form->close();
    // The opener is static, so it is reset to keep it out of later tests.
    TAEXT_QXT_CLASS::SetExtDebugOpener(nullptr);
}

}  // namespace
}  // namespace qx::ports::test
