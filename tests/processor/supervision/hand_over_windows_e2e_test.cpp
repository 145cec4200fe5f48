// The "Windows" platform setting's hand-over end to end: QXproces built in
// that setting on a pseudo-terminal against the simulated rack, a new
// configuration written beside qx.mcf as qx.mnw. One exchange is shared by
// the cases, in order: a hand-over of another version is dropped, then one
// of the running version is taken and the next call reaches the changed number.
#include <gtest/gtest.h>

#include <cstring>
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

// Starts one QXproces in the Windows platform setting against a simulated rack holding a single
// AEXT16, and hands it new configurations as whole images written to qx.mnw in the exchange
// directory. SetUpTestSuite builds the exchange once. Each case's SetUp marks where its share of
// the log begins, and TearDown hangs up any phone left off hook. The cases must run in order: the
// dropped hand-over compares the running image with the one from before, and the taken hand-over
// then leaves record B at 31 for good. A global environment stops the exchange after every suite
// has run.
constexpr int A = 0, B = 1, kLines = 2;
const std::string kHandOver = "qx.mnw";

class WindowsHandOver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A second call leaves the running exchange as it is, so the rack and processor are built
        // only once.
        if (ex) return;
        ex = std::make_unique<RackExchange>(frame::PlatformSetting::Windows);
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        // A fatal failure returns from this function with started still false, so every case then
        // skips in SetUp instead of using a half-built exchange.
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < kLines; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
        }
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 40s));
        // Both lines must report Idle before the suite counts as started, so no case dials into a
        // port still coming up.
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }

public:
    static void StopExchange() {
        if (!ex) return;
        ex->Stop();
        for (auto& p : phones) p.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        // Remembers the log length so that Log() returns only what this case added.
        log_from = ex->Log().size();
    }
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p && p->hook_off()) p->OnHook();
    }
    // std::min keeps substr from throwing out_of_range if the log is shorter than the remembered
    // offset.
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    // The editor's way: a whole image renamed into place.
    void HandOver(const SYSTEM_CONFIG& image) {
        std::string error;
        ASSERT_TRUE(platform::WriteFileAtomically(ex->dir / kHandOver, &image, sizeof image, &error)) << error;
    }
    bool TakenAway() const {
        // The file disappears whether the processor takes or drops the image, so this only shows
        // that the hand-over was handled, not that it was accepted.
        return Eventually([] { return !std::filesystem::exists(ex->dir / kHandOver); }, 10s);
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[kLines];
    static inline bool started = false;
    std::size_t log_from = 0;
};

TEST_F(WindowsHandOver, RunsInItsSettingOnQxMcf) {
    // Searches the whole log, not Log(), because the start-up lines were written before this case
    // began.
    EXPECT_NE(ex->Log().find("CP for Windows Starting. Version: 09.14 File system: 09.01"), std::string::npos)
        << ex->Log();
    EXPECT_NE(ex->Log().find("CP_MainUnit: #12 Test tick of 200 ms in effect"), std::string::npos);
}

TEST_F(WindowsHandOver, AHandOverOfAnotherVersionIsDeletedAndChangesNothing) {
    auto before = ex->Image();
    ASSERT_TRUE(before);
    auto next = ex->Image();
    // A version other than the running one, together with a changed number, so the compare below
    // would catch the image being taken anyway.
    next->header.version = "07.01";
    next->records[PortRecordNumber(0, B)].call_number = "31";
    ASSERT_NO_FATAL_FAILURE(HandOver(*next));
    ASSERT_TRUE(TakenAway()) << Log();
    auto after = ex->Image();
    ASSERT_TRUE(after);
    // Compares the whole image byte for byte, so no field at all may have changed.
    EXPECT_EQ(std::memcmp(before.get(), after.get(), sizeof *before), 0) << "the running configuration is unchanged";
    EXPECT_EQ(Log().find("Received new configuration file"), std::string::npos) << Log();
    EXPECT_TRUE(ex->processor->Running());
}

TEST_F(WindowsHandOver, AHandOverIsTakenAndTheNextCallReachesTheChangedNumber) {
    auto next = ex->Image();
    ASSERT_TRUE(next);
    next->records[PortRecordNumber(0, B)].call_number = "31";
    // Marks the numbers as changed; the wait below expects the processor to clear it back to 0
    // once the image is in use.
    next->header.numbers_changed = 1;
    ASSERT_NO_FATAL_FAILURE(HandOver(*next));
    ASSERT_TRUE(TakenAway()) << Log();
    EXPECT_NE(Log().find("Received new configuration file"), std::string::npos) << Log();
    // The number table is rebuilt from the copied records (the request came with them).
    ASSERT_TRUE(Eventually(
        [] {
            auto running = ex->Image();
            return running && running->header.numbers_changed == 0 &&
                   running->records[PortRecordNumber(0, B)].call_number.view() == "31";
        },
        10s));
    // The registry must be Operating again before A dials, or the call could meet a registry still
    // taking the image.
    ASSERT_TRUE(Eventually([] { return ex->Label("RegistryLabel") == "Operating"; }, 10s)) << ex->Status();

    ASSERT_TRUE(phones[A]->OffHook());
    ASSERT_TRUE(phones[A]->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(phones[A]->DialDtmf("31"));
    ASSERT_TRUE(phones[B]->WaitRinging(10s)) << Log();
    ASSERT_TRUE(phones[A]->OnHook());
    EXPECT_TRUE(phones[B]->WaitUntil([](const sim::PhoneState& s) { return !s.ringing; }, 10s));
    EXPECT_TRUE(ex->processor->Running()) << "numbers alone need no restart";
    // Fails on unexpected log lines written since this case began.
    ex->ExpectCleanLog({}, log_from);
}

class StopTheExchange : public ::testing::Environment {
    // Runs after all suites, so the shared exchange outlives every case.
    void TearDown() override { WindowsHandOver::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
