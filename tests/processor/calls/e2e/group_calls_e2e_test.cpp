// Calls that reach several ports, end to end on one running exchange:
// QXproces on a pseudo-terminal against the simulated rack (an AEXT16 that
// carries the DX), with ringing-group, paging, alarm and pickup services made
// by qxcfg. Every case leaves the exchange idle: phones on hook and idle,
// nothing switched on the DX, no conversation counted.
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
constexpr int GroupCaller = 3, Member1 = 4, Member2 = 5;  // ringing group "81"
constexpr int BusyCaller = 6, BusyMember = 7, FreeMember = 8;  // connect-busy group "85"
constexpr int kUsed = 9;
}  // namespace line

constexpr const char* kGroup = "81";
constexpr const char* kBusyGroup = "85";

class GroupCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ex) return;
        ex = std::make_unique<RackExchange>();
        ex->Qxcfg({"init"});
        ex->Qxcfg({"add-board", "AEXT16", "1", "1", "16"});
        ex->Qxcfg({"set-header", "log_level=2", "clo_close_timeout=1"});
        auto image = ex->Image();
        ASSERT_TRUE(image);
        for (int l = 0; l < line::kUsed; ++l) numbers[l] = image->records[PortRecordNumber(0, l)].call_number.str();
        ex->Qxcfg({"add-service", "ringing-group", std::string("call_number=") + kGroup,
                   "members[1]=" + numbers[line::Member1], "members[2]=" + numbers[line::Member2]});
        ex->Qxcfg({"add-service", "ringing-group", std::string("call_number=") + kBusyGroup, "connect_busy=1",
                   "members[1]=" + numbers[line::BusyMember], "members[2]=" + numbers[line::FreeMember]});
        if (::testing::Test::HasFailure()) return;

        ASSERT_NO_FATAL_FAILURE(ex->LoadBoards());
        for (int l = 0; l < line::kUsed; ++l) {
            phones[l] = sim::PhoneAt(ex->boards, 0, uint8_t(l));
            ASSERT_TRUE(phones[l]);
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
    void TearDown() override {
        if (!started) return;
        for (auto& p : phones)
            if (p->hook_off()) p->OnHook();
    }

    static sim::ExtensionSim& Phone(int l) { return *phones[l]; }
    std::string Log() const { return ex->Log().substr(std::min(log_from, ex->Log().size())); }
    static std::string Account(int l) {
        std::string text = "-- phone " + Phone(l).name() + " (" + numbers[l] + "):\n";
        auto events = Phone(l).History();
        for (std::size_t i = events.size() > 20 ? events.size() - 20 : 0; i < events.size(); ++i)
            text += "   " + events[i].text + "\n";
        return text;
    }
    void Dial(int l, std::string_view number) {
        ASSERT_TRUE(Phone(l).OffHook());
        ASSERT_TRUE(Phone(l).WaitTone(sim::tone::Dial, 10s)) << Account(l) << Log();
        ASSERT_TRUE(Phone(l).DialDtmf(number));
    }
    // `b` answers `a`'s call: both get a timeslot, connected on the DX.
    void ExpectConnected(int a, int b) {
        ASSERT_TRUE(Phone(a).WaitPcm(10s)) << Account(a) << Log();
        ASSERT_TRUE(Phone(b).WaitPcm(10s)) << Account(b) << Log();
        const uint8_t ta = *Phone(a).pcm_channel(), tb = *Phone(b).pcm_channel();
        EXPECT_NE(ta, tb);
        ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(ta, tb); }, 10s)) << Log();
    }
    static bool IdleNotRinging(const sim::PhoneState& s) {
        return !s.ringing && s.channel == sim::kNoChannel && s.status && s.status->state == sim::port_state::Idle;
    }
    // `first` hangs up; the other side hears busy tone and hangs up too.
    void Release(int first, int second) {
        ASSERT_TRUE(Phone(first).OnHook());
        ASSERT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        ASSERT_TRUE(Phone(second).WaitTone(sim::tone::Busy, 10s)) << Account(second) << Log();
        ASSERT_TRUE(Phone(second).OnHook());
    }
    void ExpectAllSettled(std::vector<std::string_view> expected = {}) {
        for (int l = 0; l < line::kUsed; ++l)
            EXPECT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return !s.hook_off && IdleNotRinging(s); },
                                           10s))
                << Account(l) << Log();
        EXPECT_TRUE(dx->WaitUntil([](const sim::DxSim& d) { return d.BusyCount() == 0; }, 10s)) << Log();
        EXPECT_EQ(dx->bad_commands(), 0);
        EXPECT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "0"; }, 15s)) << ex->Status();
        std::vector<std::string_view> bad;
        for (std::string_view text : {"Unexpected event", "DX: #", "CLO: #", "QXT: #"})
            if (std::find(expected.begin(), expected.end(), text) == expected.end()) bad.push_back(text);
        ex->ExpectCleanLog(bad, log_from);
        EXPECT_TRUE(ex->processor->Running());
    }

    static inline std::unique_ptr<RackExchange> ex;
    static inline std::shared_ptr<sim::ExtensionSim> phones[line::kUsed];
    static inline std::string numbers[line::kUsed];
    static inline std::shared_ptr<sim::DxSim> dx;
    static inline bool started = false;
    std::size_t log_from = 0;
};

