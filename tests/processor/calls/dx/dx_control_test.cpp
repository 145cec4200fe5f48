// The DX control driven directly, with the board commands captured from a
// fake link and the log captured.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <thread>

#include "dx_fakes.h"

namespace qx::calls::test {
namespace {

using Snap = TBASIC_DX_CONTROL_CLASS::Snapshot;

class DxTest : public ::testing::Test {
protected:
    // Each test gets its own rig, and the constructor initialises it, so every test starts from
    // the state checked in the first test.
    DxTest() { rig.Init(); }

    // Reserves and returns {ref, ts}; fails the test when refused.
    std::pair<uint32_t, int> Reserve() {
        // 99 is outside every timeslot these tests reach, and a refused reservation leaves the
        // out-value untouched, so a refusal would show up as 99 and not as a real timeslot.
        uint8_t ts = 99;
        // A return of 0 means refused; any other value is the channel reference, and the timeslot
        // is written through the pointer.
        uint32_t ref = dx().ReserveChannel(&ts);
        EXPECT_NE(ref, 0u);
        return {ref, ts};
    }
    TBASIC_DX_CONTROL_CLASS& dx() { return rig.dx; }
    // Returns the captured frames by value, so a later call shows frames sent after an earlier
    // one.
    std::vector<HdlcMessage> Sent() { return rig.link.Sent(); }

