// Routing of received board messages by source board and task, the
// registration checks, and the port transmit helper.
#include "tests/processor/link/link_fixture.h"

namespace qx::link::test {
namespace {

// Records every version report the router hands over, so each case can check whether it gained
// exactly one.
class Versions : public VersionReportHandler {
public:
    void VersionReport(const HdlcMessage& m) override { got.push_back(m); }
    std::vector<HdlcMessage> got;
};

// Three registrations: board 32 task 3 goes to port_, board 5 task 1 to board5_, and board 5 task
// 0 to claims_task0_. The registry is installed last, so task 0 has a target on every board.
class Routing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(table_.Register(32, 3, 40, &port_));
        ASSERT_TRUE(table_.Register(5, 1, 41, &board5_));
        // This registration claims task 0 of board 5. The cases below show task 0 still reaches
        // the registry, and Lookup(5, 0) still reports kRegistryIndex.
        ASSERT_TRUE(table_.Register(5, 0, 42, &claims_task0_));
        table_.InstallRegistry(&registry_);
    }
    // Builds a received message with the board in bytes[2], the task in bytes[3] and the length in
    // bytes[4]. The default length 7 is one that routing passes, while 5 and 129 are dropped.
    static HdlcMessage From(int b, int t, uint8_t length = 7) {
        HdlcMessage m;
        m.bytes[2] = uint8_t(b);
        m.bytes[3] = uint8_t(t);
        m.bytes[4] = length;
        m.bytes[5] = 0x10;
        return m;
    }
    CapturedLog log_;
    std::mutex lock_;
    // The table is built on lock_, so lock_ must stay declared above it. Members are constructed
    // in declaration order, and reordering them would hand the table an unbuilt mutex.
    AddressTable table_{lock_};
    Recorder port_, board5_, claims_task0_, registry_;
    Versions versions_;
    // The router keeps the table and the version handler, which are declared above it and so are
    // built first.
    HdlcDistributor router_{table_, &versions_};
};

TEST_F(Routing, MessagesReachTheirObjectOrAreLoggedAndDropped) {
    // In these cases, board 20 task 1 is inside the table but unregistered and logs #01. A version
    // report (task 56) from that same board logs #02, and short or over-long messages vanish
    // without a log line.
    struct Case {
        const char* what;
        int board, task;
        uint8_t length;
        Recorder* to;   // nullptr: nobody gets it
        bool version;   // the version handling gets it
        const char* log;  // nullptr: no log line
    } cases[] = {
        {"rack 1 slot 0 task 3", 32, 3, 7, &port_, false, nullptr},
        {"task 0 reaches the registry whatever a record claims", 5, 0, 7, &registry_, false, nullptr},
        {"task 0 of an empty board", 17, 0, 7, &registry_, false, nullptr},
        {"version report", 5, 56, 17, nullptr, true, nullptr},
        {"uninstalled board inside the table", 20, 1, 7, nullptr, false,
         "HDLC_distributor: #01 HDLC data from uninstalled HDLC address: Board 20 Task 1"},
        {"board beyond the table", 70, 1, 7, nullptr, false,
         "HDLC_distributor: #02 HDLC data from non existing HDLC address: Board 70 Task 1"},
        {"task beyond the table", 5, 33, 7, nullptr, false,
         "HDLC_distributor: #02 HDLC data from non existing HDLC address: Board 5 Task 33"},
        {"version report from no slot", 20, 56, 17, nullptr, false,
         "HDLC_distributor: #02 HDLC data from non existing HDLC address: Board 20 Task 56"},
        {"version report beyond the table", 70, 56, 17, nullptr, false,
         "HDLC_distributor: #02 HDLC data from non existing HDLC address: Board 70 Task 56"},
        {"length 5", 32, 3, 5, nullptr, false, nullptr},
        {"length above a frame", 32, 3, 129, nullptr, false, nullptr},
    };
    // Before each case, the recorder sizes, the version count and the log text are saved, so only
    // what this one message caused is compared.
    for (const auto& c : cases) {
        const std::size_t before[] = {port_.size(), registry_.size(), board5_.size(), claims_task0_.size()};
        const std::size_t versions_before = versions_.got.size();
        const std::string log_before = log_.Text();
        router_.RouteMessage(From(c.board, c.task, c.length));
        Recorder* all[] = {&port_, &registry_, &board5_, &claims_task0_};
        // The comparison gives 1 only for the case's target recorder. With to == nullptr no
        // recorder matches, so every size must stay the same.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i]->size(), before[i] + (all[i] == c.to)) << c.what;
        // c.version adds 1 when the version handler should have received this message, and 0
        // otherwise.
        EXPECT_EQ(versions_.got.size(), versions_before + c.version) << c.what;
        // Only the text appended by this message is kept, by skipping the length the log had
        // before.
        std::string added = log_.Text().substr(log_before.size());
        if (c.log) {
            EXPECT_NE(added.find(c.log), std::string::npos) << c.what << ": " << added;
        } else {
            EXPECT_EQ(added, "") << c.what;
        }
    }
}