// Either member may answer; the other stops ringing once the talk is through.
struct AnswerCase {
    const char* name;
    int answers, left;
};

class RingingGroup : public GroupCalls, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RingingGroup, EveryMemberRingsAndTheFirstToAnswerIsConnected) {
    const int answers = GetParam().answers, left = GetParam().left;
    ASSERT_NO_FATAL_FAILURE(Dial(line::GroupCaller, kGroup));
    for (int m : {line::Member1, line::Member2}) ASSERT_TRUE(Phone(m).WaitRinging(10s)) << Account(m) << Log();
    ASSERT_TRUE(Phone(line::GroupCaller).WaitTone(sim::tone::Ringing, 10s)) << Account(line::GroupCaller) << Log();
    ASSERT_TRUE(Phone(answers).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(line::GroupCaller, answers));
    EXPECT_TRUE(Phone(left).WaitUntil(IdleNotRinging, 10s)) << Account(left) << Log();
    // Nobody rings again while the talk goes on.
    EXPECT_FALSE(Phone(left).WaitRinging(1500ms)) << Account(left);
    ASSERT_NO_FATAL_FAILURE(Release(line::GroupCaller, answers));
    ExpectAllSettled();
}

INSTANTIATE_TEST_SUITE_P(Members, RingingGroup,
                         ::testing::Values(AnswerCase{"First", line::Member1, line::Member2},
                                           AnswerCase{"Second", line::Member2, line::Member1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GroupCalls, CallerWhoGivesUpStopsEveryMemberRinging) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::GroupCaller, kGroup));
    for (int m : {line::Member1, line::Member2}) ASSERT_TRUE(Phone(m).WaitRinging(10s)) << Account(m) << Log();
    ASSERT_TRUE(Phone(line::GroupCaller).OnHook());
    for (int m : {line::Member1, line::Member2})
        EXPECT_TRUE(Phone(m).WaitUntil(IdleNotRinging, 10s)) << Account(m) << Log();
    ExpectAllSettled();
}

TEST_F(GroupCalls, BusyMemberRingsOnceFreeWhenTheGroupConnectsBusyMembers) {
    // The busy member has lifted its handset (dial tone): not free.
    ASSERT_TRUE(Phone(line::BusyMember).OffHook());
    ASSERT_TRUE(Phone(line::BusyMember).WaitTone(sim::tone::Dial, 10s)) << Account(line::BusyMember) << Log();
    ASSERT_NO_FATAL_FAILURE(Dial(line::BusyCaller, kBusyGroup));
    ASSERT_TRUE(Phone(line::FreeMember).WaitRinging(10s)) << Account(line::FreeMember) << Log();
    EXPECT_FALSE(Phone(line::BusyMember).ringing());
    ASSERT_TRUE(Phone(line::BusyMember).OnHook());
    ASSERT_TRUE(Phone(line::BusyMember).WaitRinging(10s)) << Account(line::BusyMember) << Log();
    ASSERT_TRUE(Phone(line::BusyMember).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(line::BusyCaller, line::BusyMember));
    EXPECT_TRUE(Phone(line::FreeMember).WaitUntil(IdleNotRinging, 10s)) << Account(line::FreeMember) << Log();
    ASSERT_NO_FATAL_FAILURE(Release(line::BusyMember, line::BusyCaller));
    ExpectAllSettled();
}

class StopTheExchange : public ::testing::Environment {
    void TearDown() override { GroupCalls::StopExchange(); }
};
const auto* const stop_the_exchange = ::testing::AddGlobalTestEnvironment(new StopTheExchange);

}  // namespace
