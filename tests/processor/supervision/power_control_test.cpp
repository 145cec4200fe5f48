// The power control driven step by step: a captured link, a hand-run
// scheduler and a clock that never waits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/operations.h"
#include "processor/supervision/power_control.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::supervision {
namespace {

using ports::test::CaptureLink;
using ports::test::ManualScheduler;
using ports::test::TestLog;

// Drives TPOWER_CONTROL_CLASS directly with fakes: the fixture builds a configuration with one
// AEXT16, sets the supply count on its power record, and wires a captured link, a manual scheduler
// and a manual clock into the port environment. Start creates the control and binds its outlet so
// the labels and control requests it emits land in labels and controls. Status reports are built
// as HDLC messages and passed to ReceiveHDLC, ticks call TimerExpired, and after each the
// scheduler is run so queued work takes effect before the checks. Sent then reads and clears what
// went out on the link.
constexpr int kPwrIndividual = 26;  // of an AEXT16 in slot 0

struct Power : ::testing::Test {
    // supplies defaults to 1 and TwoSupplies passes 2; it is written into the power record before
    // Start, so the control reads it in Init.
    explicit Power(int supplies = 1) {
        InitialiseFile(*config);
        EXPECT_EQ(CreateBoardAt(*config, board_type::AEXT16, 0, 0, 8), OpResult::Ok);
        record().as<SystemIndividualBody>().power_supply_number = supplies;
        env.config = config.get();
        env.link = &link;
        env.scheduler = &scheduler;
        env.clock = &clock;
    }
    QXT_RECORD& record() { return config->records[PortRecordNumber(0, kPwrIndividual)]; }
    // May be called twice in a case: the new control replaces the old one, but the link keeps what
    // was already captured.
    void Start() {
        power = std::make_unique<TPOWER_CONTROL_CLASS>(env);
        power->SetOutlet({[this](std::string_view t) { labels.emplace_back(t); },
                          [this](int c, int d) { controls.emplace_back(c, d); }});
        power->Init(&record(), PortRecordNumber(0, kPwrIndividual));
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // Running the scheduler after each tick lets the work a tick queued finish before the
            // next tick.
            power->TimerExpired();
            scheduler.RunAll();
        }
    }
    void Report(std::vector<uint8_t> bytes) {
        frame::HdlcMessage m;
        m.bytes[2] = 0;
        m.bytes[3] = kPwrIndividual;
        // The length counts the six header bytes plus the data: eight data bytes give 14, three
        // give 9.
        m.bytes[4] = uint8_t(6 + bytes.size());
        m.bytes[5] = kOpPowerStatus;
        for (std::size_t i = 0; i < bytes.size(); ++i) m.bytes[6 + i] = bytes[i];
        power->ReceiveHDLC(m);
        scheduler.RunAll();
    }
    void Status(int s, uint8_t flags, uint8_t ambient = 25, uint8_t heat_sink = 35) {
        // Eight data bytes: supply, flags, ambient, heat sink and four bytes that the voltage case
        // reads as the four voltages.
        Report({uint8_t(s), flags, ambient, heat_sink, 126, 132, 132, 120});
    }
    // (supply, command) of every power command sent, then forgotten.
    std::vector<std::pair<int, int>> Sent() {
        std::vector<std::pair<int, int>> out;
        for (const auto& m : link.Sent()) {
            // Each power command is eight bytes: six header bytes, the supply and the command.
            EXPECT_EQ(m.bytes[4], 8);
            EXPECT_EQ(m.bytes[5], kOpPowerCommand);
            EXPECT_EQ(m.bytes[0], 0);
            EXPECT_EQ(m.bytes[1], kPwrIndividual);
            out.emplace_back(m.bytes[6], m.bytes[7]);
        }
        link.Clear();
        return out;
    }
    // Counts the commands equal to command, whatever supply they went to.
    int Count(const std::vector<std::pair<int, int>>& sent, int command) {
        int n = 0;
        for (auto& [s, c] : sent) n += c == command;
        return n;
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewImage();
    CaptureLink link;
    ManualScheduler scheduler;
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    ports::PortEnv env;
    std::unique_ptr<TPOWER_CONTROL_CLASS> power;
    std::vector<std::string> labels;
    std::vector<std::pair<int, int>> controls;
};

TEST_F(Power, StatusFlagsGiveTheStatusLaterBitsWinning) {
    Start();
    EXPECT_EQ(SupplyStatusText(power->Supply(0).status), "Start up");
    struct Case {
        uint8_t flags;
        const char* status;
    } cases[] = {{0x00, "On"}, {0x40, "Battery operated"}, {0x41, "Supply missing error"},
                 {0x10, "Ambient temperature too high"}, {0x30, "Heat sink temperature too high"}, {0xC0, "Off"}};
    // Each flags value is reported to supply 0 in turn; 0xC0 holds the 0x40 of battery operation
    // yet must read Off, as 0x80 alone does in the two-supply case.
    for (const auto& k : cases) {
        Status(0, k.flags);
        EXPECT_EQ(SupplyStatusText(power->Supply(0).status), k.status) << int(k.flags);
    }
}

TEST_F(Power, VoltagesTemperaturesAndMaximaAsTheDisplayShowsThem) {
    Start();
    // The first report is the hotter one, so the maxima keep 45 and 70 while the current ambient
    // reads 30.
    Report({0, 0x05, 45, 70, 126, 132, 132, 120});
    Report({0, 0x00, 30, 50, 126, 132, 132, 120});
    SupplyState s = power->Supply(0);
    EXPECT_NEAR(s.volts[0], 5.02, 0.005);
    EXPECT_NEAR(s.volts[1], -5.04, 0.005);
    EXPECT_NEAR(s.volts[2], -48.12, 0.01);
    EXPECT_NEAR(s.volts[3], 60.0, 0.001);
    SupplyTexts t = FormatSupply(s);
    EXPECT_EQ(t.volts[0], "5.0 V OK");
    EXPECT_EQ(t.volts[1], "-5.0 V OK");
    EXPECT_EQ(t.volts[2], "-48 V OK");
    EXPECT_EQ(t.volts[3], "60 V OK");
    EXPECT_EQ(t.ambient, "  30 C");
    EXPECT_EQ(t.max_ambient, "  45 C");
    EXPECT_EQ(t.max_heat_sink, "  70 C");
    // Error flags set by hand turn the matching texts to Error without any new report.
    s.error[0] = s.error[2] = true;
    t = FormatSupply(s);
    EXPECT_EQ(t.volts[0], "5.0 V Error");
    EXPECT_EQ(t.volts[2], "-48 V Error");
    // MaxReset clears the maximum but keeps the history: both samples remain.
    power->MaxReset(0);
    EXPECT_EQ(power->Supply(0).max_ambient, 0u);
    SupplySample h[4];
    ASSERT_EQ(power->History(0, h, 4), 2);
    EXPECT_EQ(h[0].ambient, 45);
    EXPECT_EQ(h[1].ambient, 30);
}

TEST_F(Power, BatteryOperationIsLoggedOnceUntilItEnds) {
    Start();
    Status(0, 0x40);
    // A repeated battery report logs nothing more; only a return to normal lets the next one log
    // again.
    Status(0, 0x40);
    EXPECT_EQ(log.Count("Switched to battery operation. Power supply #0"), 1);
    Status(0, 0x00);
    Status(0, 0x40);
    EXPECT_EQ(log.Count("Switched to battery operation. Power supply #0"), 2);
}

TEST_F(Power, TemperaturesAreLoggedWhenTheyRiseAndWhenTheyFallMoreThanFive) {
    Start();
    for (uint8_t t : {41, 50, 46, 44, 38}) Status(0, 0, t, 30);
    for (int t : {41, 50, 44}) EXPECT_EQ(log.Count("Ambient temperature of power supply number  0  =  " + std::to_string(t) + " deg."), 1) << t;
    for (int t : {46, 38}) EXPECT_FALSE(log.Has("number  0  =  " + std::to_string(t) + " deg.")) << t;
    // A heat sink of 61 is logged with message #02, as the ambient temperatures are.
    Status(0, 0, 30, 61);
    EXPECT_TRUE(log.Has("PWR_QXT: #02 Heat sink temperature of power supply number  0  =  61 deg."));
}

TEST_F(Power, TheFirstSupplyOffShutsThePcDownAtTheFifthFurtherTickOnce) {
    Start();
    Tick();
    EXPECT_EQ(labels.back(), "On");
    // Supply 0 reports 0x80; Sent() then discards what the first tick and the report sent, so the
    // counts below start from nothing.
    Status(0, 0x80);
    Sent();
    Tick();
    EXPECT_EQ(Count(Sent(), power_cmd::ClosingDown), 1);
    EXPECT_EQ(labels.back(), "Preparing close down");
    // Four more ticks send no further close-down command and request no control.
    Tick(4);
    EXPECT_EQ(Count(Sent(), power_cmd::ClosingDown), 0);
    EXPECT_TRUE(controls.empty());
    Tick();
    // The fifth tick after the one that began the close-down sends the command again and requests
    // control {3, 1000}.
    EXPECT_EQ(Count(Sent(), power_cmd::ClosingDown), 1);
    EXPECT_EQ(labels.back(), "Closing down now");
    EXPECT_EQ(controls, (std::vector<std::pair<int, int>>{{3, 1000}}));
    // Ten more ticks must not repeat the request.
    Tick(10);
    EXPECT_EQ(controls.size(), 1u);
}

TEST_F(Power, AGoodReportInBetweenCancelsTheShutDown) {
    Start();
    Status(0, 0x80);
    Tick(3);
    // A normal report three ticks into the wait cancels the close-down: the label returns to On
    // and no control is ever requested.
    Status(0, 0x00);
    Tick();
    EXPECT_EQ(labels.back(), "On");
    Tick(10);
    EXPECT_TRUE(controls.empty());
}

struct TwoSupplies : Power {
    TwoSupplies() : Power(2) {}
};

TEST_F(TwoSupplies, TheSecondSupplyOffNeverShutsThePcDown) {
    Start();
    // Supply 1 is installed here, so its report is accepted and reads Off, yet only the first
    // supply's loss leads to a shutdown.
    Status(1, 0x80);
    Tick(10);
    EXPECT_TRUE(controls.empty());
    EXPECT_EQ(SupplyStatusText(power->Supply(1).status), "Off");
}

TEST_F(TwoSupplies, NoticesGoToEverySupplyInOrderAndConversationsOnlyOnChange) {
    Start();
    power->AlarmOn();
    power->AlarmOff();
    power->RackSilentNotice();
    // Each notice goes to supply 0, then supply 1, before the next notice is sent.
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, int>>{{0, 0x05}, {1, 0x05}, {0, 0x06}, {1, 0x06}, {0, 0x03}, {1, 0x03}}));
    power->SetConversationActive(true);
    // A repeated state sends nothing, so these four calls give one begin and one end notice per
    // supply.
    power->SetConversationActive(true);
    power->SetConversationActive(false);
    power->SetConversationActive(false);
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, int>>{{0, 0x2A}, {1, 0x2A}, {0, 0x2B}, {1, 0x2B}}));
}

