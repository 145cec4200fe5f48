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

#include "tests/support/phone_exchange.h"
#include "tools/racksim_boards/dx_sim.h"
#include "tools/racksim_boards/extension_sim.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

namespace line {
constexpr int Partner = 0;                                     // a call of a paged line
constexpr int GroupCaller = 3, Member1 = 4, Member2 = 5;  // ringing group "81"
constexpr int BusyCaller = 6, BusyMember = 7, FreeMember = 8;  // connect-busy group "85"
constexpr int Pager = 9, Paged1 = 10, Paged2 = 11;             // service group 5 is paged
constexpr int Ringer = 12, Rung = 13, Picker = 14;                // call pickup
constexpr int kUsed = 15;
}  // namespace line

constexpr const char* kGroup = "81";
constexpr const char* kBusyGroup = "85";
constexpr const char* kPaging = "80";       // group 5, one minute
constexpr const char* kShortPaging = "79";  // group 5, ends at the first tick
constexpr const char* kNobody = "78";       // group 6: nobody to page
constexpr const char* kAlarm = "83";        // group 5, busy lines wait
constexpr const char* kPickup = "82";         // internal calls, found by search
constexpr const char* kPickupNumber = "84";   // the ringing extension's number is dialled
constexpr const char* kAnswerable = "74";     // group 5; a paged line's lift answers and ends the others
constexpr const char* kListPickup = "76";     // internal calls of the ringing extension only
constexpr const char* kOtherListPickup = "75";  // internal calls of the first member only
constexpr uint8_t kPriority = 5, kVolume = 1, kAttention = 2, kAlarmTone = 4;
// Paged groups as the broadcast carries them: group 5 is bit 4 of byte 11.
constexpr uint8_t kGroup5Bits = 0x10;

class GroupCalls : public PhoneExchangeTest {
protected:
    static void SetUpTestSuite() {
        StartExchange({.board_lines = 16, .phones = line::kUsed, .configure = [](RackExchange& e, const auto& n) {
            AddService(e, "ringing-group", kGroup, {"members[1]=" + n[line::Member1], "members[2]=" + n[line::Member2]});
            AddService(e, "ringing-group", kBusyGroup,
                       {"connect_busy=1", "members[1]=" + n[line::BusyMember], "members[2]=" + n[line::FreeMember]});
            const std::vector<std::string> paging{"a_groups=5", "priority=" + std::to_string(kPriority),
                                                  "max_volume=" + std::to_string(kVolume),
                                                  "attention_sound=" + std::to_string(kAttention)};
            auto with = [](std::vector<std::string> v, const std::vector<std::string>& more) {
                v.insert(v.end(), more.begin(), more.end());
                return v;
            };
            AddService(e, "paging", kPaging, with({"timeout_minutes=1"}, paging));
            AddService(e, "paging", kShortPaging, with({"timeout_minutes=0"}, paging));
            AddService(e, "paging", kNobody, {"a_groups=6"});
            AddService(e, "alarm", kAlarm,
                       {"timeout_minutes=1", paging[0], "interrupt_busy=0", "alarm_tone=" + std::to_string(kAlarmTone)});
            AddService(e, "pickup", kPickup, {"pickup_internal=1"});
            AddService(e, "pickup", kPickupNumber, {"collect_number=1"});
            AddService(e, "paging", kAnswerable,
                       with({"timeout_minutes=1", "allow_answering=1", "close_on_answer=1"}, paging));
            AddService(e, "pickup", kListPickup, {"pickup_internal=1", "list_only=1", "numbers[1]=" + n[line::Rung]});
            AddService(e, "pickup", kOtherListPickup,
                       {"pickup_internal=1", "list_only=1", "numbers[1]=" + n[line::Member1]});
            for (int l : {line::Paged1, line::Paged2})
                e.Qxcfg({"set-port", "1", "1", std::to_string(l + 1), "b_equals_a=0", "b_groups=1,5"});
        }});
    }

