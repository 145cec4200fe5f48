// Conferences end to end on one running exchange: QXproces on a
// pseudo-terminal against the simulated rack (an AEXT16 with eight lines that
// carries the DX), with a conference and a semi-duplex conference made by
// qxcfg. The DX's conference bus and a caller joining are watched on the
// simulated DX. Every case leaves the
// exchange idle with the bus free.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/phone_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

namespace line {
constexpr int A = 0, Joiner = 1, M1 = 3, M2 = 4;
constexpr int kUsed = 8;
}  // namespace line

constexpr const char* kConference = "90";
constexpr const char* kSemiDuplex = "91";           // members answering later listen
constexpr const char* kSemiDuplexNoDirectIn = "92";  // members answering later take the floor

class ConferenceCalls : public PhoneExchangeTest {
protected:
    static void SetUpTestSuite() {
        StartExchange({.board_lines = 8, .phones = line::kUsed, .configure = [](RackExchange& e, const auto& n) {
            const std::string m1 = "members[1]=" + n[line::M1], m2 = "members[2]=" + n[line::M2];
            AddService(e, "conference", kConference, {m1, m2, "allow_join=1", "noise_gating=0"});
            AddService(e, "semi-duplex", kSemiDuplex, {m1, m2});
            AddService(e, "semi-duplex", kSemiDuplexNoDirectIn, {m1, m2, "direct_in=0"});
        }});
    }

    // Members are rung with the conference's terminal class as the ringing
    // type, which the simulated bell does not sound: they are seen ringing
    // by the port's state.

    uint8_t Ts(int l) {
        EXPECT_TRUE(Phone(l).WaitPcm(10s)) << Account(l) << Log();
        return Phone(l).pcm_channel().value_or(0);
    }
    // Exactly these lines' timeslots are on the conference bus.
    void ExpectOnTheBus(std::vector<int> lines) {
        std::vector<uint8_t> ts;
        for (int l : lines) ts.push_back(Ts(l));
        EXPECT_TRUE(dx->WaitUntil(
            [&](const sim::DxSim& d) {
                for (uint8_t t : ts)
                    if (!d.InConference(t)) return false;
                return d.BusyCount() == int(ts.size());
            },
            10s))
            << Log();
    }
    // The two phones talk: each has a timeslot of its own, and the DX
    // connects the two.
    void ExpectTalking(int a, int b) {
        EXPECT_TRUE(Eventually([&] {
            auto ta = Phone(a).pcm_channel(), tb = Phone(b).pcm_channel();
            return ta && tb && *ta != *tb && dx->Connected(*ta, *tb);
        }, 10s)) << Account(a) << Account(b) << Log();
    }
    // The phone hears `speaker`'s line without a path of its own.
    void ExpectListening(int l, int speaker) {
        EXPECT_TRUE(Eventually([&] {
            auto tl = Phone(l).pcm_channel(), ts = Phone(speaker).pcm_channel();
            const auto st = Phone(l).last_status();
            return tl && ts && *tl == *ts && st && st->rx() && !st->tx();
        }, 10s)) << Account(l) << Account(speaker) << Log();
    }
    // The conference ended for this line: busy tone, and it hangs up.
    void Released(int l) { ASSERT_NO_FATAL_FAILURE(ExpectBusyAndHangUp(l)); }
};

// ---------------------------------------------------------------- the conference on the bus

TEST_F(ConferenceCalls, TableMembersAnswerASecondCallerJoinsAMemberLeavesAndTheOwnerEndsIt) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::A, kConference));
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M1) << Log();
    ASSERT_TRUE(Phone(line::M2).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M2) << Log();
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Ringing, 10s)) << Account(line::A) << Log();

    ASSERT_TRUE(Phone(line::M1).Answer());
    ExpectOnTheBus({line::A, line::M1});
    ASSERT_TRUE(Phone(line::M2).Answer());
    ExpectOnTheBus({line::A, line::M1, line::M2});
    EXPECT_FALSE(dx->noise_gating());

    // A second caller of the number joins the running conference.
    ASSERT_NO_FATAL_FAILURE(Dial(line::Joiner, kConference));
    ExpectOnTheBus({line::A, line::M1, line::M2, line::Joiner});

    // A member leaves; the others stay on the bus.
    ASSERT_TRUE(Phone(line::M1).OnHook());
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Idle, 10s)) << Account(line::M1) << Log();
    ExpectOnTheBus({line::A, line::M2, line::Joiner});

    // The owner ends it: every member is released and the bus is free.
    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
    ASSERT_NO_FATAL_FAILURE(Released(line::M2));
    ASSERT_NO_FATAL_FAILURE(Released(line::Joiner));
    ExpectAllSettled();

    // The bus is free for the next conference.
    ASSERT_NO_FATAL_FAILURE(Dial(line::A, kConference));
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M1) << Log();
    ASSERT_TRUE(Phone(line::M1).Answer());
    ExpectOnTheBus({line::A, line::M1});
    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_NO_FATAL_FAILURE(Released(line::M1));
    ASSERT_TRUE(Phone(line::M2).WaitState(sim::port_state::Idle, 40s))
        << Account(line::M2) << Log();
    ExpectAllSettled();
}

// ---------------------------------------------------------------- semi-duplex

// The first member to answer talks with the master. A later answer listens
// to that member when the conference lets members in directly, or else takes
// the floor. The master's digit gives the floor to the member of that place;
// the master's hang-up ends it for everybody.
struct SemiDuplexCase {
    const char* name;
    const char* number;
    bool second_takes_floor;
};

class SemiDuplex : public ConferenceCalls, public ::testing::WithParamInterface<SemiDuplexCase> {};

TEST_P(SemiDuplex, MembersTakeTheFloorInTurnWithTheMaster) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::A, GetParam().number));
    ASSERT_TRUE(Phone(line::M1).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M1) << Log();
    ASSERT_TRUE(Phone(line::M2).WaitState(sim::port_state::Ringing, 10s)) << Account(line::M2) << Log();
    ASSERT_TRUE(Phone(line::A).WaitTone(sim::tone::Ringing, 10s)) << Account(line::A) << Log();

    ASSERT_TRUE(Phone(line::M1).Answer());
    ExpectTalking(line::A, line::M1);
    ASSERT_TRUE(Phone(line::M2).Answer());
    if (GetParam().second_takes_floor) {
        ExpectTalking(line::A, line::M2);
        ExpectListening(line::M1, line::A);
        ASSERT_TRUE(Phone(line::A).DialDtmf("1"));
        ExpectTalking(line::A, line::M1);
        ExpectListening(line::M2, line::A);
    } else {
        ExpectListening(line::M2, line::M1);
        ASSERT_TRUE(Phone(line::A).DialDtmf("2"));
        ExpectTalking(line::A, line::M2);
        ExpectListening(line::M1, line::A);
    }

    ASSERT_TRUE(Phone(line::A).OnHook());
    ASSERT_NO_FATAL_FAILURE(Released(line::M1));
    ASSERT_NO_FATAL_FAILURE(Released(line::M2));
    ExpectAllSettled();
}

INSTANTIATE_TEST_SUITE_P(Modes, SemiDuplex,
                         ::testing::Values(SemiDuplexCase{"DirectIn", kSemiDuplex, false},
                                           SemiDuplexCase{"NoDirectIn", kSemiDuplexNoDirectIn, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