TEST_F(Power, ShortOrMisaddressedReportsChangeNothingAndNeverShutDown) {
    Start();
    // Three data bytes give length 9; the report is logged with message #08 and dropped.
    Report({0, 0x80, 25});  // cut short: no voltages
    EXPECT_TRUE(log.Has("PWR_QXT: #08 Status report too short (length 9), ignored"));
    // Supply 7 is beyond the one installed, so the report is dropped with message #04 and supply 0
    // stays at Start up.
    Report({7, 0x80, 25, 35, 126, 132, 132, 120});
    EXPECT_TRUE(log.Has("PWR_QXT: #04 HDLC message with invalid power supply number received"));
    EXPECT_EQ(SupplyStatusText(power->Supply(0).status), "Start up");
    Tick(10);
    EXPECT_TRUE(controls.empty());
    frame::HdlcMessage other;
    // Length 7 with opcode 0x44, which the control does not handle; the log shows it as 44.
    other.bytes[4] = 7;
    other.bytes[5] = 0x44;
    power->ReceiveHDLC(other);
    scheduler.RunAll();
    EXPECT_TRUE(log.Has("PWR_QXT: #05 Unknown HDLC message OpCode = 44 in state Idle"));
}

TEST_F(Power, ASupplyCountBeyondTheTableIsHeldToFour) {
    // Set after construction but before Start, so Init sees 9 and holds the count at 4.
    record().as<SystemIndividualBody>().power_supply_number = 9;
    Start();
    EXPECT_EQ(power->installed_count(), 4);
    Status(7, 0x80);
    EXPECT_TRUE(log.Has("PWR_QXT: #04"));
    // Supply 3, the last of the four, is accepted.
    Status(3, 0x40);
    EXPECT_EQ(SupplyStatusText(power->Supply(3).status), "Battery operated");
}

