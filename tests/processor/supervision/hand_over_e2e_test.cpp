// A changed configuration reaching a running exchange, end to end: QXproces
// on a pseudo-terminal against the simulated rack, restarting through the
// shipped booter. One exchange is shared by the cases, in order: a mode
// select call without its file (no restart), one with its file (restart when
// idle), and a new configuration file handed over (restart, the booter moves
// it in, the next call reaches the changed number). Restarting cases come last.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/mapped_file.h"
#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

namespace line {
// Line indices on board 0. Night is the line whose record the mode file written in the second case
// marks as changed.
constexpr int A = 3, B = 4, Night = 5;
constexpr int kUsed = 6;
}  // namespace line

// 90 asks for mode file 3, which no case ever writes. 91 asks for mode file 4, which the second
// case writes.
const std::string kNoFileNumber = "90", kModeNumber = "91";

class HandOver : public ::testing::Test {
protected:
    // The early return builds the exchange only once. If an ASSERT fails below, started stays
    // false and SetUp skips every case.
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        ex->Qxcfg({"add-service", "mode-select", "call_number=" + kNoFileNumber, "mode_file_number=3"});
        ex->Qxcfg({"add-service", "mode-select", "call_number=" + kModeNumber, "mode_file_number=4"});
        auto image = ex->Image();
        ASSERT_TRUE(image);
        // Numbers are read back from the image qxcfg wrote, so each phone's label is the number
        // the exchange actually gives its line.
        for (int l = 0; l < line::kUsed; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < line::kUsed; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
            phones[l]->SetLabel(numbers[l]);
        }
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        // The real booter starts the processor again after a restart.
        // The short test tick carries over the restarts.
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor(
            {{"PATH", BinaryDir() + "/tools/booter:" + std::getenv("PATH")}, {"QX_TEST_TICK_MS", "200"}}, 40s));
        // started is set only once every phone is idle.
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }

public:
    static void StopExchange() {
        if (!ex) return;
        // A processor the booter started again is not the test's child: ask it to stop.
        if (ex->processor && !ex->processor->Running()) {
            Child stop({QxctlPath(), "-C", ex->dir.path(), "stop"}, ex->dir.path());
            stop.Wait();
            EXPECT_TRUE(Eventually([] { return !std::filesystem::exists(ex->dir / "TQXCPmainForm.ctl"); }, 30s));
        }
        // The phones are dropped after the rack stops, and the exchange last.
        ex->Stop();
        for (auto& p : phones) p.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        // Remembers how long the shared log already is, so Log() shows only what this case
        // produced.
        log_from = ex->Log().size();
    }
    void TearDown() override {
        if (!started) return;
        // Hangs up any phone a failed case left off hook, so the next case finds idle lines.
        for (auto& p : phones)
            if (p && p->hook_off()) p->OnHook();
    }
    static sim::ExtensionSim& Phone(int l) { return *phones[l]; }
    // The clamp matters because substr throws when its start is past the end. A log shorter than
    // log_from therefore gives an empty string.
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // The processor closed for a restart and the booter brought it back to Operating.
    void ExpectRestarted() {
        ASSERT_TRUE(Eventually(
            [&] {
                std::string log = Log();
                // "CP Running" counts only after this case's "CP closing", so a Running line from
                // before the restart cannot satisfy it.
                auto closing = log.find("CP closing");
                return closing != std::string::npos && log.find("CP Running", closing) != std::string::npos;
            },
            60s))
            << Log();
        // After the log shows the restart, the registry label must reach Operating and every line
        // must go idle again.
        ASSERT_TRUE(Eventually([&] { return ex->Label("RegistryLabel") == "Operating"; }, 60s)) << ex->Status() << Log();
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 30s)) << Log();
    }

    // Static members hold the one exchange all cases share, in declaration order.
    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[line::kUsed];
    static inline std::string numbers[line::kUsed];
    static inline bool started = false;
    std::size_t log_from = 0;
};

