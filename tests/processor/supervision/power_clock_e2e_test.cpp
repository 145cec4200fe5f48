// Power supplies and the real-time clock end to end: QXproces on a
// pseudo-terminal against the simulated rack, whose master board (a FIO4 in
// the first slot) carries the clock, the DX and the power supply, with an
// AEXT16 beside it for calls. One exchange is shared by the cases, in order;
// the last one loses the supply and shuts the (stubbed) PC down.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/clock_sim.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/power_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

constexpr uint8_t kExtensions = 1;  // board address of the AEXT16
constexpr int A = 0, B = 1;
const std::string kDateTimeNumber = "95";
// The registry ticks every 200 ms here (1 s in service), so a power tick,
// every sixth, comes every 1.2 s.
constexpr int kTickMs = 200;
// Allows n power ticks plus 10 s of slack: kPowerTicks(2) is 6 × 200 × 2 = 2400 ms plus 10 s, that
// is 12.4 s.
constexpr auto kPowerTicks = [](int n) { return std::chrono::milliseconds(6 * kTickMs * n) + 10s; };

class PowerAndClock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "FIO4", "1", "1", "4"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "2", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1", "rtc_source=1", "cp_watchdog_enabled=1"});
        ex->Qxcfg({"add-service", "date-time", "call_number=" + kDateTimeNumber, "set_what=2"});
        auto image = ex->Image();
        ASSERT_TRUE(image);
        // Taken from the image qxcfg wrote, so the cases dial whatever numbers it gave lines A and
        // B.
        for (int l : {A, B}) numbers[l] = image->records[PortRecordNumber(1, l)].call_number.str();
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l : {A, B}) {
            phones[l] = sim::PhoneAt(ex->boards, kExtensions, uint8_t(l));
            ASSERT_TRUE(phones[l]);
        }
        power = sim::PowerOf(ex->boards, 0);
        clock = sim::ClockOf(ex->boards, 0);
        ASSERT_TRUE(power && clock);
        // Set before the rack starts, so the read the processor makes at start-up returns this
        // time.
        clock->Set({2007, 3, 15, 9, 30, 0});
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        // The shutdown command only appends a line to shutdown-called, which the last case reads
        // to count how often the PC would have been shut down.
        ASSERT_NO_FATAL_FAILURE(
            ex->StartProcessor({{"QX_SHUTDOWN_COMMAND", "echo called >> shutdown-called"},
                                {"QX_TEST_TICK_MS", std::to_string(kTickMs)}},
                               40s));
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }

public:
    static void StopExchange() {
        if (!ex) return;
        ex->Stop();
        for (auto& p : phones) p.reset();
        power.reset();
        clock.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        log_from = ex->Log().size();
    }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    bool Logged(const std::string& text, std::chrono::milliseconds limit) const {
        return Eventually([&] { return Log().find(text) != std::string::npos; }, limit);
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[2];
    static inline std::string numbers[2];
    static inline std::shared_ptr<sim::PowerSim> power;
    static inline std::shared_ptr<sim::ClockSim> clock;
    static inline bool started = false;
    std::size_t log_from = 0;
};

TEST_F(PowerAndClock, TheClockIsReadOnceAtStartAndGivesTheProcessorItsTime) {
    // At least one read must happen here; the check at the end then demands exactly one.
    ASSERT_TRUE(clock->WaitUntil([](const sim::ClockSim& c) { return c.reads() >= 1; }, 20s)) << ex->Log();
    ASSERT_TRUE(Eventually(
        [&] {
            std::string t = ex->Label("TimeLabel");
            // rfind at position 0 is a prefix test: the label must begin with the date set on the
            // clock and end with RTC.
            return t.rfind("2007-03-15", 0) == 0 && t.size() > 3 && t.substr(t.size() - 3) == "RTC";
        },
        10s))
        << ex->Status();
    EXPECT_EQ(clock->reads(), 1);
}

TEST_F(PowerAndClock, EverySupplyIsPolledAndShownOn) {
    // Starts from the count already reached, since set-up and earlier cases have polled too; two
    // further polls must arrive within about two power ticks.
    const int polls = power->Count(0x00, 0);
    ASSERT_TRUE(power->WaitUntil([&](const sim::PowerSim& p) { return p.Count(0x00, 0) >= polls + 2; }, kPowerTicks(2)));
    EXPECT_TRUE(Eventually([&] { return ex->Label("PowerLabel") == "On"; }, 10s)) << ex->Status();
}

TEST_F(PowerAndClock, TheSuppliesHearWhenConversationsBeginAndWhenTheLastEnds) {
    // Both notice counts are taken before the call, so the checks below demand exactly one of each
    // for this call.
    const int on = power->Count(0x2A), off = power->Count(0x2B);
    ASSERT_TRUE(phones[A]->OffHook());
    ASSERT_TRUE(phones[A]->WaitTone(sim::tone::Dial, 10s)) << ex->Log();
    ASSERT_TRUE(phones[A]->DialDtmf(numbers[B]));
    ASSERT_TRUE(phones[B]->WaitRinging(10s)) << ex->Log();
    ASSERT_TRUE(phones[B]->Answer());
    ASSERT_TRUE(phones[A]->WaitPcm(10s)) << ex->Log();
    ASSERT_TRUE(power->WaitUntil([&](const sim::PowerSim& p) { return p.Count(0x2A) == on + 1; }, 10s));
    // While the call is still up, the count of the other notice must not have moved.
    EXPECT_EQ(power->Count(0x2B), off);
    EXPECT_TRUE(Eventually([&] { return ex->Label("LastActiveLabel") == numbers[A]; }, 5s)) << ex->Status();
    ASSERT_TRUE(phones[A]->OnHook());
    // B hears busy once A hangs up; the second notice is awaited only after B hangs up as well,
    // since it marks the last conversation ending.
    ASSERT_TRUE(phones[B]->WaitTone(sim::tone::Busy, 10s)) << ex->Log();
    ASSERT_TRUE(phones[B]->OnHook());
    ASSERT_TRUE(power->WaitUntil([&](const sim::PowerSim& p) { return p.Count(0x2B) == off + 1; }, 15s)) << ex->Log();
    EXPECT_EQ(power->Count(0x2A), on + 1);
}

