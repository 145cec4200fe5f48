// One port object driven step by step with fake CLOs and a captured link.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <string>

#include "processor/ports/basic_qxt.h"
#include "port_fakes.h"

namespace qx::ports::test {
namespace {

// Records every event its handlers see, as "<state>:<event>".
class TestPort : public TBASIC_QXT_CLASS {
public:
    using TBASIC_QXT_CLASS::TBASIC_QXT_CLASS;
    using TBASIC_QXT_CLASS::QueueInput;
    // Every state handler records "state:event" and then zeroes event. A test can therefore read
    // which handlers ran, and in what order; for example, "1:1" is Idle handling event 1.
    void StateBlocked() override { Seen(); }
    void StateIdle() override {
        // Lets a test make the Idle handler throw, to exercise the exception reset.
        if (throw_in_idle) throw std::runtime_error("handler broke");
        Seen();
    }
    void StateDial() override { Seen(); }
    void StatePaging() override { Seen(); }
    void StateConversationApart() override { Seen(); }
    void Seen() {
        seen.push_back(std::to_string(state) + ":" + std::to_string(event));
        event = 0;
    }
    std::vector<std::string> seen;
    bool throw_in_idle = false;
};

class PortTest : public ::testing::Test {
protected:
    PortTest() {
        // The fields of env are filled here, after port was constructed from env and before
        // port.Init runs. Record 37 is type 4 at board 1, task 6.
        env.config = config.get();
        env.link = &link;
        env.clo_pool = &pool;
        env.scheduler = &scheduler;
        env.clock = &clock;
        QXT_RECORD& r = config->records[37];
        r.qxt_type = 4;
        r.call_number = "15";
        r.port().board_address = 1;
        r.port().task_number = 6;
        port.Init(&r, 37);
    }
    // Unblocked and idle, as the registry leaves a registered port.
    void Unblock() {
        // RunAll processes the queued unblock, and GoIdle then puts the port in Idle. Clearing
        // seen leaves each test only its own events.
        port.UpdateBlockState(false);
        scheduler.RunAll();
        port.GoIdle();
        port.seen.clear();
    }
    // `a` owns the port.
    void SeizeBy(FakeClo& a, uint8_t seizure_type = 0) {
        // Caller number 10, name Anna, ringing type 2; the seizure type defaults to 0, the normal
        // seizure.
        port.Seizure(a.Ref(), "10", "Anna", 2, seizure_type);
        scheduler.RunAll();
    }

