// Call cases end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 in the first slot,
// which carries the DX), with a configuration made by qxcfg that gives each
// case lines of its own. Starting the processor costs more than a call, so
// every case of this program shares one exchange and leaves it idle: phones
// on hook and idle, nothing switched on the DX, no conversation counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/rack_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;
namespace sim = qx::racksim::boards;

namespace {

namespace line {
constexpr int A = 3, B = 4;                    // ordinary calls
constexpr int Outsider = 5, Insider = 6;       // service groups that do not meet
constexpr int Hotline = 7, HotlineTarget = 8;  // dials line 8 on lifting the handset
constexpr int TalkA = 9, TalkB = 10;           // hold the only two timeslots
constexpr int LateA = 11, LateB = 12;          // find none left
constexpr int Renumbered = 13;                 // gets a new number while the exchange runs
constexpr int kUsed = 14;
}  // namespace line

class OneExchange : public ::testing::Test {
protected:
    // Started by the first suite, stopped when the program ends.
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        // Ports are named by rack, slot and individual, counted from 1.
        auto port = [](int l) { return std::vector<std::string>{"set-port", "1", "1", std::to_string(l + 1)}; };
        auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
            v.insert(v.end(), more);
            return v;
        };
        ex->Qxcfg(with(port(line::Outsider), {"b_equals_a=0", "a_groups=2", "b_groups=2"}));
        ex->Qxcfg(with(port(line::Insider), {"b_equals_a=0", "a_groups=3", "b_groups=3"}));
        auto image = ex->Image();
        ASSERT_TRUE(image);
        for (int l = 0; l < line::kUsed; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        ex->Qxcfg(with(port(line::Hotline), {"hotline_enabled=1", "hotline_number=" + numbers[line::HotlineTarget]}));
        if (::testing::Test::HasFailure()) return;

        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < line::kUsed; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
            ASSERT_FALSE(numbers[l].empty());
            phones[l]->SetLabel(numbers[l]);
        }
        dx = sim::DxOf(ex->boards, 0);
        ASSERT_TRUE(dx);
        ASSERT_NO_FATAL_FAILURE(ex->StartRack());
        ASSERT_NO_FATAL_FAILURE(ex->StartProcessor({}, 40s));
        for (auto& p : phones) ASSERT_TRUE(p->WaitState(sim::port_state::Idle, 20s)) << ex->Log();
        started = true;
    }
public:
    static void StopExchange() {
        if (ex) ex->Stop();
        for (auto& p : phones) p.reset();
        dx.reset();
        ex.reset();
    }

protected:
    void SetUp() override {
        if (!started) GTEST_SKIP() << "the exchange did not start";
        log_from = ex->Log().size();
    }
    // A case that failed half-way must not leave the next one a phone off hook.
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
    }

    static sim::ExtensionSim& Phone(int l) { return *phones[l]; }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }

    // The phone's latest events, for failure messages.
    static std::string Account(int l) {
        std::string text = "-- phone " + Phone(l).name() + " (" + numbers[l] + "):\n";
        auto events = Phone(l).History();
        for (std::size_t i = events.size() > 20 ? events.size() - 20 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }

    // The end of every case: all phones on hook and idle without a channel,
    // nothing switched on the DX, every call closed, nothing wrong in the log
    // since the case began except the texts in `expected`.
    void ExpectAllSettled(std::vector<std::string_view> expected = {}) {
        for (int l = 0; l < line::kUsed; ++l)
            EXPECT_TRUE(Phone(l).WaitUntil(
                [](const sim::PhoneState& s) {
                    return !s.hook_off && !s.ringing && s.channel == sim::kNoChannel && s.status &&
                           s.status->state == sim::port_state::Idle;
                },
                10s))
                << Account(l) << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        std::vector<std::string_view> bad;
        for (std::string_view text : {"Unexpected event", "DX: #", "CLO: #"})
            if (std::find(expected.begin(), expected.end(), text) == expected.end()) bad.push_back(text);
        ex->ExpectCleanLog(bad, log_from);
        EXPECT_TRUE(ex->processor->Running());
    }

    // A off hook and dialling B's number; B rings and A hears ringing tone.
    void CallUntilRinging(int a, int b) {
        ASSERT_TRUE(Phone(a).OffHook());
        ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Dial, 10s)) << Account(a) << Log();
        ASSERT_TRUE(Phone(a).DialDtmf(numbers[b]));
        ASSERT_TRUE(Phone(b).WaitRinging(10s)) << Account(b) << Log();
        ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Ringing, 10s)) << Account(a) << Log();
    }
    // B answers; both get a timeslot and the two are connected on the DX.
    void Answer(int a, int b) {
        ASSERT_TRUE(Phone(b).Answer());
        ASSERT_TRUE(Phone(a).WaitPcm(10s)) << Account(a) << Log();
        ASSERT_TRUE(Phone(b).WaitPcm(10s)) << Account(b) << Log();
        const uint8_t ta = *Phone(a).pcm_channel(), tb = *Phone(b).pcm_channel();
        EXPECT_NE(ta, tb);
        ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, 10s)) << Log();
    }
    // `first` hangs up; the path goes, the other side hears busy tone and hangs up too.
    void Release(int first, int second) {
        ASSERT_TRUE(Phone(first).OnHook());
        ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        ASSERT_TRUE(Phone(second).WaitTone(sim::tone::Busy, 10s)) << Account(second) << Log();
        ASSERT_TRUE(Phone(second).OnHook());
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[line::kUsed];
    static inline std::string numbers[line::kUsed];
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline bool started = false;
    std::size_t log_from = 0;
};