    DxRig rig;
};

TEST_F(DxTest, InitLeavesTwentyNineFreeTimeslotsAndTheDefaults) {
    Snap s = dx().TakeDxSnapshot();
    // 29 is TS2 through TS30: the default bound 31 keeps reservations below TS31, and TS0 and TS1
    // are never handed out.
    EXPECT_EQ(s.free_count, 29u);
    // Last seized starts at the bound, so the first reservation wraps straight to TS2.
    EXPECT_EQ(s.last_seized, 31u);
    EXPECT_EQ(s.bound, 31);
    EXPECT_EQ(s.channel_cursor, 1u);
    EXPECT_EQ(s.connection_cursor, 1u);
    EXPECT_FALSE(s.conference_seized);
    for (int ts = 0; ts < dx::kTimeslots; ++ts) {
        EXPECT_EQ(s.ts_state[ts], dx::kFree);
        EXPECT_EQ(s.marks[ts], ' ');
    }
    EXPECT_STREQ(dx().DebugCaption(), "DX_Control debug Form");
}

TEST_F(DxTest, ReservationsRotateFromTs2AndWrapAfterTs30) {
    std::vector<std::pair<uint32_t, int>> held;
    // With last seized at 31, the i-th reservation gets TS i+2, ending at TS30 after 29 calls.
    for (int i = 0; i < 29; ++i) held.push_back(Reserve());
    for (int i = 0; i < 29; ++i) EXPECT_EQ(held[i].second, i + 2) << i;
    // Channel references are distinct and never 0.
    std::set<uint32_t> refs;
    for (auto& h : held) refs.insert(h.first);
    EXPECT_EQ(refs.size(), 29u);
    EXPECT_EQ(refs.count(0), 0u);
    EXPECT_EQ(dx().FreeCount(), 0u);
    EXPECT_EQ(dx().LastSeized(), 30u);

    // After TS30 the next one is TS2 again, or the first free one after it.
    dx().ReleaseChannel(held[3].first);  // TS5
    dx().ReleaseChannel(held[7].first);  // TS9
    // The search starts after last seized 30, wraps to TS2 and takes the first free slot, TS5;
    // last seized becomes 5, so the next search from TS6 finds TS9.
    EXPECT_EQ(Reserve().second, 5);
    EXPECT_EQ(Reserve().second, 9);
    // TS2 is free again, but the search starts at TS10 and has to wrap past TS30 to reach it.
    dx().ReleaseChannel(held[0].first);  // TS2
    EXPECT_EQ(Reserve().second, 2);
}

TEST_F(DxTest, TheThirtiethReservationIsRefusedAndChangesNothing) {
    for (int i = 0; i < 29; ++i) Reserve();
    Snap before = dx().TakeDxSnapshot();
    // 77 is a sentinel that shows the timeslot out-value is not written on refusal.
    uint8_t ts = 77;
    EXPECT_EQ(dx().ReserveChannel(&ts), 0u);
    EXPECT_EQ(ts, 77);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    // The refusal is logged exactly once.
    EXPECT_EQ(rig.log.Count("DX: #01 Tried to make channel reservation but no time slot is free"), 1);
}

TEST_F(DxTest, ChannelReferencesFollowTheCursor) {
    // Cursor 1: the first reference is 2; a released reference is found going down.
    auto a = Reserve(), b = Reserve(), c = Reserve();
    // With the cursor at 1, references are handed out from 2 upward.
    EXPECT_EQ(a.first, 2u);
    EXPECT_EQ(b.first, 3u);
    EXPECT_EQ(c.first, 4u);
    dx().ReleaseChannel(b.first);
    // Reference 3 was freed, yet the next reservation gets 5, so a freed reference is not handed
    // out again at once.
    EXPECT_EQ(Reserve().first, 5u);
}

TEST_F(DxTest, LastSeizedTimeslotIsSetOnlyInsideTwoToTheBound) {
    struct Case {
        uint32_t n;
        uint32_t expected;
    };
    // Values inside 2..31 are stored; 0, 1, 32 and UINT_MAX leave last seized at its Init value of
    // 31.
    for (Case c : {Case{9, 9}, Case{2, 2}, Case{31, 31}, Case{1, 31}, Case{0, 31}, Case{32, 31}, Case{UINT_MAX, 31}}) {
        // Re-initialised per case so one case's stored value cannot leak into the next.
        rig.Init();
        dx().SetLastSeizedTimeslot(c.n);
        EXPECT_EQ(dx().LastSeized(), c.expected) << c.n;
    }
    // "Next" = 10 in the window: the next reservation tries TS10 first.
    rig.Init();
    // Storing 9 as last seized makes TS10 the first one tried.
    dx().SetLastSeizedTimeslot(10 - 1);
    EXPECT_EQ(Reserve().second, 10);
    // Last seized at the bound wraps to TS2 instead of running past it.
    dx().SetLastSeizedTimeslot(31);
    EXPECT_EQ(Reserve().second, 2);
}

TEST_F(DxTest, BoundFromTheBoardLimitsReservations) {
    // Feeds the control a board message built from an opcode and its payload bytes.
    rig.Receive(dx::kOpBound, {16});
    EXPECT_EQ(dx().Bound(), 16);
    // Bound 16 allows TS2..TS15, so 14 reservations succeed and the 15th is refused with the #01a
    // text.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(Reserve().second, i + 2);
    Snap before = dx().TakeDxSnapshot();
    uint8_t ts = 0;
    EXPECT_EQ(dx().ReserveChannel(&ts), 0u);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    EXPECT_TRUE(rig.log.Has("DX: #01a Tried to make channel reservation but no time slot is free below TS16"));
}

TEST_F(DxTest, LoweredBoundBelowTheLastSeizedWrapsToTs2) {
    // Last seized 25 is valid under the default bound 31.
    dx().SetLastSeizedTimeslot(25);
    rig.Receive(dx::kOpBound, {16});
    // After the bound drops to 16, the search would start at TS26, past the new bound, so it wraps
    // to TS2.
    EXPECT_EQ(Reserve().second, 2);
}

TEST_F(DxTest, BoundThirtyTwoHandsOutTs31) {
    // Bound 32 opens TS31, so after last seized 30 the next slot is TS31, and after that the
    // search wraps to TS2.
    rig.Receive(dx::kOpBound, {32});
    dx().SetLastSeizedTimeslot(30);
    EXPECT_EQ(Reserve().second, 31);
    EXPECT_EQ(Reserve().second, 2);
}

TEST_F(DxTest, BadBoundsAreLoggedAndIgnored) {
    // 2 and 33 are the nearest rejected values shown; 16, 20, 31 and 32 are accepted elsewhere in
    // these tests.
    for (int bad : {0, 1, 2, 33, 200, 255}) {
        rig.Receive(dx::kOpBound, {uint8_t(bad)});
        EXPECT_EQ(dx().Bound(), 31) << bad;
        EXPECT_TRUE(rig.log.Has("DX: #07 Timeslot bound " + std::to_string(bad) +
                                " out of range ignored. QXT index = 25"));
    }
    // A bound message without its value.
    rig.Receive(dx::kOpBound, {});
    EXPECT_EQ(dx().Bound(), 31);
    EXPECT_TRUE(rig.log.Has("DX: #06"));
    // Reservations still stay inside TS2..TS30.
    for (int i = 0; i < 29; ++i) {
        int ts = Reserve().second;
        EXPECT_GE(ts, 2);
        EXPECT_LE(ts, 30);
    }
}

TEST_F(DxTest, ConnectAndDisconnectSendTheSwitchCommands) {
    auto a = Reserve(), b = Reserve();
    uint32_t conn = dx().ConnectChannels(a.first, b.first);
    // Connection references follow their own cursor, which also starts at 1, so the first one is
    // 2.
    EXPECT_EQ(conn, 2u);
    ASSERT_EQ(Sent().size(), 1u);
    // The frame carries the two reserved timeslots, 2 and 3, which here equal the channel
    // references.
    EXPECT_EQ(Bytes(Sent()[0]), (std::vector<int>{0, 25, 0, 0, 12, 0x17, 1, 2, 2, 3, 3, 2}));
    EXPECT_EQ(dx().TimeslotState(2), dx::kConnected);
    EXPECT_EQ(dx().TimeslotState(3), dx::kConnected);
    // Marks show ' ' for free, 'R' for reserved, 'C' for connected and '+' for a conference
    // member.
    EXPECT_EQ(dx().TakeDxSnapshot().marks[2], 'C');

    // A connected channel is not released.
    Snap before = dx().TakeDxSnapshot();
    // Only a reserved channel can be released; while it is connected the call is refused and
    // logged with #02.
    dx().ReleaseChannel(a.first);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    EXPECT_TRUE(rig.log.Has(
        "DX: #02 Error: Tried to release channel reference that was not in use or channel not reserved"));

    dx().DisconnectChannels(conn);
    ASSERT_EQ(Sent().size(), 2u);
    // The disconnect frame names the same timeslots, 2 and 3, each followed by 0.
    EXPECT_EQ(Bytes(Sent()[1]), (std::vector<int>{0, 25, 0, 0, 12, 0x17, 0, 2, 2, 0, 3, 0}));
    // Disconnecting returns both timeslots to reserved, not to free.
    EXPECT_EQ(dx().TimeslotState(2), dx::kReserved);
    EXPECT_EQ(dx().TakeDxSnapshot().marks[3], 'R');

    dx().ReleaseChannel(a.first);
    dx().ReleaseChannel(b.first);
    Snap s = dx().TakeDxSnapshot();
    EXPECT_EQ(s.free_count, 29u);
    EXPECT_EQ(s.ts_state[2], dx::kFree);
    EXPECT_EQ(s.marks[2], ' ');
    EXPECT_EQ(Sent().size(), 2u);  // releasing a reserved channel tells the board nothing
}

TEST_F(DxTest, RefusedOperationsLogTheirTextAndChangeNothing) {
    auto a = Reserve(), b = Reserve(), c = Reserve();
    uint32_t conn = dx().ConnectChannels(a.first, b.first);
    ASSERT_NE(conn, 0u);
    // Only references 2, 3 and 4 are reserved here, so 20 is unused.
    uint32_t unused_ref = 20;
    const std::string k02 =
        "DX: #02 Error: Tried to release channel reference that was not in use or channel not reserved";
    const std::string k03 = "DX: #03 Error: Tried to connect channel reservations not in use or timeslot not reserved";
    const std::string k04 =
        "DX: #04 Error: Tried to disconnect connection reference not in use or channels not connected";
    struct Case {
        const char* name;
        std::function<void(TBASIC_DX_CONTROL_CLASS&)> call;
        std::string text;
    };
    std::vector<Case> cases = {
        {"connect a connected channel", [&](auto& d) { EXPECT_EQ(d.ConnectChannels(a.first, c.first), 0u); }, k03},
        {"connect to itself", [&](auto& d) { EXPECT_EQ(d.ConnectChannels(c.first, c.first), 0u); }, k03},
        {"connect an unused ref", [&](auto& d) { EXPECT_EQ(d.ConnectChannels(c.first, unused_ref), 0u); }, k03},
        {"connect ref 0", [&](auto& d) { EXPECT_EQ(d.ConnectChannels(0, c.first), 0u); }, k03},
        {"connect ref 32", [&](auto& d) { EXPECT_EQ(d.ConnectChannels(c.first, 32), 0u); }, k03},
        {"connect a huge ref", [&](auto& d) { EXPECT_EQ(d.ConnectChannels(UINT_MAX, c.first), 0u); }, k03},
        {"release an unused ref", [&](auto& d) { d.ReleaseChannel(unused_ref); }, k02},
        {"release ref 31 unused", [&](auto& d) { d.ReleaseChannel(31); }, k02},
        {"release a ref past the table", [&](auto& d) { d.ReleaseChannel(40); }, k02},
        {"disconnect an unused connection", [&](auto& d) { d.DisconnectChannels(conn + 1); }, k04},
        {"disconnect past the table", [&](auto& d) { d.DisconnectChannels(32); }, k04},
    };
    // Each refused call must leave the tables and the sent frames unchanged and add exactly one
    // copy of its own log text.
    for (auto& c2 : cases) {
        Snap before = dx().TakeDxSnapshot();
        std::size_t sent = Sent().size();
        int logged = rig.log.Count(c2.text);
        c2.call(dx());
        EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot())) << c2.name;
        EXPECT_EQ(Sent().size(), sent) << c2.name;
        EXPECT_EQ(rig.log.Count(c2.text), logged + 1) << c2.name;
    }
    // Disconnecting twice: the second one is refused.
    dx().DisconnectChannels(conn);
    Snap before = dx().TakeDxSnapshot();
    dx().DisconnectChannels(conn);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    EXPECT_EQ(Sent().size(), 2u);
    // Releasing twice: the second one is refused.
    dx().ReleaseChannel(c.first);
    before = dx().TakeDxSnapshot();
    int logged = rig.log.Count(k02);
    dx().ReleaseChannel(c.first);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    EXPECT_EQ(rig.log.Count(k02), logged + 1);
}

