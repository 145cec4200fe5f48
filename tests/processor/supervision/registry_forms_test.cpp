// The rack display and registry debug windows offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "config/operations.h"
#include "processor/supervision/gui/registry_forms.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::supervision::test {
namespace {

using namespace qx::ports::test;

// Three boards are configured: an AEXT16 with 8 lines in rack 0 slot 0, an AEXT8 with 8 lines in
// rack 0 slot 16, and a FIO2 in rack 1 slot 17. The link is cleared after the build, so Sent()
// holds only what the forms cause.
class RegistryFormsTest : public ::testing::Test {
protected:
    RegistryFormsTest() {
        InitialiseFile(*config);
        EXPECT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
        EXPECT_EQ(CreateBoardAt(*config, board_type::FIO2, 1, 17, 0), OpResult::Ok);
        EXPECT_EQ(CreateBoardAt(*config, board_type::AEXT8, 0, 16, 8), OpResult::Ok);
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        registry = std::make_unique<TREGISTRY_CLASS>(env, RegistryHooks{});
        registry->BuildPortObjects(TREGISTRY_CLASS::BuildMode::First);
        link.Clear();
    }
    QStringList Lines(QWidget* w, const char* name) {
        // Finds the named text view and splits it into one entry per display line. A missing child
        // would be dereferenced as null.
        return w->findChild<QPlainTextEdit*>(name)->toPlainText().split('\n');
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    ports::PortEnv env;
    std::unique_ptr<TREGISTRY_CLASS> registry;
};

TEST_F(RegistryFormsTest, DisplayShowsEverySlotAndAsksForVersions) {
    TREGISTRY_DISPLAY_FORM form(*registry);
    EXPECT_EQ(form.windowTitle(), "REGISTRY_DISPLAY_FORM");
    auto numbers = Lines(&form, "SlotNumbers");
    ASSERT_EQ(numbers.size(), 18);
    EXPECT_EQ(numbers[0], "17");
    EXPECT_EQ(numbers[1], "18");
    EXPECT_EQ(numbers[2], "1");
    EXPECT_EQ(numbers[17], "16");
    auto rack1 = Lines(&form, "Rack1Installed");
    EXPECT_EQ(rack1[2], "AEXT16-8");       // slot 0
    EXPECT_EQ(rack1[0], "AEXT8");          // slot 16
    EXPECT_EQ(rack1[3], "No Board");
    EXPECT_EQ(Lines(&form, "Rack2Installed")[1], "FIO2");  // slot 17
    EXPECT_EQ(Lines(&form, "Rack1Status")[2], " - ");
    EXPECT_EQ(form.findChild<QLabel*>("StatusLabel")->text(), "Start up");

    registry->ShowDisplayWindow(true);
    form.Refresh();
    EXPECT_TRUE(form.isVisible());
    form.findChild<QPushButton*>("GetVersion")->click();
    // There is one request per configured board, and the third goes to rack 1 slot 17 at address
    // 32 + 17 = 49.
    ASSERT_EQ(link.Sent().size(), 3u);
    EXPECT_EQ(link.Sent()[2].bytes[0], 32 + 17);
    EXPECT_EQ(link.Sent()[2].bytes[1], 56);

    ports::HdlcMessage v;
    v.bytes[2] = 32 + 17;
    v.bytes[4] = 17;
    v.bytes[5] = 10;
    // Bytes 13, 14 and 15 carry the major number, minor number and letter, so 4, 2 and 'A' read
    // "Rev: 4.2A".
    v.bytes[13] = 4;
    v.bytes[14] = 2;
    v.bytes[15] = 'A';
    registry->VersionReport(v);
    // The tick moves the registry to Reset. Running the scheduler and processing Qt events lets
    // the form pick up both the version and the new label.
    registry->TimerExpired();
    scheduler.RunAll();
    QApplication::processEvents();
    EXPECT_EQ(Lines(&form, "Rack2Status")[1], "Rev: 4.2A");
    EXPECT_EQ(form.findChild<QLabel*>("StatusLabel")->text(), "Reset");

    form.close();
    EXPECT_FALSE(form.isVisible());
    // Closing the form clears the display-open flag in the configuration header.
    EXPECT_EQ(config->header.registry_display_open, 0);
}

TEST_F(RegistryFormsTest, DebugWindowShowsTheRegistry) {
    // Opening the debug form sets the debug-open flag in the configuration header, and the view it
    // creates is the generic QXT debug form.
    ShowRegistryDebugForm(*registry);
    EXPECT_EQ(config->header.registry_debug_open, 1);
    auto* view = dynamic_cast<ports::TBASIC_QXT_DEBUG_FORM*>(registry->debug_view());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "Registry debug Form");
    registry->TimerExpired();
    scheduler.RunAll();
    view->Flush();
    EXPECT_EQ(view->findChild<QLineEdit*>("QXT_Type_Box")->text(), "Registry");
    EXPECT_EQ(view->findChild<QLineEdit*>("DST_Box")->text(), "NO DST");
    EXPECT_EQ(view->findChild<QLineEdit*>("State_Box")->text(), "Reset");
    // The first traffic after a tick is a transmitted command with opcode 0x20, which the memo
    // shows in hex.
    EXPECT_TRUE(view->findChild<QPlainTextEdit*>("HdlcMemo")->toPlainText().startsWith("TX: 20 ,00 ,"));
    view->close();
    EXPECT_EQ(config->header.registry_debug_open, 0);
}

}  // namespace
}  // namespace qx::supervision::test
