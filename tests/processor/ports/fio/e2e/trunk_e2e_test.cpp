// Trunk calls end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 in the first slot,
// which carries the DX, and a FIO4 whose trunk lines play the public
// network). Each case uses trunks and extensions of its own and leaves the
// exchange idle: phones on hook, trunks idle, nothing switched on the DX, no
// conversation counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"
#include "tools/racksim_boards/trunk_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

constexpr int kPhones = 6;  // extensions 10..15
// "00" out, "02" day/night and hunting, "03" delay before hunting, "04" hunting to the end of its list
constexpr int kTrunks = 4;
constexpr uint8_t kFioBoard = 1;

class TrunkExchange : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"add-board", "FIO4", "1", "2", "4"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1", "day_mode=1"});
        ex->Qxcfg({"set-port", "1", "2", "1", "busy_timeout=1"});
        ex->Qxcfg({"set-port", "1", "2", "2", "call_number=02", "route_day[1]=11", "route_day[3]=12",
                   "hunt_timeout_day=2", "route_night[1]=13"});
        ex->Qxcfg({"set-port", "1", "2", "3", "call_number=03", "route_day[1]=14", "delay_before_hunting=2"});
        ex->Qxcfg({"set-port", "1", "2", "4", "call_number=04", "route_day[1]=15", "route_day[2]=14",
                   "hunt_timeout_day=2"});
        if (::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        ASSERT_TRUE(sim::AttachTrunkLinesFromFile(ex->boards, ex->dir / RackExchange::kConfigName));
        for (int l = 0; l < kPhones; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
            phones[l]->SetLabel(std::to_string(10 + l));
        }
        for (int t = 0; t < kTrunks; ++t) {
            trunks[t] = sim::TrunkLineAt(ex->boards, kFioBoard, uint8_t(t));
            ASSERT_TRUE(trunks[t]);
        }
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        sim::ConnectTrunkLines(ex->boards, ex->rack);
        // A short supervision tick: the start-up waits less; call timers keep their seconds.
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({{"QX_TEST_TICK_MS", "200"}}, 40s));
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        for (auto& t : trunks) ASSERT_TRUE(t->WaitState(sim::trunk_state::Idle, 20s)) << ex->Log();
        started = true;
    }

public:
    static void StopExchange() {
        if (ex) ex->Stop();
        for (auto& p : phones) p.reset();
        for (auto& t : trunks) t.reset();
        dx.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        log_from = ex->Log().size();
    }
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
        for (auto& t : trunks) {
            if (t->State().ringing) t->StopRinging();
            t->SetSeizureAnswer(sim::TrunkLineSim::SeizureAnswer::Accept);
        }
    }

    static sim::ExtensionSim& Phone(int number) { return *phones[number - 10]; }
    static sim::TrunkLineSim& Trunk(int i) { return *trunks[i]; }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }

    static bool TrunkIn(int i, uint8_t st, std::chrono::milliseconds limit = 10s) {
        return Trunk(i).WaitState(st, limit);
    }
    // The channel a trunk line's last port status switched on.
    static std::optional<uint8_t> TrunkChannel(int i) {
        auto s = Trunk(i).State().status;
        if (!s || s->channel() == 63) return std::nullopt;
        return s->channel();
    }
    static bool Talking(int phone, int trunk) {
        return dx->WaitUntil(
            [&](const sim::DxSim& d) {
                auto a = Phone(phone).pcm_channel();
                auto b = TrunkChannel(trunk);
                return a && b && d.Connected(*a, *b);
            },
            10s);
    }

    // Every phone and trunk back to idle, the DX empty, every call closed,
    // nothing wrong in the log since the case began.
    void ExpectAllSettled(std::vector<std::string_view> expected_bad = {}) {
        for (int l = 0; l < kPhones; ++l)
            EXPECT_TRUE(phones[l]->WaitUntil(
                [](const sim::PhoneState& s) {
                    return !s.hook_off && !s.ringing && s.channel == sim::kNoChannel && s.status &&
                           s.status->state == sim::port_state::Idle;
                },
                10s))
                << "phone " << 10 + l << "\n" << Log();
        for (int t = 0; t < kTrunks; ++t)
            EXPECT_TRUE(trunks[t]->WaitUntil(
                [](const sim::TrunkLineState& s) {
                    return s.status && s.status->state == sim::trunk_state::Idle && !s.status->hook_off() &&
                           !s.status->rx() && !s.status->tx();
                },
                10s))
                << "trunk " << t << "\n" << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        const std::string log = Log();
        for (std::string_view bad : {"Exception", "AATNK_QXT", "FIO_QXT", "#18 Error creating CLO"}) {
            bool allowed = false;
            for (auto e : expected_bad) allowed = allowed || e == bad;
            if (!allowed) {
                EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in\n" << log;
            }
        }
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[kPhones];
    static inline std::shared_ptr<sim::TrunkLineSim> trunks[kTrunks];
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline bool started = false;
    std::size_t log_from = 0;
};