// A refused registration must leave nothing behind. Board 5 task 1 still reaches board5_, and
// claims_task0_ receives nothing.
TEST_F(Routing, WholeAddressIsCheckedBeforeRegistering) {
    // 261 = 256 + 5: its low byte is board 5.
    EXPECT_FALSE(table_.Register(261, 1, 43, &claims_task0_));
    // 257 = 256 + 1, so its low byte would alias task 1.
    EXPECT_FALSE(table_.Register(5, 257, 44, &claims_task0_));
    EXPECT_FALSE(table_.Register(-1, 1, 45, &claims_task0_));
    // Board 64 is refused just like board 70 in the routing cases.
    EXPECT_FALSE(table_.Register(64, 1, 46, &claims_task0_));
    EXPECT_FALSE(table_.Register(5, 33, 47, &claims_task0_));
    // The log line shows the whole value 261, not its low byte 5. Only the first refusal's line is
    // counted here.
    EXPECT_EQ(log_.Count("HDLC_distributor: #04 Address outside the table, not registered: QXT index 43 Board 261 Task 1"), 1);
    router_.RouteMessage(From(5, 1));
    EXPECT_EQ(board5_.size(), 1u);
    EXPECT_EQ(claims_task0_.size(), 0u);
    EXPECT_EQ(table_.Lookup(5, 1).qxt_index, 41);
    EXPECT_EQ(table_.Lookup(5, 0).qxt_index, kRegistryIndex);
}

TEST_F(Routing, LaterRegistrationReplacesTheEarlier) {
    Recorder later;
    ASSERT_TRUE(table_.Register(32, 3, 50, &later));
    router_.RouteMessage(From(32, 3));
    EXPECT_EQ(later.size(), 1u);
    EXPECT_EQ(port_.size(), 0u);
}

// Stands in for the serial link: each Send is recorded, `accept` decides the result, and Receive
// never yields a message.
class FakeLink : public frame::SerialLink {
public:
    bool Open(const std::string&, bool, std::string*) override { return true; }
    void Close() override {}
    bool Receive(HdlcMessage&) override { return false; }
    bool Send(const HdlcMessage& m) override {
        sent.push_back(m);
        return accept;
    }
    platform::AutoResetEvent& ReceivedEvent() override { return event; }
    void QuietStart() override {}
    std::vector<HdlcMessage> sent;
    bool accept = true;
    platform::AutoResetEvent event;
};

TEST_F(Routing, PortTransmitFillsTheAddressAndRefusesOneOutsideTheTable) {
    FakeLink link;
    HdlcMessage m = From(9, 9);
    // Board 33 and task 4 go into bytes 0 and 1. Bytes 2 and 3, which From(9, 9) set to 9, come
    // out as 0.
    EXPECT_TRUE(TransmitFromPort(link, 33, 4, 12, m));
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].bytes[0], 33);
    EXPECT_EQ(link.sent[0].bytes[1], 4);
    EXPECT_EQ(link.sent[0].bytes[2], 0);
    EXPECT_EQ(link.sent[0].bytes[3], 0);
    // Board 261 is refused before the link is used, so the sent count stays at 1.
    EXPECT_FALSE(TransmitFromPort(link, 261, 4, 13, m));
    EXPECT_EQ(link.sent.size(), 1u);
    link.accept = false;
    EXPECT_FALSE(TransmitFromPort(link, 33, 4, 14, m));
    // The refused address (index 13) and the link refusal (index 14) both log the same #01 line
    // with their index.
    EXPECT_EQ(log_.Count("QXT: #01 Error transmitting HDLC message. QXT index = 13"), 1);
    EXPECT_EQ(log_.Count("QXT: #01 Error transmitting HDLC message. QXT index = 14"), 1);
}