TEST_F(DxTest, ZeroReferencesMeanNoneAndAreSkippedQuietly) {
    Reserve();
    Snap before = dx().TakeDxSnapshot();
    // Reference 0 means none, so release and disconnect return without touching the tables.
    dx().ReleaseChannel(0);
    dx().DisconnectChannels(0);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    // The "DX: #0" prefix covers every DX message from #00 to #07, so nothing at all was logged.
    EXPECT_FALSE(rig.log.Has("DX: #0"));
}

TEST_F(DxTest, ARefusedSendIsLoggedByTheBaseAndTheTablesStillFollow) {
    auto a = Reserve(), b = Reserve();
    // The fake link now refuses to send.
    rig.link.refuse = true;
    // The connection is still granted and recorded even though the send failed; the tables do not
    // roll back.
    EXPECT_NE(dx().ConnectChannels(a.first, b.first), 0u);
    EXPECT_TRUE(rig.log.Has("QXT: #01 Error transmitting HDLC message. QXT index = 25"));
    EXPECT_EQ(dx().TimeslotState(2), dx::kConnected);
}

// ---- Conference ------------------------------------------------------------------

TEST_F(DxTest, ConferenceSeizeNamesTheFirstOwnerUntilReleased) {
    // x and y only give the two owners distinct pointers.
    int x = 0, y = 0;
    ports::CloRef first{reinterpret_cast<ports::Clo*>(&x), 7};
    ports::CloRef second{reinterpret_cast<ports::Clo*>(&y), 3};
    ports::CloRef out;
    EXPECT_FALSE(dx().IsConferenceSeized());
    EXPECT_TRUE(dx().SeizeConference(first, &out));
    EXPECT_EQ(out, first);
    EXPECT_TRUE(dx().IsConferenceSeized());
    EXPECT_EQ(dx().TakeDxSnapshot().marks[0], 'R');
    // A second seizer is refused, and the out-value reports the current owner.
    EXPECT_FALSE(dx().SeizeConference(second, &out));
    EXPECT_EQ(out, first);
    // The same CLO in a later call (another generation) is another owner.
    EXPECT_FALSE(dx().SeizeConference(ports::CloRef{first.clo, 8}, &out));
    EXPECT_EQ(out.generation, 7u);
    EXPECT_TRUE(dx().ReleaseConference());
    EXPECT_FALSE(dx().IsConferenceSeized());
    // Index 0 of the marks shows the conference seizure.
    EXPECT_EQ(dx().TakeDxSnapshot().marks[0], ' ');
    EXPECT_TRUE(dx().SeizeConference(second, &out));
    EXPECT_EQ(out, second);
}