TEST_F(TrunkExchange, LineConfigurationAtUnblock) {
    // Opcode to byte 29: words 7 and 7, type 6, level codes 3, parameter 140,
    // line feed valid 5, no groups, levels 0.
    const std::vector<uint8_t> expected = {0x45, 0, 7, 0, 7, 6, 3, 3, 0, 140, 5, 0, 0,
                                           0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int t = 0; t < kTrunks; ++t) {
        auto s = Trunk(t).State();
        EXPECT_EQ(s.line_config, expected) << "trunk " << t;
        ASSERT_TRUE(s.status);
        EXPECT_EQ(s.status->red, 1);
        EXPECT_EQ(s.status->audio, 0xC0);
    }
}

TEST_F(TrunkExchange, OutgoingCallDialsOnTheLineAndReleasesFromTheExtension) {
    Trunk(0).SetSeizureAnswer(sim::TrunkLineSim::SeizureAnswer::None);
    const unsigned seized = Trunk(0).State().seizures;
    Phone(10).OffHook();
    ASSERT_TRUE(Phone(10).WaitTone(sim::tone::Dial, 5s));
    Phone(10).DialDtmf("0056");
    ASSERT_TRUE(Trunk(0).WaitUntil([&](const sim::TrunkLineState& s) { return s.seizures > seized; }, 5s)) << Log();
    EXPECT_EQ(Trunk(0).State().number, "10");
    // All keys are in before the board accepts the seizure.
    std::this_thread::sleep_for(500ms);
    Trunk(0).SendSeizureAck(true);
    ASSERT_TRUE(Trunk(0).WaitUntil([](const sim::TrunkLineState& s) { return s.dialled == "56"; }, 5s)) << Log();
    ASSERT_TRUE(TrunkIn(0, sim::trunk_state::DialOutgoing));
    Trunk(0).PlayTone(sim::line_cpd::RingingTone);
    ASSERT_TRUE(TrunkIn(0, sim::trunk_state::WaitForBanswerOutgoing)) << Log();
    Trunk(0).Answer();
    ASSERT_TRUE(TrunkIn(0, sim::trunk_state::ConversationOutgoing)) << Log();
    EXPECT_TRUE(Talking(10, 0)) << Log();
    Phone(10).OnHook();
    EXPECT_TRUE(TrunkIn(0, sim::trunk_state::Idle)) << Log();
    ExpectAllSettled();
}

TEST_F(TrunkExchange, FarEndHangingUpEndsTheOutgoingCall) {
    Phone(11).OffHook();
    ASSERT_TRUE(Phone(11).WaitTone(sim::tone::Dial, 5s));
    Phone(11).DialDtmf("00");
    ASSERT_TRUE(TrunkIn(0, sim::trunk_state::DialOutgoing)) << Log();
    Trunk(0).PlayTone(sim::line_cpd::RingingTone);
    Trunk(0).Answer();
    ASSERT_TRUE(TrunkIn(0, sim::trunk_state::ConversationOutgoing)) << Log();
    EXPECT_TRUE(Talking(11, 0)) << Log();
    Trunk(0).HangUp();  // busy tone: the call ends after the busy time-out
    EXPECT_TRUE(TrunkIn(0, sim::trunk_state::Idle, 15s)) << Log();
    EXPECT_TRUE(Phone(11).WaitTone(sim::tone::Busy, 10s)) << Log();
    Phone(11).OnHook();
    ExpectAllSettled();
}