// ---- Ports that are busy: their messages wait, the others' go on --------

// Takes offers while open; records what it got and how (offer or the direct,
// waiting receive of a full store).
class Gate : public HdlcReceiver {
public:
    // Every offer is counted, including refused ones, so a test can tell how often a busy port was
    // asked.
    bool OfferHDLC(const HdlcMessage& m) override {
        ++offers;
        if (!open) return false;
        got.push_back(m.bytes[6]);
        return true;
    }
    // The direct, waiting receive that a full store uses. It is recorded apart from accepted
    // offers.
    void ReceiveHDLC(const HdlcMessage& m) override { forced.push_back(m.bytes[6]); }
    bool open = true;
    int offers = 0;
    std::vector<int> got, forced;
};

// Adds board 1 task 1 (a_) and task 2 (b_) to the base routing table.
class Waiting : public Routing {
protected:
    void SetUp() override {
        Routing::SetUp();
        ASSERT_TRUE(table_.Register(1, 1, 60, &a_));
        ASSERT_TRUE(table_.Register(1, 2, 61, &b_));
    }
    // The sequence number goes into bytes[6], which Gate records, so order can be checked.
    void Send(int task, int seq) {
        HdlcMessage m = From(1, task);
        m.bytes[6] = uint8_t(seq);
        router_.RouteMessage(m);
    }
    Gate a_, b_;
};