TEST_F(DxTest, ConferenceStartAndStopSendTheBusCommands) {
    std::vector<std::pair<uint32_t, int>> ch;
    for (int i = 0; i < 12; ++i) ch.push_back(Reserve());
    // Starting with no listed members returns false and sends nothing.
    EXPECT_FALSE(dx().StartConference(false));  // empty list
    EXPECT_TRUE(Sent().empty());
    for (auto& c : ch) dx().AddConferenceChannel(c.first);  // the 12th is ignored
    Snap s = dx().TakeDxSnapshot();
    // The list holds 11 members, so the 12th add is dropped.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(s.members[i], ch[i].first);
    EXPECT_EQ(s.marks[ch[10].second], '+');
    // The dropped 12th channel keeps its 'R' mark, unlike the '+' of the listed ones.
    EXPECT_EQ(s.marks[ch[11].second], 'R');

    EXPECT_TRUE(dx().StartConference(false));
    ASSERT_EQ(Sent().size(), 1u);
    // The expected frame is 8 fixed bytes followed by one pair per member: the member's timeslot,
    // then 0x80. Byte 4 is 8 + 2 * 11.
    std::vector<int> expected{0, 25, 0, 0, 8 + 2 * 11, 0x17, 3, 11};
    for (int i = 0; i < 11; ++i) {
        expected.push_back(ch[i].second);
        expected.push_back(0x80);
    }
    EXPECT_EQ(Bytes(Sent()[0]), expected);
    // The list stays; noise gating is command 4.
    EXPECT_TRUE(dx().StartConference(true));
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].bytes[6], 4);

    // A member leaves: the next start omits it.
    EXPECT_TRUE(dx().RemoveConferenceChannel(ch[0].first));
    EXPECT_FALSE(dx().RemoveConferenceChannel(ch[0].first));
    EXPECT_FALSE(dx().RemoveConferenceChannel(ch[11].first));
    EXPECT_FALSE(dx().RemoveConferenceChannel(0));

    EXPECT_TRUE(dx().StopConference());
    ASSERT_EQ(Sent().size(), 3u);
    // The stop frame lists only the 10 remaining members, each timeslot followed by 0.
    std::vector<int> stop{0, 25, 0, 0, 8 + 2 * 10, 0x17, 0, 10};
    for (int i = 1; i < 11; ++i) {
        stop.push_back(ch[i].second);
        stop.push_back(0);
    }
    EXPECT_EQ(Bytes(Sent()[2]), stop);
    s = dx().TakeDxSnapshot();
    // Stopping empties the list.
    for (uint32_t m : s.members) EXPECT_EQ(m, 0u);
    EXPECT_EQ(s.marks[ch[1].second], 'R');
    // The channels stay reserved for their owners.
    EXPECT_EQ(s.ts_state[ch[1].second], dx::kReserved);
    // Nothing listed: stop sends nothing.
    EXPECT_TRUE(dx().StopConference());
    EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(DxTest, ConferenceMasksTheTimeslotToFiveBits) {
    rig.Receive(dx::kOpBound, {32});
    dx().SetLastSeizedTimeslot(30);
    auto c = Reserve();
    // TS31 is reachable only with bound 32 and last seized 30.
    ASSERT_EQ(c.second, 31);
    dx().AddConferenceChannel(c.first);
    dx().StartConference(false);
    ASSERT_EQ(Sent().size(), 1u);
    // 31 is the largest value five bits can hold, so masking leaves it intact, and the following
    // byte stays 0x80.
    EXPECT_EQ(Sent()[0].bytes[8], 31);
    EXPECT_EQ(Sent()[0].bytes[9], 0x80);
}

