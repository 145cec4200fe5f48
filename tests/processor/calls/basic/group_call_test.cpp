// Ringing groups, paging and the pickup query on the basic-call rig:
// recording extension ports, the real number table and DX control, a manual
// clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/processor/calls/basic/basic_fakes.h"

namespace qx::calls::basic_test {
namespace {

using Strings = std::vector<std::string>;

class GroupRig : public BasicCallRig {
public:
    void SetUp() override {
        BasicCallRig::SetUp();
        // Indexes outside 0..kPorts-1 yield nullptr instead of reading past ports_, so any record
        // number beyond the rig's ports has no port to find.
        env_.port_at = [this](int n) -> TBASIC_QXT_CLASS* { return n >= 0 && n < kPorts ? ports_[n].get() : nullptr; };
        env_.link = &link_;
    }
    // A service on virtual record n; it refuses its seizure and names its record.
    QXT_RECORD& Service(int n, uint8_t type, uint8_t dst, const char* number) {
        // The record is configured in place in the shared config, and the reference is returned so
        // that the test can fill its body after the number table has been rebuilt.
        QXT_RECORD& r = config_->records[VirtualRecordNumber(n)];
        r.qxt_type = type;
        r.dst = dst;
        r.call_number = number;
        r.a_groups.set(0, true);
        r.b_groups.set(0, true);
        // The new service port is appended, so services_[k] is the k-th service made; Reach looks
        // services up by that order, not by record number.
        services_.push_back(std::make_unique<TestPort>(port_env_));
        services_.back()->Init(&r, VirtualRecordNumber(n));
        // The number table is reinstalled with every service made so far, so adding a second
        // service does not drop the first one's number.
        std::vector<TBASIC_QXT_CLASS*> more;
        for (auto& s : services_) more.push_back(s.get());
        InstallNumbers(more);
        return r;
    }
    // Drives a call from port a to service n: seize, dial the number, then acknowledge the seizure
    // on the current CLO in the service's name, and settle before the test looks at the outcome.
    void Reach(int n, const char* number, TestPort& a) {
        Seize(a);
        Dial(a, number);
        TestPort& s = *services_[std::size_t(n)];
        QXT_RECORD* r = s.record_ref();
        // The acknowledgement is sent from the test on the service port's behalf, under the
        // current call's generation, and carries the record's own type, dst, number and group
        // masks. A stale generation here would be dropped by the CLO.
        clo()->SeizureAcknowledge(ref_.generation, &s, r->qxt_type, 0, r->dst, r->call_number.view(), false,
                                  &r->a_groups, &r->b_groups, r, CloRef{}, CloRef{});
        Settle();
    }
    // The paging broadcasts sent to the link.
    std::vector<frame::HdlcMessage> Broadcasts() {
        std::vector<frame::HdlcMessage> out;
        for (auto& m : link_.Sent())
            if (m.bytes[0] == 0x7F && m.bytes[1] == 0x7F && m.bytes[5] == 0x1D) out.push_back(m);
        return out;
    }
    // Must be indexed in creation order: Service(0) and then Service(1) line up with services_[0]
    // and services_[1].
    std::vector<std::unique_ptr<TestPort>> services_;
};

TEST_F(GroupRig, RingingGroupSeizesEveryFreeMemberAndConnectsTheFirstAnswer) {
    auto& body = Service(0, 29, 11, "5").as<RingingGroupBody>();
    body.members[0] = "11";
    body.members[1] = "12";
    // With the busy member 13 on port 3, only ports 1 and 2 are seized, while entry 2 still counts
    // as a position.
    body.members[2] = "10";  // the caller itself: not seized, its position kept
    body.members[3] = "13";
    port(3).free = false;
    Reach(0, "5", port(0));
    EXPECT_EQ(State(), clo_state::GroupSeizure);
    // The position is the index of the caller's own entry, 2 here.
    EXPECT_EQ(body.group_position, 2);
    for (int m : {1, 2}) EXPECT_EQ(port(m).Commands(), Strings{"Seizure 2 10"}) << m;
    EXPECT_EQ(port(3).Commands(), Strings{});
    EXPECT_EQ(port(0).Commands().back(), "WaitForCallAnswer 3");

    // What a pickup sees of the call, copied in one piece.
    TBASIC_CLO_CLASS::RingingCallInfo info{};
    ASSERT_TRUE(clo()->GetRingingCallInfo(ref_.generation, &info));
    EXPECT_STREQ(info.numbers[0], "11");
    EXPECT_STREQ(info.numbers[1], "12");
    // The caller's member entry is blank in the pickup view, and the caller's number appears in
    // slot 10 instead.
    EXPECT_STREQ(info.numbers[2], "");
    EXPECT_STREQ(info.numbers[10], "10");
    EXPECT_EQ(info.terminal_class, 2);
    EXPECT_TRUE(info.a_groups.has(0));

    Answer(port(2));
    EXPECT_EQ(port(2).Commands().back(), "Seizure 0 10");
    // The second answer gets no further command, so port 1's list still holds only its seizure.
    Answer(port(1));  // too late: the first answer is taken
    EXPECT_EQ(port(1).Commands(), Strings{"Seizure 2 10"});
    Acknowledge(port(2), true);
    EXPECT_EQ(State(), clo_state::ExtensionConnected);
    // Once a member is connected the call no longer counts as ringing, so a pickup query fails.
    EXPECT_FALSE(clo()->GetRingingCallInfo(ref_.generation, &info));
    PcmAck(port(0));
    PcmAck(port(2));
    EXPECT_EQ(port(1).Commands().back(), "CallTerminate 12");
    EXPECT_EQ(port(2).Count("CallTerminate 12"), 0);
    HangUp(port(0));
    // The answering member ends once, with the call's own cause.
    EXPECT_EQ(port(2).Commands().back(), "CallTerminate 1");
    // Summing both causes checks that the answering member got exactly one termination, and not
    // the group-end cause as well.
    EXPECT_EQ(port(2).Count("CallTerminate 12") + port(2).Count("CallTerminate 1"), 1);
    EXPECT_EQ(port(1).Count("CallTerminate 12"), 1);
    CloseIdle();
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST_F(GroupRig, MemberHangingUpEndsTheWholeGroupCallAndSaysSo) {
    auto& body = Service(0, 29, 11, "5").as<RingingGroupBody>();
    body.members[0] = "11";
    body.members[1] = "12";
    Reach(0, "5", port(0));
    ASSERT_EQ(State(), clo_state::GroupSeizure);
    HangUp(port(1));
    // Member 11 (port 1) hanging up ends the whole group call. The other member gets the group-end
    // cause and the caller gets cause 1.
    EXPECT_TRUE(log_.Has("CLO: #70 Call terminate from group member 11 ended the group call"));
    EXPECT_EQ(port(2).Commands().back(), "CallTerminate 12");
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 1");
    CloseIdle();
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST_F(GroupRig, RingingGroupWithEveryMemberBusyEndsAtOnce) {
    auto& body = Service(0, 29, 11, "5").as<RingingGroupBody>();
    body.members[0] = "11";
    port(1).free = false;
    Reach(0, "5", port(0));
    // When no member can be seized, the caller is ended straight after the acknowledgement, and
    // the busy member gets no command.
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 1");
    EXPECT_EQ(port(1).Commands(), Strings{});
}

TEST_F(GroupRig, PagingBroadcastsToTheGroupsAndEndsWhenThePagerHangsUp) {
    QXT_RECORD& r = Service(0, 24, 4, "6");
    auto& body = r.as<PagingBody>();
    body.timeout_minutes.set(1);
    body.priority = 5;
    body.max_volume = 1;
    body.attention_sound = 2;
    r.a_groups.clear();
    r.a_groups.set(0, true);
    // Bit index 0 lands in byte 11 as 0x01. Bit index 9 lands in byte 11 + 9/8 = 12 at bit 9%8 =
    // 1, which is 0x02.
    r.a_groups.set(9, true);
    port(3).free = false;  // busy and not to be interrupted
    Reach(0, "6", port(0));
    ASSERT_EQ(State(), clo_state::PagingCall);
    auto sent = Broadcasts();
    ASSERT_EQ(sent.size(), 1u);
    const auto& start = sent[0].bytes;
    // The timeslot sits in the low five bits of byte 6 (0..31), and the paging id in byte 7; both
    // are taken from the frame rather than assumed.
    const uint8_t ts = start[6] & 0x1F, id = start[7];
    EXPECT_EQ(start[4], 19);
    EXPECT_EQ(start[6], ts | 0xA0);
    EXPECT_EQ(start[8], 5);
    EXPECT_EQ(start[9], 0);
    EXPECT_EQ(start[10], 1);
    EXPECT_EQ(start[11], 0x01);  // group 1
    EXPECT_EQ(start[12], 0x02);  // group 10
    const std::string paging = "Paging " + std::to_string(ts) + " " + std::to_string(id) + " 5 1";
    // Every free port other than the caller gets the same paging command; busy port 3 and the
    // caller port 0 are left out.
    for (int p : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(port(p).Commands(), Strings{paging}) << p;
    EXPECT_EQ(port(3).Commands(), Strings{});
    EXPECT_EQ(port(0).Commands().back(), "CallConnect 4 2");

    HangUp(port(0));
    // The digital telephones' second passes while the driver sleeps.
    ASSERT_TRUE(Eventually([&] {
        // The clock moves only as the predicate is polled, 200 ms per check, until the CLO reaches
        // Disconnect.
        clock_.Advance(200ms);
        return State() == clo_state::Disconnect;
    }));
    Settle();
    sent = Broadcasts();
    ASSERT_EQ(sent.size(), 2u);
    // The end frame is a separate broadcast with its own length byte, and it reuses the start
    // frame's id.
    EXPECT_EQ(sent[1].bytes[4], 11);
    EXPECT_EQ(sent[1].bytes[6], ts | 0x20);
    EXPECT_EQ(sent[1].bytes[7], id);
    for (int p : {1, 2, 4}) EXPECT_EQ(port(p).Commands().back(), "PagingTerminate " + std::to_string(id)) << p;
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 13");
    CloseIdle();
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST_F(GroupRig, PagingWithoutADxNeverSendsABroadcastAndEndsAtItsTimeOut) {
    dx_present_ = false;
    QXT_RECORD& r = Service(0, 24, 4, "6");
    r.as<PagingBody>().timeout_minutes.set(0);
    Reach(0, "6", port(0));
    EXPECT_EQ(State(), clo_state::PagingCall);
    // Without a DX the call still enters PagingCall, but it logs the error, reaches no port, and
    // sends nothing on the link.
    EXPECT_TRUE(log_.Has("CLO: #71  Error: No DXcontrol available"));
    for (int p = 1; p < kPorts; ++p) EXPECT_EQ(port(p).Commands(), Strings{}) << p;
    // With a zero-minute timeout, a single tick ends the pager with cause 13.
    Tick();
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 13");
    EXPECT_TRUE(Broadcasts().empty());
}

TEST_F(GroupRig, PagingNobodyEndsWithNumberNotFoundAndNoBroadcast) {
    QXT_RECORD& r = Service(0, 24, 4, "6");
    r.a_groups.clear();
    // Group index 5 has no member among the rig's ports, so there is nobody to page and the call
    // ends with cause 3.
    r.a_groups.set(5, true);  // no port is in group 6
    Reach(0, "6", port(0));
    EXPECT_EQ(port(0).Commands().back(), "CallTerminate 3");
    EXPECT_TRUE(Broadcasts().empty());
    CloseIdle();
    EXPECT_EQ(ReservedTimeslots(), 0);
}

TEST(PagingIds, RunOneToAHundredAndNeverRepeatWithinARound) {
    // Taken from many threads at once: every value comes equally often.
    constexpr int kThreads = 4, kEach = 2500;
    std::vector<int> seen(256, 0);
    std::mutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<int> mine(256, 0);
            // Each thread tallies into its own vector and merges under the mutex once, so the
            // counting adds no contention around NextPagingId.
            for (int i = 0; i < kEach; ++i) ++mine[NextPagingId()];
            std::lock_guard g(m);
            for (int v = 0; v < 256; ++v) seen[v] += mine[v];
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen[0], 0);
    // 4 × 2500 = 10000 ids, and 10000 consecutive values of a 1..100 cycle hit each value exactly
    // 100 times, whatever value the counter starts on.
    for (int v = 1; v <= 100; ++v) EXPECT_EQ(seen[v], kThreads * kEach / 100) << v;
    for (int v = 101; v < 256; ++v) EXPECT_EQ(seen[v], 0) << v;
    const uint8_t a = NextPagingId(), b = NextPagingId();
    // The ids wrap from 100 back to 1: if a is 100, then b is 100 % 100 + 1 = 1.
    EXPECT_EQ(b, a % 100 + 1);
}

}  // namespace
}  // namespace qx::calls::basic_test