// A talk that ends; only the side that hangs up first differs.
struct ReleaseCase {
    const char* name;
    bool b_releases;
};

class ReleaseOfATalk : public OneExchange, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseOfATalk, EndsTheTalkAndFreesBothLines) {
    ASSERT_NO_FATAL_FAILURE(CallUntilRinging(line::A, line::B));
    ASSERT_NO_FATAL_FAILURE(Answer(line::A, line::B));
    // B's hang-up counts only when its 3 s answer guard has run out, so the
    // talk ends that much later; the waits allow for it.
    if (GetParam().b_releases)
        ASSERT_NO_FATAL_FAILURE(Release(line::B, line::A));
    else
        ASSERT_NO_FATAL_FAILURE(Release(line::A, line::B));
    ExpectAllSettled();
}

INSTANTIATE_TEST_SUITE_P(Sides, ReleaseOfATalk,
                         ::testing::Values(ReleaseCase{"ByA", false}, ReleaseCase{"ByB", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the exchange refuses after the number is known: the caller hears busy
// tone and the called line is never seized.
struct RefusedCase {
    const char* name;
    int caller, called;
};

class RefusedCall : public OneExchange, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCall, GivesTheCallerBusyToneAndLeavesTheCalledLineAlone) {
    const int a = GetParam().caller, b = GetParam().called;
    const unsigned seized = Phone(b).State().seizures;
    ASSERT_TRUE(Phone(a).OffHook());
    ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Dial, 10s)) << Account(a) << Log();
    ASSERT_TRUE(Phone(a).DialDtmf(numbers[b]));
    ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Busy, 10s)) << Account(a) << Log();
    EXPECT_EQ(Phone(b).State().seizures, seized) << Account(b);
    EXPECT_FALSE(Phone(b).ringing());
    ASSERT_TRUE(Phone(a).OnHook());
    ExpectAllSettled();
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedCall,
                         ::testing::Values(RefusedCase{"NoCommonServiceGroup", line::Outsider, line::Insider},
                                           RefusedCase{"NoCommonServiceGroupOtherWay", line::Insider,
                                                       line::Outsider},
                                           RefusedCase{"OwnNumber", line::A, line::A}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneExchange, CallerWhoGivesUpWhileBRingsStopsTheRinging) {
    ASSERT_NO_FATAL_FAILURE(CallUntilRinging(line::A, line::B));
    EXPECT_EQ(dx->BusyCount(), 0);
    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_TRUE(Phone(line::B).WaitUntil([](const sim::PhoneState& s) { return !s.ringing; }, 10s))
        << Account(line::B) << Log();
    ExpectAllSettled();
}

TEST_F(OneExchange, HotlineCallsItsNumberOnLiftingTheHandset) {
    ASSERT_TRUE(Phone(line::Hotline).OffHook());  // no digit dialled
    ASSERT_TRUE(Phone(line::HotlineTarget).WaitRinging(10s)) << Account(line::HotlineTarget) << Log();
    ASSERT_TRUE(Phone(line::Hotline).WaitTone(sim::tone::Ringing, 10s)) << Account(line::Hotline) << Log();
    ASSERT_NO_FATAL_FAILURE(Answer(line::Hotline, line::HotlineTarget));
    ASSERT_NO_FATAL_FAILURE(Release(line::Hotline, line::HotlineTarget));
    ExpectAllSettled();
}

