// The service objects driven step by step with a fake CLO: each type gets its
// class, every seizure is refused with the record's DST, groups and record,
// and the object stays free for the next caller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/codes.h"
#include "processor/services/virtual_qxt.h"
#include "tests/processor/ports/port_fakes.h"

namespace qx::services {
namespace {

using ports::test::FakeClo;
using ports::test::ManualScheduler;

// Keeps what the acknowledgement carried.
class AckClo : public FakeClo {
public:
    // Passes every argument to FakeClo first, so whatever the fake itself records still happens.
    // It then keeps the fields of the latest acknowledgement, and acks counts them so a case can
    // tell one answer from none or two.
    void SeizureAcknowledge(uint32_t generation, TBASIC_QXT_CLASS* qxt, uint8_t qxt_type, uint8_t partner,
                            uint8_t dst_in, std::string_view number, bool accept, const GroupSet* a,
                            const GroupSet* b, const void* record_in, ports::CloRef extra,
                            ports::CloRef own) override {
        FakeClo::SeizureAcknowledge(generation, qxt, qxt_type, partner, dst_in, number, accept, a, b, record_in,
                                    extra, own);
        ++acks;
        type = qxt_type;
        dst = dst_in;
        // The view is copied into a string because what it points at need not outlive the call.
        call_number = std::string(number);
        accepted = accept;
        // The group and record pointers are kept as they came, not copied, so cases can compare
        // them by address with the object's own record.
        a_groups = a;
        b_groups = b;
        record = record_in;
    }
    int acks = 0;
    uint8_t type = 0, dst = 0;
    std::string call_number;
    // Starts true, so a refusal is only seen when an acknowledgement actually set it false.
    bool accepted = true;
    const GroupSet *a_groups = nullptr, *b_groups = nullptr;
    const void* record = nullptr;
};

// Each case gets its own configuration image and scheduler, and env points at both. Objects made
// by Make read their records through env, and the cases drive their queued work with
// scheduler.RunAll().
class ServiceObject : public ::testing::Test {
protected:
    // config and scheduler are declared before env, so they exist before this body stores their
    // addresses and outlive env.
    ServiceObject() {
        env.config = config.get();
        env.scheduler = &scheduler;
    }
    // A record of the type at service index n, with its object.
    std::unique_ptr<TBASIC_QXT_CLASS> Make(uint8_t type, uint8_t dst, const char* number, int n = 3) {
        // Record kPortRecords + n, the n-th record after the port records. Every call with the
        // same n rewrites that same record, including one an earlier object was given.
        QXT_RECORD& r = config->records[kPortRecords + n];
        r.qxt_type = type;
        r.dst = dst;
        r.call_number = number;
        // One group is marked in each set so both sets are non-empty.
        r.a_groups.g[1] = 1;
        r.b_groups.g[2] = 1;
        auto o = MakeVirtualService(type, env);
        if (o) o->Init(&r, kPortRecords + n);
        return o;
    }
    std::unique_ptr<SYSTEM_CONFIG> config = ports::test::NewConfig();
    ManualScheduler scheduler;
    ports::PortEnv env;
};

struct ClassRow {
    uint8_t type;
    const char* class_name;
    const char* caption;
};

// Types 22 to 38 each map to a class name and a caption; 27 and 28 share both.
TEST_F(ServiceObject, EachServiceTypeHasItsClassAndWindowCaption) {
    const ClassRow rows[] = {
        {22, "TPRIORITY_QXT_CLASS", "Priority Call Debug Form"},
        {23, "TSHORT_NUMBER_QXT_CLASS", "Short Number Dial Form"},
        {24, "TPAGING_CALL_QXT_CLASS", "PAGING_CALL_FORM"},
        {25, "TNUMBER_ALIAS_QXT_CLASS", "Number Alias Debug Form"},
        {26, "TSTANDARD_DIAL_QXT_CLASS", "Standard Dial Debug Form"},
        {27, "TWAKE_UP_ORDER_QXT_CLASS", "WAKE UP ORDER DEBUG FORM"},
        {28, "TWAKE_UP_ORDER_QXT_CLASS", "WAKE UP ORDER DEBUG FORM"},
        {29, "TRINGING_GROUP_QXT_CLASS", "RINGING_GROUP_FORM"},
        {30, "TCALL_PICKUP_QXT_CLASS", "CALL_PICKUP_DEBUG_FORM"},
        {31, "TMUSIC_WHEN_FREE_QXT_CLASS", "MUSIC_WHEN_FREE_DEBUG_FORM"},
        {32, "TSEMIDUPLEX_CONFERENCE_QXT_CLASS", "SEMIDUPLEX_CONF_DEBUG_FORM"},
        {33, "TALARM_CALL_QXT_CLASS", "ALARM_CALL_FORM"},
        {34, "TMODE_SELECT_QXT_CLASS", "MODE_SELECT_DEBUG_FORM"},
        {35, "TDO_NOT_DISTURB_QXT_CLASS", "DO_NOT_DISTURB_DEBUG_FORM"},
        {36, "TDIRECT_IN_QXT_CLASS", "DIRECT_IN_DEBUG_FORM"},
        {37, "TDAY_NIGHT_SELECT_QXT_CLASS", "DAY_NIGHT_VIRTUAL_DEBUG_FORM"},
        {38, "TREAL_CONFERENCE_QXT_CLASS", "REAL_CONFERENCE_DEBUG_FORM"},
    };
    for (const ClassRow& row : rows) {
        SCOPED_TRACE(int(row.type));
        // Each row's record gets the DST that DstForType gives its type and the number "70".
        auto o = Make(row.type, DstForType(row.type), "70");
        ASSERT_TRUE(o);
        // ClassName is reached through VirtualService, so the cast must succeed before it is
        // called.
        auto* service = dynamic_cast<VirtualService*>(o.get());
        ASSERT_TRUE(service);
        EXPECT_STREQ(service->ClassName(), row.class_name);
        EXPECT_STREQ(o->DebugCaption(), row.caption);
        // Idle and unblocked from the start: found free by the number table.
        EXPECT_EQ(o->state, ports::state::Idle);
        EXPECT_FALSE(o->IsBlocked());
        const GroupSet* groups = nullptr;
        // IsFree reports through its out pointer which groups to use; it is expected to be the
        // record's b_groups.
        EXPECT_TRUE(o->IsFree(&groups));
        EXPECT_EQ(groups, &o->record_ref()->b_groups);
    }
    // The four that sit on the port base behave the same but are not of the
    // family's base class.
    EXPECT_FALSE(dynamic_cast<TBASIC_VIRTUAL_QXT_CLASS*>(Make(22, 5, "71").get()));
    EXPECT_TRUE(dynamic_cast<TBASIC_VIRTUAL_QXT_CLASS*>(Make(29, 11, "72").get()));
    // Values just below and just above the 22 to 38 range, plus 0 and 4, give no object.
    for (uint8_t none : {0, 4, 20, 21, 39})
        EXPECT_FALSE(MakeVirtualService(none, env)) << int(none);
}

// Type 29 with DST 11 and number "81". Every acknowledgement below must carry exactly these values
// back.
TEST_F(ServiceObject, RefusesEverySeizureWithItsDstGroupsAndRecordAndStaysFree) {
    auto o = Make(29, 11, "81");
    AckClo first, second;
    int32_t hold = -1;
    const GroupSet* b = nullptr;
    ASSERT_TRUE(o->SeizureTest(first.Ref(), &b, 0, 255, &hold));
    EXPECT_EQ(hold, 0);
    // Two callers at the same moment: both inputs wait in the queue and are
    // answered in turn.
    o->Seizure(first.Ref(), "10", "Anna", 2, 0);
    o->Seizure(second.Ref(), "11", "Bo", 2, 0);
    scheduler.RunAll();
    // Each caller gets exactly one refusal carrying the record's type, DST and number, and
    // pointers to the object's own record and group sets.
    for (AckClo* c : {&first, &second}) {
        EXPECT_EQ(c->acks, 1);
        EXPECT_FALSE(c->accepted);
        EXPECT_EQ(c->type, 29);
        EXPECT_EQ(c->dst, 11);
        EXPECT_EQ(c->call_number, "81");
        EXPECT_EQ(c->record, o->record_ref());
        EXPECT_EQ(c->a_groups, &o->record_ref()->a_groups);
        EXPECT_EQ(c->b_groups, &o->record_ref()->b_groups);
    }
    EXPECT_EQ(o->state, ports::state::Idle);
    // After refusing, the object keeps no link to either caller.
    EXPECT_FALSE(o->ownClo);
    // A priority seizure is refused the same way.
    AckClo third;
    // The last argument is 1 here instead of 0.
    o->Seizure(third.Ref(), "12", "", 2, 1);
    scheduler.RunAll();
    EXPECT_EQ(third.acks, 1);
    EXPECT_EQ(third.dst, 11);
}

TEST_F(ServiceObject, BlockedServiceIsBusyAndComesBackWhenUnblocked) {
    auto o = Make(37, 19, "89");
    // The new state is checked only after RunAll, once the scheduler has carried the change
    // through.
    o->UpdateBlockState(true);
    scheduler.RunAll();
    EXPECT_EQ(o->state, ports::state::Blocked);
    AckClo caller;
    // A blocked object fails SeizureTest, and null out pointers are accepted.
    EXPECT_FALSE(o->SeizureTest(caller.Ref(), nullptr, 0, 255, nullptr));
    // Still answered, never left waiting.
    o->Seizure(caller.Ref(), "10", "", 2, 0);
    scheduler.RunAll();
    EXPECT_EQ(caller.acks, 1);
    EXPECT_FALSE(caller.accepted);
    o->UpdateBlockState(false);
    scheduler.RunAll();
    EXPECT_EQ(o->state, ports::state::Idle);
    EXPECT_TRUE(o->SeizureTest(caller.Ref(), nullptr, 0, 255, nullptr));
}

// A CallTerminate with no seizure before it leaves the object idle and sends the caller nothing.
TEST_F(ServiceObject, CallTerminateLeavesItIdle) {
    auto o = Make(24, 4, "80");
    AckClo caller;
    o->CallTerminate(caller.Ref(), {}, 1);
    scheduler.RunAll();
    EXPECT_EQ(o->state, ports::state::Idle);
    EXPECT_TRUE(caller.Calls().empty());
}

}  // namespace
}  // namespace qx::services
