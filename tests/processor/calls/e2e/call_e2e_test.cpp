// An ordinary call end to end: QXproces on a pseudo-terminal against the
// simulated rack, with a configuration made by qxcfg (an AEXT16 in the first
// slot, which carries the DX) and simulated telephones on its lines.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/layout.h"
#include "processor/frame/platform_setting.h"
#include "tests/processor/frame/test_util.h"
#include "tools/racksim_boards/boards.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

const std::string kConfigName{frame::ConfigFileName(frame::kBuildPlatform)};
const std::string kLogName{frame::LogFileName(frame::kBuildPlatform)};

std::string QxcfgPath() { return BinaryDir() + "/tools/qxcfg/qxcfg"; }

class CallOnRack : public ::testing::Test {
protected:
    void SetUp() override {
        Qxcfg({"init"});
        Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        Qxcfg({"set-header", "log_level=2", "clo_close_timeout=2"});
        std::string error;
        auto image = LoadImage(dir / kConfigName, &error);
        ASSERT_TRUE(image) << error;
        for (int line : {0, 1, 2}) {
            numbers[line] = image->records[PortRecordNumber(0, line)].call_number.str();
            ASSERT_FALSE(numbers[line].empty());
        }
    }
    // Starts the rack and the processor on the configuration made so far.
    void Start() {
        std::string error;
        ASSERT_TRUE(boards.LoadFromConfigFile(dir / kConfigName, &error)) << error;
        ASSERT_TRUE(rack.Start({}, &error, racksim::Protocol::V2)) << error;
        boards.Attach(rack);
        sim::ConnectPhones(boards, rack);
        a = sim::PhoneAt(boards, 0, 0);
        b = sim::PhoneAt(boards, 0, 1);
        c = sim::PhoneAt(boards, 0, 2);
        dx = std::dynamic_pointer_cast<sim::DxSim>(boards.At(0)->TaskAt(25));
        ASSERT_TRUE(a && b && c && dx);
        processor = std::make_unique<Child>(std::vector<std::string>{ProcessorPath(), "--headless", "--serial",
                                                                     rack.device(), "--status-file", "status"},
                                            dir.path());
        ASSERT_TRUE(Eventually([&] { return Label("RegistryLabel") == "Operating"; }, 40s))
            << Status() << Log() << processor->Stderr();
        // The ports are in service once they have gone idle.
        ASSERT_TRUE(a->WaitState(sim::port_state::Idle, 20s)) << Log();
        ASSERT_TRUE(b->WaitState(sim::port_state::Idle, 20s)) << Log();
        ASSERT_TRUE(c->WaitState(sim::port_state::Idle, 20s)) << Log();
    }
    void TearDown() override {
        if (processor) {
            ::kill(processor->pid(), SIGTERM);
            EXPECT_EQ(processor->Wait(), 0) << Log();
        }
        rack.Stop();
    }

    void Qxcfg(std::vector<std::string> args) {
        args.insert(args.begin(), {QxcfgPath(), "-f", kConfigName});
        Child c(args, dir.path());
        ASSERT_EQ(c.Wait(), 0) << c.Stderr();
    }
    std::string Log() const { return ReadText(dir / kLogName); }
    std::string Status() const { return ReadText(dir / "status"); }
    // A status label's text ("" when not written yet).
    std::string Label(const std::string& name) const {
        std::string s = Status();
        auto at = s.find(name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 2;
        return s.substr(at, s.find('\n', at) - at);
    }

    TempDir dir;
    std::string numbers[3];
    racksim::Rack rack;
    sim::SimRack boards;
    std::shared_ptr<sim::ExtensionSim> a, b, c;
    std::shared_ptr<sim::DxSim> dx;
    std::unique_ptr<Child> processor;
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