TEST_F(DxTest, AReleasedMemberLeavesTheConferenceList) {
    auto a = Reserve(), b = Reserve();
    dx().AddConferenceChannel(a.first);
    dx().AddConferenceChannel(b.first);
    dx().AddConferenceChannel(b.first);  // listed once only
    // Releasing a listed channel also removes it from the conference list.
    dx().ReleaseChannel(a.first);
    // Left listed, the reference's next holder would be put on the bus.
    for (uint32_t m : dx().TakeDxSnapshot().members) EXPECT_NE(m, a.first);
    dx().StartConference(false);
    ASSERT_EQ(Sent().size(), 1u);
    // Only b is sent, once, so byte 4 is 8 + 2 = 10.
    EXPECT_EQ(Bytes(Sent()[0]), (std::vector<int>{0, 25, 0, 0, 10, 0x17, 3, 1, b.second, 0x80}));
}

TEST_F(DxTest, AddingAnUnreservedChannelIsRefused) {
    Snap before = dx().TakeDxSnapshot();
    // Unlike release and disconnect, adding reference 0 is not skipped quietly: each of the three
    // adds logs #05.
    dx().AddConferenceChannel(5);
    dx().AddConferenceChannel(0);
    dx().AddConferenceChannel(99);
    EXPECT_TRUE(SameTables(before, dx().TakeDxSnapshot()));
    EXPECT_EQ(rig.log.Count("DX: #05 Error: Tried to add a conference channel reference that is not in use"), 3);
}

