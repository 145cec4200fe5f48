// The processor's windows, offscreen: labels, menus, the log window and the
// About window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <thread>

#include "fakes.h"
#include "processor/frame/gui/about_box.h"
#include "processor/frame/gui/log_window.h"
#include "processor/frame/gui/main_window.h"
#include "processor/frame/main_form.h"

using namespace qx;
using namespace qx::frame;
using namespace qx::test;

namespace {

QAction* Action(QWidget& w, const char* name) { return w.findChild<QAction*>(name); }
// A missing label yields a placeholder naming it, so the comparison fails readably instead of
// dereferencing null.
QString Text(QWidget& w, const char* name) {
    auto* l = w.findChild<QLabel*>(name);
    return l ? l->text() : QString("<missing %1>").arg(name);
}

TEST(MainWindow, HasItsLabelsWithTheirFirstTexts) {
    MainWindow w;
    EXPECT_EQ(w.objectName(), "TQXCPmainForm");
    EXPECT_EQ(w.windowTitle(), "QX Processor");
    const std::pair<const char*, const char*> labels[] = {
        {"RegistryLabel", "Start up"},   {"PowerLabel", "Power off"},        {"ConversationsLabel", "0"},
        {"TotalLabel", "0"},             {"LastActiveLabel", "none"},         {"TimeLabel", "TimeLabel"},
        {"ModeFileLabel", "no mode file loaded"}, {"TrunkModeLabel", "TrunkModeLabel"}};
    // Checks the texts a new window shows before any form has set them.
    for (auto [name, text] : labels) EXPECT_EQ(Text(w, name), text) << name;
}

TEST(MainWindow, HasItsMenus) {
    MainWindow w;
    QStringList titles;
    for (QAction* a : w.menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Displays", "&Debug", "&About"}));
    const std::pair<const char*, const char*> items[] = {
        {"Hide1", "&Hide"},
        {"ExitMenu", "E&xit"},
        {"RegistryDisplayMenu", "&Registry"},
        {"RegistryDebugMenu", "&Registry"},
        {"PowerDebugMenu", "&Power"},
        {"DX_DebugMenu", "&DX"},
        {"ConnectionDebugMenu", "&Connection"},
        {"PCCP_DebugMenu", "P&CCP"},
        {"LogMenu", "&Log"},
        {"PowerDisplayMenu", "&Power"},
        {"PCM_DisplayMenu", "PCM &allocations"},
        {"RTC_Menu", "R&TC"},
        {"AboutMenu", "&About"}};
    for (auto [name, text] : items) {
        QAction* a = Action(w, name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->text(), text) << name;
        // No menu item may carry a keyboard shortcut.
        EXPECT_TRUE(a->shortcut().isEmpty()) << name;
    }
}

TEST(MainWindow, LabelsWrittenFromAnotherThreadArriveOnTheWindowsThread) {
    MainWindow w;
    // Setting a label from another thread must not change it at once; the change shows only after
    // events have been processed on the window's thread.
    std::thread t([&] { w.SetLabel(Label::Power, "Power on"); });
    t.join();
    EXPECT_EQ(Text(w, "PowerLabel"), "Power off");
    QApplication::processEvents();
    EXPECT_EQ(Text(w, "PowerLabel"), "Power on");
}

class WindowStartUp : public ::testing::TestWithParam<PlatformSetting> {};

TEST_P(WindowStartUp, CaptionAndDebugMenuFollowThePlatformSetting) {
    // The log and configuration file names follow the platform setting under test, as the form
    // expects.
    LogFixture log(platform::Clock::Real(), std::string(LogFileName(GetParam())));
    WriteConfig(log.dir / std::string(ConfigFileName(GetParam())));
    MainWindow w;
    TestLoop loop;
    FakeLink link;
    platform::ManualClock clock;
    FrameOptions o;
    o.setting = GetParam();
    o.dir = log.dir.path();
    {
        // The form lives in an inner scope, and the window's pointer to it is cleared before the
        // form is destroyed.
        TQXCPmainForm form(o, w, loop, log.logger, log.memo, link, clock);
        w.SetForm(&form);
        ASSERT_TRUE(form.FormCreate());
        bool linux = GetParam() == PlatformSetting::Linux;
        EXPECT_EQ(w.windowTitle(), linux ? "Processor for Linux   Rev 09.14" : "QX Processor Windows");
        EXPECT_EQ(w.debug_menu()->menuAction()->isVisible(), !linux);
        EXPECT_EQ(Text(w, "ModeFileLabel"), "no file laded");
        EXPECT_EQ(Text(w, "TrunkModeLabel"), "Day mode");
        EXPECT_TRUE(Text(w, "TimeLabel").endsWith("     OS"));

        int log_shown = 0;
        // Replaces the log window opener with a counter, so the menu item can be checked without
        // opening a window.
        form.debug_windows().log = [&] { ++log_shown; };
        Action(w, "LogMenu")->trigger();
        EXPECT_EQ(log_shown, 1);
        // Exit must quit the loop and log the closing line.
        Action(w, "ExitMenu")->trigger();
        EXPECT_TRUE(loop.quit);
        EXPECT_TRUE(log.Has("CP closing"));
        w.SetForm(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Setting, WindowStartUp, ::testing::Values(PlatformSetting::Linux, PlatformSetting::Windows),
                         [](const auto& info) { return std::string(PlatformName(info.param)); });

TEST(AboutBox, ShowsVersionsAndTheInstallationBounded) {
    auto config = ValidImage();
    config->header.installation_id = "Harbour building B";
    // The serial number field is filled entirely with '7' and has no terminator; the expected ten
    // sevens show the label reads only the field's own width.
    std::memset(config->header.serial_number.c, '7', sizeof config->header.serial_number.c);  // no NUL
    AboutBox about(config.get());
    EXPECT_EQ(about.objectName(), "TABOUT_BOX");
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(Text(about, "ProductName"), "System Processor");
    EXPECT_EQ(Text(about, "Version"), "Version: 09.14");
    EXPECT_EQ(Text(about, "FileSystem"), "File system: 09.01");
    EXPECT_EQ(Text(about, "DataBaseVersion"), "Call Data Base is not supported by this version");
    EXPECT_EQ(Text(about, "InstallationLabel"), "Harbour building B");
    EXPECT_EQ(Text(about, "SerialNumberLabel"), QString(10, '7')) << "read no further than the field";
    auto* ok = about.findChild<QPushButton*>("OKButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    about.show();
    // OK hides the box.
    ok->click();
    EXPECT_FALSE(about.isVisible());
}

TEST(ErrorLogWindow, ShowsTheMemoWhileVisibleAndClearDoesNothing) {
    LogMemo memo;
    ErrorLogWindow window(memo);
    EXPECT_EQ(window.objectName(), "TERROR_LOG_FORM");
    EXPECT_EQ(window.windowTitle(), "Error Log");
    auto* clear = window.findChild<QPushButton*>("ClearButton");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), "Clear error log");
    auto* box = window.findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(box, nullptr);
    memo.Add("first");
    QApplication::processEvents();
    // A hidden window does not follow the memo.
    EXPECT_EQ(box->toPlainText(), "") << "a hidden window does not follow";
    window.show();
    // Showing the window loads the memo so far, each entry after a newline.
    EXPECT_EQ(box->toPlainText(), "\nfirst");
    std::thread writer([&] { memo.Add("second"); });
    writer.join();
    QApplication::processEvents();
    // An entry added from another thread shows once events have been processed.
    EXPECT_EQ(box->toPlainText(), "\nfirst\nsecond");
    clear->click();
    QApplication::processEvents();
    // Clear leaves the text as it was.
    EXPECT_EQ(box->toPlainText(), "\nfirst\nsecond");
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used only without a display, and setenv with 0 keeps any
    // QT_QPA_PLATFORM already set.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object is created before any test, since widgets need one.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