TEST_F(PowerAndClock, HeatAndBatteryOperationAreLogged) {
    // Copies the current reading so that only the flags and the ambient temperature change.
    sim::PowerSim::Supply s = power->Get(0);
    s.flags = sim::power_flag::Battery;
    s.ambient = 45;
    power->Set(0, s);
    EXPECT_TRUE(Logged("Switched to battery operation. Power supply #0", kPowerTicks(2))) << Log();
    EXPECT_TRUE(Logged("PWR_QXT: #02 Ambient temperature of power supply number  0  =  45 deg.", kPowerTicks(1)));
    // Puts the supply back to normal for the cases that follow; the EXPECTs above keep these lines
    // reachable even when a log line is missing.
    s.flags = 0;
    s.ambient = 25;
    power->Set(0, s);
}

TEST_F(PowerAndClock, ADateAndTimeKeyedInAtATelephoneIsWrittenToTheClockBoard) {
    ASSERT_TRUE(phones[A]->OffHook());
    ASSERT_TRUE(phones[A]->WaitTone(sim::tone::Dial, 10s)) << ex->Log();
    // Each entry is keyed once the port collects for it, as a user waits for the tone.
    unsigned since = phones[A]->State().statuses;
    ASSERT_TRUE(phones[A]->DialDtmf(kDateTimeNumber));
    for (const char* entry : {"2010", "12", "31", "23", "59"}) {
        ASSERT_TRUE(phones[A]->WaitUntil(
            [&](const sim::PhoneState& s) {
                // A status newer than since, in Dial state with indicator 5, is what each entry
                // waits for before it is keyed.
                return s.statuses > since && s.status && s.status->state == sim::port_state::Dial &&
                       s.status->indicator == 5;
            },
            10s))
            << entry << "\n" << Log();
        // Taken before keying so the next wait cannot be met by the status already seen.
        since = phones[A]->State().statuses;
        ASSERT_TRUE(phones[A]->DialDtmf(entry));
    }
    ASSERT_TRUE(clock->WaitUntil([](const sim::ClockSim& c) { return !c.Writes().empty(); }, 15s)) << Log();
    const sim::ClockTime t = clock->Writes().back();
    // Seconds are set to 0 on both sides, so only year to minute are compared.
    EXPECT_EQ((sim::ClockTime{t.year, t.month, t.day, t.hour, t.minute, 0}), (sim::ClockTime{2010, 12, 31, 23, 59, 0}));
    ASSERT_TRUE(phones[A]->OnHook());
    // The prefix ends at the tens digit of the minutes, so a label a minute on from the write
    // still matches.
    EXPECT_TRUE(Eventually([&] { return ex->Label("TimeLabel").rfind("2010-12-31   23:5", 0) == 0; }, 10s))
        << ex->Status();
    // The board had reported a running clock: no restart is needed.
    auto image = ex->Image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->header.reload_request, 0);
}

// Last: the exchange ends here.
TEST_F(PowerAndClock, TheFirstSupplyGoingOffShutsThePcDownOnce) {
    auto before = ex->Image();
    ASSERT_TRUE(before);
    // Starts from the current count of 0x3B messages: it must rise by one within two power ticks
    // of the supply going off, and stand two higher once the shutdown command has run.
    const int closing = power->Count(0x3B);
    // Battery first, then Off, so the supply passes through battery operation before it is lost.
    power->SetFlags(0, sim::power_flag::Battery);
    power->SetFlags(0, sim::power_flag::Off);
    ASSERT_TRUE(power->WaitUntil([&](const sim::PowerSim& p) { return p.Count(0x3B) == closing + 1; }, kPowerTicks(2)));
    EXPECT_TRUE(Eventually([&] { return ex->Label("PowerLabel") == "Preparing close down"; }, 10s)) << ex->Status();
    // kPowerTicks(6) allows 6 × 200 × 6 = 7200 ms plus 10 s for the shutdown command to write its
    // line.
    ASSERT_TRUE(WrittenLine(ex->dir / "shutdown-called", kPowerTicks(6))) << ex->Log();
    EXPECT_EQ(power->Count(0x3B), closing + 2);
    // The processor must exit by itself with status 0 within 30 s.
    ASSERT_EQ(ex->processor->Wait(30s), 0) << ex->Log();
    // Exactly one line, so the shutdown command ran once.
    EXPECT_EQ(ReadText(ex->dir / "shutdown-called"), "called\n");
    // Stopped with its closing line, the configuration whole.
    const std::string log = ex->Log();
    // rfind from size − 2 skips the final newline and finds the one before the last line; the last
    // line's first 24 characters are skipped and the rest must read CP closing.
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1 + 24), "CP closing\n") << log;
    auto after = ex->Image();
    ASSERT_TRUE(after);
    // The board table and every record's call number must equal what they were before the supply
    // went off.
    EXPECT_EQ(std::memcmp(after->boards, before->boards, sizeof after->boards), 0);
    for (int r = 0; r < kAllRecords; ++r)
        ASSERT_EQ(after->records[r].call_number.str(), before->records[r].call_number.str()) << "record " << r;
}

class StopTheExchange : public ::testing::Environment {
    // Runs after all suites; the last case has already ended the processor, and this stops the
    // rest of the exchange.
    void TearDown() override { PowerAndClock::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