// The technician's tools write straight into the file the processor has
// mapped and raise numbers_changed; the next call already finds the new
// number and no longer the old one.
TEST_F(OneExchange, NumberChangedInTheRunningFileIsCalledAtOnce) {
    const std::string old_number = numbers[line::Renumbered];
    ex->Qxcfg({"set-port", "1", "1", std::to_string(line::Renumbered + 1), "call_number=777"});
    ASSERT_TRUE(Eventually([&] {
        auto image = ex->Image();
        return image && image->header.numbers_changed == 0;
    }, 20s)) << "the processor did not take the change: " << Log();

    ASSERT_TRUE(Phone(line::A).OffHook());
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Dial, 10s)) << Account(line::A) << Log();
    ASSERT_TRUE(Phone(line::A).DialDtmf("777"));
    ASSERT_TRUE(Phone(line::Renumbered).WaitRinging(10s)) << Account(line::Renumbered) << Log();
    ASSERT_NO_FATAL_FAILURE(Answer(line::A, line::Renumbered));
    ASSERT_NO_FATAL_FAILURE(Release(line::A, line::Renumbered));
    ExpectAllSettled();

    const unsigned seized = Phone(line::Renumbered).State().seizures;
    ASSERT_TRUE(Phone(line::A).OffHook());
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Dial, 10s)) << Account(line::A) << Log();
    ASSERT_TRUE(Phone(line::A).DialDtmf(old_number));
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Busy, 10s)) << Account(line::A) << Log();
    EXPECT_EQ(Phone(line::Renumbered).State().seizures, seized);
    ASSERT_TRUE(Phone(line::A).OnHook());
    ExpectAllSettled();
}

TEST_F(OneExchange, SecondCallFindsNoTimeslotWhenTheBoardLeavesOnlyTwo) {
    // Timeslots from the bound up are not handed out: 4 leaves TS2 and TS3.
    dx->SendBound(ex->rack, 4);
    struct RestoreBound {
        ~RestoreBound() { dx->SendBound(ex->rack, 31); }
    } restore;
    ASSERT_NO_FATAL_FAILURE(CallUntilRinging(line::TalkA, line::TalkB));
    ASSERT_NO_FATAL_FAILURE(Answer(line::TalkA, line::TalkB));
    for (int l : {line::TalkA, line::TalkB}) {
        const uint8_t ts = *Phone(l).pcm_channel();
        EXPECT_TRUE(ts == 2 || ts == 3) << int(ts);
    }

    // The second call is refused for want of a channel: busy tone, and B,
    // seized before the channels are reserved, is left idle.
    ASSERT_TRUE(Phone(line::LateA).OffHook());
    ASSERT_TRUE(Phone(line::LateA).WaitTone(sim::tone::Dial, 10s)) << Account(line::LateA) << Log();
    ASSERT_TRUE(Phone(line::LateA).DialDtmf(numbers[line::LateB]));
    ASSERT_TRUE(Phone(line::LateA).WaitTone(sim::tone::Busy, 10s)) << Account(line::LateA) << Log();
    EXPECT_TRUE(Phone(line::LateB).WaitUntil(
        [](const sim::PhoneState& s) { return !s.ringing && s.status && s.status->state == sim::port_state::Idle; },
        10s))
        << Account(line::LateB) << Log();
    EXPECT_EQ(Phone(line::LateB).pcm_channel(), std::nullopt);
    ASSERT_TRUE(Phone(line::LateA).OnHook());
    EXPECT_NE(Log().find("DX: #01"), std::string::npos) << Log();

    // The talk itself goes on undisturbed and ends normally.
    EXPECT_TRUE(dx->Connected(*Phone(line::TalkA).pcm_channel(), *Phone(line::TalkB).pcm_channel()));
    ASSERT_NO_FATAL_FAILURE(Release(line::TalkA, line::TalkB));
    ExpectAllSettled({"DX: #"});
}

class StopTheExchange : public ::testing::Environment {
    void TearDown() override { OneExchange::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

// An unanswered call ends after 60 s of ringing; that time is fixed, not part
// of the configuration, so it is left to the call logic's own tests.

}  // namespace