// ---- Board messages --------------------------------------------------------------

TEST_F(DxTest, DxConnWithoutConnectionIsLogged) {
    // A DX_CONN payload of 0 logs #00.
    rig.Receive(dx::kOpDxConn, {0});
    EXPECT_EQ(rig.log.Count("DX: #00 DX received DX_CONN + no connection. QXT index = 25"), 1);
    // A DX_CONN payload of 1 and the opcode 0x55 add no #00 line and leave the bound alone.
    rig.Receive(dx::kOpDxConn, {1});
    rig.Receive(0x55, {0});
    EXPECT_EQ(rig.log.Count("DX: #00"), 1);
    EXPECT_EQ(dx().Bound(), 31);
}

TEST_F(DxTest, BoardMessagesAreHandledWhileBlocked) {
    // The control starts blocked after Init.
    ASSERT_TRUE(dx().IsBlocked());
    // The bound is still applied while blocked.
    rig.Receive(dx::kOpBound, {20});
    EXPECT_EQ(dx().Bound(), 20);
}

TEST_F(DxTest, TheRegistrysBlockStateShowsAsTheState) {
    EXPECT_EQ(dx().TakeSnapshot().state, ports::state::Blocked);
    dx().UpdateBlockState(false);
    // The scheduler is drained after each update, so the state is read only after any queued work
    // has run.
    rig.scheduler.RunAll();
    EXPECT_EQ(dx().TakeSnapshot().state, ports::state::Idle);
    dx().UpdateBlockState(true);
    rig.scheduler.RunAll();
    EXPECT_EQ(dx().TakeSnapshot().state, ports::state::Blocked);
}

