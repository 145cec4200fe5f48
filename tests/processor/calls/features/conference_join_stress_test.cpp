// A caller joining a running conference while its members answer, over and
// over, each side on threads of its own: the joiner's port is always let go
// towards the owner before the owner's commands reach it, the bus ends up
// with everybody on it, and the owner's end frees all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "tests/processor/calls/features/feature_rig.h"

namespace qx::calls::basic_test {
namespace {

// The joiner's port takes a moment over being let go, as a busy port
// thread would: an owner that got the port before it was let go would have
// its commands in first.
class SlowToLetGo : public TestPort {
public:
    using TestPort::TestPort;
    void CallTerminate(CloRef clo, CloRef revert, uint8_t cause) override {
        TestPort::CallTerminate(clo, revert, cause);
        if (cause == 24) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

class ConferenceJoinRace : public FeatureRig {
public:
    void SetUp() override {
        FeatureRig::SetUp();
        ports_[3] = std::make_unique<SlowToLetGo>(port_env_);
        ports_[3]->Init(&record(3), 3);
    }
};

int PairsOnTheBus(const std::string& command) {
    return int(std::count(command.begin(), command.end(), '>'));
}

TEST_F(ConferenceJoinRace, JoinerIsConnectedHoweverItMeetsTheMembersAnswers) {
    constexpr int kRounds = 40;
    auto& body = Service(38, 20).as<ConferenceBody>();
    body.members[0] = "11";
    body.members[1] = "12";
    body.allow_join = 1;
    TestPort& a = port(0);
    TestPort& d = port(3);
    TestPort* members[] = {&port(1), &port(2)};
    const QXT_RECORD* service = &config_->records[kServiceRecord];

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < kPorts; ++i) port(i).Clear();
        Reach(a);
        ASSERT_EQ(State(), clo_state::RealConference);
        const CloRef owner = ref_;
        TBASIC_CLO_CLASS* o = clo();
        for (TestPort* m : members) Acknowledge(*m, true);

        // The members answer and take their channels while D dials the
        // conference; the two sides start together and interleave as the
        // threads fall.
        std::latch go(2);
        std::thread answering([&] {
            go.arrive_and_wait();
            for (TestPort* m : members) {
                o->CallAnswered(owner.generation, m);
                o->PCMchannelAcknowledge(owner.generation, m);
            }
        });
        CloRef joiner;
        std::thread joining([&] {
            joiner = pool().AcquireCLO(&d);
            if (!joiner) return;
            TBASIC_CLO_CLASS* j = TBASIC_CLO_CLASS::Of(joiner);
            QXT_RECORD* r = d.record_ref();
            go.arrive_and_wait();
            j->Seizure(joiner.generation, &d, 0, r->qxt_type, 0, r->call_number.view(), r->description.view(),
                       &r->a_groups, &r->b_groups, 2, CloRef{});
            j->Dialling(joiner.generation, &d, "1");
            j->Dialling(joiner.generation, &d, "17");
            QXT_RECORD* s = port(7).record_ref();
            j->SeizureAcknowledge(joiner.generation, &port(7), s->qxt_type, 0, s->dst, s->call_number.view(), false,
                                  &s->a_groups, &s->b_groups, service, CloRef{}, CloRef{});
        });
        answering.join();
        joining.join();
        ASSERT_TRUE(joiner);
        Settle();

        // D left its own call towards the owner first, then was taken in.
        const Strings dc = d.Commands();
        auto at = [&](const std::string& prefix) {
            auto it = std::find_if(dc.begin(), dc.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
            return it == dc.end() ? -1 : int(it - dc.begin());
        };
        const int left = at("CallTerminate 24 revert " + std::to_string(owner.generation));
        const int assigned = at("PCMassignment "), connected = at("CallConnect 6 1");
        EXPECT_GE(left, 0) << ::testing::PrintToString(dc);
        EXPECT_GT(assigned, left) << ::testing::PrintToString(dc);
        EXPECT_GT(connected, assigned) << ::testing::PrintToString(dc);
        // Its channel acknowledged, the bus carries A, both members and D.
        TBASIC_CLO_CLASS::Of(owner)->PCMchannelAcknowledge(owner.generation, &d);
        Settle();
        const Strings sw = link_.Switches();
        ASSERT_FALSE(sw.empty());
        EXPECT_EQ(sw.back().rfind("3:", 0), 0u) << sw.back();
        EXPECT_EQ(PairsOnTheBus(sw.back()), 4) << sw.back();

        o->CallTerminate(owner.generation, &a);
        Settle();
        for (TestPort* p : {members[0], members[1], &d}) EXPECT_EQ(p->Commands().back(), "CallTerminate 19");
        EXPECT_FALSE(switch_->IsConferenceSeized());
        EXPECT_EQ(ReservedTimeslots(), 0);
        EXPECT_EQ(Connections(), 0);
        // Both calls close and their CLOs go back to the pool.
        clock_.Advance(std::chrono::milliseconds(5000));
        ASSERT_TRUE(Eventually([&] { return o->Parked() && TBASIC_CLO_CLASS::Of(joiner)->Parked(); }));
        if (HasFailure()) break;
    }
    EXPECT_FALSE(log_.Has("CLO: #72"));
    EXPECT_FALSE(log_.Has("Unexpected event"));
    EXPECT_FALSE(log_.Has("Exception"));
}

}  // namespace
}  // namespace qx::calls::basic_test