// Mode file 3 does not exist. The caller gets busy tone, #27 is logged and the label shows the
// failure, while reload_request stays 0 and the processor keeps running.
TEST_F(HandOver, ModeSelectWithoutItsFileReleasesTheCallerAndDoesNotRestart) {
    ASSERT_TRUE(Phone(line::A).OffHook());
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(Phone(line::A).DialDtmf(kNoFileNumber));
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Busy, 15s)) << Log();
    EXPECT_TRUE(LogHas("Registry: #27 Mode file: Mode3.mcf could not be opened")) << Log();
    ASSERT_TRUE(Phone(line::A).OnHook());
    EXPECT_TRUE(Eventually([&] { return ex->Label("ModeFileLabel") == "Load of Mode3.mcf failed"; }, 5s))
        << ex->Status();
    auto image = ex->Image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->header.reload_request, 0);
    EXPECT_TRUE(ex->processor->Running());
    EXPECT_FALSE(LogHas("CP Closing for restart"));
}

// Writes Mode4.mcf from the live image, marked as a mode file, with the Night record flagged for
// change and given a new description.
TEST_F(HandOver, ModeSelectWithItsFileCopiesItGivesDialToneAndRestartsWhenIdle) {
    auto mode = ex->Image();
    ASSERT_TRUE(mode);
    mode->header.is_mode_file = 1;
    QXT_RECORD& night = mode->records[PortRecordNumber(0, line::Night)];
    night.in_mode_changes = 1;
    night.description = "Night desk";
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomically(ex->dir / "Mode4.mcf", mode.get(), sizeof *mode, &error)) << error;

    ASSERT_TRUE(Phone(line::A).OffHook());
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(Phone(line::A).DialDtmf(kModeNumber));
    ASSERT_TRUE(Eventually([&] { return LogHas("Registry: #26 Mode file: Mode4.mcf copied OK"); }, 15s)) << Log();
    // The call goes on: a new dial tone; the restart waits for it to end.
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Dial, 10s)) << Log();
    // The file is already copied, but the restart must wait while the call is still up.
    EXPECT_FALSE(LogHas("CP Closing for restart"));
    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
    auto image = ex->Image();
    ASSERT_TRUE(image);
    // After the restart the running record carries the mode file's description and the header
    // names mode file 4.
    EXPECT_EQ(image->records[PortRecordNumber(0, line::Night)].description.view(), "Night desk");
    EXPECT_EQ(image->header.loaded_mode_file, 4);
    EXPECT_TRUE(Eventually([&] { return ex->Label("ModeFileLabel") == "Mode4.mcf"; }, 5s)) << ex->Status();
}

// Runs only in the Linux setting. The edit goes to a .tmp copy and is then renamed, so
// configuration_file_new appears complete under its final name.
TEST_F(HandOver, ANewConfigurationIsMovedInByTheBooterAndTheNextCallReachesTheChangedNumber) {
    if (frame::kBuildPlatform != frame::PlatformSetting::Linux) GTEST_SKIP() << "the Linux setting's hand-over";
    const std::string next = ex->dir / "configuration_file_new";
    std::filesystem::copy_file(ex->dir / RackExchange::kConfigName, next + ".tmp");
    // Passes line::B + 1 as the port argument, and the case then expects 31 to ring line B.
    Child edit({BinaryDir() + "/tools/qxcfg/qxcfg", "-f", next + ".tmp", "set-port", "1", "1",
                std::to_string(line::B + 1), "call_number=31"},
               ex->dir.path());
    ASSERT_EQ(edit.Wait(), 0) << edit.Stderr();
    std::filesystem::rename(next + ".tmp", next);

    ASSERT_NO_FATAL_FAILURE(ExpectRestarted());
    EXPECT_TRUE(LogHas("Booter: #01 configuration_file_new taken over as configuration_file")) << Log();
    // The booter moved the file into place, so the new name no longer exists.
    EXPECT_FALSE(std::filesystem::exists(next));

    ASSERT_TRUE(Phone(line::A).OffHook());
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(Phone(line::A).DialDtmf("31"));
    ASSERT_TRUE(Phone(line::B).WaitRinging(10s)) << Log();
    ASSERT_TRUE(Phone(line::A).OnHook());
    // Once A hangs up, B must stop ringing.
    EXPECT_TRUE(Phone(line::B).WaitUntil([](const sim::PhoneState& s) { return !s.ringing; }, 10s));
}

// Global environments tear down after all suites, so the shared exchange is stopped once, after
// the last case.
class StopTheExchange : public ::testing::Environment {
    void TearDown() override { HandOver::StopExchange(); }
};
// Registering in a namespace-scope initialiser adds the environment before main runs the cases;
// gtest takes ownership of the object.
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