    TestLog log;
    std::unique_ptr<SYSTEM_CONFIG> config = NewConfig();
    CaptureLink link;
    FakePool pool;
    ManualScheduler scheduler;
    // Manual clock starting at one billion seconds. Tests read ElapsedMs() to tell whether a call
    // waited.
    platform::ManualClock clock{platform::WallTime(std::chrono::seconds(1'000'000'000)), true};
    PortEnv env;
    // Declared after env because it is constructed from it.
    TestPort port{env};
    FakeClo a, b;
};

TEST_F(PortTest, InitLeavesThePortBlockedWithItsAddress) {
    EXPECT_EQ(port.state, state::Blocked);
    EXPECT_TRUE(port.IsBlocked());
    EXPECT_EQ(port.terminalClass, 2);
    // Init leaves the channel at 255 until an assignment arrives.
    EXPECT_EQ(port.pcmChannel, 255);
    int32_t board, task;
    port.GetAddress(&board, &task);
    EXPECT_EQ(board, 1);
    EXPECT_EQ(task, 6);
    EXPECT_EQ(port.GetCallNumber(), "15");
    EXPECT_EQ(port.GetQxtType(), 4);
}

TEST_F(PortTest, IcMethodsOnlyQueueUntilTheQxtThreadRuns) {
    Unblock();
    port.Seizure(a.Ref(), "10", "Anna", 2, 0);
    EXPECT_TRUE(port.seen.empty());
    EXPECT_FALSE(port.ownClo);
    // Seizure only queues one input; ownClo and the caller data are set when the scheduler runs
    // the step.
    EXPECT_EQ(port.PendingInputs(), 1);
    scheduler.RunAll();
    EXPECT_EQ(port.seen, (std::vector<std::string>{"1:1"}));
    EXPECT_EQ(port.ownClo, a.Ref());
    EXPECT_STREQ(port.callerNumber, "10");
    EXPECT_STREQ(port.callerName, "Anna");
    EXPECT_EQ(port.ringingType, 2);
}

TEST_F(PortTest, CallTerminateQueuedBehindTheOwnSeizurePassesTheOwnGuard) {
    Unblock();
    port.Seizure(a.Ref(), "10", "Anna", 2, 0);
    // ownClo is still empty when this is called. It still passes the own-CLO check as event 10,
    // because that check happens when the input is processed, after the seizure has set ownClo.
    port.CallTerminate(a.Ref(), CloRef{}, 1);
    scheduler.RunAll();
    EXPECT_EQ(port.seen, (std::vector<std::string>{"1:1", "1:10"}));
    EXPECT_EQ(port.endCause, 1);
}

TEST_F(PortTest, OwnMethodsFromAnotherCloOrAStaleGenerationDoNothing) {
    Unblock();
    SeizeBy(a);
    port.seen.clear();
    port.CallTerminate(b.Ref(), CloRef{}, 1);
    // a.Ref(2) differs from a.Ref(), so none of the three calls reaches the port.
    port.Dialling(a.Ref(2), "123");  // the same CLO reused for a later call
    port.PCMassignment(b.Ref(), 5, 0);
    scheduler.RunAll();
    EXPECT_TRUE(port.seen.empty());
    EXPECT_EQ(port.endCause, 0);
    EXPECT_EQ(port.pcmChannel, 255);
    EXPECT_STREQ(port.dialledText, "");
}

TEST_F(PortTest, NormalSeizureOfABusyPortIsDeniedAndKeepsTheCurrentCall) {
    Unblock();
    SeizeBy(a);
    port.seen.clear();
    // A type 0 seizure of a busy port is denied straight to b. The current call's number, ringing
    // type and seizure type stay as they were.
    port.Seizure(b.Ref(), "99", "Intruder", 3, 0);
    scheduler.RunAll();
    EXPECT_EQ(b.Calls(), (std::vector<std::string>{"SeizureAcknowledge denied"}));
    EXPECT_TRUE(port.seen.empty());  // event 2 is handled before the state handler
    EXPECT_EQ(port.ownClo, a.Ref());
    EXPECT_STREQ(port.callerNumber, "10");
    EXPECT_EQ(port.ringingType, 2);
    EXPECT_EQ(port.seizureType, 0);
    EXPECT_FALSE(port.refusedClo);
}

TEST_F(PortTest, PrioritySeizureOfABusyPortWaitsWithItsOwnData) {
    Unblock();
    SeizeBy(a);
    port.seen.clear();
    // A type 1 seizure is kept in the waiting fields and raised as event 3; the current call's
    // data is left alone.
    port.Seizure(b.Ref(), "99", "Boss", 4, 1);
    scheduler.RunAll();
    EXPECT_EQ(port.seen, (std::vector<std::string>{"1:3"}));
    EXPECT_EQ(port.waitingClo, b.Ref());
    EXPECT_STREQ(port.waitingNumber, "99");
    EXPECT_EQ(port.waitingRingingType, 4);
    EXPECT_STREQ(port.callerNumber, "10");
    EXPECT_EQ(port.ringingType, 2);
    EXPECT_EQ(port.seizureType, 0);
}

TEST_F(PortTest, OtherSeizureTypesOfABusyPortGiveNoInput) {
    Unblock();
    SeizeBy(a);
    port.seen.clear();
    port.Seizure(b.Ref(), "99", "x", 2, 2);
    scheduler.RunAll();
    EXPECT_TRUE(port.seen.empty());
    EXPECT_TRUE(b.Calls().empty());
}

TEST_F(PortTest, SeizureOfABlockedPortIsRefused) {
    port.Seizure(a.Ref(), "10", "Anna", 2, 0);
    scheduler.RunAll();
    EXPECT_EQ(a.Calls(), (std::vector<std::string>{"SeizureAcknowledge denied"}));
    EXPECT_FALSE(port.ownClo);
}

TEST_F(PortTest, CallTerminateWithJoinConferenceTakesTheRevertCloAsOwn) {
    Unblock();
    SeizeBy(a);
    port.CallTerminate(a.Ref(), b.Ref(), 24);
    scheduler.RunAll();
    EXPECT_EQ(port.ownClo, b.Ref());
    EXPECT_FALSE(port.revertClo);

    port.CallTerminate(b.Ref(), a.Ref(), 1);
    scheduler.RunAll();
    EXPECT_EQ(port.ownClo, b.Ref());
    EXPECT_EQ(port.revertClo, a.Ref());
}

TEST_F(PortTest, OnlyTheOwnOrTheCurrentPagerMayAssignTheChannel) {
    Unblock();
    port.Paging(b.Ref(), 7, 33, 1, 0);
    scheduler.RunAll();
    EXPECT_EQ(port.pagerClo, b.Ref());
    EXPECT_EQ(port.pcmChannel, 7);
    EXPECT_TRUE(port.rxOn);
    port.PCMassignment(a.Ref(), 9, 0);  // a stranger
    port.PCMassignment(b.Ref(), 8, 1);
    scheduler.RunAll();
    EXPECT_EQ(port.pcmChannel, 8);
    EXPECT_EQ(port.listenOnly, 1);

    port.PagingTerminate(b.Ref(), 34);  // another paging id: ignored
    scheduler.RunAll();
    EXPECT_EQ(port.pagerClo, b.Ref());
    port.PagingTerminate(b.Ref(), 33);
    scheduler.RunAll();
    EXPECT_FALSE(port.pagerClo);
    EXPECT_EQ(port.pagingPriority, 0);
    // The pooled CLO, reused for another call, no longer reaches the port.
    port.PCMassignment(b.Ref(), 12, 0);
    scheduler.RunAll();
    EXPECT_EQ(port.pcmChannel, 8);
}

TEST_F(PortTest, PagingIsRefusedOutsideIdleAndPaging) {
    Unblock();
    SeizeBy(a);
    port.state = state::ConversationApart;
    port.Paging(b.Ref(), 7, 33, 1, 0);
    scheduler.RunAll();
    EXPECT_FALSE(port.pagerClo);
    EXPECT_EQ(port.pcmChannel, 255);
}

// A pager with priority 3 and id 40 holds the port. A same-priority request with another id fails,
// sets hold to 0 and points groups at the record's b_groups. A higher priority, the same paging
// id, or the owning CLO passes.
TEST_F(PortTest, SeizureTestHonoursPagingPriorityAndId) {
    Unblock();
    SeizeBy(a);
    port.state = state::Paging;
    port.pagingPriority = 3;
    port.pagingId = 40;
    const GroupSet* groups = nullptr;
    int32_t hold = -1;
    EXPECT_FALSE(port.SeizureTest(b.Ref(), &groups, 3, 41, &hold));
    EXPECT_EQ(hold, 0);
    EXPECT_EQ(groups, &config->records[37].b_groups);
    EXPECT_TRUE(port.SeizureTest(b.Ref(), &groups, 4, 41, &hold));
    EXPECT_TRUE(port.SeizureTest(b.Ref(), &groups, 1, 40, &hold));
    EXPECT_TRUE(port.SeizureTest(a.Ref(), &groups, 0, 0, &hold));  // its own call
    // Hunting must not pick a port that Seizure would refuse.
    EXPECT_FALSE(port.IsFree(&groups));
}

TEST_F(PortTest, IsFreeOnlyForAnIdleUnblockedPortOrMultiSeizure) {
    const GroupSet* groups = nullptr;
    EXPECT_FALSE(port.IsFree(&groups));
    Unblock();
    EXPECT_TRUE(port.IsFree(&groups));
    SeizeBy(a);
    port.state = state::ConversationApart;
    EXPECT_FALSE(port.IsFree(&groups));
    port.multiSeizure = true;
    EXPECT_TRUE(port.IsFree(&groups));
}

TEST_F(PortTest, UpdateBlockStateQueuesOnlyChanges) {
    // Asking for the state the port already has queues nothing. Each of the three real changes
    // queues event 14 while IsBlocked() flips at once.
    port.UpdateBlockState(true);  // already blocked
    EXPECT_EQ(port.PendingInputs(), 0);
    port.UpdateBlockState(false);
    port.UpdateBlockState(true);
    port.UpdateBlockState(false);
    EXPECT_FALSE(port.IsBlocked());
    scheduler.RunAll();
    EXPECT_EQ(port.seen, (std::vector<std::string>{"0:14", "0:14", "0:14"}));
}

TEST_F(PortTest, GoIdleKeepsARegistryBlockedPortBlocked) {
    // GoIdle does not leave Blocked until the registry has unblocked the port.
    port.GoIdle();
    EXPECT_EQ(port.state, state::Blocked);
    Unblock();
    EXPECT_EQ(port.state, state::Idle);
}

TEST_F(PortTest, DialStartAndTextsAreBounded) {
    Unblock();
    SeizeBy(a);
    std::string long_text(300, '7');
    // Every 300-character text is cut to its buffer size minus one for the terminator.
    port.DialStart(a.Ref(), true, true, long_text, true, 0);
    port.Dialling(a.Ref(), long_text);
    port.Seizure(a.Ref(), long_text, long_text, 1, 0);
    scheduler.RunAll();
    EXPECT_EQ(std::strlen(port.prefixDigits), sizeof port.prefixDigits - 1);
    EXPECT_EQ(std::strlen(port.dialledText), sizeof port.dialledText - 1);
    EXPECT_EQ(std::strlen(port.callerNumber), sizeof port.callerNumber - 1);
    EXPECT_EQ(std::strlen(port.callerName), sizeof port.callerName - 1);
    EXPECT_TRUE(port.digitReset);
    EXPECT_TRUE(port.singleDigitMode);
    EXPECT_EQ(port.groupMessageFlag, 0);
}

TEST_F(PortTest, ToneSignallingKeepsOnlyATextThatFits) {
    Unblock();
    SeizeBy(a);
    port.ToneSignalling(a.Ref(), 5, "Hello");
    scheduler.RunAll();
    EXPECT_STREQ(port.signalText, "Hello");
    EXPECT_EQ(port.tone, 5);
    // The tone always changes, but tone 8 keeps no text, so "Hello" stays.
    port.ToneSignalling(a.Ref(), 8, std::string(100, 'x'));  // tone 8 has no text
    scheduler.RunAll();
    EXPECT_STREQ(port.signalText, "Hello");
    EXPECT_EQ(port.tone, 8);
}

TEST_F(PortTest, AFullInputQueueRefusesWithTheMethodsText) {
    Unblock();
    // kInputQueueSize timer inputs fill the queue. The next IC call is refused with its own method
    // name in #04, logged once, and a further input logs #46.
    for (int i = 0; i < TBASIC_QXT_CLASS::kInputQueueSize; ++i) port.TimerExpired();
    port.Seizure(a.Ref(), "10", "Anna", 2, 0);
    EXPECT_EQ(log.Count("QXT: #04 Error call to IC method Seizure before processing of last IC input. QXT index = 37"),
              1);
    port.TimerExpired();
    EXPECT_TRUE(log.Has("QXT: #46 Input queue full"));
    scheduler.RunAll();
    // Exactly the queued inputs are handled and none of the refused ones.
    EXPECT_EQ(port.seen.size(), size_t(TBASIC_QXT_CLASS::kInputQueueSize));
    EXPECT_EQ(port.PendingInputs(), 0);
}

TEST_F(PortTest, MessagesAreProcessedOneStepEachInOrder) {
    Unblock();
    for (int i = 0; i < 3; ++i) {
        HdlcMessage m;
        // Byte 4 is the length, counting from the frame start. Length 7 covers the type at 5 and
        // one data byte at 6.
        m.bytes[4] = 7;
        m.bytes[5] = 0x13;
        m.bytes[6] = uint8_t(i);
        port.ReceiveHDLC(m);
    }
    EXPECT_EQ(port.FifoCount(), 3);
    // One step takes exactly one message: the first, with data byte 0. RunAll handles the rest in
    // order, each as event 17.
    port.ProcessingStep();
    EXPECT_EQ(port.currentMessage.bytes[6], 0);
    EXPECT_EQ(port.FifoCount(), 2);
    scheduler.RunAll();
    EXPECT_EQ(port.currentMessage.bytes[6], 2);
    EXPECT_EQ(port.seen, (std::vector<std::string>{"1:17", "1:17", "1:17"}));
}

TEST_F(PortTest, AnOfferIsRefusedWithoutWaitingOnceMoreThanEightMessagesWait) {
    Unblock();
    SeizeBy(a);
    port.seen.clear();
    HdlcMessage m;
    m.bytes[4] = 6;
    int taken = 0;
    // OfferHDLC accepts up to kOfferLimit + 1 waiting messages and refuses the rest immediately,
    // without waiting or dropping anything.
    for (int i = 0; i < 12; ++i) taken += port.OfferHDLC(m);
    EXPECT_EQ(taken, TBASIC_QXT_CLASS::kOfferLimit + 1);
    EXPECT_EQ(port.FifoCount(), TBASIC_QXT_CLASS::kOfferLimit + 1);
    EXPECT_EQ(clock.ElapsedMs(), 0) << "a refusal never waits";
    EXPECT_EQ(log.Count("QXT: #00"), 0) << "nothing dropped, the call goes on";
    port.ProcessingStep();
    EXPECT_TRUE(port.OfferHDLC(m)) << "a place came free";
    EXPECT_TRUE(a.Calls().empty());
}

TEST_F(PortTest, TheEleventhMessageEmptiesTheFifoAndTerminatesTheCall) {
    Unblock();
    SeizeBy(a);
    port.seen.clear();
    HdlcMessage m;
    m.bytes[4] = 6;
    // The 11th ReceiveHDLC overflows: #00 is logged once, the FIFO is emptied and the owning CLO's
    // call is terminated. The clock advances at least 100 ms and no handler runs.
    for (int i = 0; i < 11; ++i) port.ReceiveHDLC(m);
    EXPECT_EQ(log.Count("QXT: #00 HDLC fifo overflow. QXT index = 37"), 1);
    EXPECT_EQ(port.FifoCount(), 0);
    EXPECT_GE(clock.ElapsedMs(), 100);  // the throttle waited without the FIFO lock
    scheduler.RunAll();
    EXPECT_TRUE(port.seen.empty());
    EXPECT_EQ(a.Calls(), (std::vector<std::string>{"CallTerminate"}));
}

TEST_F(PortTest, ExceptionInAStepResetsTheObjectAndAsksForAReload) {
    Unblock();
    SeizeBy(a);
    port.throw_in_idle = true;
    // The throw in Idle logs #02 with the exception text, terminates a's call, blocks the port,
    // clears ownClo and sets reload_request to 1.
    port.TimerExpired();
    scheduler.RunAll();
    EXPECT_TRUE(log.Has("QXT: #02 Exception Error. QXT index = 37 : handler broke"));
    EXPECT_EQ(a.Calls(), (std::vector<std::string>{"CallTerminate"}));
    EXPECT_EQ(port.state, state::Blocked);
    EXPECT_FALSE(port.ownClo);
    EXPECT_EQ(config->header.reload_request, 1);
    // Still usable: the locks survived the reset.
    port.throw_in_idle = false;
    // The port still processes inputs after the reset and stays Blocked until GoIdle.
    port.UpdateBlockState(false);
    scheduler.RunAll();
    EXPECT_EQ(port.seen.back(), "0:14");
    const GroupSet* g;
    EXPECT_FALSE(port.IsFree(&g));  // still Blocked until its class goes idle
}

TEST_F(PortTest, AnIllegalStateIsLoggedAndNotHandled) {
    // State texts exist for 0..11 only, so 12 is logged as #03 and no handler runs.
    port.state = 12;
    port.TimerExpired();
    scheduler.RunAll();
    EXPECT_TRUE(log.Has("QXT: #03 Illegal state state QXT index = 37"));
    EXPECT_TRUE(port.seen.empty());
}

TEST_F(PortTest, DigitBufferKeepsOrderAcrossTheWrapAndDropsThe101st) {
    for (int round = 0; round < 3; ++round) {
        // Three rounds of 60 digits carry the reads and writes past 100, the point where the
        // buffer's positions wrap, and order must survive. On an empty buffer GetDigit returns 0.
        for (int i = 0; i < 60; ++i) port.PutDigit(char('0' + i % 10));
        for (int i = 0; i < 60; ++i) ASSERT_EQ(port.GetDigit(), char('0' + i % 10));
    }
    EXPECT_FALSE(port.HasDigits());
    EXPECT_FALSE(port.TryGetDigit().has_value());
    EXPECT_EQ(port.GetDigit(), 0);
    // The buffer holds 100 digits. The 101st is dropped with one #45 log.
    for (int i = 0; i < 101; ++i) port.PutDigit('5');
    EXPECT_EQ(log.Count("QXT: #45 DigitsFromLineBuffer is full. QXT index = 37"), 1);
    EXPECT_EQ(port.digitCount, 100);
    port.ClearDigits();
    EXPECT_FALSE(port.HasDigits());
}

TEST_F(PortTest, TransmitAddressesTheOwnPort) {
    // The builder sets length 8: six header bytes plus two data bytes. TransmitHDLC overwrites
    // bytes 0-1 with board 1 and task 6, and zeroes bytes 2-3 including the 9 set here.
    HdlcMessage m = MsgBuilder(0x12).Byte(1).Byte(2).message();
    m.bytes[2] = 9;
    EXPECT_TRUE(port.TransmitHDLC(m));
    auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[0], 1);
    EXPECT_EQ(sent[0].bytes[1], 6);
    EXPECT_EQ(sent[0].bytes[2], 0);
    EXPECT_EQ(sent[0].bytes[3], 0);
    EXPECT_EQ(sent[0].bytes[4], 8);
    EXPECT_EQ(sent[0].bytes[5], 0x12);

    link.refuse = true;
    EXPECT_FALSE(port.TransmitHDLC(m));
    config->records[37].port().board_address = 261;  // would pass for board 5 as a byte
    link.refuse = false;
    EXPECT_FALSE(port.TransmitHDLC(m));
    // Both the link refusal and the out-of-range board log #01, and only the first frame reaches
    // the link.
    EXPECT_EQ(log.Count("QXT: #01 Error transmitting HDLC message. QXT index = 37"), 2);
    EXPECT_EQ(link.Sent().size(), 1u);
}

TEST_F(PortTest, CloCallsWithoutACloAreReportedOrSilent) {
    // With no CLO these calls log #20, #30, #40, #28 and #20a between them, but neither #23 nor
    // #26.
    port.CloSeizure(0);
    port.CloCallAnswered();
    port.CloTimerRequest(5);
    port.CloCallTerminate();
    port.CloPCMchannelAck();
    port.SeizureAcknowledge(CloRef{}, CloRef{}, true);
    port.PagerCallBack(1);
    EXPECT_TRUE(log.Has("QXT: #20 CLO connection lost. QXT index = 37"));
    EXPECT_TRUE(log.Has("QXT: #30 CLO connection lost. QXT index = 37"));
    EXPECT_TRUE(log.Has("QXT: #40 CLO connection lost. QXT index = 37"));
    EXPECT_TRUE(log.Has("QXT: #28 Tried to send SeizureAccept to NULL pointer = 37"));
    EXPECT_TRUE(log.Has("QXT: #20a No pager. QXT index = 37"));
    EXPECT_FALSE(log.Has("#23"));
    EXPECT_FALSE(log.Has("#26"));
}

TEST_F(PortTest, AnExceptionResetAlsoEndsTheCallOnHold) {
    Unblock();
    SeizeBy(a);
    // b's call waits on hold; it is also the call to go back to.
    port.secondClo = b.Ref();
    port.revertClo = b.Ref();
    port.throw_in_idle = true;
    port.TimerExpired();
    scheduler.RunAll();
    EXPECT_EQ(a.Calls(), (std::vector<std::string>{"CallTerminate"}));
    EXPECT_EQ(b.Calls(), (std::vector<std::string>{"CallTerminate"})) << "once, though held twice";
    EXPECT_FALSE(port.secondClo);
    EXPECT_FALSE(port.revertClo);
}

TEST_F(PortTest, CloExceptionsAreCaughtAndLogged) {
    // Each call is still made on the throwing CLO, and its exception is caught and logged under
    // that call's own code.
    ASSERT_TRUE(port.CreateCLO());
    FakeClo& clo = pool.clo;
    clo.throw_on_call = true;
    port.CloSeizure(1);
    port.CloCallTerminate();
    port.CloTimedDelayRequest(300);
    EXPECT_TRUE(log.Has("QXT: #19 Exception error: clo broke"));
    EXPECT_TRUE(log.Has("QXT: #23 Exception Error. QXT index = 37 : clo broke"));
    EXPECT_TRUE(log.Has("QXT: #39a Exception error: clo broke"));
    EXPECT_EQ(clo.Calls(), (std::vector<std::string>{"Seizure 1 15", "CallTerminate", "RequestTimedDelay"}));
}

TEST_F(PortTest, CreateCloFailureIsLogged) {
    pool.available = false;
    EXPECT_FALSE(port.CreateCLO());
    EXPECT_TRUE(log.Has("QXT: #18 Error creating CLO. QXT index = 37"));
    EXPECT_FALSE(port.ownClo);
}

TEST_F(PortTest, ResetCallDataForgetsEveryEarlierCall) {
    Unblock();
    SeizeBy(a, 0);
    port.Seizure(b.Ref(), "99", "x", 2, 1);
    port.Paging(b.Ref(), 3, 1, 1, 0);
    scheduler.RunAll();
    port.seizureType = 7;
    port.endCause = 4;
    // GoIdle clears every CLO reference and resets seizure type and end cause to 0, paging id to
    // 254, and tone and audio-in enable to 1.
    port.GoIdle();
    EXPECT_FALSE(port.ownClo);
    EXPECT_FALSE(port.waitingClo);
    EXPECT_FALSE(port.pagerClo);
    EXPECT_FALSE(port.refusedClo);
    EXPECT_EQ(port.seizureType, 0);
    EXPECT_EQ(port.endCause, 0);
    EXPECT_EQ(port.pagingId, 254);
    EXPECT_EQ(port.tone, 1);
    EXPECT_EQ(port.audioInEnable, 1);
}

TEST_F(PortTest, AWindowDoesNotWaitForABusyStep) {
    std::promise<void> held, release;
    // The thread holds port.lock until release is set. TryTakeSnapshot must fail without blocking
    // while the lock is held, and succeed after the join.
    std::thread step([&] {
        std::lock_guard g(port.lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    TBASIC_QXT_CLASS::Snapshot s{};
    EXPECT_FALSE(port.TryTakeSnapshot(&s));
    release.set_value();
    step.join();
    EXPECT_TRUE(port.TryTakeSnapshot(&s));
    EXPECT_EQ(s.state, state::Blocked);
}

// ---- Debug view ----------------------------------------------------------------

class RecordingView : public QxtDebugView {
public:
    void IcLine(std::string_view l) override { ic.emplace_back(l); }
    void HdlcLine(const char* prefix, const HdlcMessage& m) override {
        char line[200];
        // The true flag prints the header bytes as well, unlike the false call in
        // HdlcLinesAreCutAt196Characters.
        FormatHdlcLine(prefix, m, true, line, sizeof line);
        hdlc.emplace_back(line);
    }
    void Refresh() override { ++refreshes; }
    std::vector<std::string> ic, hdlc;
    int refreshes = 0;
};

TEST_F(PortTest, DebugLinesOnlyWhileAWindowIsAttached) {
    Unblock();
    RecordingView view;
    // Nothing before AttachDebugView reaches the view. Attaching sets debug_window_open to 1 and
    // detaching sets it back to 0.
    port.Seizure(a.Ref(), "10", "Anna", 2, 9);  // seizure type 9 has no text
    scheduler.RunAll();
    port.AttachDebugView(&view);
    EXPECT_EQ(config->records[37].debug_window_open, 1);
    port.CallConnect(a.Ref(), 0, 1);
    port.CallTerminate(a.Ref(), CloRef{}, 40);
    HdlcMessage m = MsgBuilder(0x13).Byte(4).message();
    port.ReceiveHDLC(m);
    scheduler.RunAll();
    // End cause 40 has no text and is shown as "?".
    EXPECT_EQ(view.ic, (std::vector<std::string>{"CLO: Call connect NORMAL mode B_Part", "CLO: Call terminate: ?"}));
    EXPECT_EQ(view.hdlc, (std::vector<std::string>{"RX: 00 ,00 ,00 ,00 ,07 ,13 ,04 ,"}));
    port.DetachDebugView(&view);
    EXPECT_EQ(config->records[37].debug_window_open, 0);
    port.TimerExpired();
    scheduler.RunAll();
    EXPECT_EQ(view.ic.size(), 2u);
}

// ---- Helpers ------------------------------------------------------------------

TEST(PortHelpers, CodeTextsAreBoundsChecked) {
    // State texts run from 0 to 11 and QXT types up to 38. Out-of-range codes give "?", or the
    // table's own error text for QxtTypes and Dst.
    EXPECT_EQ(CodeText(CodeTable::States, 11), "Parked");
    EXPECT_EQ(CodeText(CodeTable::States, 12), "?");
    EXPECT_EQ(CodeText(CodeTable::SeizureTypes, 8), "?");
    EXPECT_EQ(CodeText(CodeTable::Tones, -1), "?");
    EXPECT_EQ(CodeText(CodeTable::EndCauses, 24), "Join conference");
    EXPECT_EQ(CodeText(CodeTable::AlarmTones, 1), "Silecne");
    EXPECT_EQ(CodeText(CodeTable::QxtTypes, 38), "Conference");
    EXPECT_EQ(CodeText(CodeTable::QxtTypes, 39), "ERROR in QXT type");
    EXPECT_EQ(CodeText(CodeTable::Dst, 0), "NO DST");
    EXPECT_EQ(CodeText(CodeTable::Dst, 21), "ERROR in DST type");
}

TEST(PortHelpers, BuilderStopsAtTheFrameLimitAndReaderAtTheLength) {
    MsgBuilder b(0x15);
    for (int i = 0; i < 200; ++i) b.Byte(i);
    // The builder stops at kHdlcMaxLength, records that in the length byte and reports overflow.
    EXPECT_TRUE(b.overflow());
    EXPECT_EQ(b.message().bytes[4], frame::kHdlcMaxLength);

    HdlcMessage m;
    m.bytes[4] = 7;
    m.bytes[6] = 0x55;
    m.bytes[7] = 0x66;  // beyond the length
    MsgReader r(m);
    // Has(n) holds up to the length, and At returns 0 past it even where the frame has a byte.
    EXPECT_TRUE(r.Has(7));
    EXPECT_FALSE(r.Has(8));
    EXPECT_EQ(r.At(6), 0x55);
    EXPECT_EQ(r.At(7), 0);
    EXPECT_EQ(r.At(500), 0);
}

TEST(PortHelpers, PcmByteAndGroupPacking) {
    // PcmByte(5, true, false) gives 0x85 and PcmByte(255, false, true) gives 0x7F.
    EXPECT_EQ(PcmByte(5, true, false), 0x85);
    EXPECT_EQ(PcmByte(255, false, true), 0x7F);
    GroupSet g{};
    g.set(0, true);
    g.set(9, true);
    g.set(63, true);
    uint8_t out[8];
    // Group i lands in byte i/8 at bit i%8. Group 9 gives out[1] 0x02 and group 63 gives out[7]
    // 0x80.
    PackGroups64(g, out);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[7], 0x80);
}

TEST(PortHelpers, HdlcLinesAreCutAt196Characters) {
    HdlcMessage m;
    m.bytes[4] = 128;
    char line[300];
    // A 128-byte frame prints to more than kHdlcLineMax characters and is cut there. With the flag
    // false, only bytes from the type on are printed.
    FormatHdlcLine("TX: ", m, true, line, sizeof line);
    EXPECT_EQ(std::strlen(line), kHdlcLineMax);
    m.bytes[4] = 7;
    m.bytes[5] = 0xAB;
    m.bytes[6] = 0x01;
    FormatHdlcLine("TX: ", m, false, line, sizeof line);
    EXPECT_STREQ(line, "TX: AB ,01 ,");
}

}  // namespace
}  // namespace qx::ports::test