TEST_F(Waiting, ABusyPortsMessagesWaitInOrderWhileAnotherPortsGoOn) {
    a_.open = false;
    Send(1, 0);
    Send(2, 0);
    Send(1, 1);
    Send(2, 1);
    EXPECT_EQ(b_.got, (std::vector<int>{0, 1})) << "routed at once, never held up by the busy port";
    EXPECT_TRUE(a_.got.empty());
    EXPECT_EQ(router_.waiting(), 2);
    // RetryWaiting returns true while messages remain waiting.
    EXPECT_TRUE(router_.RetryWaiting()) << "still busy: they keep waiting";
    // The count is 2: one offer when seq 0 first arrived, and one in this retry for the oldest
    // message. Seq 1 went behind seq 0 without an offer.
    EXPECT_EQ(a_.offers, 2) << "a refused port is offered only its oldest message per round";

    // Free again, but a new message arrives before the next round: it goes behind.
    a_.open = true;
    // Although a_ is open again, seq 2 is not offered while older ones wait. It goes behind them,
    // keeping the order 0, 1, 2.
    Send(1, 2);
    EXPECT_TRUE(a_.got.empty());
    // The round empties the store, so RetryWaiting returns false.
    EXPECT_FALSE(router_.RetryWaiting());
    EXPECT_EQ(a_.got, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(router_.waiting(), 0);
    // With nothing left waiting, a new message is delivered at once.
    Send(1, 3);
    EXPECT_EQ(a_.got, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(a_.forced.empty());
    EXPECT_EQ(log_.Text(), "");
}

TEST_F(Waiting, APortThatTakesSomeGetsThemInOrderAndTheRestWait) {
    // Opens only while room > 0 and uses up one unit per accepted offer, so a port can take part
    // of its queue.
    struct Limited : Gate {
        bool OfferHDLC(const HdlcMessage& m) override {
            open = room > 0;
            if (open) --room;
            return Gate::OfferHDLC(m);
        }
        int room = 0;
    } limited;
    ASSERT_TRUE(table_.Register(1, 3, 62, &limited));
    // room starts at 0, so all five wait.
    for (int i = 0; i < 5; ++i) Send(3, i);
    limited.room = 2;
    // Room for two: 0 and 1 are accepted, then 2 is refused and the rest stay. Three remain, so
    // the result is true.
    EXPECT_TRUE(router_.RetryWaiting());
    EXPECT_EQ(limited.got, (std::vector<int>{0, 1}));
    limited.room = 10;
    EXPECT_FALSE(router_.RetryWaiting());
    EXPECT_EQ(limited.got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(Waiting, AFullStoreHandsItsOldestOverDirectlySoNothingIsLostUnlogged) {
    a_.open = false;
    // The store holds kCapacity messages without logging anything.
    for (int i = 0; i < WaitingStore::kCapacity; ++i) Send(1, i);
    EXPECT_EQ(router_.waiting(), WaitingStore::kCapacity);
    EXPECT_EQ(log_.Text(), "");
    // Each message past capacity pushes the oldest waiting one, seq 0 and then seq 1, into a_'s
    // ReceiveHDLC.
    Send(1, 200);
    Send(1, 201);
    EXPECT_EQ(a_.forced, (std::vector<int>{0, 1})) << "the oldest, in order, the port's own way";
    EXPECT_EQ(log_.Count("HDLC_distributor: #05 Waiting messages full, the oldest handed over directly: Board 1 Task 1"),
              1)
        << "once until the store has emptied";
    a_.open = true;
    // The store still holds kCapacity messages: 2 up to kCapacity−1, then 200 and 201. Hence the
    // front is 2 and the back is 201.
    EXPECT_FALSE(router_.RetryWaiting());
    ASSERT_EQ(a_.got.size(), std::size_t(WaitingStore::kCapacity));
    EXPECT_EQ(a_.got.front(), 2);
    EXPECT_EQ(a_.got.back(), 201);
    // Another port's message meanwhile goes straight through.
    Send(2, 7);
    EXPECT_EQ(b_.got, (std::vector<int>{7}));
}

// The receive thread's shortcut takes only what needs neither a log line,
// nor the version handling, nor a place behind the port's waiting messages.
TEST_F(Waiting, ADirectDeliveryTakesOnlyWhatTheOrdinaryRouteWouldPassStraightOn) {
    a_.open = false;
    Send(1, 0);  // waits in the store
    struct Case {
        const char* what;
        int board, task;
        uint8_t length;
        bool taken;
    } cases[] = {
        {"a free port", 1, 2, 7, true},
        {"the port whose messages wait", 1, 1, 7, false},
        {"task 0, the registry", 5, 0, 7, true},
        {"a version report", 5, 56, 17, false},
        {"an uninstalled address", 20, 1, 7, false},
        {"beyond the table", 70, 1, 7, false},
        {"too short", 1, 2, 5, false},
        {"too long", 1, 2, 129, false},
    };
    // TryDirect returns whether it took the message itself. Only a free port and the registry are
    // taken.
    for (const auto& c : cases) EXPECT_EQ(router_.TryDirect(From(c.board, c.task, c.length)), c.taken) << c.what;
    EXPECT_EQ(b_.got.size(), 1u);
    EXPECT_EQ(registry_.size(), 1u);
    EXPECT_TRUE(versions_.got.empty());
    EXPECT_EQ(log_.Text(), "") << "what is not taken is logged on its ordinary route";
    b_.open = false;
    // A refused direct delivery is not put in the store: the waiting count stays 1, which is a_'s
    // message.
    EXPECT_FALSE(router_.TryDirect(From(1, 2))) << "a refusal leaves it to the ordinary route";
    EXPECT_EQ(b_.got.size(), 1u);
    EXPECT_EQ(router_.waiting(), 1);
}

TEST_F(Waiting, AnAddressRemovedWhileItsMessagesWaitIsLoggedAndDropped) {
    a_.open = false;
    Send(1, 0);
    // The table is emptied while a_'s message waits.
    table_.Clear();
    EXPECT_FALSE(router_.RetryWaiting());
    EXPECT_EQ(log_.Count("HDLC_distributor: #01 HDLC data from uninstalled HDLC address: Board 1 Task 1"), 1);
    // The waiting message is logged and dropped, not offered again, so the count stays at the one
    // offer from its arrival.
    EXPECT_EQ(a_.offers, 1);
}

}  // namespace
}  // namespace qx::link::test