    // The next paging broadcast after `after` (start or end), as the rack got it.
    static std::optional<racksim::Message> NextBroadcast(bool start, std::size_t after, std::size_t* at = nullptr) {
        std::optional<racksim::Message> found;
        Eventually(
            [&] {
                auto all = ex->rack.Received();
                for (std::size_t i = after; i < all.size(); ++i) {
                    const auto& m = all[i];
                    if (m.dest_board() == 0x7F && m.dest_task() == 0x7F && m.opcode() == 0x1D &&
                        (m.bytes[6] & 0xE0) == (start ? 0xA0 : 0x20)) {
                        found = m;
                        if (at) *at = i + 1;
                        return true;
                    }
                }
                return false;
            },
            10s);
        return found;
    }
    static std::size_t ReceivedCount() { return ex->rack.Received().size(); }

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

// A paging call: the free ports of the paged group listen on the B channel,
// announced by the start broadcast; the pager speaks into it; its hang-up
// ends the call with the end broadcast. The next call takes the next ID.
TEST_F(GroupCalls, PagingReachesTheFreePortsOfItsGroupsUntilThePagerHangsUp) {
    const std::size_t from = ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Pager, kPaging));
    std::size_t after_start = 0;
    auto start = NextBroadcast(true, from, &after_start);
    ASSERT_TRUE(start) << Log();
    const uint8_t ts = start->bytes[6] & 31, id = start->bytes[7];
    EXPECT_EQ(start->length(), 19);
    EXPECT_EQ(start->bytes[2], 0);
    EXPECT_EQ(start->bytes[3], 0);
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 100);
    EXPECT_EQ(start->bytes[8], kPriority);
    EXPECT_EQ(start->bytes[9], 0);  // no interrupting of busy ports
    EXPECT_EQ(start->bytes[10], kVolume);
    EXPECT_EQ(start->bytes[11], kGroup5Bits);
    for (int i = 12; i <= 18; ++i) EXPECT_EQ(start->bytes[std::size_t(i)], 0) << i;
    for (int l : {line::Paged1, line::Paged2}) {
        ASSERT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, 10s))
            << Account(l);
        EXPECT_EQ(Phone(l).State().paged->channel, ts);
    }
    EXPECT_FALSE(Phone(line::Member1).State().paged);  // not in group 5
    // The pager speaks: Pager state with the attention sound, its channel
    // switched to the paging channel.
    ASSERT_TRUE(Phone(line::Pager).WaitState(9, 10s)) << Account(line::Pager) << Log();
    EXPECT_EQ(Phone(line::Pager).State().attention, kAttention) << Account(line::Pager);
    ASSERT_TRUE(Phone(line::Pager).WaitPcm(10s)) << Account(line::Pager);
    const uint8_t pager_ts = *Phone(line::Pager).pcm_channel();
    ASSERT_TRUE(dx->WaitUntil([&](const sim::DxSim& d) { return d.Connected(pager_ts, ts); }, 10s)) << Log();

    ASSERT_TRUE(Phone(line::Pager).OnHook());
    auto end = NextBroadcast(false, after_start);
    ASSERT_TRUE(end) << Log();
    EXPECT_EQ(end->length(), 11);
    EXPECT_EQ(end->bytes[6], ts | 0x20);
    EXPECT_EQ(end->bytes[7], id);
    for (int i = 8; i <= 10; ++i) EXPECT_EQ(end->bytes[std::size_t(i)], 0) << i;
    for (int l : {line::Paged1, line::Paged2})
        EXPECT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return !s.paged; }, 10s)) << Account(l);
    ExpectAllSettled();

    // The next paging call ends by itself at its time-out, with the next ID.
    const std::size_t again = ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Pager, kShortPaging));
    auto second = NextBroadcast(true, again, &after_start);
    ASSERT_TRUE(second) << Log();
    EXPECT_EQ(second->bytes[7], id % 100 + 1);
    ASSERT_TRUE(NextBroadcast(false, after_start)) << Log();
    ASSERT_TRUE(Phone(line::Pager).WaitTone(sim::tone::Busy, 10s)) << Account(line::Pager) << Log();
    for (int l : {line::Paged1, line::Paged2})
        EXPECT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return !s.paged; }, 10s)) << Account(l);
    ASSERT_TRUE(Phone(line::Pager).OnHook());
    ExpectAllSettled();
}