// ---- Views and windows ---------------------------------------------------------------

TEST_F(DxTest, AnAttachedViewIsToldOfEveryChangeAndADetachedOneNever) {
    CountingView view;
    dx().AttachChannelView(&view);
    // Attaching counts as one change, before any table is touched.
    EXPECT_EQ(view.changes.load(), 1);
    auto a = Reserve();
    EXPECT_EQ(view.changes.load(), 2);
    dx().ReleaseChannel(a.first);
    EXPECT_EQ(view.changes.load(), 3);
    dx().DetachChannelView(&view);
    // After detaching, this reservation is not reported, so the count stays at 3.
    Reserve();
    EXPECT_EQ(view.changes.load(), 3);
    // Detaching another view leaves the attached one.
    CountingView other;
    dx().AttachChannelView(&view);
    // Detaching a view that is not attached leaves the current one in place.
    dx().DetachChannelView(&other);
    EXPECT_EQ(dx().channel_view(), &view);
    // Detached here so the control does not keep a pointer to a local that is about to be
    // destroyed.
    dx().DetachChannelView(&view);
}

struct HookCalls {
    // Statics let the capture-free hook lambdas count their calls.
    static inline std::atomic<int> shown{0}, closed{0};
};

TEST_F(DxTest, ChannelDisplayFlagOpensTheWindowAtInitAndClosingClearsIt) {
    TBASIC_DX_CONTROL_CLASS::WindowHooks hooks;
    hooks.show_channel_display = [](TBASIC_DX_CONTROL_CLASS&) { HookCalls::shown++; };
    hooks.close_windows = [](TBASIC_DX_CONTROL_CLASS&) { HookCalls::closed++; };
    // The hooks are set for the whole class, so they are cleared at the end of the test to keep
    // them out of other tests.
    TBASIC_DX_CONTROL_CLASS::SetWindowHooks(hooks);
    HookCalls::shown = HookCalls::closed = 0;

    rig.Init();
    // With the flag at 0, Init does not open the channel display.
    EXPECT_EQ(HookCalls::shown.load(), 0);
    rig.config->header.dx_display_open = 1;
    rig.Init();
    EXPECT_EQ(HookCalls::shown.load(), 1);
    // Closing the display clears the flag, and showing it sets the flag again and calls the show
    // hook.
    dx().ChannelDisplayClosed();
    EXPECT_EQ(rig.config->header.dx_display_open, 0);
    dx().ShowChannelDisplay();
    EXPECT_EQ(rig.config->header.dx_display_open, 1);
    EXPECT_EQ(HookCalls::shown.load(), 2);
    dx().CloseDxWindows();
    EXPECT_EQ(HookCalls::closed.load(), 1);
    TBASIC_DX_CONTROL_CLASS::SetWindowHooks({});
}

