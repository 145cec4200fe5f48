// The power display window and the power and clock debug windows offscreen.
// QX_SCREENSHOT_DIR, when set, receives a picture of a power display with a
// filled chart, for a look by eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>

#include "config/operations.h"
#include "processor/ports/gui/qxt_debug_form.h"
#include "processor/supervision/gui/power_forms.h"
#include "processor/supervision/rtc_control.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::supervision {
namespace {

using namespace qx::ports::test;

// Builds a configuration with a FIO4 in slot 0, wires a captured link, a manual scheduler and a
// manual clock into the port environment, and initialises a power control on record 19 with an
// empty outlet, so the Qt windows can be opened on it without a running processor. Report sends
// supply 0 a full status message, runs the scheduler so it is applied, and moves the clock on 6 s
// so each report lands as its own sample in the history the chart draws. Text reads a named line
// edit of a window, so the cases check what the windows show by the object names of their fields.
struct PowerForms : ::testing::Test {
    PowerForms() {
        InitialiseFile(*config);
        EXPECT_EQ(CreateBoardAt(*config, board_type::FIO4, 0, 0, 4), OpResult::Ok);
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        env.clock = &clock;
        power.SetOutlet({});
        power.Init(&config->records[PortRecordNumber(0, 19)], PortRecordNumber(0, 19));
    }
    void Report(uint8_t flags, uint8_t ambient, uint8_t heat_sink, uint8_t plus5, uint8_t minus48) {
        frame::HdlcMessage m;
        // 14 is the six header bytes plus the eight data bytes below.
        m.bytes[4] = 14;
        m.bytes[5] = kOpPowerStatus;
        const uint8_t data[] = {0, flags, ambient, heat_sink, plus5, 132, minus48, 120};
        for (int i = 0; i < 8; ++i) m.bytes[6 + i] = data[i];
        power.ReceiveHDLC(m);
        scheduler.RunAll();
        clock.Advance(platform::Millis(6000));
    }
    QString Text(QWidget* w, const char* name) { return w->findChild<QLineEdit*>(name)->text(); }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    ManualScheduler scheduler;
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'700'000'000)), true};
    ports::PortEnv env;
    TPOWER_CONTROL_CLASS power{env};
};

TEST_F(PowerForms, TheDisplayShowsItsSupplyFollowsItsReportsAndResetsTheMaxima) {
    TPOWER_DISPLAY_FORM* form = ShowPowerDisplayForm(power, 0);
    ASSERT_TRUE(form);
    // Supply 0 is titled #1: the title counts supplies from one.
    EXPECT_EQ(form->windowTitle(), "Power Supply #1 Status Display");
    EXPECT_EQ(config->header.power_display_open[0], 0) << "the flag is the power control's to set";
    EXPECT_EQ(Text(form, "StatusEdit"), "Start up");
    // The first report sets the maxima of 45 and 50; the second carries flags 0x41 and gives
    // Supply missing error and an Error on the 5 V line, though its voltage bytes equal the first
    // report's.
    Report(0x00, 45, 50, 126, 132);
    Report(0x41, 30, 40, 126, 132);
    QApplication::processEvents();
    EXPECT_EQ(Text(form, "StatusEdit"), "Supply missing error");
    EXPECT_EQ(Text(form, "AmbientEdit"), "  30 C");
    EXPECT_EQ(Text(form, "AmbientMaxEdit"), "  45 C");
    EXPECT_EQ(Text(form, "HeatSinkMaxEdit"), "  50 C");
    EXPECT_EQ(Text(form, "Plus5Edit"), "5.0 V Error");
    EXPECT_EQ(Text(form, "Minus48Edit"), "-48 V OK");
    EXPECT_EQ(Text(form, "RingEdit"), "60 V OK");
    form->findChild<QPushButton*>("MaxResetButton")->click();
    QApplication::processEvents();
    EXPECT_EQ(Text(form, "AmbientMaxEdit"), "  0 C");
    // The reset clears only the maxima: both samples stay in the chart.
    EXPECT_EQ(form->chart_points(), 2);

    // Opening through the power control, unlike ShowPowerDisplayForm, sets the file's flag.
    power.ShowPowerDisplay(0);
    EXPECT_EQ(config->header.power_display_open[0], 1);
    form->close();  // frees the window
    QApplication::processEvents();
    EXPECT_EQ(PowerDisplayForm(0), nullptr);
    EXPECT_EQ(config->header.power_display_open[0], 0);
    Report(0x00, 25, 30, 126, 132);  // no window to tell
}

TEST_F(PowerForms, AnHourOfReportsFillsTheChart) {
    // Warm-up, a battery phase and the mains back: a picture worth a look.
    for (int i = 0; i < 700; ++i) {
        // Reports 301 to 449 are battery operated, with a higher ambient and lower voltage bytes.
        const bool battery = i > 300 && i < 450;
        Report(battery ? 0x40 : 0x00, uint8_t(28 + (i % 60) / 10 + (battery ? 8 : 0)), uint8_t(40 + (i / 20) % 8),
               uint8_t(battery ? 122 : 126), uint8_t(battery ? 128 : 132));
    }
    TPOWER_DISPLAY_FORM* form = ShowPowerDisplayForm(power, 0);
    ASSERT_TRUE(form);
#if defined(QX_WITH_CHARTS)
    // After 700 reports the chart holds kHistory points; checked only in builds with charts.
    EXPECT_EQ(form->chart_points(), TPOWER_CONTROL_CLASS::kHistory);
#endif
    // Only when QX_SCREENSHOT_DIR is set is the window resized and saved as power_display.png.
    if (const char* dir = std::getenv("QX_SCREENSHOT_DIR")) {
        form->resize(900, 420);
        QApplication::processEvents();
        EXPECT_TRUE(form->grab().save(QString(dir) + "/power_display.png"));
    }
    form->close();
    QApplication::processEvents();
}

TEST_F(PowerForms, TheDebugWindowsCarryTheirCaptions) {
    TRTC_CONTROL_CLASS rtc(env);
    rtc.Init(&config->records[PortRecordNumber(0, 17)], PortRecordNumber(0, 17));
    auto* rtc_form = ports::OpenQxtDebugForm(rtc);
    EXPECT_EQ(rtc_form->windowTitle(), "RTC_Control debug Form");
    // Opening a debug window sets the record's debug_window_open; closing the window clears it
    // again.
    EXPECT_EQ(config->records[PortRecordNumber(0, 17)].debug_window_open, 1);
    auto* power_form = ports::OpenQxtDebugForm(power);
    EXPECT_EQ(power_form->windowTitle(), "Power Control debug Form");
    rtc_form->close();
    power_form->close();
    QApplication::processEvents();
    EXPECT_EQ(config->records[PortRecordNumber(0, 17)].debug_window_open, 0);
}

}  // namespace
}  // namespace qx::supervision
