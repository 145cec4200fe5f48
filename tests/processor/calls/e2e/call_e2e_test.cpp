// An ordinary call end to end: QXproces on a pseudo-terminal against the
// simulated rack, with a configuration made by qxcfg (an AEXT16 in the first
// slot, which carries the DX) and simulated telephones on its lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

class CallOnRack : public ::testing::Test {
protected:
    void SetUp() override {
        Qxcfg({"init"});
        Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        Qxcfg({"set-header", "log_level=2", "clo_close_timeout=2"});
        auto image = ex.Image();
        ASSERT_TRUE(image);
        for (int line : {0, 1, 2}) {
            numbers[line] = image->records[PortRecordNumber(0, line)].call_number.str();
            ASSERT_FALSE(numbers[line].empty());
        }
    }
    // Starts the rack and the processor on the configuration made so far.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(ex.LoadBoards());
        a = sim::PhoneAt(ex.boards, 0, 0);
        b = sim::PhoneAt(ex.boards, 0, 1);
        c = sim::PhoneAt(ex.boards, 0, 2);
        dx = sim::DxOf(ex.boards, 0);
        ASSERT_TRUE(a && b && c && dx);
        ASSERT_NO_FATAL_FAILURE(ex.StartRack());
        ASSERT_NO_FATAL_FAILURE(ex.StartProcessor({}, 40s));
        // The ports are in service once they have gone idle.
        ASSERT_TRUE(a->WaitState(sim::port_state::Idle, 20s)) << Log();
        ASSERT_TRUE(b->WaitState(sim::port_state::Idle, 20s)) << Log();
        ASSERT_TRUE(c->WaitState(sim::port_state::Idle, 20s)) << Log();
    }

    void TearDown() override { ex.ExpectCleanLog(); }

    void Qxcfg(std::vector<std::string> args) { ex.Qxcfg(std::move(args)); }
    std::string Log() const { return ex.Log(); }
    std::string Status() const { return ex.Status(); }
    std::string Label(const std::string& name) const { return ex.Label(name); }

    RackExchange ex;
    std::string numbers[3];
    std::shared_ptr<sim::ExtensionSim> a, b, c;
    std::shared_ptr<sim::DxSim> dx;
};

TEST_F(CallOnRack, OrdinaryCallIsSwitchedOnTheDxAndReleased) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(a->OffHook());
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << Log();
    EXPECT_TRUE(Eventually([&] { return Label("ConversationsLabel") == "1"; }, 10s)) << Status();

    ASSERT_TRUE(a->DialDtmf(numbers[1]));
    ASSERT_TRUE(b->WaitRinging(10s)) << Log();
    EXPECT_EQ(b->caller().empty() || b->caller() == numbers[0], true) << b->caller();
    ASSERT_TRUE(a->WaitTone(sim::tone::Ringing, 10s)) << Log();
    EXPECT_EQ(dx->BusyCount(), 0);  // nothing switched while B rings

    ASSERT_TRUE(b->Answer());
    ASSERT_TRUE(a->WaitPcm(10s)) << Log();
    ASSERT_TRUE(b->WaitPcm(10s)) << Log();
    const uint8_t ta = *a->pcm_channel(), tb = *b->pcm_channel();
    EXPECT_NE(ta, tb);
    ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, 10s)) << Log();
    EXPECT_EQ(dx->BusyCount(), 2);

    ASSERT_TRUE(a->OnHook());
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
    ASSERT_TRUE(b->WaitTone(sim::tone::Busy, 10s)) << Log();
    ASSERT_TRUE(b->OnHook());
    ASSERT_TRUE(b->WaitState(sim::port_state::Idle, 10s)) << Log();
    ASSERT_TRUE(a->WaitState(sim::port_state::Idle, 10s)) << Log();
    // The CLO closes after its close time-out and the count goes back to 0.
    EXPECT_TRUE(Eventually([&] { return Label("ConversationsLabel") == "0"; }, 15s)) << Status();
    EXPECT_EQ(Label("TotalLabel"), "1");
    EXPECT_EQ(dx->bad_commands(), 0);
    const std::string log = Log();
    EXPECT_EQ(log.find("Unexpected event"), std::string::npos) << log;
    EXPECT_EQ(log.find("DX: #"), std::string::npos) << log;
    EXPECT_EQ(log.find("CLO: #"), std::string::npos) << log;
}

