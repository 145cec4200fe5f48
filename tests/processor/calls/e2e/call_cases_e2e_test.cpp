// Call cases end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 in the first slot,
// which carries the DX), with a configuration made by qxcfg that gives each
// case lines of its own. Starting the processor costs more than a call, so
// every case of this program shares one exchange and leaves it idle: phones
// on hook and idle, nothing switched on the DX, no conversation counted.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/phone_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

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

class OneExchange : public PhoneExchangeTest {
protected:
    static void SetUpTestSuite() {
        StartExchange({.board_lines = 16, .phones = line::kUsed, .configure = [](RackExchange& e, const auto& n) {
            // Ports are named by rack, slot and individual, counted from 1.
            auto port = [](int l, std::initializer_list<std::string> fields) {
                std::vector<std::string> v{"set-port", "1", "1", std::to_string(l + 1)};
                v.insert(v.end(), fields);
                return v;
            };
            e.Qxcfg(port(line::Outsider, {"b_equals_a=0", "a_groups=2", "b_groups=2"}));
            e.Qxcfg(port(line::Insider, {"b_equals_a=0", "a_groups=3", "b_groups=3"}));
            e.Qxcfg(port(line::Hotline, {"hotline_enabled=1", "hotline_number=" + n[line::HotlineTarget]}));
        }});
    }

    // A off hook and dialling B's number; B rings and A hears ringing tone.
    void CallUntilRinging(int a, int b) {
        ASSERT_NO_FATAL_FAILURE(Dial(a, numbers[b]));
        ASSERT_TRUE(Phone(b).WaitRinging(10s)) << Account(b) << Log();
        ASSERT_TRUE(Phone(a).WaitTone(sim::tone::Ringing, 10s)) << Account(a) << Log();
    }
    // B answers; both get a timeslot and the two are connected on the DX.
    void Answer(int a, int b) {
        ASSERT_TRUE(Phone(b).Answer());
        ASSERT_NO_FATAL_FAILURE(ExpectConnected(a, b));
    }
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
    ASSERT_NO_FATAL_FAILURE(Dial(a, numbers[b]));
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

    ASSERT_NO_FATAL_FAILURE(Dial(line::A, "777"));
    ASSERT_TRUE(Phone(line::Renumbered).WaitRinging(10s)) << Account(line::Renumbered) << Log();
    ASSERT_NO_FATAL_FAILURE(Answer(line::A, line::Renumbered));
    ASSERT_NO_FATAL_FAILURE(Release(line::A, line::Renumbered));
    ExpectAllSettled();

    const unsigned seized = Phone(line::Renumbered).State().seizures;
    ASSERT_NO_FATAL_FAILURE(Dial(line::A, old_number));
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
    ASSERT_NO_FATAL_FAILURE(Dial(line::LateA, numbers[line::LateB]));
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

// An unanswered call ends after 60 s of ringing; that time is fixed, not part
// of the configuration, so it is left to the call logic's own tests.

}  // namespace