TEST_F(DxTest, InitStartsTheTablesAgain) {
    auto a = Reserve(), b = Reserve();
    dx().ConnectChannels(a.first, b.first);
    // Null out-value: only the seizure matters here.
    dx().SeizeConference(ports::CloRef{}, nullptr);
    rig.Receive(dx::kOpBound, {16});
    rig.Init();
    Snap s = dx().TakeDxSnapshot();
    // Init clears every reservation, connection and seizure, restores bound 31, and restarts the
    // rotation at TS2.
    EXPECT_EQ(s.free_count, 29u);
    EXPECT_EQ(s.bound, 31);
    EXPECT_EQ(s.ts_state[2], dx::kFree);
    EXPECT_FALSE(s.connection_in_use[2]);
    EXPECT_FALSE(s.conference_seized);
    EXPECT_EQ(Reserve().second, 2);
}

// ---- Threads ----------------------------------------------------------------------------

// Calls on several threads reserve, connect, disconnect and release while the
// window thread moves the rotation and the board changes the bound; at the
// end every timeslot is free again and the counts agree.
TEST_F(DxTest, ConcurrentCallsLeaveEveryTimeslotFree) {
    CountingView view;
    dx().AttachChannelView(&view);
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    // Four threads each run 400 rounds of reserve, reserve, connect, disconnect and release.
    auto call = [&] {
        for (int i = 0; i < 400; ++i) {
            uint8_t ta = 0, tb = 0;
            uint32_t a = dx().ReserveChannel(&ta);
            uint32_t b = dx().ReserveChannel(&tb);
            // Either reservation may be refused; its 0 reference is then released quietly below,
            // so no #02 appears.
            if (a && b) {
                EXPECT_NE(ta, tb);
                EXPECT_GE(ta, 2);
                EXPECT_GE(tb, 2);
                if (uint32_t c = dx().ConnectChannels(a, b)) {
                    connected++;
                    dx().DisconnectChannels(c);
                }
            }
            dx().ReleaseChannel(a);
            dx().ReleaseChannel(b);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(call);
    std::thread window([&] {
        // n cycles 2, 3, ..., 30, then back to 2, so every stored value is a valid last seized
        // timeslot.
        for (uint32_t n = 2; !stop.load(); n = n >= 30 ? 2 : n + 1) {
            dx().SetLastSeizedTimeslot(n);
            (void)dx().TakeDxSnapshot();
        }
    });
    std::thread board([&] {
        // Alternates between 20 and 31, two accepted bounds, so the window keeps narrowing and
        // widening during the calls.
        for (int i = 0; !stop.load(); ++i) rig.Receive(dx::kOpBound, {uint8_t(i % 2 ? 20 : 31)});
    });
    for (auto& t : threads) t.join();
    // Stop is set only after the callers finish, so the rotation and bound changes overlap every
    // call.
    stop = true;
    window.join();
    board.join();
    dx().DetachChannelView(&view);

    Snap s = dx().TakeDxSnapshot();
    // All 29 slots are free again, whichever bound the board thread set last.
    EXPECT_EQ(s.free_count, 29u);
    for (int ts = 0; ts < dx::kTimeslots; ++ts) EXPECT_EQ(s.ts_state[ts], dx::kFree) << ts;
    for (int r = 0; r < dx::kRefs; ++r) {
        EXPECT_FALSE(s.channel_in_use[r]) << r;
        EXPECT_FALSE(s.connection_in_use[r]) << r;
    }
    EXPECT_GT(connected.load(), 0);
    // Each successful connect adds exactly one connect frame and one disconnect frame; refused
    // calls send nothing.
    EXPECT_EQ(rig.link.Sent().size(), std::size_t(2 * connected.load()));
    // No refusal texts appear: concurrent calls never saw a reference or timeslot in the wrong
    // state.
    EXPECT_FALSE(rig.log.Has("DX: #02"));
    EXPECT_FALSE(rig.log.Has("DX: #03"));
    EXPECT_FALSE(rig.log.Has("DX: #04"));
    EXPECT_GT(view.changes.load(), 0);
}

}  // namespace
}  // namespace qx::calls::test