TEST_F(TrunkExchange, RefusedSeizureGivesTheCallerBusy) {
    Trunk(0).SetSeizureAnswer(sim::TrunkLineSim::SeizureAnswer::Refuse);
    Phone(12).OffHook();
    ASSERT_TRUE(Phone(12).WaitTone(sim::tone::Dial, 5s));
    Phone(12).DialDtmf("00");
    EXPECT_TRUE(Phone(12).WaitTone(sim::tone::Busy, 10s)) << Log();
    EXPECT_TRUE(TrunkIn(0, sim::trunk_state::Idle)) << Log();
    Phone(12).OnHook();
    ExpectAllSettled();
}

// Day routing is what the hunting case starts with; here the night list.
TEST_F(TrunkExchange, IncomingCallGoesToTheNightDestination) {
    ex->Qxcfg({"set-header", "day_mode=0"});
    EXPECT_TRUE(Eventually([&] { return ex->Label("TrunkModeLabel") == "Night mode"; }, 5s)) << ex->Status();
    Trunk(1).Ring();
    ASSERT_TRUE(Phone(13).WaitRinging(10s)) << Log();
    EXPECT_TRUE(TrunkIn(1, sim::trunk_state::WaitForBanswerIncoming)) << Log();
    Phone(13).Answer();
    ASSERT_TRUE(TrunkIn(1, sim::trunk_state::ConversationIncoming)) << Log();
    EXPECT_TRUE(Talking(13, 1)) << Log();
    Phone(13).OnHook();
    EXPECT_TRUE(TrunkIn(1, sim::trunk_state::Idle)) << Log();
    ex->Qxcfg({"set-header", "day_mode=1"});
    EXPECT_TRUE(Eventually([&] { return ex->Label("TrunkModeLabel") == "Day mode"; }, 5s)) << ex->Status();
    ExpectAllSettled();
}

// Two lines hunt at once: on "02" the second destination answers, on "04"
// nobody does and the call ends with the list.
TEST_F(TrunkExchange, HuntingMovesOnAfterTheTimeoutToTheEndOfTheList) {
    Trunk(1).Ring();
    Trunk(3).Ring();
    ASSERT_TRUE(Phone(11).WaitRinging(10s)) << Log();
    ASSERT_TRUE(Phone(15).WaitRinging(10s)) << Log();
    // Nobody answers: after the hunting time-out the next destination rings.
    ASSERT_TRUE(Phone(12).WaitRinging(10s)) << Log();
    ASSERT_TRUE(Phone(14).WaitRinging(10s)) << Log();
    EXPECT_TRUE(Phone(11).WaitUntil([](const sim::PhoneState& p) { return !p.ringing; }, 5s));
    EXPECT_TRUE(Phone(15).WaitUntil([](const sim::PhoneState& p) { return !p.ringing; }, 5s));
    Phone(12).Answer();
    ASSERT_TRUE(TrunkIn(1, sim::trunk_state::ConversationIncoming)) << Log();
    EXPECT_TRUE(Talking(12, 1)) << Log();
    EXPECT_TRUE(Phone(14).WaitUntil([](const sim::PhoneState& s) { return !s.ringing; }, 10s)) << Log();
    EXPECT_TRUE(TrunkIn(3, sim::trunk_state::Idle)) << Log();
    Phone(12).OnHook();
    ExpectAllSettled();
}

TEST_F(TrunkExchange, RingingThatStopsDuringTheDelayReachesNobody) {
    const unsigned statuses = Trunk(2).State().statuses;
    Trunk(2).Ring();
    // The trunk shows it took the ring (red indicator) before it stops.
    ASSERT_TRUE(Trunk(2).WaitUntil([&](const sim::TrunkLineState& s) { return s.statuses > statuses; }, 5s));
    Trunk(2).StopRinging();
    // Past the 2-s delay nobody has been called.
    EXPECT_FALSE(Phone(14).WaitRinging(2500ms)) << Log();
    EXPECT_TRUE(TrunkIn(2, sim::trunk_state::Idle)) << Log();
    // The next ring is taken once its delay is over.
    Trunk(2).Ring(*sim::ParseRingPattern("1s,1s"));
    ASSERT_TRUE(Phone(14).WaitRinging(10s)) << Log();
    Phone(14).Answer();
    ASSERT_TRUE(TrunkIn(2, sim::trunk_state::ConversationIncoming)) << Log();
    EXPECT_TRUE(Talking(14, 2)) << Log();
    Phone(14).OnHook();
    ExpectAllSettled();
}

// The shared exchange stops after the last case.
class StopTheExchange : public ::testing::Environment {
    void TearDown() override { TrunkExchange::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