TEST_F(GroupCalls, PagingWithNobodyToPageIsRefusedWithoutABroadcast) {
    const std::size_t from = ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Pager, kNobody));
    ASSERT_TRUE(Phone(line::Pager).WaitTone(sim::tone::Busy, 10s)) << Account(line::Pager) << Log();
    ASSERT_TRUE(Phone(line::Pager).OnHook());
    ExpectAllSettled();
    auto all = ex->rack.Received();
    for (std::size_t i = from; i < all.size(); ++i) EXPECT_NE(all[i].dest_board(), 0x7F) << i;
}

TEST_F(GroupCalls, AlarmCallSoundsItsToneAtTheAlarmerAndReachesTheGroup) {
    const std::size_t from = ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Pager, kAlarm));
    std::size_t after_start = 0;
    auto start = NextBroadcast(true, from, &after_start);
    ASSERT_TRUE(start) << Log();
    for (int l : {line::Paged1, line::Paged2})
        EXPECT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, 10s))
            << Account(l);
    ASSERT_TRUE(Phone(line::Pager).WaitState(9, 10s)) << Account(line::Pager) << Log();
    EXPECT_TRUE(Phone(line::Pager).WaitUntil([](const sim::PhoneState& s) { return s.alarm_tone == kAlarmTone; }, 10s))
        << Account(line::Pager);
    ASSERT_TRUE(Phone(line::Pager).OnHook());
    ASSERT_TRUE(NextBroadcast(false, after_start)) << Log();
    for (int l : {line::Paged1, line::Paged2})
        EXPECT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return !s.paged; }, 10s)) << Account(l);
    ExpectAllSettled();
}

// A paged line that lifts its handset calls the pager back: the others are
// let go with the end broadcast, and the pager and the answering line talk.
TEST_F(GroupCalls, PagedLineThatLiftsTalksWithThePager) {
    const std::size_t from = ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Pager, kAnswerable));
    std::size_t after_start = 0;
    auto start = NextBroadcast(true, from, &after_start);
    ASSERT_TRUE(start) << Log();
    for (int l : {line::Paged1, line::Paged2})
        ASSERT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, 10s))
            << Account(l);
    ASSERT_TRUE(Phone(line::Pager).WaitState(9, 10s)) << Account(line::Pager) << Log();

    ASSERT_TRUE(Phone(line::Paged1).OffHook());
    auto end = NextBroadcast(false, after_start);
    ASSERT_TRUE(end) << Log();
    EXPECT_EQ(end->bytes[7], start->bytes[7]);
    EXPECT_TRUE(Phone(line::Paged2).WaitUntil(IdleNotRinging, 10s)) << Account(line::Paged2) << Log();
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(line::Pager, line::Paged1));
    // The pager ends it: the answering line is let go with the paging call.
    ASSERT_TRUE(Phone(line::Pager).OnHook());
    EXPECT_TRUE(Phone(line::Paged1).WaitUntil(IdleNotRinging, 10s)) << Account(line::Paged1) << Log();
    ASSERT_TRUE(Phone(line::Paged1).OnHook());
    ExpectAllSettled();
}

// A line busy in a call when the alarm starts is alarmed once its call ends.
TEST_F(GroupCalls, AlarmReachesALineThatBecomesFree) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::Paged2, numbers[line::Partner]));
    ASSERT_TRUE(Phone(line::Partner).WaitRinging(10s)) << Account(line::Partner) << Log();
    ASSERT_TRUE(Phone(line::Partner).Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(line::Paged2, line::Partner));
    ASSERT_TRUE(Eventually([&] { return ex->Label("ConversationsLabel") == "1"; }, 10s)) << ex->Status();

    const std::size_t from = ReceivedCount();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Pager, kAlarm));
    std::size_t after_start = 0;
    ASSERT_TRUE(NextBroadcast(true, from, &after_start)) << Log();
    ASSERT_TRUE(Phone(line::Paged1).WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, 10s))
        << Account(line::Paged1);
    EXPECT_FALSE(Phone(line::Paged2).State().paged);

    // Their call ends (the alarm keeps its channels on the DX).
    ASSERT_TRUE(Phone(line::Partner).OnHook());
    ASSERT_NO_FATAL_FAILURE(ExpectBusyAndHangUp(line::Paged2));
    ASSERT_TRUE(NextBroadcast(true, after_start, &after_start)) << Log();
    EXPECT_TRUE(Phone(line::Paged2).WaitUntil([](const sim::PhoneState& s) { return s.paged.has_value(); }, 10s))
        << Account(line::Paged2) << Log();

    ASSERT_TRUE(Phone(line::Pager).OnHook());
    ASSERT_TRUE(NextBroadcast(false, after_start)) << Log();
    for (int l : {line::Paged1, line::Paged2})
        EXPECT_TRUE(Phone(l).WaitUntil([](const sim::PhoneState& s) { return !s.paged; }, 10s)) << Account(l);
    ExpectAllSettled();
}