TEST_F(CallOnRack, TransferPutsTheHeldPartyThroughToTheNewOne) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // A talks to B.
    ASSERT_TRUE(a->OffHook());
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(a->DialDtmf(numbers[1]));
    ASSERT_TRUE(b->WaitRinging(10s)) << Log();
    ASSERT_TRUE(b->Answer());
    ASSERT_TRUE(a->WaitPcm(10s)) << Log();
    ASSERT_TRUE(b->WaitPcm(10s)) << Log();
    const uint8_t tb = *b->pcm_channel();
    ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.BusyCount() == 2; }, 10s)) << Log();

    // A presses recall: B is held (knock-knock) and the path goes; A dials C.
    ASSERT_TRUE(a->Recall());
    ASSERT_TRUE(b->WaitTone(sim::tone::KnockKnock, 10s)) << Log();
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(a->DialDtmf(numbers[2]));
    ASSERT_TRUE(c->WaitRinging(10s)) << Log();
    ASSERT_TRUE(c->Answer());
    ASSERT_TRUE(c->WaitPcm(10s)) << Log();
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 2; }, 10s)) << Log();
    EXPECT_EQ(Label("ConversationsLabel"), "2");

    // A hangs up: C goes back to the held call and talks to B.
    ASSERT_TRUE(a->OnHook());
    ASSERT_TRUE(dx->WaitUntil(
        [&](const sim::DxSim& d) {
            auto tc = c->pcm_channel();
            return tc && d.BusyCount() == 2 && d.Connected(*tc, tb);
        },
        10s))
        << Log();
    ASSERT_TRUE(b->OnHook());
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
    ASSERT_TRUE(c->OnHook());
    EXPECT_TRUE(Eventually([&] { return Label("ConversationsLabel") == "0"; }, 15s)) << Status();
    EXPECT_EQ(Log().find("Unexpected event"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("DX: #"), std::string::npos) << Log();
}

TEST_F(CallOnRack, UnknownAndBusyNumbersGiveTheCallerBusyTone) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // No number begins with 3: the call ends at the first digit.
    ASSERT_TRUE(a->OffHook());
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(a->DialDtmf("3"));
    ASSERT_TRUE(a->WaitTone(sim::tone::Busy, 10s)) << Log();
    ASSERT_TRUE(a->OnHook());
    ASSERT_TRUE(a->WaitState(sim::port_state::Idle, 10s)) << Log();

    // C is off hook, dialling: a call to C is busy and C is never seized.
    ASSERT_TRUE(c->OffHook());
    ASSERT_TRUE(c->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(a->OffHook());
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(a->DialDtmf(numbers[2]));
    ASSERT_TRUE(a->WaitTone(sim::tone::Busy, 10s)) << Log();
    EXPECT_EQ(c->State().seizures, 0u);
    EXPECT_EQ(b->State().seizures, 0u);
    ASSERT_TRUE(a->OnHook());
    ASSERT_TRUE(c->OnHook());
    EXPECT_TRUE(Eventually([&] { return Label("ConversationsLabel") == "0"; }, 15s)) << Status();
    EXPECT_EQ(Label("TotalLabel"), "3");
    EXPECT_EQ(dx->Commands().size(), 0u);
    EXPECT_EQ(Log().find("Unexpected event"), std::string::npos) << Log();
}

TEST_F(CallOnRack, DoNotDisturbBeepsAndTransfersTheCaller) {
    // B is in do-not-disturb with a transfer to C; the DND service lets only
    // group 5 through, and A is in group 1.
    Qxcfg({"add-service", "dnd", "call_number=40", "a_groups=5", "transfer_mode=1"});
    Qxcfg({"set-port", "1", "1", "2", "dnd_active=1", "dnd_service_number=40", "dnd_transfer_number=" + numbers[2]});
    ASSERT_NO_FATAL_FAILURE(Start());

    ASSERT_TRUE(a->OffHook());
    ASSERT_TRUE(a->WaitTone(sim::tone::Dial, 10s)) << Log();
    ASSERT_TRUE(a->DialDtmf(numbers[1]));
    ASSERT_TRUE(a->WaitTone(sim::tone::DoubleBeep, 10s)) << Log();
    ASSERT_TRUE(c->WaitRinging(10s)) << Log();
    EXPECT_EQ(b->State().seizures, 0u);
    ASSERT_TRUE(a->WaitTone(sim::tone::Ringing, 10s)) << Log();
    ASSERT_TRUE(c->Answer());
    ASSERT_TRUE(a->WaitPcm(10s)) << Log();
    ASSERT_TRUE(c->WaitPcm(10s)) << Log();
    const uint8_t ta = *a->pcm_channel(), tc = *c->pcm_channel();
    ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tc); }, 10s)) << Log();
    ASSERT_TRUE(c->OnHook());
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
    ASSERT_TRUE(a->OnHook());
    EXPECT_TRUE(Eventually([&] { return Label("ConversationsLabel") == "0"; }, 15s)) << Status();
    EXPECT_EQ(Log().find("Unexpected event"), std::string::npos) << Log();
}

}  // namespace