TEST_F(Power, KeepAliveEverySixthTickWhenEnabledOtherwiseOneStopNotice) {
    config->header.cp_watchdog_enabled = 0;
    Start();
    // Watchdog off: the first tick polls and sends a single stopping notice, and twelve more ticks
    // send neither that notice nor any keep-alive.
    Tick();
    auto sent = Sent();
    EXPECT_EQ(Count(sent, power_cmd::Poll), 1);
    EXPECT_EQ(Count(sent, power_cmd::Stopping), 1);
    Tick(12);
    sent = Sent();
    EXPECT_EQ(Count(sent, power_cmd::Stopping), 0);
    EXPECT_EQ(Count(sent, power_cmd::Alive), 0);

    config->header.cp_watchdog_enabled = 1;
    // A second control with the watchdog on replaces the first; Sent() drops what the first one
    // and this Start left on the link.
    Start();
    Sent();
    Tick(5);
    EXPECT_EQ(Count(Sent(), power_cmd::Alive), 0);
    // The sixth tick sends one keep-alive, and the next six ticks exactly one more.
    Tick();
    EXPECT_EQ(Count(Sent(), power_cmd::Alive), 1);
    Tick(6);
    EXPECT_EQ(Count(Sent(), power_cmd::Alive), 1);
}

TEST_F(Power, TheEditorsStopRequestStopsTheProcessorAfterTellingTheSupplies) {
    config->header.cp_watchdog_enabled = 1;
    Start();
    // Set as the editor would, after Start, so the next tick finds it.
    config->header.stop_request = 1;
    Tick();
    auto sent = Sent();
    EXPECT_EQ(sent.back(), std::make_pair(0, int(power_cmd::Stopping)));
    EXPECT_TRUE(log.Has("CP stopped by user request from QXconfig"));
    EXPECT_EQ(controls, (std::vector<std::pair<int, int>>{{4, 1000}}));
    EXPECT_EQ(config->header.stop_request, 0);
    // Supervision has ended: no more keep-alive.
    Tick(12);
    EXPECT_EQ(Count(Sent(), power_cmd::Alive), 0);
}

TEST_F(Power, TheDisplayFlagsOfTheFileOpenTheirWindowsAtStart) {
    static std::vector<int> opened;
    // The opener is a static hook; it is reset to nullptr right after Start so later cases open no
    // windows.
    TPOWER_CONTROL_CLASS::SetDisplayOpener([](TPOWER_CONTROL_CLASS&, int s) { opened.push_back(s); });
    config->header.power_display_open[0] = 1;
    config->header.power_display_open[1] = 1;  // not installed
    Start();
    TPOWER_CONTROL_CLASS::SetDisplayOpener(nullptr);
    EXPECT_EQ(opened, std::vector<int>{0});
    // Closing the window clears its flag in the file header again.
    power->DisplayClosed(0, nullptr);
    EXPECT_EQ(config->header.power_display_open[0], 0);
}

}  // namespace
}  // namespace qx::supervision