// A call ringing at another extension is taken over: the caller is parked
// (knock-knock), the ringing stops, and the caller and the picking extension
// are connected.
struct PickupCase {
    const char* name;
    const char* service;
    bool dial_number;  // the ringing extension's number follows the service number
};

class CallPickup : public GroupCalls, public ::testing::WithParamInterface<PickupCase> {};

TEST_P(CallPickup, TakesOverTheRingingCall) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::Ringer, numbers[line::Rung]));
    ASSERT_TRUE(Phone(line::Rung).WaitRinging(10s)) << Account(line::Rung) << Log();
    ASSERT_TRUE(Phone(line::Ringer).WaitTone(sim::tone::Ringing, 10s)) << Account(line::Ringer) << Log();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Picker, GetParam().service));
    if (GetParam().dial_number) {
        ASSERT_TRUE(Phone(line::Picker).DialDtmf(numbers[line::Rung]));
    }
    EXPECT_TRUE(Phone(line::Ringer).WaitTone(sim::tone::KnockKnock, 10s)) << Account(line::Ringer) << Log();
    EXPECT_TRUE(Phone(line::Rung).WaitUntil(IdleNotRinging, 10s)) << Account(line::Rung) << Log();
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(line::Ringer, line::Picker));
    ASSERT_NO_FATAL_FAILURE(Release(line::Ringer, line::Picker));
    ExpectAllSettled();
}

INSTANTIATE_TEST_SUITE_P(Ways, CallPickup,
                         ::testing::Values(PickupCase{"BySearch", kPickup, false},
                                           PickupCase{"ByNumber", kPickupNumber, true},
                                           PickupCase{"FromItsList", kListPickup, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GroupCalls, PickupWithoutARingingCallIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::Picker, kPickup));
    ASSERT_TRUE(Phone(line::Picker).WaitTone(sim::tone::Busy, 10s)) << Account(line::Picker) << Log();
    ASSERT_TRUE(Phone(line::Picker).OnHook());
    ExpectAllSettled();
}

// A pickup that takes only the calls of its list leaves a call ringing at an
// extension the list does not name.
TEST_F(GroupCalls, ListPickupLeavesACallItsListDoesNotName) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::Ringer, numbers[line::Rung]));
    ASSERT_TRUE(Phone(line::Rung).WaitRinging(10s)) << Account(line::Rung) << Log();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Picker, kOtherListPickup));
    ASSERT_TRUE(Phone(line::Picker).WaitTone(sim::tone::Busy, 10s)) << Account(line::Picker) << Log();
    ASSERT_TRUE(Phone(line::Picker).OnHook());
    EXPECT_TRUE(Phone(line::Rung).ringing()) << Account(line::Rung);
    EXPECT_NE(Phone(line::Ringer).State().heard_tone, sim::tone::KnockKnock) << Account(line::Ringer);
    ASSERT_TRUE(Phone(line::Ringer).OnHook());
    ExpectAllSettled();
}

TEST_F(GroupCalls, PickupTakesACallRingingInAGroup) {
    ASSERT_NO_FATAL_FAILURE(Dial(line::GroupCaller, kGroup));
    for (int m : {line::Member1, line::Member2}) ASSERT_TRUE(Phone(m).WaitRinging(10s)) << Account(m) << Log();
    ASSERT_NO_FATAL_FAILURE(Dial(line::Picker, kPickup));
    for (int m : {line::Member1, line::Member2})
        EXPECT_TRUE(Phone(m).WaitUntil(IdleNotRinging, 10s)) << Account(m) << Log();
    ASSERT_NO_FATAL_FAILURE(ExpectConnected(line::GroupCaller, line::Picker));
    ASSERT_NO_FATAL_FAILURE(Release(line::Picker, line::GroupCaller));
    ExpectAllSettled();
}

}  // namespace
